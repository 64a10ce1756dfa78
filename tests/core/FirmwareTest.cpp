#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>

#include "TransferFixture.h"
#include "commands/Firmware.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

class Firmware : public TransferFixture {};

TEST_F(Firmware, ImageGoesOutUnchangedWithTheBarOverItsPackets) {
    QByteArray image;
    for (int i = 0; i < 1000; ++i) image.append(static_cast<char>(i % 251));
    image.append("\r\n\x1A", 3);  // a binary file keeps every byte
    writeFile("fw.upd", image);   // the name is not looked at
    recordWrites();
    EXPECT_EQ(DownloadUpgrade(*session, path("fw.upd")).status, TransferStatus::Done);

    EXPECT_EQ(handset->firmware, image);
    const int packets = (image.size() + 53) / 54;
    ASSERT_EQ(static_cast<int>(written.size()), packets);
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](const Report& r) { return r[4] == 0xE0; }));
    // Shown with 100, then the sender's own range of the packet count.
    ASSERT_GE(sinks.events.size(), 2u);
    EXPECT_EQ(sinks.events[0].value, 100);
    EXPECT_EQ(sinks.events[1].kind, ProgressEvent::Show);
    EXPECT_EQ(sinks.events[1].value, packets);
    const auto pos = sinks.positions();
    ASSERT_EQ(static_cast<int>(pos.size()), packets);
    EXPECT_EQ(pos.front(), 1);
    EXPECT_EQ(pos.back(), packets);
    EXPECT_EQ(sinks.statusTexts()[0], QStringLiteral("下载升级程序,共有19包数据,当前第1包数据正在发送......."));
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("下载升级程序发送成功")});
    EXPECT_TRUE(sinks.monitor.back().startsWith("Read :0055AA02E0001D"));
    // One second with the result on screen, then the window goes; no box.
    EXPECT_EQ(sleeps.back(), 1000);
    EXPECT_EQ(sinks.events.back().kind, ProgressEvent::Close);
}

TEST_F(Firmware, UnreadableOrOversizeFileFailsInTheResultLine) {
    struct Case {
        const char* name;
        QByteArray content;  // null: no file
        TransferStatus status;
    } cases[] = {
        {"missing", QByteArray(), TransferStatus::Failed},
        {"empty", QByteArray(""), TransferStatus::Failed},
        {"over 3,000,000 bytes", QByteArray(kMaxImageBytes + 1, '\x5A'), TransferStatus::Refused},
    };
    recordWrites();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("fw.bin"));
        if (!c.content.isNull()) writeFile("fw.bin", c.content);
        sinks.results.clear();
        sinks.events.clear();
        const TransferResult r = DownloadUpgrade(*session, path("fw.bin"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(sinks.results, QStringList{QStringLiteral("下载升级程序发送失败")});
        EXPECT_EQ(sinks.events.back().kind, ProgressEvent::Close);
        EXPECT_TRUE(r.notices.isEmpty());
    }
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(handset->firmware.isEmpty());
}

// A FIFO picked as the image must not hang the program in open, where no
// Cancel reaches it: it is refused at once, as a file that cannot be opened.
TEST_F(Firmware, AFifoIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fw.bin")).constData(), 0600), 0);
    recordWrites();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(DownloadUpgrade(*session, path("fw.bin")).status, TransferStatus::Failed);
    // The empty stream's final wait is cut short by the test transport.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(sinks.status, QStringList{"无法打开 " + path("fw.bin") + ": 不是普通文件(命名管道)\r\n"});
    EXPECT_TRUE(written.empty());
}
