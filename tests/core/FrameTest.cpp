/*
 * Checks the byte framing of device reports with hand-worked values. A payload is direction, code,
 * length, data and a checksum. MakeReport puts 00 55 AA in front and pads with zeros, so in a
 * report the direction sits at 3, the code at 4, the length at 5 and the data from 6. Download
 * packets put a big-endian packet count and packet number ahead of up to 54 image bytes. The reply
 * and stream tests pin down which reports a host accepts.
 */
#include <gtest/gtest.h>

#include "device/Frame.h"

using namespace tavok;

// Each sum is 0xFF minus the low byte of the bytes' sum: 0x01 + 0xC0 + 0x00 = 0xC1, and 0xFF -
// 0xC1 = 0x3E.
TEST(Frame, ChecksumWorkedValues) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint8_t sum;
    } cases[] = {
        {{0x01, 0xC0, 0x00}, 0x3E}, {{0x01, 0xE1, 0x00}, 0x1D}, {{0x01, 0xE9, 0x00}, 0x15}, {{0x01, 0xE4, 0x00}, 0x1A},
        {{0x02, 0xC0, 0x00}, 0x3D}, {{0x02, 0xE0, 0x00}, 0x1D}, {{0x02, 0xE5, 0x00}, 0x18}, {{0x02, 0xC1, 0x00}, 0x3C},
        {{0x02, 0xCE, 0x00}, 0x2F}, {{0x01, 0xD1, 0x00}, 0x2D},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Checksum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sum) << int(c.bytes[1]);
}

// The line is the prefix, then every report byte as two upper-case hex digits, then CRLF. That
// makes 130 digits for the 65 bytes, 14 of them the frame and 116 the zero padding.
TEST(Frame, InitReportLogsAsWorkedExample) {
    const Report r = MakeReport(BuildRequest(0xC0));
    const QString line = FormatReportLine("Write:", r);
    EXPECT_EQ(line, QStringLiteral("Write:0055AA01C0003E") + QString(116, '0') + "\r\n");
}

TEST(Frame, MachineTablePacketMatchesWorkedReport) {
    const std::uint8_t image[] = {'1', '2', '3', '4'};
    // Length 8 is the four count and number bytes plus four data bytes. The checksum 0x5C is 0xFF
    // minus 0xA3, the low byte of the sum from the direction through the last data byte.
    const Report r = MakeReport(BuildPacket(kHostToDevice, 0xCE, image, 4, 1));
    const std::vector<std::uint8_t> head = {0x00, 0x55, 0xAA, 0x01, 0xCE, 0x08, 0x00, 0x01,
                                            0x00, 0x01, 0x31, 0x32, 0x33, 0x34, 0x5C};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), r.begin()));
    EXPECT_TRUE(std::all_of(r.begin() + 15, r.end(), [](auto b) { return b == 0; }));
}

TEST(Frame, PacketCountsAndHeaders) {
    std::vector<std::uint8_t> image(300 * 54, 0xAB);
    EXPECT_EQ(PacketCount(0), 0);
    EXPECT_EQ(PacketCount(54), 1);
    EXPECT_EQ(PacketCount(55), 2);
    EXPECT_EQ(PacketCount(108), 2);
    // 3,000,000 / 54 is 55555.6, rounded up.
    EXPECT_EQ(PacketCount(3000000), 55556);
    // 300 full packets: packet 256 holds the count 300 as 01 2C and the number 256 as 01 00, with
    // length 58 for 54 data bytes plus 4.
    auto p256 = BuildPacket(kHostToDevice, 0xC1, image.data(), static_cast<int>(image.size()), 256);
    EXPECT_EQ(p256[3], 0x01);
    EXPECT_EQ(p256[4], 0x2C);
    EXPECT_EQ(p256[5], 0x01);
    EXPECT_EQ(p256[6], 0x00);
    EXPECT_EQ(p256[2], 58);
    // A 55-byte image leaves 1 byte for packet 2: length 5, and 3 + 4 + 1 + 1 = 9 bytes with the
    // checksum.
    auto last = BuildPacket(kHostToDevice, 0xC1, image.data(), 55, 2);
    EXPECT_EQ(last[2], 0x05);
    EXPECT_EQ(last.size(), 9u);
}

TEST(Frame, ReplyTest) {
    Report ok = MakeReport({0x02, 0xC0, 0x00, 0x3D});
    EXPECT_TRUE(IsValidReply(ok));
    EXPECT_TRUE(IsFinalReply(ok, 0xC0));
    Report bad = ok;
    bad[6] = 0x3E;
    EXPECT_FALSE(IsValidReply(bad));
    // Direction 01 is the host's own, so such a report is not taken as a reply.
    Report wrongDir = MakeReport({0x01, 0xC0, 0x00, 0x3E});
    EXPECT_FALSE(IsValidReply(wrongDir));
    Report tooLong = ok;
    tooLong[5] = 59;  // checksum would lie outside the report
    EXPECT_FALSE(IsValidReply(tooLong));
    // A reply carrying data can be valid but is not final: a final reply has length 0.
    Report lenNotZero = MakeReport(BuildPayload(kDeviceToHost, 0xC1, reinterpret_cast<const std::uint8_t*>("x"), 1));
    EXPECT_TRUE(IsValidReply(lenNotZero));
    EXPECT_FALSE(IsFinalReply(lenNotZero, 0xC1));
}

TEST(Frame, SerialWriteFrameEndsInC7) {
    const char* serial = "KVR0001001";
    auto p = BuildPayload(kHostToDevice, 0xE8, reinterpret_cast<const std::uint8_t*>(serial), 10);
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p.back(), 0xC7);
}

// Frames the system builds, with their worked checksums.
TEST(Frame, WorkedFrames) {
    const QByteArray spaces(40, ' ');
    auto company = BuildPacket(kHostToDevice, 0xCF, reinterpret_cast<const std::uint8_t*>(spaces.constData()), 40, 1);
    // 40 spaces give length 44 (0x2C) and 48 bytes in all. The header bytes sum to 0xFE and 40 ×
    // 0x20 adds 0x500, leaving the low byte 0xFE, so the checksum is 0x01.
    ASSERT_EQ(company.size(), 48u);
    EXPECT_EQ(company[2], 0x2C);
    EXPECT_EQ(company.back(), 0x01);

    auto serial = BuildPayload(kHostToDevice, 0xE8, reinterpret_cast<const std::uint8_t*>("0000001001"), 10);
    EXPECT_EQ(serial.back(), 0x2A);

    const Report readBack = MakeReport(BuildRequest(0xD1));
    const std::vector<std::uint8_t> head = {0x00, 0x55, 0xAA, 0x01, 0xD1, 0x00, 0x2D};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), readBack.begin()));
    EXPECT_TRUE(std::all_of(readBack.begin() + 7, readBack.end(), [](auto b) { return b == 0; }));
}

TEST(Frame, FinalRepliesOfTheDownloads) {
    // Each final reply is direction 02, the download's code, length 0 and checksum 0xFF minus
    // (0x02 + code); for 0xC1 that is 0xFF - 0xC3 = 0x3C.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0xC1, 0x3C}, {0xCE, 0x2F}, {0xE0, 0x1D}, {0xE5, 0x18}};
    for (auto [code, k] : cases) {
        Report r{};
        const std::uint8_t head[] = {0x00, 0x55, 0xAA, 0x02, code, 0x00, k};
        std::copy(std::begin(head), std::end(head), r.begin());
        r[20] = 0x77;  // bytes after k are not looked at
        EXPECT_TRUE(IsFinalReply(r, code)) << int(code);
        EXPECT_FALSE(IsFinalReply(r, static_cast<std::uint8_t>(code + 1))) << int(code);
        r[6] = static_cast<std::uint8_t>(k + 1);
        EXPECT_FALSE(IsFinalReply(r, code)) << int(code);
        r[6] = k;
        r[5] = 0x01;  // a length other than 0
        EXPECT_FALSE(IsFinalReply(r, code)) << int(code);
    }
}

TEST(StreamPacket, FormatLimits) {
    auto packet = [](int length, int count) {
        Report r{};
        const std::uint8_t head[] = {0x00, 0x55, 0xAA, 0x02, 0xD1};
        std::copy(std::begin(head), std::end(head), r.begin());
        r[5] = static_cast<std::uint8_t>(length);
        PutBigEndian16(&r[6], count);
        return r;
    };
    // A stream packet's length runs from 4, the count and number alone, up to 58. The third
    // argument marks the first packet, whose count must not be 0.
    EXPECT_TRUE(IsStreamPacket(packet(4, 1), 0xD1, true));
    EXPECT_TRUE(IsStreamPacket(packet(58, 1), 0xD1, true));
    EXPECT_FALSE(IsStreamPacket(packet(3, 1), 0xD1, false));
    EXPECT_FALSE(IsStreamPacket(packet(59, 1), 0xD1, false));
    EXPECT_FALSE(IsStreamPacket(packet(10, 0), 0xD1, true));
    EXPECT_TRUE(IsStreamPacket(packet(10, 0), 0xD1, false));  // later packets: the count is not looked at
    EXPECT_FALSE(IsStreamPacket(packet(10, 1), 0xD2, true));
}

// Packets of the dish table's read-back stream as they come from the device:
// 00 55 AA 02 D1, length 6, count, number, "AB", checksum.
TEST(StreamPacket, EveryLaterPacketIsTestedOnHeaderChecksumCountAndNumber) {
    auto bytes = [](std::initializer_list<std::uint8_t> b) {
        Report r{};
        std::copy(b.begin(), b.end(), r.begin());
        return r;
    };
    struct Case {
        const char* name;
        Report packet;
        bool next;  // taken as packet 2 of 3
    } cases[] = {
        {"packet 2 of 3", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x02, 0x41, 0x42, 0x9E}), true},
        {"checksum off by one", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x02, 0x41, 0x42, 0x9F}),
         false},
        {"a data byte damaged", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x02, 0x41, 0x43, 0x9E}),
         false},
        {"packet 3 first", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x03, 0x41, 0x42, 0x9D}),
         false},
        {"packet 1 again", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x01, 0x41, 0x42, 0x9F}),
         false},
        {"another count", bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x04, 0x00, 0x02, 0x41, 0x42, 0x9D}), false},
        {"another code", bytes({0x00, 0x55, 0xAA, 0x02, 0xD2, 0x06, 0x00, 0x03, 0x00, 0x02, 0x41, 0x42, 0x9D}), false},
    };
    // Called with code D1, count 3 and expected number 2. A wrong checksum, a damaged data byte,
    // an early or repeated number, another count or another code each fails.
    for (const auto& c : cases) EXPECT_EQ(IsNextStreamPacket(c.packet, 0xD1, 3, 2), c.next) << c.name;

    // The first packet must be number 1; its checksum is the host's own test.
    EXPECT_TRUE(IsFirstStreamPacket(
        bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x01, 0x41, 0x42, 0x9F}), 0xD1));
    EXPECT_TRUE(IsFirstStreamPacket(
        bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x01, 0x41, 0x42, 0x00}), 0xD1));
    // Number 2 cannot open a stream.
    EXPECT_FALSE(IsFirstStreamPacket(
        bytes({0x00, 0x55, 0xAA, 0x02, 0xD1, 0x06, 0x00, 0x03, 0x00, 0x02, 0x41, 0x42, 0x9E}), 0xD1));
}
