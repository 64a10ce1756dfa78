/*
 * Compares the image a download sent with the one read back from the handset, and turns the
 * differences into verification lines, diff lines and JSON. CompareTableImages compares record by
 * record for a positive width and by runs of differing bytes otherwise, filling a TableComparison
 * that the formatters only read; FirstDifference stops after one entry. All formatters go through
 * RecordText and Quoted, so a record shows as quoted GBK text, picture bytes as bare hex, and a
 * missing side as (无).
 */
#include "transfer/TableCompare.h"

#include <QJsonArray>
#include <algorithm>
#include <cstring>

#include "transfer/Catalogue.h"
#include "transfer/TableCheck.h"

namespace tavok {

namespace {

// Bytes of a picture shown per difference.
constexpr qsizetype kShownBytes = 16;

// The report literals are UTF-8 bytes, so they are decoded as UTF-8.
QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Each side is cut to what it holds from offset, at most width bytes. So a short last record
// differs from a full one, and a record one side lacks (0 bytes) differs from any present one.
// With width 10 and sizes 25 and 30, offset 20 gives 5 against 10 bytes, a difference.
bool SameRecord(const QByteArray& a, const QByteArray& b, qsizetype offset, qsizetype width) {
    const qsizetype na = std::clamp<qsizetype>(a.size() - offset, 0, width);
    const qsizetype nb = std::clamp<qsizetype>(b.size() - offset, 0, width);
    return na == nb && std::memcmp(a.constData() + offset, b.constData() + offset, na) == 0;
}

void CompareRecords(const QByteArray& sent, const QByteArray& received, int width, CompareScope scope,
                    TableComparison& out) {
    // Steps through the longer image, so records only one side has are reported too; offset 20 at
    // width 10 is record 3.
    const qsizetype longer = std::max(sent.size(), received.size());
    for (qsizetype offset = 0; offset < longer; offset += width) {
        if (SameRecord(sent, received, offset, width)) continue;
        RecordDifference d;
        d.record = offset / width + 1;
        d.length = width;
        // mid returns an empty array past a side's end; the formatters test these flags, not the
        // bytes.
        d.inSent = offset < sent.size();
        d.inReceived = offset < received.size();
        d.sent = sent.mid(offset, width);
        d.received = received.mid(offset, width);
        out.differences.push_back(std::move(d));
        if (scope == CompareScope::FirstDifference) return;
    }
}

void CompareBytes(const QByteArray& sent, const QByteArray& received, CompareScope scope, TableComparison& out) {
    const qsizetype longer = std::max(sent.size(), received.size());
    // A position past either image's end counts as differing, so a length difference becomes a run
    // at the tail.
    auto differs = [&](qsizetype i) { return i >= sent.size() || i >= received.size() || sent[i] != received[i]; };
    for (qsizetype i = 0; i < longer; ++i) {
        if (!differs(i)) continue;
        qsizetype end = i + 1;
        while (end < longer && differs(end)) ++end;
        RecordDifference d;
        d.record = i + 1;
        d.length = end - i;
        d.inSent = i < sent.size();
        d.inReceived = i < received.size();
        // Only the first kShownBytes of a long run are kept for display; length still counts the
        // whole run.
        d.sent = sent.mid(i, std::min(d.length, kShownBytes));
        d.received = received.mid(i, std::min(d.length, kShownBytes));
        out.differences.push_back(std::move(d));
        if (scope == CompareScope::FirstDifference) return;
        // The loop's ++i then skips end, which is known to match or lies past both images.
        i = end;
    }
}

QString Quoted(const QByteArray& bytes, bool present, int width) {
    const QString text = RecordText(bytes, present, width);
    // Only present text records are quoted; hex bytes and (无) stand bare.
    return present && width > 0 ? QStringLiteral("\"%1\"").arg(text) : text;
}

QString Where(const RecordDifference& d, int width) {
    return width > 0 ? Tr("第%1条记录").arg(d.record) : Tr("第%1字节起%2字节").arg(d.record).arg(d.length);
}

}  // namespace

TableComparison CompareTableImages(const QByteArray& sent, const QByteArray& received, int width, CompareScope scope) {
    TableComparison out;
    // A negative width is stored as 0 and compared byte for byte, like a picture.
    out.width = std::max(width, 0);
    out.sentLength = sent.size();
    out.receivedLength = received.size();
    if (width > 0)
        CompareRecords(sent, received, width, scope, out);
    else
        CompareBytes(sent, received, scope, out);
    return out;
}

QString RecordText(const QByteArray& bytes, bool present, int width) {
    if (!present) return Tr("(无)");
    if (width <= 0) return QString::fromLatin1(bytes.toHex(' ').toUpper());
    return GbkDisplayText(bytes);
}

QString VerifyResultText(const QString& title, const TableComparison& c) {
    if (c.equal()) return title + Tr("校验通过");
    const RecordDifference& d = c.differences.front();
    // Only the first difference is named, whatever the scope.
    return title + (c.width > 0 ? Tr("校验失败,第%1条记录不同") : Tr("校验失败,第%1字节不同")).arg(d.record);
}

QStringList VerifyDetailLines(const TableComparison& c) {
    QStringList lines;
    for (const RecordDifference& d : c.differences)
        lines << Tr("%1 发送: %2 回读: %3")
                     .arg(Where(d, c.width), Quoted(d.sent, d.inSent, c.width),
                          Quoted(d.received, d.inReceived, c.width));
    return lines;
}

QStringList DiffLines(int entry, const TableComparison& c) {
    const QString title = entry >= 0 && entry < kTableCount ? TableTitle(Catalogue()[entry]) : QString();
    if (c.equal()) return {title + Tr(": 相同")};
    // For a picture this counts runs of differing bytes, not single bytes.
    QStringList lines{title + (c.width > 0 ? Tr(": %1条记录不同") : Tr(": %1处不同")).arg(c.differences.size())};
    for (const RecordDifference& d : c.differences)
        lines << Tr("  %1 文件: %2 手持机: %3")
                     .arg(Where(d, c.width), Quoted(d.sent, d.inSent, c.width),
                          Quoted(d.received, d.inReceived, c.width));
    return lines;
}

QJsonObject DiffJson(int entry, const TableComparison& c) {
    QJsonArray differences;
    for (const RecordDifference& d : c.differences) {
        QJsonObject o;
        // The key is record or byte depending on the width, and the 1-based number goes in as a
        // double, the number type QJsonValue holds.
        o.insert(c.width > 0 ? QStringLiteral("record") : QStringLiteral("byte"), double(d.record));
        o.insert(QStringLiteral("length"), double(d.length));
        o.insert(QStringLiteral("file"), d.inSent ? QJsonValue(RecordText(d.sent, true, c.width)) : QJsonValue());
        o.insert(QStringLiteral("handset"),
                 d.inReceived ? QJsonValue(RecordText(d.received, true, c.width)) : QJsonValue());
        differences.append(o);
    }
    return QJsonObject{
        {QStringLiteral("table"),
         entry >= 0 && entry < kTableCount ? QString::fromLatin1(Catalogue()[entry].cliName) : QString()},
        {QStringLiteral("equal"), c.equal()},
        {QStringLiteral("differences"), differences},
    };
}

}  // namespace tavok
