/*
 * Tests reading parameter tables back from a virtual handset into files under the application
 * folder, using the TransferFixture session, handset and recorded sinks. Each test puts a table
 * into handset->tables under its download code. It then runs ReceiveFileInPackets through receive,
 * or ReadBackParameters over a TableSelection, and checks the written file, monitor lines,
 * progress events, result lines, sleeps and notices. Fault cases set handset->faults before the
 * run and check that the old file survives. The last test sends the sample restaurant down with
 * DownloadParameters and compares what comes back line by line.
 */
#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "TransferFixture.h"
#include "device/Frame.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

using namespace tavok;
using namespace tavok::test;

namespace {
// Returns a selection with 1 at each listed catalogue index; every other entry stays zero through
// value-initialisation.
TableSelection Only(std::initializer_list<int> entries) {
    TableSelection select{};
    for (int e : entries) select[e] = 1;
    return select;
}
// Returns n bytes cycling A to Z, so Pattern(28) is the 26 letters followed by AB. This lets a
// file's contents show which bytes landed on which line.
QByteArray Pattern(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(static_cast<char>('A' + i % 26));
    return b;
}
}  // namespace

class ReadBack : public TransferFixture {
protected:
    // Result of the last receive, kept so tests can check packets, bytes, resultLine and notices
    // after the call.
    TransferResult lastResult;
    // Reads one table by its read-back code into rel under the fixture folder, labelled with a
    // fixed table name that appears in result and status lines. Returns 1 only for Done and 0 for
    // any other status; the status is also written to status when one is given.
    int receive(std::uint8_t code, const QString& rel, int width, TransferStatus* status = nullptr) {
        lastResult = ReceiveFileInPackets(*session, code, path(rel), QStringLiteral("菜品套餐参数"), width);
        if (status) *status = lastResult.status;
        return lastResult.status == TransferStatus::Done ? 1 : 0;
    }
};

// Selecting indices 0, 9 and 10 sends exactly three request reports, one per table in index order.
// The first is checked in full, the others only at byte 4, and the monitor logs the first write in
// hex.
TEST_F(ReadBack, RequestsCarryTheReadBackCodes) {
    recordWrites();
    auto select = Only({0, 9, 10});
    ReadBackParameters(*session, appPath, select);
    ASSERT_EQ(written.size(), 3u);
    Report dishes{};
    // The first seven bytes of the first request; the rest stays zero, as the value-initialised
    // Report and the monitor's trailing zeros both show.
    const std::uint8_t head[] = {0x00, 0x55, 0xAA, 0x01, 0xD1, 0x00, 0x2D};
    std::copy(std::begin(head), std::end(head), dishes.begin());
    EXPECT_EQ(written[0], dishes);
    EXPECT_EQ(written[1][4], 0xDB);  // new or changed dishes
    EXPECT_EQ(written[2][4], 0xDA);  // private rooms
    EXPECT_TRUE(sinks.monitor[0].startsWith("Write:0055AA01D1002D000000"));
}

TEST_F(ReadBack, ThreePacketsReassembleAndTheShortRemainderIsDropped) {
    const QByteArray image = Pattern(118);  // 54 + 54 + 10
    handset->tables[kSetMealsDownloadCode] = image;
    TransferStatus status{};
    EXPECT_EQ(receive(kSetMealsReadBackCode, "TXT1/菜品套餐表.TXT", 22, &status), 1);
    EXPECT_EQ(status, TransferStatus::Done);
    EXPECT_EQ(lastResult.packets, 3);
    EXPECT_EQ(lastResult.bytes, 118);
    EXPECT_EQ(lastResult.resultLine, QStringLiteral("菜品套餐参数发送成功"));

    // Five whole records: 5 × 22 = 110 of the 118 bytes, each followed by CRLF; the 8 bytes left
    // over fill no record and are not written.
    QByteArray expected;
    for (int k = 0; k < 5; ++k) expected += image.mid(k * 22, 22) + "\r\n";
    EXPECT_EQ(readFile("TXT1/菜品套餐表.TXT"), expected);

    const QStringList reads = sinks.monitor.filter("Read");
    ASSERT_EQ(reads.size(), 3);
    // Only the first read is logged as "Read :"; later ones carry the packet number. The length
    // field is 3A (58) for the full packets and 0E (14) for the 10-byte last one, four above each
    // payload, matching the 4 and 58 bounds used by the fault test below.
    EXPECT_TRUE(reads[0].startsWith("Read :0055AA02D33A00030001"));
    EXPECT_TRUE(reads[1].startsWith("Read002:0055AA02D33A00030002"));
    EXPECT_TRUE(reads[2].startsWith("Read003:0055AA02D30E00030003"));
    // The bar is shown with the count from the first packet (3), moved to 2 and 3 as later packets
    // arrive, and the closing result line is held for one 1000 ms sleep.
    EXPECT_EQ(sinks.events.front().kind, ProgressEvent::Show);
    EXPECT_EQ(sinks.events.front().value, 3);
    EXPECT_EQ(sinks.positions(), (std::vector<int>{2, 3}));
    EXPECT_EQ(sinks.statusTexts().back(), QStringLiteral("菜品套餐参数,共有3包数据,当前第3包数据正在发送......."));
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品套餐参数发送成功")});
    EXPECT_EQ(sleeps, std::vector<int>{1000});
    EXPECT_EQ(sinks.events.back().kind, ProgressEvent::Close);
}

// A 44-byte table fits in one packet, so the file is two 22-byte records, and no per-packet status
// text or bar position is emitted.
TEST_F(ReadBack, OnePacketTableIsWrittenFromTheFirstPacketAlone) {
    handset->tables[kSetMealsDownloadCode] = Pattern(44);
    EXPECT_EQ(receive(kSetMealsReadBackCode, "TXT1/x.TXT", 22), 1);
    EXPECT_EQ(readFile("TXT1/x.TXT"), Pattern(22) + "\r\n" + Pattern(44).mid(22) + "\r\n");
    EXPECT_TRUE(sinks.statusTexts().isEmpty());
    EXPECT_TRUE(sinks.positions().empty());
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品套餐参数发送成功")});
}

TEST_F(ReadBack, PicturesAreWrittenByteForByte) {
    // The picture starts with NUL, 0x1A, a CR LF pair and 0xFF; the file must still equal it
    // exactly, with nothing cut into records and no CRLF added.
    const QByteArray logo = QByteArray("\x00\x1A\r\n\xFF", 5) + Pattern(200);
    handset->tables[kLogoDownloadCode] = logo;
    auto select = Only({11});
    const auto outcomes = ReadBackParameters(*session, appPath, select);
    EXPECT_TRUE(AllDone(outcomes));
    EXPECT_EQ(readFile("TXT1/LOGO图片.bin"), logo);
}

// The window shows each table's result line for a second, then the run's
// for another; the command line prints them and goes on at once.
TEST_F(ReadBack, TheClosingSecondsBelongToTheWindowOnly) {
    handset->tables[kSetMealsDownloadCode] = Pattern(44);
    handset->tables[kLogoDownloadCode] = Pattern(60);
    auto select = Only({2, 11});
    EXPECT_TRUE(AllDone(ReadBackParameters(*session, appPath, select)));
    // Two tables give three one-second pauses: one after each table's result line and one after
    // the run's.
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000, 1000}));

    sleeps.clear();
    TransferOptions terminal;
    // With closingPause off the same run never sleeps and still writes the file.
    terminal.closingPause = false;
    EXPECT_TRUE(
        AllDone(TransferTables(*session, appPath, select, TableDirection::ReadBack, CancelScope::Run, terminal)));
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(readFile("TXT1/LOGO图片.bin"), Pattern(60));
}

// A read-back learns each table's packets only from its first one: every
// table has an equal share of the bar, run over its packets once known.
TEST_F(ReadBack, EachTableHasAnEqualShareOfTheBar) {
    handset->tables[kSetMealsDownloadCode] = Pattern(118);  // 3 packets
    handset->tables[kLogoDownloadCode] = Pattern(60);       // 2 packets
    auto select = Only({2, 11});
    EXPECT_TRUE(AllDone(ReadBackParameters(*session, appPath, select)));
    std::vector<int> perPacket;  // the bar as each packet's status line shows
    for (std::size_t k = 1; k < sinks.events.size(); ++k)
        if (sinks.events[k].kind == ProgressEvent::Status) perPacket.push_back(sinks.events[k - 1].value);
    // The loop takes the bar value set just before each per-packet status line; a table's first
    // packet emits none, so 3 + 2 packets yield three entries. The two tables share 0–200, 100
    // each. The set meals' 2/3 and 3/3 give 67 and 100, and the logo's second of 2 packets gives
    // 100 + 100 = 200.
    EXPECT_EQ(perPacket, (std::vector<int>{67, 100, 200}));
    // The window closes after each table and opens again where the run stands.
    for (const auto& e : sinks.events) {
        if (e.kind == ProgressEvent::Show) {
            // Both Show events carry 200, the two tables' combined range.
            EXPECT_EQ(e.value, 200);
        }
    }
    EXPECT_EQ(sinks.count(ProgressEvent::Show), 2);
}

// Each case breaks the first reply, and the read must fail with the old file intact and no result
// line. Only a bad checksum logs a first read and gives a single warning notice. Silence and
// out-of-range length or count bytes end quietly, with nothing logged.
TEST_F(ReadBack, FirstReplyFaultsLeaveTheFileAlone) {
    struct Case {
        const char* name;
        std::function<void(VirtualHandset::Faults&)> fault;
        bool warned;  // checksum: the warning box; the others: silent
    } cases[] = {
        {"wrong checksum", [](auto& f) { f.badChecksum = true; }, true},
        {"no answer", [](auto& f) { f.silent = true; }, false},
        {"length byte below 4", [](auto& f) { f.streamLengthOverride = 3; }, false},
        {"length byte above 58", [](auto& f) { f.streamLengthOverride = 59; }, false},
        {"length byte 255", [](auto& f) { f.streamLengthOverride = 255; }, false},
        {"count of 0", [](auto& f) { f.streamCountOverride = 0; }, false},
    };
    handset->tables[kSetMealsDownloadCode] = Pattern(118);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Old file, faults and recorded sinks are reset per case so one case's leftovers cannot
        // satisfy the next.
        writeFile("TXT1/菜品套餐表.TXT", "old\r\n");
        handset->faults = {};
        c.fault(handset->faults);
        sinks.monitor.clear();
        sinks.results.clear();
        TransferStatus status{};
        EXPECT_EQ(receive(kSetMealsReadBackCode, "TXT1/菜品套餐表.TXT", 22, &status), 0);
        EXPECT_EQ(status, TransferStatus::Failed);
        EXPECT_EQ(readFile("TXT1/菜品套餐表.TXT"), "old\r\n");
        EXPECT_TRUE(sinks.results.isEmpty());
        if (c.warned) {
            ASSERT_EQ(lastResult.notices.size(), 1);
            EXPECT_EQ(lastResult.notices[0].text, QStringLiteral("接受数据不正确，请检查主机是否正常工作！"));
            EXPECT_EQ(lastResult.notices[0].caption, QStringLiteral("警告"));
            EXPECT_EQ(sinks.monitor.filter("Read :").size(), 1);
        } else {
            EXPECT_TRUE(lastResult.notices.isEmpty());
            EXPECT_TRUE(sinks.monitor.filter("Read").isEmpty());
        }
    }
}

// Faults after the first packet fail the table with a result line naming the reason. A missing
// last packet, or a count above what was sent, reads as a read failure; the other cases read as
// packet errors. In every case the old file stays, there are no notices and sinks.shown stays
// false.
TEST_F(ReadBack, LaterPacketFaultsNameTheReasonAndKeepTheOldFile) {
    struct Case {
        const char* name;
        std::function<void(VirtualHandset::Faults&)> fault;
        const char* result;
    } cases[] = {
        {"another code", [](auto& f) { f.wrongHeaderPacket = 2; }, "菜品套餐参数  数据包错误"},
        {"last packet missing", [](auto& f) { f.dropStreamPacket = 3; }, "菜品套餐参数  读取失败"},
        {"more packets announced than sent", [](auto& f) { f.streamCountOverride = 4; }, "菜品套餐参数  读取失败"},
        {"a packet missing before the last", [](auto& f) { f.dropStreamPacket = 2; }, "菜品套餐参数  数据包错误"},
        {"bad checksum at 2", [](auto& f) { f.badChecksumStreamPacket = 2; }, "菜品套餐参数  数据包错误"},
        {"bad checksum at the last", [](auto& f) { f.badChecksumStreamPacket = 3; }, "菜品套餐参数  数据包错误"},
        {"packets 2 and 3 swapped", [](auto& f) { f.swappedStreamPacket = 2; }, "菜品套餐参数  数据包错误"},
        {"packet 2 overtaken", [](auto& f) { f.lateStreamPacket = 2; }, "菜品套餐参数  数据包错误"},
    };
    handset->tables[kSetMealsDownloadCode] = Pattern(118);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("TXT1/菜品套餐表.TXT", "old\r\n");
        handset->faults = {};
        c.fault(handset->faults);
        sinks.results.clear();
        EXPECT_EQ(receive(kSetMealsReadBackCode, "TXT1/菜品套餐表.TXT", 22), 0);
        EXPECT_EQ(sinks.results, QStringList{QString::fromUtf8(c.result)});
        EXPECT_EQ(readFile("TXT1/菜品套餐表.TXT"), "old\r\n");
        EXPECT_FALSE(sinks.shown);
        EXPECT_TRUE(lastResult.notices.isEmpty());
    }
}

TEST_F(ReadBack, CancelEndsOnlyTheTableItArrivesIn) {
    // Four tables of 300 bytes, each more than one packet, so the cancel lands in the middle of a
    // table.
    for (std::uint8_t c : {0xC1, 0xC2, 0xC3, 0xC4}) handset->tables[c] = Pattern(300);
    writeFile("TXT1/菜品类别表.txt", "old\r\n");
    // Cancel is pressed once the second table's first packet is in.
    bool pressed = false;
    // pressed limits this to one cancel request, since onPump runs on every pump.
    sinks.onPump = [&]() {
        if (!pressed && session->inReport()[4] == 0xD2) {
            session->RequestCancel();
            pressed = true;
        }
    };
    auto select = Only({0, 1, 2, 3});
    const auto outcomes = ReadBackParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 4u);
    // Only the second table is cancelled, and the tables after it still run. Its old file
    // survives, and the cancel flag is cleared afterwards so it cannot carry into later transfers.
    EXPECT_EQ(outcomes[1].status, TransferStatus::Cancelled);
    for (int i : {0, 2, 3}) EXPECT_EQ(outcomes[i].status, TransferStatus::Done) << i;
    EXPECT_EQ(sinks.results[1], QStringLiteral("菜品类别参数  取消读取"));
    EXPECT_EQ(readFile("TXT1/菜品类别表.txt"), "old\r\n");
    EXPECT_FALSE(session->cancelRequested());
}

TEST_F(ReadBack, NoDeviceGivesBothMessagesForEveryTable) {
    // With the handset unplugged each selected table fails to link and adds the same two notices,
    // so two tables give four texts in order. The second notice carries the numbered failure
    // caption and a warning icon.
    handset->setPlugged(false);
    auto select = Only({0, 1});
    const auto outcomes = ReadBackParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::LinkFailed);
    const QStringList once = {"无法连接到设备，请检查后再进行操作！", "下发数据失败，请重新发送！"};
    const Notices notices = RunNotices(outcomes);
    EXPECT_EQ(NoticeTexts(notices), once + once);
    EXPECT_EQ(notices[1].caption, QStringLiteral("失败1"));
    EXPECT_EQ(notices[1].icon, MsgIcon::Warning);
}

TEST_F(ReadBack, MissingFolderIsCreated) {
    // TXT1 is removed first; read-back must create it before writing the 4-byte machine table as
    // one record plus CRLF.
    ASSERT_TRUE(QDir(path("TXT1")).removeRecursively());
    handset->tables[kMachineDownloadCode] = "1234";
    auto select = Only({13});
    EXPECT_TRUE(AllDone(ReadBackParameters(*session, appPath, select)));
    EXPECT_EQ(readFile("TXT1/机器表.TXT"), "1234\r\n");
}

TEST_F(ReadBack, FileThatCannotBeWrittenIsNamedInsteadOfSuccess) {
    writeFile("TXT1/菜品套餐表.TXT", "old\r\n");
    handset->tables[kSetMealsDownloadCode] = Pattern(118);
    // While the size limit is active the write cannot complete. The status is NotWritten, the
    // result line names the write failure instead of success, a status line names the path, and
    // the old contents remain.
    ScopedFileSizeLimit limit(8);
    ASSERT_TRUE(limit.active());
    TransferStatus status{};
    const int result = receive(kSetMealsReadBackCode, "TXT1/菜品套餐表.TXT", 22, &status);
    // Lifted right after the read so the checks that read files run without the limit.
    limit.lift();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, TransferStatus::NotWritten);
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品套餐参数  写入文件失败")});
    EXPECT_EQ(sinks.status, QStringList{"无法写入 " + path("TXT1/菜品套餐表.TXT") + "\r\n"});
    EXPECT_EQ(readFile("TXT1/菜品套餐表.TXT"), "old\r\n");
}

// The sample restaurant goes into the handset and comes back line for line,
// each line cut or padded to its table's width.
TEST_F(ReadBack, SampleRestaurantRoundTrip) {
    // Every table with a download file gets its sample copied into TXT, is sent down, and is then
    // read back into its read-back file; 15 such tables are expected each way.
    const QString sample = QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT");
    TableSelection select{};
    const auto& cat = Catalogue();
    for (int i = 0; i < kTableCount; ++i) {
        if (!HasDownload(cat[i])) continue;
        const QString name = QString::fromUtf8(cat[i].downloadFile).section('/', 1);
        ASSERT_TRUE(QFile::copy(sample + '/' + name, path("TXT/" + name))) << name.toStdString();
        select[i] = 1;
    }
    const auto down = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(down.size(), 15u);
    EXPECT_TRUE(AllDone(down)) << sinks.results.join(' ').toStdString();
    const auto back = ReadBackParameters(*session, appPath, select);
    ASSERT_EQ(back.size(), 15u);
    EXPECT_TRUE(AllDone(back)) << sinks.results.join(' ').toStdString();

    for (int i = 0; i < kTableCount; ++i) {
        if (!select[i]) continue;
        const TableEntry& e = cat[i];
        SCOPED_TRACE(e.cliName);
        const QByteArray sent = readFile(QString::fromUtf8(e.downloadFile));
        const QByteArray got = readFile(QString::fromUtf8(e.readBackFile));
        ASSERT_FALSE(sent.isEmpty());
        // Tables with record width 0 must come back byte for byte.
        if (e.recordWidth == 0) {
            EXPECT_EQ(got, sent);
            continue;
        }
        QList<QByteArray> lines = sent.split('\n');
        // Drops the empty piece after the sample's final newline so only real lines are counted.
        if (lines.back().isEmpty()) lines.pop_back();
        // Keeps one piece per '\n' in the result, discarding whatever follows the last one.
        const QList<QByteArray> gotLines = got.split('\n').mid(0, got.count('\n'));
        ASSERT_EQ(gotLines.size(), lines.size());
        for (int k = 0; k < lines.size(); ++k) {
            QByteArray want = lines[k];
            if (want.endsWith('\r')) want.chop(1);
            // Each sent line loses its CR and is cut to the width or padded with spaces; at width
            // 22 a 30-byte line loses 8 bytes and a 10-byte one gains 12 spaces. The read-back
            // line must be that plus the CR left by splitting CRLF on '\n'.
            want = want.left(e.recordWidth).leftJustified(e.recordWidth, ' ');
            EXPECT_EQ(gotLines[k], want + '\r') << k;
        }
    }
}
