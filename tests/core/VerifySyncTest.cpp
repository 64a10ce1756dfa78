#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "TransferFixture.h"
#include "transfer/Download.h"
#include "transfer/Verify.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class VerifySync : public TransferFixture {
protected:
    int messages = *TableByCliName("messages");
    int rooms = *TableByCliName("rooms");
    const TableEntry& entry(int i) const { return Catalogue()[i]; }
    TableSelection only(std::initializer_list<int> entries) const {
        TableSelection select{};
        for (int i : entries) select[i] = 1;
        return select;
    }
    void fill() {
        writeFile(entry(messages).downloadFile, gbk(QString::fromUtf8("请稍等\r\n欢迎光临\r\n谢谢\r\n")));
        writeFile(entry(rooms).downloadFile, gbk(QString::fromUtf8("大厅\r\n包间一\r\n")));
        const auto outcomes = DownloadParameters(*session, appPath, only({messages, rooms}));
        ASSERT_TRUE(AllDone(outcomes));
    }
    QByteArray& stored(int i) { return handset->tables[static_cast<std::uint8_t>(entry(i).downloadCode)]; }
};

}  // namespace

// The handset either keeps what came or stores one byte differently (and
// acknowledges the download all the same); only the read-back can tell, and
// it names the record that holds the byte.
TEST_F(VerifySync, VerifyAfterDownloadNamesTheDifferingRecord) {
    writeFile(entry(messages).downloadFile, gbk(QString::fromUtf8("请稍等\r\n欢迎光临\r\n谢谢\r\n")));
    const int width = entry(messages).recordWidth;
    struct Case {
        const char* name;
        bool corrupt;
        TransferStatus status;
        QString result;
    } cases[] = {
        {"kept", false, TransferStatus::Done, QString::fromUtf8("短信参数校验通过")},
        {"one byte stored differently", true, TransferStatus::Failed,
         QString::fromUtf8("短信参数校验失败,第2条记录不同")},
    };
    for (const auto& c : cases) {
        const QByteArray sent = *FileTableImage(appPath, messages);
        handset->faults.corruptCode = c.corrupt ? static_cast<std::uint8_t>(entry(messages).downloadCode) : 0;
        handset->faults.corruptOffset = width + 1;
        ASSERT_EQ(SendFileInPackets(*session, entry(messages).downloadCode, DownloadPath(appPath, entry(messages)),
                                    TableTitle(entry(messages)), width)
                      .status,
                  TransferStatus::Done)
            << c.name;
        sinks.status.clear();
        const TableOutcome o = VerifyTable(*session, messages, sent);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_TRUE(o.result.endsWith(c.result.mid(4))) << c.name << " " << o.result.toStdString();
        EXPECT_EQ(sinks.status.isEmpty(), !c.corrupt) << c.name;
        // The status pane shows the record as it was sent and as it came back.
        if (c.corrupt) {
            EXPECT_TRUE(sinks.status.join("").contains(QString::fromUtf8("第2条记录 发送: \"欢迎光临")))
                << sinks.status.join("").toStdString();
        }
    }
    // Nothing of it went into TXT1.
    EXPECT_TRUE(QDir(path("TXT1")).isEmpty());
    handset->faults.corruptCode = 0;

    // The whole run: download --verify reports the verification per table.
    const auto run = TransferTables(*session, appPath, only({messages}), TableDirection::Download, CancelScope::Table,
                                    TransferOptions{true});
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].status, TransferStatus::Done);
    EXPECT_TRUE(run[0].result.endsWith(QString::fromUtf8("校验通过")));
}

// Diff and sync find a one-record change, send only that table, and leave
// an unchanged table alone.
TEST_F(VerifySync, DiffAndSyncSendOnlyWhatChanged) {
    fill();
    auto diff = DiffTables(*session, appPath, only({messages, rooms}));
    ASSERT_EQ(diff.size(), 2u);
    for (const auto& o : diff) ASSERT_TRUE(o.comparison && o.comparison->equal());

    writeFile(entry(messages).downloadFile, gbk(QString::fromUtf8("请稍等\r\n欢迎再来\r\n谢谢\r\n")));
    diff = DiffTables(*session, appPath, only({messages, rooms}));
    ASSERT_TRUE(diff[0].comparison && diff[1].comparison);
    const auto& changed = diff[0].entry == messages ? diff[0] : diff[1];
    const auto& same = diff[0].entry == messages ? diff[1] : diff[0];
    ASSERT_EQ(changed.comparison->differences.size(), 1u);
    EXPECT_EQ(changed.comparison->differences[0].record, 2);
    EXPECT_TRUE(same.comparison->equal());

    struct Case {
        const char* name;
        bool verify;
    } cases[] = {{"sync", false}, {"sync --verify", true}};
    for (const auto& c : cases) {
        stored(messages)[1] ^= 0x01;  // the handset differs again
        const auto sync = SyncTables(*session, appPath, only({messages, rooms}), c.verify);
        ASSERT_EQ(sync.size(), 2u) << c.name;
        for (const auto& o : sync) {
            EXPECT_EQ(o.status, TransferStatus::Done) << c.name;
            EXPECT_EQ(o.sent, o.entry == messages) << c.name;
            EXPECT_TRUE(SyncOutcomeText(o).contains(o.entry == messages ? "已发送" : "未改动")) << c.name;
        }
        EXPECT_EQ(stored(messages), *FileTableImage(appPath, messages)) << c.name;
    }

    // Nothing changed: one read-back request per table and nothing sent.
    recordWrites();
    const auto idle = SyncTables(*session, appPath, only({messages, rooms}), false);
    EXPECT_EQ(written.size(), 2u);
    for (const auto& o : idle) EXPECT_FALSE(o.sent);
}

// A read-back with a damaged packet or two packets in the wrong order proves
// nothing about the handset: the table could not be read, so it is neither
// equal nor different, sync sends nothing on its account and verify does not
// pass it. The handset holds exactly what the file says all along.
TEST_F(VerifySync, AStreamThatFailsItsPacketTestIsNeitherEqualNorDifferent) {
    fill();
    ASSERT_GT(stored(messages).size(), 54);  // two packets
    const QString title = TableTitle(entry(messages));
    struct Case {
        const char* name;
        std::function<void(VirtualHandset::Faults&)> fault;
        QString diff, verify, sync;  // the result lines
    } cases[] = {
        {"bad checksum at 2", [](auto& f) { f.badChecksumStreamPacket = 2; }, title + QStringLiteral("  数据包错误"),
         title + QStringLiteral("  数据包错误"), title + QStringLiteral("  数据包错误")},
        // Packet 2 comes first: no stream began, as with no answer at all.
        {"packets 1 and 2 swapped", [](auto& f) { f.swappedStreamPacket = 1; }, QString(),
         title + QStringLiteral("校验失败,没有读回数据"), title + QStringLiteral(": 失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handset->faults = {};
        c.fault(handset->faults);

        const auto diff = DiffTables(*session, appPath, only({messages}));
        ASSERT_EQ(diff.size(), 1u);
        EXPECT_FALSE(diff[0].comparison.has_value());
        EXPECT_EQ(diff[0].status, TransferStatus::Failed);
        EXPECT_EQ(diff[0].result, c.diff);

        recordWrites();
        written.clear();
        const auto sync = SyncTables(*session, appPath, only({messages}), true);
        ASSERT_EQ(sync.size(), 1u);
        EXPECT_EQ(sync[0].status, TransferStatus::Failed);
        EXPECT_FALSE(sync[0].sent);
        EXPECT_EQ(written.size(), 1u);  // the read-back request alone
        EXPECT_EQ(SyncOutcomeText(sync[0]), c.sync);

        const TableOutcome verify = VerifyTable(*session, messages, *FileTableImage(appPath, messages));
        EXPECT_EQ(verify.status, TransferStatus::Failed);
        EXPECT_FALSE(verify.comparison.has_value());
        EXPECT_EQ(verify.result, c.verify);
    }
    EXPECT_TRUE(QDir(path("TXT1")).isEmpty());
}
