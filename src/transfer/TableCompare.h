#pragma once
// Comparing a table image as it was sent with the one the handset gives back,
// record by record. The handset keeps a text table as the records the
// download made of its file (each line cut or padded to the record width),
// so a file compares equal with what it became, not with its raw bytes:
// compare TextToImage(file content, width) with the received image.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace tavok {

struct RecordDifference {
    qsizetype record = 0;  // 1-based record number; width 0: 1-based offset of the first differing byte
    qsizetype length = 0;  // width 0: how many bytes in a row differ; otherwise the record width
    bool inSent = false;   // the sent image has this record (this byte)
    bool inReceived = false;
    QByteArray sent;  // the record's bytes; width 0: up to 16 bytes from the offset
    QByteArray received;
};

struct TableComparison {
    int width = 0;
    qsizetype sentLength = 0;
    qsizetype receivedLength = 0;
    std::vector<RecordDifference> differences;  // in record order
    bool equal() const { return differences.empty(); }
};

enum class CompareScope { FirstDifference, AllDifferences };

// Records are `width` bytes (a shorter last record is a record of its own and
// differs from a full one); width 0 compares byte for byte and reports each
// run of differing bytes. A record one side lacks is a difference.
TableComparison CompareTableImages(const QByteArray& sent, const QByteArray& received, int width,
                                   CompareScope scope = CompareScope::AllDifferences);

// A record for a person: GBK decoded (width 0: the bytes in hexadecimal);
// "(无)" when that side has no such record.
QString RecordText(const QByteArray& bytes, bool present, int width);

// The result line of a verification: "<title>校验通过", or "<title>校验失败,
// 第N条记录不同" ("第N字节不同" for a picture).
QString VerifyResultText(const QString& title, const TableComparison& comparison);
// The status-pane lines of a failed verification, one per difference given:
// "第N条记录 发送: \"…\" 回读: \"…\"".
QStringList VerifyDetailLines(const TableComparison& comparison);

// `tavokctl diff` for one table (catalogue index `entry`): "<title>: 相同",
// or "<title>: K条记录不同" followed by one line per differing record with
// the file's and the handset's text.
QStringList DiffLines(int entry, const TableComparison& comparison);
// {table, equal, differences: [{record | byte, length, file, handset}]};
// a side without the record is null.
QJsonObject DiffJson(int entry, const TableComparison& comparison);

}  // namespace tavok
