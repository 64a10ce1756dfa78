/*
 * Tests the parameter download path against the fixture's session and virtual handset. Each test
 * writes the table files a run needs, may record the reports written, and may set handset faults
 * or an onPump hook that requests cancel at a chosen packet. It then calls SendFileInPackets,
 * SendPacketisedFile, DownloadParameters or ReceiveFileInPackets. Results are judged from what
 * reached the handset, the written reports' header bytes, the monitor, status and result lines,
 * the progress events and the recorded pauses. LateAckTransport wraps QuickTransport so that one
 * code's final reply arrives only after the host has stopped waiting for it.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "TransferFixture.h"
#include "device/Frame.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

namespace {
// Builds n lines, each holding its index left-padded with '0' to width characters and ended by
// CRLF; rightJustified does not truncate, so an index longer than width makes its line longer.
QByteArray Lines(int n, int width) {
    QByteArray text;
    for (int i = 0; i < n; ++i) text += QByteArray::number(i).rightJustified(width, '0') + "\r\n";
    return text;
}
// Value-initialising with {} zeroes every entry, so only the listed indices end up set to 1.
TableSelection Only(std::initializer_list<int> entries) {
    TableSelection select{};
    for (int e : entries) select[e] = 1;
    return select;
}
}  // namespace

// An empty subclass of TransferFixture, so each test gets the fixture's session, handset, sinks,
// recorded writes and sleeps under the suite name Download.
class Download : public TransferFixture {};

TEST_F(Download, PacketsCarryAtMost54BytesAndTheDeviceGetsTheImage) {
    // Each case gives an image length and the length byte expected in each packet, in order. A
    // full packet carries 0x3A, which is 54 data bytes plus 4, so 55 bytes split into 54 and 1,
    // and the second packet's length is 1 + 4 = 5.
    struct Case {
        int length;
        std::vector<int> lengthBytes;
    } cases[] = {{54, {0x3A}}, {55, {0x3A, 0x05}}, {108, {0x3A, 0x3A}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        QByteArray image;
        // Multiplying the index by 7 makes the bytes differ along the image, so the comparison
        // with the handset's copy catches packets stored shifted or out of order.
        for (int i = 0; i < c.length; ++i) image.append(static_cast<char>(i * 7));
        writeFile("TXT/LOGO图片.bin", image);
        // Clearing before each case keeps only this case's reports, so the size and index checks
        // match the current image.
        written.clear();
        recordWrites();
        const TransferResult r =
            SendFileInPackets(*session, kLogoDownloadCode, path("TXT/LOGO图片.bin"), "LOGO图片参数", 0);
        EXPECT_EQ(r.status, TransferStatus::Done);
        EXPECT_EQ(r.packets, static_cast<int>(c.lengthBytes.size()));
        EXPECT_EQ(r.bytes, c.length);
        EXPECT_EQ(r.resultLine, QStringLiteral("LOGO图片参数发送成功"));
        ASSERT_EQ(written.size(), c.lengthBytes.size());
        // Bytes 6-7 of each report hold the packet count big-endian and bytes 8-9 the packet
        // number counted from 1; for 108 bytes both reports carry count 2 and are numbered 1 and
        // 2.
        for (size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i][5], c.lengthBytes[i]);
            EXPECT_EQ(GetBigEndian16(&written[i][6]), static_cast<int>(written.size()));
            EXPECT_EQ(GetBigEndian16(&written[i][8]), static_cast<int>(i + 1));
        }
        // The handset reassembles the packets under the download code, so equality means every
        // byte arrived once and in place.
        EXPECT_EQ(handset->tables[kLogoDownloadCode], image);
        EXPECT_EQ(sinks.results.back(), QStringLiteral("LOGO图片参数发送成功"));
    }
}

TEST_F(Download, MachineTableGoesOutAsTheWorkedReport) {
    writeFile("TXT/机器表.TXT", "1234\r\n");
    recordWrites();
    // Entry 13 is the machine table, the index kMachineEntry names further down.
    auto select = Only({13});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::Done);

    ASSERT_EQ(written.size(), 1u);
    // Header as written: report id 0, lead-in 0x55 0xAA, direction 0x01 for host to device, code
    // 0xCE, and length 8, which is four data bytes plus the four count and number bytes. Then come
    // packet count 1, packet number 1, the text "1234" without its CRLF, and the check byte.
    const std::vector<std::uint8_t> head = {0x00, 0x55, 0xAA, 0x01, 0xCE, 0x08, 0x00, 0x01,
                                            0x00, 0x01, 0x31, 0x32, 0x33, 0x34, 0x5C};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), written[0].begin()));
    // Every byte after the check byte is zero padding to the end of the report.
    EXPECT_TRUE(std::all_of(written[0].begin() + 15, written[0].end(), [](auto b) { return b == 0; }));

    // One Write: line from the transaction, then the acknowledgement.
    ASSERT_EQ(sinks.monitor.size(), 2);
    EXPECT_TRUE(sinks.monitor[0].startsWith("Write:0055AA01CE0800010001313233345C"));
    // The device's answer carries direction 0x02, the same code and length 0.
    EXPECT_TRUE(sinks.monitor[1].startsWith("Read :0055AA02CE002F"));
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("机器参数发送成功")});
    // There is one status line per packet, naming the table, the packet total and the current
    // packet.
    EXPECT_EQ(sinks.statusTexts(), QStringList{QStringLiteral("机器参数,共有1包数据,当前第1包数据正在发送.......")});
}

TEST_F(Download, ThreeHundredPacketsCarryTheCountAndBigEndianNumbers) {
    // The file is exactly 300 packets of 54 bytes, so the count 300 appears as 0x012C in bytes 6-7
    // of every report.
    writeFile("TXT/big.bin", QByteArray(300 * 54, 'z'));
    recordWrites();
    SendPacketisedFile(*session, kDishesDownloadCode, path("TXT/big.bin"), "菜品参数", 0);
    ASSERT_EQ(written.size(), 300u);
    for (const auto& r : written) {
        ASSERT_EQ(r[6], 0x01);
        ASSERT_EQ(r[7], 0x2C);
    }
    // Packet 256 sits at index 255 and is numbered 0x0100, which shows the number's high byte is
    // filled in.
    EXPECT_EQ(written[255][8], 0x01);
    EXPECT_EQ(written[255][9], 0x00);
    // The pauses: 30 ms after the first packet, 5 ms after every other.
    ASSERT_EQ(sleeps.size(), 300u);
    EXPECT_EQ(sleeps[0], 30);
    EXPECT_TRUE(std::all_of(sleeps.begin() + 1, sleeps.end(), [](int ms) { return ms == 5; }));
}

TEST_F(Download, ThePausesAreTheSessionsPace) {
    writeFile("TXT/three.bin", QByteArray(3 * 54, 'p'));
    // Pacing sets the pause after the first packet and the pause after each later one, as the
    // expected 45, 12, 12 for three packets shows.
    session->setPacing(Pacing{45, 12});
    SendPacketisedFile(*session, kDishesDownloadCode, path("TXT/three.bin"), "菜品参数", 0);
    EXPECT_EQ(sleeps, (std::vector<int>{45, 12, 12}));
}

// The bar shows the share of the run's packets that are done: 150, 50 and
// 121 packets over a range of 100 per table.
TEST_F(Download, BarShowsTheShareOfTheRunsPacketsDone) {
    writeFile("TXT/菜品表.TXT", Lines(150 * 54 / 100, 100));        // 81 lines -> 8100 bytes -> 150 packets
    writeFile("TXT/菜品类别表.txt", Lines(50 * 54 / 12, 12));       // 225 lines -> 2700 bytes -> 50 packets
    // The +1 takes the image past 120 full packets of 54 bytes (6480), so the last packet is
    // partial.
    writeFile("TXT/菜品套餐表.TXT", Lines(120 * 54 / 22 + 1, 22));  // 295 lines -> 6490 bytes -> 121 packets
    auto select = Only({0, 1, 2});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(AllDone(outcomes));

    EXPECT_EQ(sinks.events.front().kind, ProgressEvent::Show);
    // The range is 100 per selected table, giving 300 for three, not the packet total.
    EXPECT_EQ(sinks.events.front().value, 300);
    // Each packet's status line comes with the bar at the packets done so
    // far over all 321.
    int done = 0, last = 0;
    // The loop starts at index 1 because index 0 is the Show event checked above; each Status
    // event is checked against the Pos event just before it.
    for (std::size_t k = 1; k < sinks.events.size(); ++k) {
        const ProgressEvent& e = sinks.events[k];
        if (e.kind == ProgressEvent::Pos) {
            EXPECT_GE(e.value, last) << k;  // never backwards
            last = e.value;
        }
        if (e.kind != ProgressEvent::Status) continue;
        ++done;
        ASSERT_EQ(sinks.events[k - 1].kind, ProgressEvent::Pos) << k;
        // The expected position is done × 300 / 321 rounded to nearest, since 160 is about half of
        // 321. The first packet gives 460 / 321 = 1, the 150th gives 45160 / 321 = 140, and the
        // last gives 96460 / 321 = 300.
        EXPECT_EQ(sinks.events[k - 1].value, (done * 300 + 160) / 321) << done;
    }
    EXPECT_EQ(done, 321);
    EXPECT_EQ(sinks.pos, 300);
    // Index 150 is the 151st status line, the first packet of the second table, because the first
    // table took 150 packets.
    EXPECT_EQ(sinks.statusTexts()[150], QStringLiteral("菜品类别参数,共有50包数据,当前第1包数据正在发送......."));
    EXPECT_EQ(sinks.results, (QStringList{"菜品参数发送成功", "菜品类别参数发送成功", "菜品套餐参数发送成功"}));
    // After the last table: one second, then the window closes.
    EXPECT_EQ(sleeps.back(), 1000);
    EXPECT_EQ(sinks.events.back().kind, ProgressEvent::Close);
    EXPECT_FALSE(sinks.shown);
}

TEST_F(Download, MissingAndEmptyFilesFailAndTheRunGoesOn) {
    // The dishes table file is never written, so the first table fails for a missing file; the
    // categories file exists but is empty.
    writeFile("TXT/菜品类别表.txt", "");
    writeFile("TXT/菜品套餐表.TXT", "A\r\n");
    recordWrites();
    auto select = Only({0, 1, 2});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::Failed);
    EXPECT_EQ(outcomes[1].status, TransferStatus::Failed);
    EXPECT_EQ(outcomes[2].status, TransferStatus::Done);
    // Only the missing file produces a status line; the empty one fails without one.
    EXPECT_EQ(sinks.status, QStringList{"无法打开 " + path("TXT/菜品表.TXT") + "\r\n"});
    EXPECT_EQ(sinks.results, (QStringList{"菜品参数发送失败", "菜品类别参数发送失败", "菜品套餐参数发送成功"}));
    EXPECT_EQ(written.size(), 1u);  // only the third table's one packet
    // No packet of a missing or empty table went out: nothing waits for an
    // answer the device will never send, only the third table reads one.
    EXPECT_EQ(sinks.monitor.filter("Read :").size(), 1);
}

TEST_F(Download, WrongFinalReplyIsAFailure) {
    writeFile("TXT/机器表.TXT", "1234\r\n");
    struct Case {
        const char* name;
        // Each case switches on one fault of the virtual handset, after the reset below.
        std::function<void(VirtualHandset::Faults&)> fault;
    } cases[] = {
        {"bad checksum", [](auto& f) { f.badChecksum = true; }},
        {"no reply", [](auto& f) { f.noFinalReply = true; }},
    };
    for (const auto& c : cases) {
        // Resetting faults and results per case keeps the previous case's fault and result line
        // out of this one.
        handset->faults = {};
        c.fault(handset->faults);
        sinks.results.clear();
        const TransferResult r =
            SendFileInPackets(*session, kMachineDownloadCode, path("TXT/机器表.TXT"), "机器参数", 4);
        EXPECT_EQ(r.status, TransferStatus::Failed) << c.name;  // every packet out, the reply judged
        EXPECT_EQ(r.resultLine, QStringLiteral("机器参数发送失败")) << c.name;
        EXPECT_EQ(sinks.results, QStringList{QStringLiteral("机器参数发送失败")}) << c.name;
    }
}

TEST_F(Download, CancelEndsOnlyTheTableItArrivesIn) {
    const int tables[] = {0, 1, 2, 3, 4};
    // Catalogue()[e].downloadFile gives each table's file path; all five files get the same 30
    // lines of 22 characters.
    for (int e : tables) writeFile(QString::fromUtf8(Catalogue()[e].downloadFile), Lines(30, 22));
    // The operator presses Cancel while the second table (0xC2) is going out.
    sinks.onPump = [this]() {
        // The hook runs on every pump and requests cancel once the output report holds packet 3 of
        // the 0xC2 table, byte 9 being the low byte of the packet number.
        if (session->outReport()[4] == 0xC2 && session->outReport()[9] == 3) session->RequestCancel();
    };
    recordWrites();
    auto select = Only({0, 1, 2, 3, 4});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 5u);
    // Without a scope argument the cancel ends only the table it arrives in. That table is
    // Cancelled and gets no result line, while the tables before and after it finish.
    EXPECT_EQ(outcomes[1].status, TransferStatus::Cancelled);
    for (int i : {0, 2, 3, 4}) EXPECT_EQ(outcomes[i].status, TransferStatus::Done) << i;
    // The cancel request no longer stands once the run is over.
    EXPECT_FALSE(session->cancelRequested());
    EXPECT_EQ(sinks.results, (QStringList{"菜品参数发送成功", "菜品套餐参数发送成功", "菜品套餐内容参数发送成功",
                                          "推荐菜品参数发送成功"}));
    // Three 0xC2 reports were written, the third being the packet in the output report when cancel
    // was requested.
    EXPECT_EQ(std::count_if(written.begin(), written.end(), [](const Report& r) { return r[4] == 0xC2; }), 3);
    EXPECT_EQ(handset->tables.count(kCategoriesDownloadCode), 0u);
}

TEST_F(Download, NothingSelectedSendsNothingAndTheCompanyBoxOnlyCounts) {
    recordWrites();
    TableSelection none{};
    // With no entry selected the run returns no outcomes.
    EXPECT_TRUE(DownloadParameters(*session, appPath, none).empty());
    // The company entry yields no outcome and writes nothing, yet still adds 100 to the progress
    // range.
    auto company = Only({kCompanyEntry});
    EXPECT_TRUE(DownloadParameters(*session, appPath, company).empty());
    EXPECT_TRUE(written.empty());
    // Each of the two runs gives a Show event with its range and a Close event, so the ranges sit
    // at index 0 and index 2. Each run also ends with its one-second pause.
    ASSERT_EQ(sinks.events.size(), 4u);
    EXPECT_EQ(sinks.events[0].value, 0);
    EXPECT_EQ(sinks.events[2].value, 100);  // the hidden box still counts in the range
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000}));
}

TEST_F(Download, OversizeFileIsRefusedBeforeAnythingGoesOut) {
    // The line count is kMaxImageBytes / 100 + 1, one line past the limit when a line is counted
    // at 100 bytes, the width the other tests use for this table.
    writeFile("TXT/菜品表.TXT", Lines(kMaxImageBytes / 100 + 1, 3));
    recordWrites();
    auto select = Only({0});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::Refused);
    EXPECT_TRUE(written.empty());
    // The refusal comes before any exchange, so the monitor gets neither Write nor Read lines.
    EXPECT_TRUE(sinks.monitor.isEmpty());
    ASSERT_EQ(sinks.status.size(), 1);
    EXPECT_EQ(sinks.status[0], "文件超过3000000字节,无法发送 " + path("TXT/菜品表.TXT") + "\r\n");
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品参数发送失败")});
}

TEST_F(Download, UnplugMidTableStopsItWithoutAResultAndTheNextTableTriesAgain) {
    // unplugAfterReports = 5 makes the handset disconnect after five reports, inside the first
    // table.
    writeFile("TXT/菜品表.TXT", Lines(10, 100));  // 19 packets
    writeFile("TXT/菜品类别表.txt", Lines(2, 12));
    handset->faults.unplugAfterReports = 5;
    auto select = Only({0, 1});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::LinkFailed);
    // The second table also ends LinkFailed after trying again. Neither table gives a result line,
    // and RunNotices collects one not-connected notice per failed table.
    EXPECT_EQ(outcomes[1].status, TransferStatus::LinkFailed);
    EXPECT_TRUE(sinks.results.isEmpty());
    EXPECT_EQ(NoticeTexts(RunNotices(outcomes)), (QStringList{"设备未连接，请连接设备！", "设备未连接，请连接设备！"}));
}

namespace {
// These are selection indices for the logo, machine and seat types tables; kSeatTypesEntry also
// looks up its file in Catalogue().
constexpr int kLogoEntry = 11, kMachineEntry = 13, kSeatTypesEntry = 15;

// Holds back the final reply of one code until the host has given up on it,
// then has it waiting before anything else: a device that acknowledges late.
class LateAckTransport : public QuickTransport {
public:
    LateAckTransport(std::shared_ptr<VirtualHandset> h, std::uint8_t code)
        : QuickTransport(std::move(h)), m_code(code) {}
    // The held reply is handed out once, on the first read after the state becomes Released, and
    // the inner transport is not read for it. After that, state Done passes every read straight
    // through.
    ReadStatus read(Report& report, int timeoutMs) override {
        if (m_state == State::Released) {
            m_state = State::Done;
            report = m_held;
            return ReadStatus::Report;
        }
        ReadStatus s = QuickTransport::read(report, timeoutMs);
        // The first final reply for m_code is kept back and the read is repeated. The caller gets
        // whatever follows, so it judges the table without its answer.
        if (m_state == State::Waiting && s == ReadStatus::Report && IsFinalReply(report, m_code)) {
            m_held = report;
            m_state = State::Holding;
            s = QuickTransport::read(report, timeoutMs);
        }
        // Release needs a read that ends without a report and without a positive wait, such as a
        // zero-timeout poll or any non-report status. A timed-out wait keeps the reply held, so it
        // surfaces only after the host has given up waiting.
        if (m_state == State::Holding && s != ReadStatus::Report && !(s == ReadStatus::Timeout && timeoutMs > 0))
            m_state = State::Released;
        return s;
    }

private:
    // States only move forward: Waiting until the reply is seen, Holding while it is kept,
    // Released until it is handed out, then Done.
    enum class State { Waiting, Holding, Released, Done } m_state = State::Waiting;
    std::uint8_t m_code;
    Report m_held{};
};
}  // namespace

// Each table's result is the device's answer to that same table, whatever
// an earlier command left behind.
TEST_F(Download, CancelDuringTheFinalWaitTakesTheAnswerAndStartsNoFurtherTable) {
    // Each of the three files fits in a single packet.
    writeFile("TXT/LOGO图片.bin", QByteArray(40, 'L'));  // one packet
    writeFile("TXT/机器表.TXT", "1234\r\n");
    writeFile(QString::fromUtf8(Catalogue()[kSeatTypesEntry].downloadFile), "A\r\n");
    // Pumps with the logo packet in the output report: before its write,
    // after it in the packet loop, then in the final wait. Cancel comes then.
    int logoPumps = 0;
    sinks.onPump = [&] {
        // logoPumps counts only pumps made while the logo code is in the output report.
        if (session->outReport()[4] == kLogoDownloadCode && ++logoPumps == 3) session->RequestCancel();
    };
    auto select = Only({kLogoEntry, kMachineEntry, kSeatTypesEntry});
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 3u);
    // The logo table keeps its device answer and counts as Done, but no later table starts, and
    // the handset never gets the machine table.
    EXPECT_EQ(outcomes[0].status, TransferStatus::Done);
    EXPECT_EQ(outcomes[1].status, TransferStatus::NotStarted);
    EXPECT_EQ(outcomes[2].status, TransferStatus::NotStarted);
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("LOGO图片参数发送成功")});
    EXPECT_EQ(handset->tables.count(kLogoDownloadCode), 1u);
    EXPECT_EQ(handset->tables.count(kMachineDownloadCode), 0u);
    EXPECT_FALSE(session->cancelRequested());

    // Nothing of it reaches the next run.
    sinks.onPump = nullptr;
    auto machine = Only({kMachineEntry});
    const auto next = DownloadParameters(*session, appPath, machine);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].status, TransferStatus::Done);
}

TEST_F(Download, CancelInThePacketLoopEndsTheRunWhenAskedTo) {
    // 200 bytes make four logo packets; cancel comes while packet 2 is in the output report.
    writeFile("TXT/LOGO图片.bin", QByteArray(200, 'L'));
    writeFile("TXT/机器表.TXT", "1234\r\n");
    sinks.onPump = [&] {
        if (session->outReport()[4] == kLogoDownloadCode && session->outReport()[9] == 2) session->RequestCancel();
    };
    auto select = Only({kLogoEntry, kMachineEntry});
    // CancelScope::Run makes the cancel end the whole run: the logo table is Cancelled, the
    // machine table never starts, and neither gives a result line.
    const auto outcomes = DownloadParameters(*session, appPath, select, CancelScope::Run);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::Cancelled);
    EXPECT_EQ(outcomes[1].status, TransferStatus::NotStarted);
    EXPECT_TRUE(sinks.results.isEmpty());
    EXPECT_FALSE(session->cancelRequested());
}

TEST_F(Download, AReadBackEndedEarlyLeavesNothingTheNextDownloadTakesForItsAnswer) {
    struct Case {
        const char* name;
        bool streamLeftOver;  // the rest of the stream still waits for the host
        // Installs the case's fault before the read back starts.
        std::function<void()> fault;
    } cases[] = {
        {"cancel", true,
         [this] {
             // The cancel case requests cancel once the read back's incoming report carries packet
             // number 3.
             sinks.onPump = [this] {
                 if (session->outReport()[4] == kDishesReadBackCode && PacketNumberOf(session->inReport()) == 3)
                     session->RequestCancel();
             };
         }},
        {"wrong header", true, [this] { handset->faults.wrongHeaderPacket = 3; }},
        // The missed last packet's wait gives the link up: a new one has
        // nothing waiting.
        {"last packet missing", false, [this] { handset->faults.dropStreamPacket = 20; }},
        {"gap", true, [this] { handset->faults.dropStreamPacket = 3; }},
    };
    writeFile("TXT/机器表.TXT", "1234\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a handset without faults holding a 20-packet dishes table of 20 ×
        // 54 bytes.
        handset->faults = {};
        handset->tables.clear();
        handset->tables[kDishesDownloadCode] = QByteArray(20 * 54, 'd');
        sinks.onPump = nullptr;
        sinks.monitor.clear();
        c.fault();
        // Each fault must keep the read back from ending Done.
        EXPECT_NE(ReceiveFileInPackets(*session, kDishesReadBackCode, path("TXT1/菜品表.TXT"), "菜品参数", 100).status,
                  TransferStatus::Done);
        // The hook and faults are removed again, so only the read back meets them and the machine
        // download runs on a healthy handset.
        sinks.onPump = nullptr;
        handset->faults = {};
        // The handset streams at its own pace: give the rest of the stream
        // time to arrive before the next command starts.
        if (c.streamLeftOver) QThread::msleep(10);
        const TransferResult r =
            SendFileInPackets(*session, kMachineDownloadCode, path("TXT/机器表.TXT"), "机器参数", 4);
        // The download gets its own answer and the handset stores exactly "1234", so no leftover
        // stream packet was taken for the reply.
        EXPECT_EQ(r.status, TransferStatus::Done);
        EXPECT_EQ(r.resultLine, QStringLiteral("机器参数发送成功"));
        EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("1234"));
        // Whatever was left of the stream is in the monitor, marked stale.
        const QStringList stale = sinks.monitor.filter("Stale:");
        EXPECT_EQ(!stale.isEmpty(), c.streamLeftOver);
        // Every stale line is a device-to-host report with code byte 0xD1, a leftover of the
        // read-back stream.
        for (const QString& line : stale) EXPECT_TRUE(line.startsWith("Stale:0055AA02D1"));
    }
}

TEST_F(Download, ALateAnswerFailsItsTableAndIsNotTakenByTheNext) {
    // A second link and session over LateAckTransport share the fixture's handset and sinks, so
    // results and monitor lines land in the fixture's recorders.
    auto t = std::make_unique<LateAckTransport>(handset, kLogoDownloadCode);
    DeviceLink lateLink(std::move(t));
    Sinks s = session->sinks();
    DeviceSession late(lateLink, s);
    // A no-op sleeper skips the packet pauses for this session.
    late.setSleeper([](int) {});
    writeFile("TXT/LOGO图片.bin", QByteArray(40, 'L'));
    writeFile("TXT/机器表.TXT", "1234\r\n");
    auto select = Only({kLogoEntry, kMachineEntry});
    const auto outcomes = DownloadParameters(late, appPath, select);
    ASSERT_EQ(outcomes.size(), 2u);
    // The logo table fails because its answer comes only after the host stopped waiting; the
    // machine table still succeeds with its own answer.
    EXPECT_EQ(outcomes[0].status, TransferStatus::Failed);
    EXPECT_EQ(outcomes[1].status, TransferStatus::Done);
    EXPECT_EQ(sinks.results, (QStringList{"LOGO图片参数发送失败", "机器参数发送成功"}));
    ASSERT_EQ(sinks.monitor.filter("Stale:").size(), 1);
    // The one Stale line is the held logo reply with code 0xCC, which the machine command set
    // aside instead of taking it as its answer.
    EXPECT_TRUE(sinks.monitor.filter("Stale:")[0].startsWith("Stale:0055AA02CC0031"));
}
