/*
 * Turns one monitor line into a row of space-separated words. First the prefix and hex digits are
 * parsed into a 65-byte report. The line is then checked for the two lead bytes and named by
 * direction, command code and catalogue table. Next come the packet number, the data as quoted GBK
 * text or as a byte count, and a checksum warning. The catalogue lookup decides both the table
 * title and whether a table's data count as text.
 */
#include "transfer/MonitorDecode.h"

#include <QByteArray>
#include <QStringList>

#include "device/CommandCodes.h"
#include "device/Frame.h"
#include "device/Gbk.h"
#include "transfer/Catalogue.h"

namespace tavok {

namespace {

// Accepts both letter cases and returns 0–15, or -1 for any other character, which makes the whole
// line count as not a report.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// Two upper-case hex digits.
QString Hex(std::uint8_t b) {
    // QString::number gives lower-case digits without padding, so 0x0A becomes "a", then "0a",
    // then "0A".
    return QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

// The report a monitor line shows: the text before the hex digits (up to and
// including the first ':') and the 65 bytes.
bool ParseReportLine(QStringView line, QStringView& prefix, Report& report) {
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // After the first ':' there must be exactly two characters per report byte. Any space or extra
    // character rejects the line.
    if (colon < 0 || line.size() - colon - 1 != kReportSize * 2) return false;
    prefix = line.left(colon + 1);
    for (int i = 0; i < kReportSize; ++i) {
        const int hi = HexDigit(line[colon + 1 + 2 * i]);
        const int lo = HexDigit(line[colon + 2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        // For example, "A5" gives 10 × 16 + 5 = 165.
        report[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

const TableEntry* TableForCode(std::uint8_t code) {
    for (const TableEntry& e : Catalogue())
        if (e.readBackCode == code || e.downloadCode == code) return &e;
    return nullptr;
}

// Whether the command's data are GBK text.
bool CarriesText(std::uint8_t code) {
    // These four commands carry text whether or not a table uses their code.
    switch (code) {
        case kCompanyInfoCode:
        case kWriteSerialCode:
        case kReadSerialCode:
        case kReadVersionCode:
            return true;
        default:
            break;
    }
    const TableEntry* table = TableForCode(code);
    // Tables of width 0, the binary pictures, and codes that belong to no table are shown as a
    // byte count instead.
    return table && table->recordWidth > 0;
}

// Whether the frame's data begin with a packet header (count, number).
bool IsNumbered(std::uint8_t direction, std::uint8_t code, int length) {
    // A frame shorter than the header cannot hold the count and number words.
    if (length < kPacketHeader) return false;
    if (direction == kHostToDevice) return IsPacketStreamCode(code) || code == kCompanyInfoCode;
    return direction == kDeviceToHost && IsTableReadBackCode(code);
}

// GBK bytes as text in quotes: printable ASCII and whole two-byte characters
// as they are, anything else (a character cut at a packet's edge, control
// bytes) as \xNN. Zero bytes at the end are padding and are left out.
QString QuotedText(const std::uint8_t* data, int n) {
    while (n > 0 && data[n - 1] == 0) --n;
    QString out(QLatin1Char('"'));
    QByteArray run;
    auto flush = [&] {
        if (!run.isEmpty()) out += FromGbk(run);
        run.clear();
    };
    for (int i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        // Bytes from 0x20 to 0x7E are kept together in run so that FromGbk decodes each stretch in
        // one call.
        if (b >= 0x20 && b < 0x7F) {
            run += static_cast<char>(b);
        } else if (b >= 0x81 && b <= 0xFE && i + 1 < n && data[i + 1] >= 0x40 && data[i + 1] <= 0xFE &&
                   data[i + 1] != 0x7F) {
            // A lead byte counts only when a valid trail byte follows it in the data. A lead byte
            // in the last position falls through to the \x escape.
            run += static_cast<char>(b);
            run += static_cast<char>(data[++i]);
        } else {
            // Flushing first keeps the output in byte order, so 41 0A gives "A\x0A".
            flush();
            out += QStringLiteral("\\x") + Hex(b);
        }
    }
    flush();
    out += QLatin1Char('"');
    return out;
}

}  // namespace

QString DecodeMonitorLine(const QString& line) {
    QStringView prefix;
    Report r{};
    // A line that fails to parse is still returned, with its CR/LF removed.
    if (!ParseReportLine(line, prefix, r)) {
        QStringView view(line);
        while (view.endsWith(QLatin1Char('\n')) || view.endsWith(QLatin1Char('\r'))) view.chop(1);
        return view.toString();
    }
    QStringList fields{prefix.toString()};
    // A report without the lead bytes is labelled "无数据" when all 65 bytes are zero, which is how a
    // reply that never arrived reads. Otherwise it is labelled "不是命令帧".
    if (r[1] != kLead0 || r[2] != kLead1) {
        bool empty = true;
        for (std::uint8_t b : r) empty = empty && b == 0;
        fields << (empty ? QStringLiteral("无数据") : QStringLiteral("不是命令帧"));
        return fields.join(QLatin1Char(' '));
    }
    // Frame layout: byte 3 is the direction, byte 4 the code, byte 5 the data length, and the data
    // start at byte 6.
    const std::uint8_t direction = r[3];
    const std::uint8_t code = r[4];
    const int length = r[5];
    fields << (direction == kHostToDevice   ? QStringLiteral("主机→设备")
               : direction == kDeviceToHost ? QStringLiteral("设备→主机")
                                            : QStringLiteral("方向") + Hex(direction));
    const char* name = CommandName(code);
    fields << Hex(code) + QLatin1Char(' ') + (name ? QString::fromUtf8(name) : QStringLiteral("未知命令"));
    if (const TableEntry* table = TableForCode(code)) fields << TableTitle(*table);
    // Stopping here keeps the data reads inside the frame's maximum length.
    if (length > kMaxFrameData) {
        fields << QStringLiteral("长度错误(%1)").arg(length);
        return fields.join(QLatin1Char(' '));
    }
    const std::uint8_t* data = r.data() + 6;
    int n = length;
    if (IsNumbered(direction, code, length)) {
        // The first big-endian word is the count and the second the number. Data 00 03 00 01
        // therefore reads "包 1/3".
        fields << QStringLiteral("包 %1/%2").arg(GetBigEndian16(data + 2)).arg(GetBigEndian16(data));
        data += kPacketHeader;
        n -= kPacketHeader;
    }
    // A numbered frame carrying only its header leaves n at 0 and adds nothing, because its length
    // is not 0.
    if (n > 0)
        fields << (CarriesText(code) ? QuotedText(data, n) : QStringLiteral("%1字节").arg(n));
    else if (length == 0 && direction == kDeviceToHost)
        fields << QStringLiteral("应答");
    // The checksum is checked last, so a damaged frame still shows all its decoded fields before
    // the warning.
    if (!HasValidChecksum(r)) fields << QStringLiteral("校验和错误");
    return fields.join(QLatin1Char(' '));
}

}  // namespace tavok
