// The virtual handset as a device model: what it keeps, what it answers, how
// it streams tables back, and the faults it injects.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>
#include <thread>

#include "device/Frame.h"
#include "device/Gbk.h"
#include "handset/VirtualHandset.h"

using namespace tavok;

namespace {

class Handset : public ::testing::Test {
protected:
    void Send(const std::vector<std::uint8_t>& payload) { ASSERT_TRUE(h.receive(MakeReport(payload))); }
    void Download(std::uint8_t code, const QByteArray& image) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
        for (int i = 1; i <= PacketCount(image.size()); ++i)
            Send(BuildPacket(kHostToDevice, code, bytes, image.size(), i));
    }
    // Every report the host can read within `ms`.
    std::vector<Report> Drain(int ms = 20) {
        std::vector<Report> got;
        Report r;
        while (h.take(r, ms) == VirtualHandset::Take::Report) got.push_back(r);
        return got;
    }
    // The data bytes of a read-back stream, checked packet by packet.
    QByteArray Reassemble(std::uint8_t readCode, const std::vector<Report>& packets) {
        QByteArray image;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const Report& p = packets[i];
            EXPECT_TRUE(IsValidReply(p)) << i;
            EXPECT_EQ(p[4], readCode);
            EXPECT_EQ(GetBigEndian16(&p[6]), static_cast<int>(packets.size()));
            EXPECT_EQ(GetBigEndian16(&p[8]), static_cast<int>(i + 1));
            image.append(reinterpret_cast<const char*>(&p[10]), p[5] - kPacketHeader);
        }
        return image;
    }

    VirtualHandset h;
};

QByteArray Image(int n) {
    QByteArray image(n, '\0');
    for (int i = 0; i < n; ++i) image[i] = static_cast<char>('A' + i % 26);
    return image;
}

}  // namespace

TEST_F(Handset, DownloadIsKeptAcknowledgedOnceAndStreamedBackIn54BytePackets) {
    const QByteArray image = Image(118);
    Download(0xC1, image);
    auto acks = Drain();
    ASSERT_EQ(acks.size(), 1u);  // one final frame after the last packet only
    EXPECT_TRUE(IsFinalReply(acks[0], 0xC1));
    EXPECT_EQ(acks[0][6], 0x3C);
    EXPECT_EQ(h.tables[kDishesDownloadCode], image);

    Send(BuildRequest(kDishesReadBackCode));
    const auto packets = Drain();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0][5], 58);
    EXPECT_EQ(packets[2][5], 14);  // 10 data bytes in the last one
    EXPECT_EQ(Reassemble(0xD1, packets), image);
}

TEST_F(Handset, ReadBackCodesFollowTheTableOfCodes) {
    struct Case {
        std::uint8_t download, readBack;
    } cases[] = {{0xC1, 0xD1}, {0xC9, 0xD9}, {0xCA, 0xDB}, {0xCB, 0xDA}, {0xCE, 0xDE}, {0xEA, 0xEB}};
    for (const auto& c : cases) {
        const QByteArray image = Image(c.download);  // a distinct length per table
        Download(c.download, image);
        Drain();
        Send(BuildRequest(c.readBack));
        EXPECT_EQ(Reassemble(c.readBack, Drain()), image) << std::hex << int(c.readBack);
    }
}

TEST_F(Handset, SingleCommandsAnswerAndKeepWhatTheyCarry) {
    // Company information: packet 1 of 1 under 0xCF, read back under 0xDF.
    QByteArray company = *ToGbk(QStringLiteral("湘味小馆"));
    company = company.leftJustified(20, ' ') + QByteArray("0731-8888").leftJustified(20, ' ');
    Send(BuildPacket(kHostToDevice, 0xCF, reinterpret_cast<const std::uint8_t*>(company.constData()), 40, 1));
    auto r = Drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(IsFinalReply(r[0], 0xCF));
    Send(BuildRequest(kCompanyReadBackCode));
    EXPECT_EQ(Reassemble(0xDF, Drain()), company);

    // Serial write then read.
    Send(BuildPayload(kHostToDevice, 0xE8, reinterpret_cast<const std::uint8_t*>("ABC1234567"), 10));
    ASSERT_EQ(Drain().size(), 1u);
    Send(BuildRequest(kReadSerialCode));
    r = Drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&r[0][6]), r[0][5]), "ABC1234567");

    // Font area: erased by 0xE4, written by 0xE5 packets (final 02 E5 00 18).
    h.fontArea = "old";
    Send(BuildRequest(kFontEraseCode));
    EXPECT_TRUE(IsFinalReply(Drain().at(0), 0xE4));
    EXPECT_TRUE(h.fontErased);
    EXPECT_TRUE(h.fontArea.isEmpty());
    Download(0xE5, Image(200));
    r = Drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][6], 0x18);
    EXPECT_EQ(h.fontArea, Image(200));

    Download(0xE0, Image(54));
    EXPECT_EQ(Drain().at(0)[6], 0x1D);
    EXPECT_EQ(h.firmware, Image(54));
}

TEST_F(Handset, GarbledOrBrokenStreamsAreNotKeptNorAcknowledged) {
    const QByteArray image = Image(200);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    // Packet 2 of 4 never arrives.
    Send(BuildPacket(kHostToDevice, 0xC2, bytes, 200, 1));
    Send(BuildPacket(kHostToDevice, 0xC2, bytes, 200, 3));
    Send(BuildPacket(kHostToDevice, 0xC2, bytes, 200, 4));
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(h.tables.count(kCategoriesDownloadCode), 0u);
    // A frame with a wrong checksum is ignored.
    auto bad = BuildRequest(kInitHostCode);
    bad.back() ^= 1;
    Send(bad);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(Handset, StreamFaults) {
    const QByteArray image = Image(54 * 5);
    Download(0xC3, image);
    Drain();
    struct Case {
        const char* what;
        std::function<void(VirtualHandset::Faults&)> fault;
        std::vector<int> numbers;  // the packets in the order they come
        int damaged;               // the one that fails the host's test of a packet
    } cases[] = {
        {"packet 3 missing", [](auto& f) { f.dropStreamPacket = 3; }, {1, 2, 4, 5}, 0},
        {"packet 2 for another code", [](auto& f) { f.wrongHeaderPacket = 2; }, {1, 2, 3, 4, 5}, 2},
        {"packet 4 with a bad checksum", [](auto& f) { f.badChecksumStreamPacket = 4; }, {1, 2, 3, 4, 5}, 4},
        {"packets 2 and 3 swapped", [](auto& f) { f.swappedStreamPacket = 2; }, {1, 3, 2, 4, 5}, 0},
        {"the last packet has none to swap with", [](auto& f) { f.swappedStreamPacket = 5; }, {1, 2, 3, 4, 5}, 0},
    };
    for (const auto& c : cases) {
        h.faults = {};
        c.fault(h.faults);
        Send(BuildRequest(kSetMealsReadBackCode));
        std::vector<int> numbers;
        for (const Report& p : Drain()) {
            const int n = PacketNumberOf(p);
            numbers.push_back(n);
            // Each packet carries its own data wherever it comes.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&p[kPacketDataOffset]), PacketDataLength(p)),
                      image.mid((n - 1) * kPacketData, kPacketData))
                << c.what << ' ' << n;
            EXPECT_EQ(IsNextStreamPacket(p, 0xD3, 5, n), n != c.damaged) << c.what << ' ' << n;
        }
        EXPECT_EQ(numbers, c.numbers) << c.what;
    }
}

// The command is carried out while its answer goes astray, or the serial
// number is kept wrongly under a good answer: only what the host reads back
// tells.
TEST_F(Handset, AnswerFaultsCarryTheCommandOut) {
    const QByteArray number = "KVR0001234";
    auto writeSerial = [&] {
        Send(BuildPayload(kHostToDevice, kWriteSerialCode, reinterpret_cast<const std::uint8_t*>(number.constData()),
                          10));
    };
    struct Case {
        const char* what;
        VirtualHandset::Answer answer;
        std::vector<std::uint8_t> replies;  // codes of the replies at once
        bool valid;
    } cases[] = {
        {"dropped", VirtualHandset::Answer::Dropped, {}, true},
        {"bad checksum", VirtualHandset::Answer::BadChecksum, {kWriteSerialCode}, false},
        {"late", VirtualHandset::Answer::Late, {}, true},
        {"only another code", VirtualHandset::Answer::OtherCode, {kInitHostCode}, true},
    };
    for (const auto& c : cases) {
        h.faults = {};
        h.faults.answerCode = kWriteSerialCode;
        h.faults.answer = c.answer;
        h.faults.answerLateMs = 300;
        h.serial = "KVR0000000";
        writeSerial();
        auto r = Drain();
        std::vector<std::uint8_t> codes;
        for (const Report& reply : r) {
            codes.push_back(reply[4]);
            EXPECT_EQ(IsValidReply(reply), c.valid) << c.what;
        }
        EXPECT_EQ(codes, c.replies) << c.what;
        EXPECT_EQ(h.serial, number) << c.what;
        // Other commands are answered as usual.
        Send(BuildRequest(kReadSerialCode));
        r = Drain();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0][4], kReadSerialCode);
        if (c.answer == VirtualHandset::Answer::Late) {
            Report late;
            ASSERT_EQ(h.take(late, 2000), VirtualHandset::Take::Report);
            EXPECT_TRUE(IsFinalReply(late, kWriteSerialCode));
        }
    }

    // A download's final reply is an answer too: the table is kept, unheard.
    h.faults = {};
    h.faults.answerCode = kDishesDownloadCode;
    h.faults.answer = VirtualHandset::Answer::Dropped;
    Download(kDishesDownloadCode, Image(100));
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(h.tables[kDishesDownloadCode], Image(100));

    // Kept with the last byte changed (still a digit), answered as if well.
    h.faults = {};
    h.faults.wrongSerial = true;
    writeSerial();
    const auto r = Drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(IsFinalReply(r[0], kWriteSerialCode));
    EXPECT_EQ(h.serial, "KVR0001235");
}

TEST_F(Handset, LatePacketAndPacedStream) {
    Download(0xC4, Image(54 * 3));
    Drain();
    h.faults.lateStreamPacket = 2;
    h.faults.lateMs = 150;
    Send(BuildRequest(kSetMealContentsReadBackCode));
    Report r;
    ASSERT_EQ(h.take(r, 10), VirtualHandset::Take::Report);
    EXPECT_EQ(GetBigEndian16(&r[8]), 1);
    ASSERT_EQ(h.take(r, 10), VirtualHandset::Take::Report);  // packet 3 overtakes the late one
    EXPECT_EQ(GetBigEndian16(&r[8]), 3);
    EXPECT_EQ(h.take(r, 50), VirtualHandset::Take::Timeout);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(h.take(r, 1000), VirtualHandset::Take::Report);
    EXPECT_EQ(GetBigEndian16(&r[8]), 2);
    EXPECT_GE(clock.elapsed(), 50);
}

TEST_F(Handset, StreamGoesAtTheDevicesPaceAndTheHostQueueHolds64) {
    Download(0xC5, Image(54 * 100));
    Drain();
    Send(BuildRequest(kRecommendedReadBackCode));  // 100 packets, one a millisecond
    Report r;
    ASSERT_EQ(h.take(r, 10), VirtualHandset::Take::Report);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the host reads nothing
    const auto packets = Drain();
    ASSERT_EQ(packets.size(), 64u);
    EXPECT_EQ(GetBigEndian16(&packets.back()[8]), 65);  // the newest were lost
    EXPECT_EQ(h.reportsDropped, 35u);
}

TEST_F(Handset, ReadBackOf500PacketsReachesAHostThatKeepsReading) {
    const QByteArray image = Image(54 * 500 - 7);
    Download(kDishesDownloadCode, image);
    Drain();
    QElapsedTimer clock;
    clock.start();
    Send(BuildRequest(kDishesReadBackCode));
    const auto packets = Drain(50);
    EXPECT_GE(clock.elapsed(), 499);  // 1 ms apart
    ASSERT_EQ(packets.size(), 500u);
    EXPECT_EQ(Reassemble(kDishesReadBackCode, packets), image);
    EXPECT_EQ(h.reportsDropped, 0u);
}

TEST_F(Handset, ANewReadBackRequestEndsTheStreamGoingOutOtherCommandsDoNot) {
    Download(kDishesDownloadCode, Image(54 * 20));
    Download(kCategoriesDownloadCode, Image(54 * 3));
    Drain();
    h.streamInterval = std::chrono::milliseconds(30);  // nothing of the first comes after the cut
    Send(BuildRequest(kDishesReadBackCode));
    Report r;
    ASSERT_EQ(h.take(r, 10), VirtualHandset::Take::Report);
    Send(BuildRequest(kInitHostCode));  // answered in between, the stream goes on
    Send(BuildRequest(kCategoriesReadBackCode));
    EXPECT_EQ(h.streamsCut, 1u);
    const auto packets = Drain(100);
    std::vector<std::uint8_t> codes;
    for (const Report& p : packets) codes.push_back(p[4]);
    const std::vector<std::uint8_t> expected = {kInitHostCode, kCategoriesReadBackCode, kCategoriesReadBackCode,
                                                kCategoriesReadBackCode};
    EXPECT_EQ(codes, expected);
    EXPECT_FALSE(h.streaming());
}

TEST_F(Handset, UnplugAndSilence) {
    h.faults.silent = true;
    Send(BuildRequest(kInitHostCode));
    EXPECT_TRUE(Drain().empty());
    h.faults.silent = false;
    h.faults.unplugAfterReports = 2;
    EXPECT_TRUE(h.receive(MakeReport(BuildRequest(kInitHostCode))));  // the second report still went out
    Report r;
    EXPECT_EQ(h.take(r, 10), VirtualHandset::Take::Gone);
    EXPECT_FALSE(h.receive(MakeReport(BuildRequest(kInitHostCode))));
}

// Packets that do not make a whole table: nothing is kept, nothing answered.
TEST_F(Handset, DownloadPacketsMustMakeTheTableTheyAnnounce) {
    const QByteArray image = Image(120);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    auto packet = [&](int count, int number, int offset, int d) {
        return BuildNumberedPacket(kHostToDevice, kSeatTypesDownloadCode, count, number, bytes + offset, d);
    };
    using Packets = std::vector<std::vector<std::uint8_t>>;
    struct Case {
        const char* what;
        Packets packets;
        bool kept;
    } cases[] = {
        {"54, 54 and 12 bytes", {packet(3, 1, 0, 54), packet(3, 2, 54, 54), packet(3, 3, 108, 12)}, true},
        // A host that cuts 53-byte packets: they would join end to end, but
        // packet 2 belongs at offset 54.
        {"53-byte packets", {packet(3, 1, 0, 53), packet(3, 2, 53, 53), packet(3, 3, 106, 14)}, false},
        {"short packet before the last", {packet(3, 1, 0, 54), packet(3, 2, 54, 10), packet(3, 3, 64, 54)}, false},
        {"count changes", {packet(3, 1, 0, 54), packet(4, 2, 54, 54), packet(3, 3, 108, 12)}, false},
        {"packet 2 twice",
         {packet(3, 1, 0, 54), packet(3, 2, 54, 54), packet(3, 2, 54, 54), packet(3, 3, 108, 12)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.tables.clear();
        const auto broken = h.brokenStreams;
        for (const auto& p : c.packets) Send(p);
        const auto replies = Drain();
        EXPECT_EQ(replies.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(h.tables.count(kSeatTypesDownloadCode), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(h.tables[kSeatTypesDownloadCode], image);
        }
        EXPECT_EQ(h.brokenStreams - broken, c.kept ? 0u : 1u);
    }
}

TEST_F(Handset, PacketsSoonerThanTheDevicesPaceAreNoted) {
    struct Case {
        int afterFirstMs, afterLaterMs;
        std::vector<int> tooSoon;  // packet numbers
    } cases[] = {{31, 6, {}}, {0, 6, {2}}, {31, 0, {3, 4}}, {20, 0, {2, 3, 4}}};
    const QByteArray image = Image(54 * 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterFirstMs * 100 + c.afterLaterMs);
        h.pacingFaults.clear();
        for (int i = 1; i <= 4; ++i) {
            Send(BuildPacket(kHostToDevice, kMachineDownloadCode, bytes, image.size(), i));
            const int pause = i == 1 ? c.afterFirstMs : c.afterLaterMs;
            if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        std::vector<int> numbers;
        for (const auto& f : h.pacingFaults) {
            EXPECT_EQ(f.code, kMachineDownloadCode);
            numbers.push_back(f.number);
        }
        EXPECT_EQ(numbers, c.tooSoon);
        EXPECT_EQ(h.tables[kMachineDownloadCode], image);  // noted, not refused
        Drain();
    }
}

TEST_F(Handset, HangUpSlowAcknowledgementAndCorruptedKeeping) {
    const QByteArray image = Image(54 * 3);
    // Hang-up after packet 2 of the logo: the link goes, the table is not kept.
    h.faults.hangUpCode = kLogoDownloadCode;
    h.faults.hangUpAfterPacket = 2;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    Send(BuildPacket(kHostToDevice, kLogoDownloadCode, bytes, image.size(), 1));
    Send(BuildPacket(kHostToDevice, kLogoDownloadCode, bytes, image.size(), 2));
    EXPECT_FALSE(h.plugged());
    EXPECT_EQ(h.tables.count(kLogoDownloadCode), 0u);
    h.setPlugged(true);  // back, and the switch has fired once
    Download(kLogoDownloadCode, image);
    EXPECT_EQ(h.tables[kLogoDownloadCode], image);
    Drain();

    // A slow acknowledgement comes that much later.
    h.faults.slowAckMs = 80;
    Send(BuildRequest(kInitHostCode));
    Report r;
    EXPECT_EQ(h.take(r, 50), VirtualHandset::Take::Timeout);
    EXPECT_EQ(h.take(r, 100), VirtualHandset::Take::Report);
    h.faults.slowAckMs = 0;

    // Kept with one byte changed, acknowledged as if whole.
    h.faults.corruptCode = kLogoDownloadCode;
    h.faults.corruptOffset = 100;
    Download(kLogoDownloadCode, image);
    const auto acks = Drain();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(IsFinalReply(acks[0], kLogoDownloadCode));
    const QByteArray kept = h.tables[kLogoDownloadCode];
    ASSERT_EQ(kept.size(), image.size());
    int differing = 0;
    for (int i = 0; i < image.size(); ++i) differing += kept[i] != image[i];
    EXPECT_EQ(differing, 1);
    EXPECT_NE(kept[100], image[100]);
}
