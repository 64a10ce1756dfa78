#pragma once
// Checking the parameter files before they go, and fixing what can be fixed
// without guessing. The checker sees each file exactly as the download's
// reader turns it into records (TableFile.h): a line ends at LF, a CR
// directly before the LF belongs to the line end, the last line needs no line
// end, a byte 0x1A ends the file, and each line becomes one record of the
// table's width, cut or padded with spaces. Every width counts GBK bytes.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transfer/Catalogue.h"
#include "transfer/TableFile.h"

namespace tavok {

enum class CheckSeverity { Warning, Error };

enum class CheckRule {
    LineTooLong,     // warning: the part beyond the record width is cut off
    SplitCharacter,  // error: the cut at the record width splits a two-byte character
    Utf8Bom,         // error: the file starts with a UTF-8 byte-order mark
    Utf8Text,        // error: the file is UTF-8 text, not GBK
    GbkOrUtf8,       // warning: the file reads as GBK and as UTF-8 alike; it is sent as GBK
    NotGbk,          // error: bytes that are no GBK character
    CrLineEnds,      // error: CR without LF; the lines run together into one record
    EndOfText,       // warning: a byte 0x1A ends the file before its end
    NulByte,         // warning: a NUL byte inside a record
    EmptyFile,       // warning: no record; the download sends nothing and fails
    MissingFile,     // warning: the file cannot be opened; the download fails
    Unreadable,      // error: not a regular file, or it cannot be read; the download fails
    TooLarge,        // error: the image exceeds the sender's limit
};

struct CheckFinding {
    int entry = -1;  // catalogue index; -1 when the file was checked on its own
    QString file;    // full path
    int line = 0;    // 1-based, as the reader counts lines; 0: the whole file
    CheckSeverity severity = CheckSeverity::Warning;
    CheckRule rule = CheckRule::LineTooLong;
    QString text;     // the line as written (GBK decoded; control bytes as \xNN)
    QString message;  // what is wrong, for the operator
};

// One line as the reader sees it: its bytes without the line end.
struct TableLine {
    QByteArray bytes;
    qsizetype offset = 0;  // of its first byte in the file
};

struct TableLines {
    std::vector<TableLine> lines;
    qsizetype endOfText = -1;  // offset of the 0x1A that ended the file, -1: none
};

// Splits text-file content into the lines that become records.
TableLines SplitTableLines(const QByteArray& content);

// The findings on the content of a file of record width `width` (0: a
// picture, only its size matters). `entry` and `file` are copied into each
// finding.
std::vector<CheckFinding> CheckTableContent(const QByteArray& content, int width, int entry = -1,
                                            const QString& file = {}, std::int64_t limit = kMaxImageBytes);
// The findings on the file at `path`, read as the download reads it (a
// missing file, anything but a regular file and a file beyond the reader's
// bound are findings; a FIFO is never waited on).
std::vector<CheckFinding> CheckTableFile(const QString& path, int width, int entry = -1,
                                         std::int64_t limit = kMaxImageBytes);
// Every selected table that has a download, in catalogue order.
std::vector<CheckFinding> CheckTables(const QString& appPath, const TableSelection& select);

bool HasErrors(const std::vector<CheckFinding>& findings);

// GBK bytes as text for a report: decoded, control bytes shown as \xNN (tab
// excepted) so that they neither vanish nor break the line.
QString GbkDisplayText(const QByteArray& bytes);

// The rule's and the severity's names in machine-readable output
// ("line-too-long", "error", ...).
QString RuleName(CheckRule rule);
QString SeverityName(CheckSeverity severity);

// One line for a person: "<title> <file>:<line>: 错误: <message>: \"<text>\"".
// The file is shown relative to the program folder when it lies inside it.
QString FindingLine(const CheckFinding& finding);
// {table, file, line, severity, rule, text, message}; table is the table's
// command-line name (empty for a file checked on its own).
QJsonObject FindingJson(const CheckFinding& finding);

// --- fixing ---------------------------------------------------------------

enum class FixStatus {
    Unchanged,  // nothing that can be fixed safely was wrong
    Fixed,      // rewritten; the original is kept as the backup
    Refused,    // a character has no GBK form, or the text is not in the encoding named; the file is unchanged
    Failed,     // the file could not be read, or the backup or the new file not written
};

struct FixResult {
    FixStatus status = FixStatus::Unchanged;
    std::vector<CheckRule> fixed;  // what the rewrite mended
    QByteArray content;            // the new content (Fixed)
    QString backupPath;            // where the original now also lies (Fixed)
    int line = 0;                  // Refused: the line of the character
    QString character;             // Refused: the character without a GBK form
    QString message;               // Refused / Failed: why
};

// The encoding the operator says a file is in; Detect: GBK unless the file
// is well-formed UTF-8 and the evidence is strong (a byte-order mark, a
// character of three or more UTF-8 bytes, or no GBK reading at all). A file
// of two-byte UTF-8 characters that reads as GBK too is GBK then.
enum class SourceEncoding { Detect, Gbk, Utf8 };
// "utf-8" (or "utf8"), "gbk" (or "cp936"), any letter case; nullopt otherwise.
std::optional<SourceEncoding> ParseSourceEncoding(const QString& name);

// What the content becomes: every leading UTF-8 byte-order mark removed,
// UTF-8 text converted to GBK (Detect: only a file that is UTF-8 beyond doubt;
// a file that reads as GBK too is converted only from Utf8), CR-only or mixed
// line ends made CR LF. Nothing else is touched (long lines, NUL and 0x1A
// bytes, bytes that are not GBK; whatever follows a 0x1A, which is never
// sent). A second fix of the result changes nothing. From Utf8, content that
// is not UTF-8 is refused. Pure; no backup path.
FixResult FixTableContent(const QByteArray& content, SourceEncoding from = SourceEncoding::Detect);
// Fixes the file of record width `width` in place (width 0: pictures are
// never touched). The file is read as the download reads it; the original is
// first saved beside it as "<name>.bak" (or "<name>.bak2", ... when that name
// is taken), then the new content replaces the file atomically.
FixResult FixTableFile(const QString& path, int width, SourceEncoding from = SourceEncoding::Detect);
// Every selected table that has a download, in catalogue order.
struct TableFix {
    int entry;
    QString file;
    FixResult result;
};
std::vector<TableFix> FixTables(const QString& appPath, const TableSelection& select,
                                SourceEncoding from = SourceEncoding::Detect);

// "<title> <file>: 已修正: 去掉UTF-8字节顺序标记, UTF-8转为GBK; 原文件保存为 <backup>",
// the refusal naming the character, or the failure. Empty for Unchanged.
QString FixLine(const TableFix& fix);
// {table, file, status ("unchanged", "fixed", "refused", "failed"), fixed
// [rule names], backup, line, character, message}.
QJsonObject FixJson(const TableFix& fix);

}  // namespace tavok
