/*
 * Builds and checks the command frames carried in 65-byte reports. BuildPayload and
 * BuildNumberedPacket make the payload of direction, code, length, data and checksum, and
 * FillReport or MakeReport put it after the report ID and the two lead bytes. The Is* tests read
 * the fields of a received report at fixed offsets. A file longer than one frame goes as numbered
 * packets of up to 54 bytes, each with a big-endian count and a 1-based number.
 */
#include "device/Frame.h"

#include <algorithm>

namespace tavok {

// Adding wraps modulo 256, so bytes 02 10 00 sum to 0x12 and give checksum 0xED; the frame bytes
// plus the checksum then add to 0xFF.
std::uint8_t Checksum(const std::uint8_t* bytes, int n) {
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(~sum);
}

std::vector<std::uint8_t> BuildPayload(std::uint8_t direction, std::uint8_t code, const std::uint8_t* data,
                                       int length) {
    std::vector<std::uint8_t> p;
    // The extra four bytes are the direction, code and length before the data and the checksum
    // after it.
    p.reserve(length + 4);
    p.push_back(direction);
    p.push_back(code);
    p.push_back(static_cast<std::uint8_t>(length));
    if (length > 0) p.insert(p.end(), data, data + length);
    // The checksum covers every byte pushed so far: direction, code, length and data.
    p.push_back(Checksum(p.data(), static_cast<int>(p.size())));
    return p;
}

void FillReport(Report& report, const std::uint8_t* payload, int n) {
    report.fill(0);
    report[1] = kLead0;
    report[2] = kLead1;
    // At most 62 payload bytes fit after report ID 0x00 and the two lead bytes; anything longer is
    // cut off.
    n = std::clamp(n, 0, kReportSize - 3);
    std::copy(payload, payload + n, report.begin() + 3);
}

Report MakeReport(const std::vector<std::uint8_t>& payload) {
    Report r;
    FillReport(r, payload.data(), static_cast<int>(payload.size()));
    return r;
}

bool HasValidChecksum(const Report& r) {
    // Byte 5 is the length M, and the checksum sits at 6+M; with M = 58 that is byte 64, the last
    // one.
    const int m = r[5];
    if (m > kMaxFrameData) return false;  // the checksum would lie outside the report
    return Checksum(&r[3], m + 3) == r[6 + m];
}

bool IsValidReply(const Report& r) {
    if (r[0] != 0x00 || r[1] != kLead0 || r[2] != kLead1 || r[3] != kDeviceToHost) return false;
    return HasValidChecksum(r);
}

bool IsValidRequest(const Report& r) {
    return r[1] == kLead0 && r[2] == kLead1 && r[3] == kHostToDevice && HasValidChecksum(r);
}

bool IsStreamPacket(const Report& r, std::uint8_t code, bool first) {
    if (r[0] != 0x00 || r[1] != kLead0 || r[2] != kLead1 || r[3] != kDeviceToHost || r[4] != code) return false;
    const int length = r[5];
    if (length < kPacketHeader || length > kPacketHeader + kPacketData) return false;
    // Only a first packet must announce at least one packet; later ones are compared against that
    // count by the caller.
    return !first || PacketCountOf(r) >= 1;
}

bool IsFirstStreamPacket(const Report& r, std::uint8_t code) {
    return IsStreamPacket(r, code, true) && PacketNumberOf(r) == 1;
}

bool IsNextStreamPacket(const Report& r, std::uint8_t code, int count, int number) {
    return IsStreamPacket(r, code, false) && HasValidChecksum(r) && PacketCountOf(r) == count &&
           PacketNumberOf(r) == number;
}

int PacketCountOf(const Report& r) {
    return GetBigEndian16(&r[6]);
}
int PacketNumberOf(const Report& r) {
    return GetBigEndian16(&r[8]);
}
int PacketDataLength(const Report& r) {
    return r[5] - kPacketHeader;
}

bool IsFinalReply(const Report& r, std::uint8_t code) {
    // An empty final reply has length 0, so its checksum is computed over 02, the code and 00
    // alone.
    const std::uint8_t head[3] = {kDeviceToHost, code, 0x00};
    return r[0] == 0x00 && r[1] == kLead0 && r[2] == kLead1 && r[3] == kDeviceToHost && r[4] == code && r[5] == 0x00 &&
           r[6] == Checksum(head, 3);
}

int PacketCount(std::int64_t imageLength) {
    // Rounds up: a 109-byte image gives (109+53)/54 = 3 packets, and an empty or negative length
    // gives none.
    return imageLength <= 0 ? 0 : static_cast<int>((imageLength + kPacketData - 1) / kPacketData);
}

void PutBigEndian16(std::uint8_t* at, int value) {
    at[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

int GetBigEndian16(const std::uint8_t* at) {
    return (at[0] << 8) | at[1];
}

std::vector<std::uint8_t> BuildNumberedPacket(std::uint8_t direction, std::uint8_t code, int count, int number,
                                              const std::uint8_t* data, int d) {
    d = std::clamp(d, 0, kPacketData);
    // Sized for the largest body: the 4-byte header and 54 data bytes.
    std::uint8_t body[kPacketHeader + kPacketData];
    PutBigEndian16(body, count);
    PutBigEndian16(body + 2, number);
    if (d > 0) std::copy(data, data + d, body + kPacketHeader);
    return BuildPayload(direction, code, body, d + kPacketHeader);
}

std::vector<std::uint8_t> BuildPacket(std::uint8_t direction, std::uint8_t code, const std::uint8_t* image,
                                      std::int64_t imageLength, int number) {
    // Numbers start at 1: packet 3 of a 109-byte image starts at offset 108 and carries min(54, 1)
    // = 1 byte.
    const std::int64_t offset = static_cast<std::int64_t>(number - 1) * kPacketData;
    const int d = static_cast<int>(std::min<std::int64_t>(kPacketData, imageLength - offset));
    return BuildNumberedPacket(direction, code, PacketCount(imageLength), number, image + offset, d);
}

QString FormatReportLine(const char* prefix, const Report& report) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray line(prefix);
    const int start = line.size();
    // Each report byte takes two hex digits, and "\r\n" adds two more, so 65 bytes need 132
    // characters after the prefix.
    line.resize(start + kReportSize * 2 + 2);
    char* out = line.data() + start;
    for (std::uint8_t b : report) {
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0F];
    }
    *out++ = '\r';
    *out = '\n';
    return QString::fromLatin1(line);
}

QString FormatReportLine(const QString& prefix, const Report& report) {
    return FormatReportLine(prefix.toLatin1().constData(), report);
}

}  // namespace tavok
