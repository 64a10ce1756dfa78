// Read-back against a handset that streams at a device's pace (one report a
// millisecond) into a host queue of 64 reports: the host's reading speed
// decides whether a long table arrives.
#include <gtest/gtest.h>

#include <thread>

#include "TransferFixture.h"
#include "device/Frame.h"
#include "transfer/ReadBack.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class PacedReadBack : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        for (int i = 0; table.size() < 54 * 500; ++i) table += QByteArray::number(i).rightJustified(100, '#') + "\r\n";
        table.truncate(54 * 500);
        handset->tables[kDishesDownloadCode] = table;  // 500 packets
    }
    TransferResult receive() {
        return ReceiveFileInPackets(*session, kDishesReadBackCode, path("TXT1/菜品表.bin"), QStringLiteral("菜品参数"),
                                    0);
    }
    QByteArray table;
};

}  // namespace

TEST_F(PacedReadBack, HostThatKeepsUpGetsAll500Packets) {
    ASSERT_EQ(handset->streamInterval, std::chrono::milliseconds(1));
    const TransferResult r = receive();
    EXPECT_EQ(r.status, TransferStatus::Done);
    EXPECT_EQ(r.packets, 500);
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品参数发送成功")});
    EXPECT_EQ(readFile("TXT1/菜品表.bin"), table);
    EXPECT_EQ(handset->reportsDropped, 0u);
}

TEST_F(PacedReadBack, HostStalledLongerThanTheQueueLosesTheTable) {
    writeFile("TXT1/菜品表.bin", "old");
    int pumps = 0;
    sinks.onPump = [&] {
        if (++pumps == 100) std::this_thread::sleep_for(std::chrono::milliseconds(120));  // mid-stream
    };
    const TransferResult r = receive();
    EXPECT_NE(r.status, TransferStatus::Done);
    // The first packet after the lost ones is not the next one.
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("菜品参数  数据包错误")});
    EXPECT_EQ(readFile("TXT1/菜品表.bin"), "old");
    EXPECT_GT(handset->reportsDropped, 0u);
}
