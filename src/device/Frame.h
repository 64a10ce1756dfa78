#pragma once
// The command frame: 0x55 0xAA, direction, code, length L, L data bytes and a
// checksum that makes direction + code + length + data + checksum == 0xFF.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "device/CommandCodes.h"
#include "device/Report.h"

namespace tavok {

constexpr std::uint8_t kLead0 = 0x55;
constexpr std::uint8_t kLead1 = 0xAA;
constexpr std::uint8_t kHostToDevice = 0x01;
constexpr std::uint8_t kDeviceToHost = 0x02;
constexpr int kMaxFrameData = 58;      // L at most 58: the checksum still fits the report
constexpr int kPacketData = 54;        // file bytes per numbered packet
constexpr int kPacketHeader = 4;       // count (BE16) then number (BE16)
constexpr int kPacketDataOffset = 10;  // report byte of a numbered packet's first data byte

// Bitwise NOT of the 8-bit sum of the bytes.
std::uint8_t Checksum(const std::uint8_t* bytes, int n);

// Payload handed to ExchangeCommand (positions 3..6+L): direction, code, L,
// data, checksum.
std::vector<std::uint8_t> BuildPayload(std::uint8_t direction, std::uint8_t code, const std::uint8_t* data, int length);
inline std::vector<std::uint8_t> BuildRequest(std::uint8_t code) {
    return BuildPayload(kHostToDevice, code, nullptr, 0);
}

// Puts a payload into a full 65-byte report: 0x00, 0x55, 0xAA, payload, zeros.
void FillReport(Report& report, const std::uint8_t* payload, int n);
Report MakeReport(const std::vector<std::uint8_t>& payload);

// Checksum test of the frame in a report: length M <= 58 (so the checksum
// lies inside the report) and the byte at 6+M is the checksum of bytes 3..5+M.
bool HasValidChecksum(const Report& report);
// Reply test of a device-to-host frame: start 00 55 AA 02 and the checksum.
// The code is not looked at.
bool IsValidReply(const Report& report);
// The device's test of a host-to-device frame: 55 AA 01 and the checksum
// (the report ID in byte 0 is not looked at).
bool IsValidRequest(const Report& report);
// True when the report begins with the empty final reply 00 55 AA 02 c 00 k.
bool IsFinalReply(const Report& report, std::uint8_t code);
// A packet of the read-back stream for `code`: 00 55 AA 02 c, a length byte
// of 4..58 (count, number, up to 54 data bytes) and, for the first packet, a
// count of at least 1. The checksum is not looked at.
bool IsStreamPacket(const Report& report, std::uint8_t code, bool first);
// The first packet of the read-back stream for `code`: a stream packet as
// above, numbered 1. Its checksum is not looked at (the host warns of a bad
// one on its own).
bool IsFirstStreamPacket(const Report& report, std::uint8_t code);
// Packet `number` of the read-back stream for `code` that the first packet
// announced with `count`: a stream packet as above with a good checksum,
// the same count and exactly that number.
bool IsNextStreamPacket(const Report& report, std::uint8_t code, int count, int number);

// Numbered packets: N = ceil(L / 54); packet i (1-based) of an image.
int PacketCount(std::int64_t imageLength);
std::vector<std::uint8_t> BuildPacket(std::uint8_t direction, std::uint8_t code, const std::uint8_t* image,
                                      std::int64_t imageLength, int number);
// Payload of one numbered packet: direction, code, length d + 4, count,
// number, the d data bytes (0..54), checksum.
std::vector<std::uint8_t> BuildNumberedPacket(std::uint8_t direction, std::uint8_t code, int count, int number,
                                              const std::uint8_t* data, int d);
// The fields of a numbered packet in a report: count, number and the number
// of data bytes (the length byte less the packet header).
int PacketCountOf(const Report& report);
int PacketNumberOf(const Report& report);
int PacketDataLength(const Report& report);
void PutBigEndian16(std::uint8_t* at, int value);
int GetBigEndian16(const std::uint8_t* at);

// Monitor line: prefix, the 65 bytes as "%02X" without separators, "\r\n".
QString FormatReportLine(const char* prefix, const Report& report);
QString FormatReportLine(const QString& prefix, const Report& report);

}  // namespace tavok
