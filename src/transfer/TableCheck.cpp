#include "transfer/TableCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <algorithm>

#include "device/EnumText.h"
#include "device/Gbk.h"
#include "device/OperatorFile.h"

namespace tavok {

namespace {

constexpr char kEndOfText = 0x1A;
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// --- names ----------------------------------------------------------------

struct RuleTexts {
    const char* name;   // tavokctl's word for the rule
    const char* fixed;  // what a fix did about it; null: the rule's name says it
};

constexpr EnumEntry<CheckRule, RuleTexts> kRuleTexts[] = {
    {CheckRule::LineTooLong, {"line-too-long", nullptr}},
    {CheckRule::SplitCharacter, {"split-character", nullptr}},
    {CheckRule::Utf8Bom, {"utf8-bom", "去掉UTF-8字节顺序标记"}},
    {CheckRule::Utf8Text, {"utf8-text", "UTF-8转为GBK"}},
    {CheckRule::GbkOrUtf8, {"gbk-or-utf8", nullptr}},
    {CheckRule::NotGbk, {"not-gbk", nullptr}},
    {CheckRule::CrLineEnds, {"cr-line-ends", "行尾改为CR LF"}},
    {CheckRule::EndOfText, {"end-of-text", nullptr}},
    {CheckRule::NulByte, {"nul-byte", nullptr}},
    {CheckRule::EmptyFile, {"empty-file", nullptr}},
    {CheckRule::MissingFile, {"missing-file", nullptr}},
    {CheckRule::Unreadable, {"unreadable", nullptr}},
    {CheckRule::TooLarge, {"too-large", nullptr}},
};
static_assert(CoversEnum(kRuleTexts));

struct SeverityTexts {
    const char* name;   // tavokctl's word
    const char* label;  // between the place and the message in a finding's line
};

constexpr EnumEntry<CheckSeverity, SeverityTexts> kSeverityTexts[] = {
    {CheckSeverity::Warning, {"warning", ": 警告: "}},
    {CheckSeverity::Error, {"error", ": 错误: "}},
};
static_assert(CoversEnum(kSeverityTexts));

// Anything but an error reads as a warning.
SeverityTexts TextsOf(CheckSeverity severity) {
    return EnumText(kSeverityTexts, severity, kSeverityTexts[0].text);
}

constexpr EnumEntry<FixStatus, const char*> kFixStatusWords[] = {
    {FixStatus::Unchanged, "unchanged"},
    {FixStatus::Fixed, "fixed"},
    {FixStatus::Refused, "refused"},
    {FixStatus::Failed, "failed"},
};
static_assert(CoversEnum(kFixStatusWords));

// --- GBK ------------------------------------------------------------------

bool IsGbkLead(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}
bool IsGbkTrail(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

// Where each character of `line` starts, by the byte pattern alone: a lead
// byte 0x81..0xFE with a trail byte after it is one two-byte character, every
// other byte one character of its own.
std::vector<qsizetype> CharacterStarts(const QByteArray& line) {
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i < line.size();) {
        starts.push_back(i);
        const auto b = static_cast<unsigned char>(line[i]);
        if (IsGbkLead(b) && i + 1 < line.size() && IsGbkTrail(static_cast<unsigned char>(line[i + 1])))
            i += 2;
        else
            i += 1;
    }
    return starts;
}

bool DecodesCleanly(const QByteArray& bytes) {
    return !FromGbk(bytes).contains(QChar::ReplacementCharacter);
}

// Offset of the first byte of `line` that starts no GBK character, -1 when
// the whole line is GBK.
qsizetype FirstNonGbk(const QByteArray& line) {
    if (DecodesCleanly(line)) {
        // The decoder is the judge of assigned pairs; the pattern check only
        // catches what a lenient decoder might let through.
        bool patternOk = true;
        for (qsizetype i = 0; i < line.size() && patternOk; ++i) {
            const auto b = static_cast<unsigned char>(line[i]);
            if (b == 0xFF)
                patternOk = false;
            else if (IsGbkLead(b)) {
                if (i + 1 >= line.size() || !IsGbkTrail(static_cast<unsigned char>(line[i + 1]))) patternOk = false;
                ++i;
            }
        }
        if (patternOk) return -1;
    }
    for (const qsizetype start : CharacterStarts(line)) {
        const auto b = static_cast<unsigned char>(line[start]);
        if (b < 0x80) continue;
        const qsizetype n =
            IsGbkLead(b) && start + 1 < line.size() && IsGbkTrail(static_cast<unsigned char>(line[start + 1])) ? 2 : 1;
        if (b == 0xFF || (IsGbkLead(b) && n == 1) || !DecodesCleanly(line.mid(start, n))) return start;
    }
    return -1;
}

// --- UTF-8 ------------------------------------------------------------------

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF) holding at least one multi-byte sequence.
bool IsUtf8Text(const QByteArray& bytes) {
    bool multiByte = false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF)
            more = 1;
        else if (b == 0xE0)
            more = 2, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC)
            more = 2;
        else if (b == 0xED)
            more = 2, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF)
            more = 2;
        else if (b == 0xF0)
            more = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            more = 3;
        else if (b == 0xF4)
            more = 3, hi = 0x8F;
        else
            return false;
        if (i + more >= n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (int k = 2; k <= more; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        multiByte = true;
        i += 1 + more;
    }
    return multiByte;
}

// True when `bytes` holds a UTF-8 sequence of three or four bytes: Chinese
// text in UTF-8 always does, while the GBK texts that are valid UTF-8 as well
// read as two-byte sequences (Latin, Greek, Cyrillic).
bool HasLongUtf8Sequence(const QByteArray& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE0; });
}

// The byte-order marks at the start of `content`: their length in bytes.
qsizetype LeadingMarks(const QByteArray& content) {
    qsizetype n = 0;
    while (content.mid(n, kUtf8Bom.size()) == kUtf8Bom) n += kUtf8Bom.size();
    return n;
}

// How the text of a table file (after its byte-order marks, up to a 0x1A)
// reads. GBK is what the device expects; well-formed UTF-8 is taken for
// UTF-8 only on strong evidence: a byte-order mark, a character of three or
// more bytes (Chinese in UTF-8 always has them), or no GBK reading at all.
// Text made of two-byte UTF-8 characters only that reads as GBK as well
// (GBK "卤味" is UTF-8 "±ζ") is ambiguous and left as it is.
enum class TextReading { Gbk, Utf8, Both };

struct TextEncoding {
    qsizetype marks = 0;  // bytes of leading byte-order marks
    TextReading reading = TextReading::Gbk;
};

TextEncoding ClassifyText(const QByteArray& content) {
    TextEncoding e;
    e.marks = LeadingMarks(content);
    const qsizetype eot = content.indexOf(kEndOfText, e.marks);
    const QByteArray text = content.mid(e.marks, (eot >= 0 ? eot : content.size()) - e.marks);
    if (!IsUtf8Text(text)) return e;
    const bool strong = e.marks > 0 || HasLongUtf8Sequence(text) || FirstNonGbk(text) >= 0;
    e.reading = strong ? TextReading::Utf8 : TextReading::Both;
    return e;
}

// --- texts --------------------------------------------------------------------

// Control bytes would vanish or break the line in a report: they are shown
// as \xNN (tab excepted).
QString Visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t') || u == 0x7F)
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString GbkText(const QByteArray& bytes) {
    return Visible(FromGbk(bytes));
}

// A table's file as the operator knows it: "TXT/<name>" for a file of the
// working folder's "TXT", the whole path for any other.
QString DisplayPath(const QString& file) {
    const QFileInfo info(file);
    if (info.dir().dirName() == QLatin1String("TXT"))
        return QDir::toNativeSeparators(QStringLiteral("TXT/") + info.fileName());
    return QDir::toNativeSeparators(file);
}

QString TableName(int entry) {
    return entry >= 0 && entry < kTableCount ? QString::fromLatin1(Catalogue()[entry].cliName) : QString();
}

QString Title(int entry) {
    return entry >= 0 && entry < kTableCount ? TableTitle(Catalogue()[entry]) : QString();
}

QString FixedRuleText(CheckRule rule) {
    const char* fixed = EnumText(kRuleTexts, rule).fixed;
    return fixed ? Tr(fixed) : RuleName(rule);
}

// --- checking ----------------------------------------------------------------

class Checker {
public:
    Checker(int entry, const QString& file, std::vector<CheckFinding>& out)
        : m_entry(entry), m_file(file), m_out(out) {}

    void add(int line, CheckSeverity severity, CheckRule rule, const QString& text, const QString& message) {
        m_out.push_back({m_entry, m_file, line, severity, rule, text, message});
    }

    void textFile(const QByteArray& content, int width, std::int64_t limit) {
        const TableLines split = SplitTableLines(content);
        const TextEncoding encoding = ClassifyText(content);
        const qsizetype marks = encoding.marks;
        const bool utf8 = encoding.reading == TextReading::Utf8;
        // The marks lie in the first line; a line's text is shown without them.
        auto body = [&](std::size_t k) {
            const QByteArray& bytes = split.lines[k].bytes;
            return k == 0 ? bytes.mid(std::min(marks, bytes.size())) : bytes;
        };

        if (marks > 0) {
            const QByteArray first = split.lines.empty() ? QByteArray() : body(0);
            add(1, CheckSeverity::Error, CheckRule::Utf8Bom, utf8 ? Visible(QString::fromUtf8(first)) : GbkText(first),
                marks > kUtf8Bom.size() ? Tr("文件以%1个UTF-8字节顺序标记(EF BB BF)开头,这些字节会进入第一条记录")
                                              .arg(marks / kUtf8Bom.size())
                                        : Tr("文件以UTF-8字节顺序标记(EF BB BF)开头,这三个字节会进入第一条记录"));
        }
        if (utf8) {
            // Shown as the operator wrote it: in UTF-8.
            std::size_t k = 0;
            while (k < split.lines.size() && !IsUtf8Text(body(k))) ++k;
            const QByteArray bytes = k < split.lines.size() ? body(k) : QByteArray();
            add(int(k) + 1, CheckSeverity::Error, CheckRule::Utf8Text, Visible(QString::fromUtf8(bytes)),
                Tr("文件是UTF-8编码,不是GBK:手持机将显示乱码(可用修正转为GBK)"));
        } else if (encoding.reading == TextReading::Both) {
            // Sent as GBK; the operator sees both readings of the first line
            // where they differ.
            std::size_t k = 0;
            while (k < split.lines.size() && !IsUtf8Text(body(k))) ++k;
            const QByteArray bytes = k < split.lines.size() ? body(k) : QByteArray();
            add(int(k) + 1, CheckSeverity::Warning, CheckRule::GbkOrUtf8, GbkText(bytes),
                Tr("文件既可读作GBK也可读作UTF-8:按GBK发送,手持机显示“%1”;若应显示“%2”,"
                   "修正时须指明原编码为UTF-8")
                    .arg(GbkText(bytes), Visible(QString::fromUtf8(bytes))));
        }

        for (std::size_t k = 0; k < split.lines.size(); ++k) lineChecks(int(k) + 1, split.lines[k].bytes, width, utf8);

        if (split.endOfText >= 0 && split.endOfText + 1 < content.size()) {
            // The 0x1A lies in the line the reader was reading when it met it.
            const qsizetype eot = split.endOfText;
            const qsizetype lineStart = eot == 0 ? 0 : content.lastIndexOf('\n', eot - 1) + 1;
            const int line = int(content.left(eot).count('\n')) + 1;
            add(line, CheckSeverity::Warning, CheckRule::EndOfText, GbkText(content.mid(lineStart, eot - lineStart)),
                Tr("0x1A字节使文件在此结束,其后的%1字节不会发送").arg(content.size() - eot - 1));
        }

        const std::int64_t image = std::int64_t(split.lines.size()) * width;
        if (image > limit)
            add(0, CheckSeverity::Error, CheckRule::TooLarge, {},
                Tr("%1行共%2字节,超过%3字节的上限,无法发送").arg(split.lines.size()).arg(image).arg(limit));
        if (split.lines.empty())
            add(0, CheckSeverity::Warning, CheckRule::EmptyFile, {}, Tr("文件中没有记录,下载时该表发送失败"));
    }

    void picture(std::int64_t size, std::int64_t limit) {
        if (size > limit)
            add(0, CheckSeverity::Error, CheckRule::TooLarge, {},
                Tr("文件%1字节,超过%2字节的上限,无法发送").arg(size).arg(limit));
        else if (size == 0)
            add(0, CheckSeverity::Warning, CheckRule::EmptyFile, {}, Tr("文件为空,下载时该表发送失败"));
    }

private:
    void lineChecks(int number, const QByteArray& line, int width, bool utf8) {
        const QString text = utf8 ? Visible(QString::fromUtf8(line)) : GbkText(line);
        const bool bareCr = line.contains('\r');
        if (bareCr)
            add(number, CheckSeverity::Error, CheckRule::CrLineEnds, text,
                Tr("行尾只有CR没有LF:这些行合成一条记录(可用修正改为CR LF)"));
        if (line.contains('\0'))
            add(number, CheckSeverity::Warning, CheckRule::NulByte, text,
                Tr("第%1字节是NUL(0x00)").arg(line.indexOf('\0') + 1));
        // A UTF-8 file is wrong as a whole; its widths and bytes are judged
        // once it is GBK.
        if (utf8) return;
        const qsizetype bad = FirstNonGbk(line);
        if (bad >= 0)
            add(number, CheckSeverity::Error, CheckRule::NotGbk, text,
                Tr("第%1字节起不是GBK字符(%2)")
                    .arg(bad + 1)
                    .arg(QString::fromLatin1(line.mid(bad, 2).toHex(' ').toUpper())));
        // Lines joined by lone CRs are one long record; the width is judged
        // once the line ends are mended.
        if (bareCr || line.size() <= width) return;
        const auto starts = CharacterStarts(line);
        const bool split = std::find(starts.begin(), starts.end(), qsizetype(width) - 1) != starts.end() &&
                           IsGbkLead(static_cast<unsigned char>(line[width - 1])) &&
                           IsGbkTrail(static_cast<unsigned char>(line[width]));
        if (split) {
            add(number, CheckSeverity::Error, CheckRule::SplitCharacter, text,
                Tr("记录宽度%1字节处拆开了双字节字符“%2”,手持机显示乱码;截掉“%3”")
                    .arg(width)
                    .arg(GbkText(line.mid(width - 1, 2)))
                    .arg(GbkText(line.mid(width - 1))));
        } else {
            add(number, CheckSeverity::Warning, CheckRule::LineTooLong, text,
                Tr("行长%1字节,超过记录宽度%2字节;截掉“%3”").arg(line.size()).arg(width).arg(GbkText(line.mid(width))));
        }
    }

    int m_entry;
    QString m_file;
    std::vector<CheckFinding>& m_out;
};

QString BackupPathFor(const QString& path) {
    QString candidate = path + QStringLiteral(".bak");
    for (int k = 2; QFileInfo::exists(candidate); ++k) candidate = path + QStringLiteral(".bak%1").arg(k);
    return candidate;
}

bool WriteAtomically(const QString& path, const QByteArray& bytes) {
    return WriteWholeFile(path, bytes, false, nullptr);
}

}  // namespace

TableLines SplitTableLines(const QByteArray& content) {
    TableLines out;
    qsizetype end = content.indexOf(kEndOfText);
    out.endOfText = end;
    if (end < 0) end = content.size();
    qsizetype start = 0;
    while (start < end) {
        const qsizetype lf = content.indexOf('\n', start);
        if (lf < 0 || lf >= end) {
            // The last line needs no line end; a CR there stays in the record.
            out.lines.push_back({content.mid(start, end - start), start});
            break;
        }
        qsizetype n = lf - start;
        if (n > 0 && content[lf - 1] == '\r') --n;
        out.lines.push_back({content.mid(start, n), start});
        start = lf + 1;
    }
    return out;
}

std::vector<CheckFinding> CheckTableContent(const QByteArray& content, int width, int entry, const QString& file,
                                            std::int64_t limit) {
    std::vector<CheckFinding> out;
    Checker checker(entry, file, out);
    if (width <= 0)
        checker.picture(content.size(), limit);
    else
        checker.textFile(content, width, limit);
    return out;
}

std::vector<CheckFinding> CheckTableFile(const QString& path, int width, int entry, std::int64_t limit) {
    // Read as the download reads it: a picture up to its limit, a text table
    // up to the reader's bound.
    const std::int64_t bound = width <= 0 ? limit : kMaxFileBytes;
    const OperatorFileRead file = ReadOperatorFile(path, bound);
    auto one = [&](CheckSeverity severity, CheckRule rule, const QString& message) {
        return std::vector<CheckFinding>{{entry, path, 0, severity, rule, {}, message}};
    };
    switch (file.error) {
        case OperatorFileError::None:
            break;
        case OperatorFileError::Missing:
            return one(
                CheckSeverity::Warning, CheckRule::MissingFile,
                file.danglingLink ? file.reason + Tr(",下载时该表发送失败") : Tr("无法打开文件,下载时该表发送失败"));
        case OperatorFileError::TooLarge:
            return one(CheckSeverity::Error, CheckRule::TooLarge,
                       width <= 0 ? Tr("文件%1字节,超过%2字节的上限,无法发送").arg(file.size).arg(limit)
                                  : file.reason + Tr(",无法发送"));
        case OperatorFileError::NotRegular:
        case OperatorFileError::Unreadable:
            return one(CheckSeverity::Error, CheckRule::Unreadable, file.reason + Tr(",下载时该表发送失败"));
    }
    return CheckTableContent(file.bytes, width, entry, path, limit);
}

std::vector<CheckFinding> CheckTables(const QString& appPath, const TableSelection& select) {
    std::vector<CheckFinding> out;
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = Catalogue()[i];
        if (!select[i] || !HasDownload(e)) continue;
        auto found = CheckTableFile(DownloadPath(appPath, e), e.recordWidth, i);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

QString GbkDisplayText(const QByteArray& bytes) {
    return GbkText(bytes);
}

bool HasErrors(const std::vector<CheckFinding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const CheckFinding& f) { return f.severity == CheckSeverity::Error; });
}

QString RuleName(CheckRule rule) {
    return QString::fromLatin1(EnumText(kRuleTexts, rule).name);
}

QString SeverityName(CheckSeverity severity) {
    return QString::fromLatin1(TextsOf(severity).name);
}

QString FindingLine(const CheckFinding& f) {
    QString out;
    const QString title = Title(f.entry);
    if (!title.isEmpty()) out += title + ' ';
    out += DisplayPath(f.file);
    if (f.line > 0) out += QStringLiteral(":%1").arg(f.line);
    out += Tr(TextsOf(f.severity).label);
    out += f.message;
    if (!f.text.isEmpty()) out += QStringLiteral(": \"%1\"").arg(f.text);
    return out;
}

QJsonObject FindingJson(const CheckFinding& f) {
    return QJsonObject{
        {QStringLiteral("table"), TableName(f.entry)},
        {QStringLiteral("file"), QDir::toNativeSeparators(f.file)},
        {QStringLiteral("line"), f.line},
        {QStringLiteral("severity"), SeverityName(f.severity)},
        {QStringLiteral("rule"), RuleName(f.rule)},
        {QStringLiteral("text"), f.text},
        {QStringLiteral("message"), f.message},
    };
}

// --- fixing ---------------------------------------------------------------

std::optional<SourceEncoding> ParseSourceEncoding(const QString& name) {
    const QString n = name.toLower();
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8")) return SourceEncoding::Utf8;
    if (n == QLatin1String("gbk") || n == QLatin1String("cp936")) return SourceEncoding::Gbk;
    return std::nullopt;
}

FixResult FixTableContent(const QByteArray& content, SourceEncoding from) {
    FixResult r;
    const TextEncoding encoding = ClassifyText(content);
    QByteArray work = content.mid(encoding.marks);
    if (encoding.marks > 0) r.fixed.push_back(CheckRule::Utf8Bom);
    // Bytes from a 0x1A on are never sent; they are kept as they are.
    const qsizetype eot = work.indexOf(kEndOfText);
    const QByteArray tail = eot >= 0 ? work.mid(eot) : QByteArray();
    if (eot >= 0) work.truncate(eot);
    // Converted only when the file is UTF-8 beyond doubt, or the operator
    // says so; a file that reads as GBK is never rewritten by a guess.
    bool convert = false;
    switch (from) {
        case SourceEncoding::Detect:
            convert = encoding.reading == TextReading::Utf8;
            break;
        case SourceEncoding::Gbk:
            break;
        case SourceEncoding::Utf8:
            convert = IsUtf8Text(work);
            if (!convert &&
                std::any_of(work.begin(), work.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
                r = FixResult{};
                r.status = FixStatus::Refused;
                r.message = Tr("文件不是有效的UTF-8编码,文件未改动");
                return r;
            }
            break;
    }
    if (convert) {
        const QString text = QString::fromUtf8(work);
        auto gbk = ToGbk(text);
        if (!gbk) {
            // Name the first character that has no GBK form.
            int line = 1;
            for (qsizetype i = 0; i < text.size();) {
                const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                const QString ch = text.mid(i, n);
                if (!ToGbk(ch)) {
                    const char32_t code = n == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
                    r = FixResult{};
                    r.status = FixStatus::Refused;
                    r.line = line;
                    r.character = ch;
                    r.message = Tr("第%1行的字符“%2”(U+%3)没有GBK编码,文件未改动")
                                    .arg(line)
                                    .arg(ch)
                                    .arg(QString::number(static_cast<uint>(code), 16)
                                             .toUpper()
                                             .rightJustified(4, QLatin1Char('0')));
                    return r;
                }
                if (text[i] == QLatin1Char('\n')) ++line;
                i += n;
            }
            // Every character has a form of its own, yet the whole did not
            // round-trip: leave the file alone rather than guess.
            r = FixResult{};
            r.status = FixStatus::Refused;
            r.message = Tr("文件无法转为GBK,文件未改动");
            return r;
        }
        work = *gbk;
        r.fixed.push_back(CheckRule::Utf8Text);
    }
    bool bareCr = false;
    for (qsizetype i = 0; i < work.size() && !bareCr; ++i)
        bareCr = work[i] == '\r' && (i + 1 == work.size() || work[i + 1] != '\n');
    if (bareCr) {
        QByteArray mended;
        mended.reserve(work.size() + work.size() / 16);
        for (qsizetype i = 0; i < work.size(); ++i) {
            const char c = work[i];
            if (c == '\r') {
                if (i + 1 < work.size() && work[i + 1] == '\n') ++i;
                mended.append("\r\n", 2);
            } else if (c == '\n') {
                mended.append("\r\n", 2);
            } else {
                mended.append(c);
            }
        }
        work = mended;
        r.fixed.push_back(CheckRule::CrLineEnds);
    }
    r.status = r.fixed.empty() ? FixStatus::Unchanged : FixStatus::Fixed;
    if (r.status == FixStatus::Fixed) r.content = work + tail;
    return r;
}

FixResult FixTableFile(const QString& path, int width, SourceEncoding from) {
    if (width <= 0) return {};
    const OperatorFileRead file = ReadOperatorFile(path, kMaxFileBytes);
    if (!file.ok()) {
        FixResult r;
        r.status = FixStatus::Failed;
        r.message = file.error == OperatorFileError::Missing && !file.danglingLink ? Tr("无法打开文件") : file.reason;
        return r;
    }
    const QByteArray& original = file.bytes;
    FixResult r = FixTableContent(original, from);
    if (r.status != FixStatus::Fixed) return r;

    auto failed = [&](const QString& message) {
        r.status = FixStatus::Failed;
        r.message = message;
        r.content.clear();
        return r;
    };
    // The backup first: the file is replaced only once its original is safe.
    r.backupPath = BackupPathFor(path);
    if (!WriteAtomically(r.backupPath, original)) {
        const QString backup = r.backupPath;
        r.backupPath.clear();
        return failed(Tr("无法写入备份文件 %1,文件未改动").arg(QDir::toNativeSeparators(backup)));
    }
    if (!WriteAtomically(path, r.content)) return failed(Tr("无法写入文件,文件未改动"));
    return r;
}

std::vector<TableFix> FixTables(const QString& appPath, const TableSelection& select, SourceEncoding from) {
    std::vector<TableFix> out;
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = Catalogue()[i];
        if (!select[i] || !HasDownload(e)) continue;
        out.push_back({i, DownloadPath(appPath, e), FixTableFile(DownloadPath(appPath, e), e.recordWidth, from)});
    }
    return out;
}

QString FixLine(const TableFix& fix) {
    const FixResult& r = fix.result;
    if (r.status == FixStatus::Unchanged) return {};
    QString head;
    const QString title = Title(fix.entry);
    if (!title.isEmpty()) head += title + ' ';
    head += DisplayPath(fix.file);
    switch (r.status) {
        case FixStatus::Fixed: {
            QStringList what;
            for (CheckRule rule : r.fixed) what << FixedRuleText(rule);
            return head + Tr(": 已修正: %1;原文件保存为 %2").arg(what.join(Tr(", ")), DisplayPath(r.backupPath));
        }
        case FixStatus::Refused:
            return head + (r.line > 0 ? QStringLiteral(":%1").arg(r.line) : QString()) + Tr(": 未修正: ") + r.message;
        case FixStatus::Failed:
            return head + Tr(": 未修正: ") + r.message;
        case FixStatus::Unchanged:
            break;
    }
    return {};
}

QJsonObject FixJson(const TableFix& fix) {
    const FixResult& r = fix.result;
    QJsonArray fixed;
    for (CheckRule rule : r.fixed) fixed.append(RuleName(rule));
    QJsonObject o{
        {QStringLiteral("table"), TableName(fix.entry)},
        {QStringLiteral("file"), QDir::toNativeSeparators(fix.file)},
        {QStringLiteral("status"), QString::fromLatin1(EnumText(kFixStatusWords, r.status))},
        {QStringLiteral("fixed"), fixed},
    };
    if (!r.backupPath.isEmpty()) o.insert(QStringLiteral("backup"), QDir::toNativeSeparators(r.backupPath));
    if (r.line > 0) o.insert(QStringLiteral("line"), r.line);
    if (!r.character.isEmpty()) o.insert(QStringLiteral("character"), r.character);
    if (!r.message.isEmpty()) o.insert(QStringLiteral("message"), r.message);
    return o;
}

}  // namespace tavok
