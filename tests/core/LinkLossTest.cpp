// A link that drops in the middle of a stream and comes back (a re-plug, a
// reset, a socket peer that accepts again): the stream fails, and nothing
// after the loss counts as success.
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <atomic>
#include <future>

#include "TransferFixture.h"
#include "commands/Firmware.h"
#include "device/Frame.h"
#include "device/SocketTransport.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// A handset on a local socket, in a thread of its own: it acknowledges every
// complete packet stream, streams `streamPackets` packets for a read-back
// request, and on its first connection hangs up after `hangUpAfter` packets
// (received or sent); then it accepts again, as a device that was reset.
class HangUpPeer {
public:
    HangUpPeer(QString path, int hangUpAfter, int streamPackets = 20)
        : m_path(std::move(path)), m_hangUpAfter(hangUpAfter), m_streamPackets(streamPackets) {
        std::promise<bool> listening;
        auto ready = listening.get_future();
        m_thread.reset(QThread::create([this, &listening] { run(listening); }));
        m_thread->start();
        m_ok = ready.get();
    }
    ~HangUpPeer() {
        m_stop = true;
        m_thread->wait();
    }
    bool ok() const { return m_ok; }
    // Connections accepted so far, once at least `atLeast` came or a second
    // has passed.
    int connections(int atLeast) const {
        for (int i = 0; i < 50 && m_connections < atLeast; ++i) QThread::msleep(20);
        return m_connections;
    }

private:
    static void Send(QLocalSocket& s, const Report& r) {
        s.write(reinterpret_cast<const char*>(r.data()), kReportSize);
        s.flush();
        s.waitForBytesWritten(1000);
    }

    void run(std::promise<bool>& listening) {
        QLocalServer server;
        const bool ok = server.listen(m_path);
        listening.set_value(ok);
        if (!ok) return;
        while (!m_stop) {
            if (!server.waitForNewConnection(20)) continue;
            std::unique_ptr<QLocalSocket> s(server.nextPendingConnection());
            const bool first = ++m_connections == 1;
            int packets = 0;
            QByteArray buffer;
            bool hungUp = false;
            while (!m_stop && !hungUp && s->state() == QLocalSocket::ConnectedState) {
                if (!s->waitForReadyRead(20) && s->bytesAvailable() == 0) continue;
                buffer += s->readAll();
                while (buffer.size() >= kReportSize && !hungUp) {
                    Report r{};
                    std::copy_n(buffer.constData(), kReportSize, reinterpret_cast<char*>(r.data()));
                    buffer.remove(0, kReportSize);
                    const std::uint8_t code = r[4];
                    if (r[5] == 0) {
                        // A read-back request: the table streams back.
                        const QByteArray data(54, 'n');
                        for (int i = 1; i <= m_streamPackets && !hungUp; ++i) {
                            Send(*s, MakeReport(BuildNumberedPacket(
                                         kDeviceToHost, code, m_streamPackets, i,
                                         reinterpret_cast<const std::uint8_t*>(data.constData()), 54)));
                            hungUp = first && i == m_hangUpAfter;
                        }
                        continue;
                    }
                    hungUp = first && ++packets == m_hangUpAfter;
                    if (!hungUp && PacketNumberOf(r) == PacketCountOf(r))
                        Send(*s, MakeReport(BuildPayload(kDeviceToHost, code, nullptr, 0)));
                }
            }
            s->abort();
        }
    }

    QString m_path;
    int m_hangUpAfter;
    int m_streamPackets;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    bool m_ok = false;
};

class LinkLoss : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        socketPath = m_dir.filePath("handset.sock");
        socketLink = std::make_unique<DeviceLink>(std::make_unique<SocketTransport>(socketPath));
        over = std::make_unique<DeviceSession>(*socketLink, session->sinks());
    }
    QString socketPath;
    std::unique_ptr<DeviceLink> socketLink;
    std::unique_ptr<DeviceSession> over;  // the session over the socket
};

}  // namespace

TEST_F(LinkLoss, ADownloadWhoseStreamSpansTheLossFails) {
    writeFile("TXT/img.bin", QByteArray(20 * 54, 'i'));
    struct Case {
        const char* name;
        std::function<TransferResult()> run;
        QString failure;
    } cases[] = {
        {"table", [&] { return SendFileInPackets(*over, kDishesDownloadCode, path("TXT/img.bin"), "菜品参数", 0); },
         QStringLiteral("菜品参数通讯中断，发送失败")},
        {"firmware", [&] { return DownloadUpgrade(*over, path("TXT/img.bin")); },
         QStringLiteral("下载升级程序通讯中断，发送失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HangUpPeer peer(socketPath, 3);
        ASSERT_TRUE(peer.ok());
        sinks.results.clear();
        const TransferResult r = c.run();
        EXPECT_EQ(r.status, TransferStatus::LinkLost);
        EXPECT_EQ(r.resultLine, c.failure);
        EXPECT_EQ(sinks.results, QStringList{c.failure});
        EXPECT_GE(peer.connections(2), 2) << "the device came back and took the rest";
        socketLink->Forget();
    }
    // The same stream with a link that holds is a success.
    HangUpPeer steady(socketPath, -1);
    ASSERT_TRUE(steady.ok());
    EXPECT_EQ(SendFileInPackets(*over, kDishesDownloadCode, path("TXT/img.bin"), "菜品参数", 0).status,
              TransferStatus::Done);
}

TEST_F(LinkLoss, AReadBackWhoseStreamBreaksOffFailsAndKeepsTheOldFile) {
    writeFile("TXT1/菜品表.TXT", "old\r\n");
    HangUpPeer peer(socketPath, 3);
    ASSERT_TRUE(peer.ok());
    const TransferResult r = ReceiveFileInPackets(*over, kDishesReadBackCode, path("TXT1/菜品表.TXT"), "菜品参数", 100);
    EXPECT_NE(r.status, TransferStatus::Done);
    EXPECT_FALSE(r.resultLine.endsWith(QStringLiteral("发送成功")));
    EXPECT_EQ(readFile("TXT1/菜品表.TXT"), "old\r\n");
}
