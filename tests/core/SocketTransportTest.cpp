// The socket transport: 65-byte reports each way and nothing else, reports
// reassembled from pieces, the peer closing as an unplug, and the whole
// exchange against the real tavok-handset program.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "device/SocketTransport.h"

using namespace tavok;

namespace {

struct Lines : MonitorSink {
    QStringList lines;
    void AppendMonitorLine(const QString& line) override { lines << line; }
    Sinks sinks() {
        Sinks s;
        s.monitor = this;
        return s;
    }
};

QByteArray Bytes(const Report& r) {
    return QByteArray(reinterpret_cast<const char*>(r.data()), kReportSize);
}

// A handset played by the test itself on a local server, one thread, no
// event loop.
class RawPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("h.sock");
        ASSERT_TRUE(server.listen(path)) << server.errorString().toStdString();
    }
    QLocalSocket* Accept() {
        if (!server.waitForNewConnection(2000)) return nullptr;
        return server.nextPendingConnection();
    }
    // Everything the host sent, once it has been quiet for a moment.
    QByteArray Received(QLocalSocket* peer) {
        QByteArray got;
        while (peer->waitForReadyRead(50)) got += peer->readAll();
        return got + peer->readAll();
    }
    void Send(QLocalSocket* peer, const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
        peer->waitForBytesWritten(1000);
    }

    QTemporaryDir dir;
    QString path;
    QLocalServer server;
};

}  // namespace

TEST_F(RawPeer, EachReportTravelsAsExactly65BytesAndPiecesAreReassembled) {
    SocketTransport t(path);
    ASSERT_TRUE(t.open());
    QLocalSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);

    const Report request = MakeReport(BuildRequest(kInitHostCode));
    const Report second = MakeReport(BuildRequest(kReadVersionCode));
    ASSERT_TRUE(t.write(request, DeviceLink::kWriteTimeoutMs));
    ASSERT_TRUE(t.write(second, DeviceLink::kWriteTimeoutMs));
    EXPECT_EQ(Received(peer), Bytes(request) + Bytes(second));

    // A reply in two pieces, then two replies in one piece.
    const QByteArray reply = Bytes(MakeReport({0x02, 0xC0, 0x00, 0x3D}));
    Report got{};
    Send(peer, reply.left(30));
    EXPECT_EQ(t.read(got, 30), ReadStatus::Timeout);
    Send(peer, reply.mid(30));
    ASSERT_EQ(t.read(got, 1000), ReadStatus::Report);
    EXPECT_EQ(Bytes(got), reply);
    const QByteArray other = Bytes(MakeReport({0x02, 0xE1, 0x00, 0x1C}));
    Send(peer, other + reply);
    ASSERT_EQ(t.read(got, 1000), ReadStatus::Report);
    EXPECT_EQ(Bytes(got), other);
    ASSERT_EQ(t.read(got, 1000), ReadStatus::Report);
    EXPECT_EQ(Bytes(got), reply);
}

TEST_F(RawPeer, PeerClosingIsAnUnplug) {
    DeviceLink link(std::make_unique<SocketTransport>(path));
    ASSERT_TRUE(link.FindDevice());
    QLocalSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    ASSERT_TRUE(link.WriteReport(out, in));
    Received(peer);
    // Half a report, then the peer goes: the half is not taken for a report.
    Send(peer, Bytes(MakeReport({0x02, 0xC0, 0x00, 0x3D})).left(20));
    peer->disconnectFromServer();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(link.ReadReport(in, 10000));
    EXPECT_LT(clock.elapsed(), 10000 / 2);  // it went, it did not time out
    EXPECT_FALSE(link.g_bDeviceFound);
    EXPECT_FALSE(link.transport().isOpen());
    EXPECT_EQ(in, Report{});

    server.close();  // no handset any more: the search fails
    EXPECT_FALSE(link.FindDevice());
    EXPECT_FALSE(link.transport().isPresent());
}

TEST(SocketTransport, NothingListeningMeansNoDevice) {
    QTemporaryDir dir;
    DeviceLink link(std::make_unique<SocketTransport>(dir.filePath("none.sock")));
    Lines sink;
    DeviceSession session(link, sink.sinks());
    const ExchangeResult r = session.ExchangeCommand(BuildRequest(kInitHostCode), true);
    EXPECT_FALSE(r);
    EXPECT_EQ(NoticeTexts(r.notices), QStringList{QStringLiteral("设备未连接，请连接设备！")});
    EXPECT_TRUE(sink.lines.isEmpty());
}

// The real program, as an operator or a production line runs it.
TEST(SocketTransport, EndToEndAgainstTavokHandset) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("handset.sock");
    QProcess handset;
    handset.setStandardOutputFile(dir.filePath("handset.out"));
    handset.setProcessChannelMode(QProcess::SeparateChannels);
    handset.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), {"--listen", path});
    ASSERT_TRUE(handset.waitForStarted(5000));

    DeviceLink link(std::make_unique<SocketTransport>(path));
    QElapsedTimer clock;
    clock.start();
    while (!link.FindDevice() && clock.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(link.g_bDeviceFound) << "tavok-handset did not come up";

    Lines sink;
    DeviceSession session(link, sink.sinks());
    ASSERT_TRUE(session.ExchangeCommand(BuildRequest(kInitHostCode), true));
    const ExchangeResult version = session.ExchangeCommand(BuildRequest(kReadVersionCode), true);
    ASSERT_TRUE(version);
    EXPECT_EQ(version.replyText, QStringLiteral("TAVOK 点菜机 V2.3.5"));
    const ExchangeResult serial = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial.replyText, QStringLiteral("KVR0001001"));
    ASSERT_EQ(sink.lines.size(), 6);
    EXPECT_EQ(sink.lines[0], "Write:0055AA01C0003E" + QString(116, '0') + "\r\n");
    EXPECT_EQ(sink.lines[1], "Read :0055AA02C0003D" + QString(116, '0') + "\r\n");

    // The handset going away is an unplug: the waiting read ends at once.
    handset.terminate();
    ASSERT_TRUE(handset.waitForFinished(5000));
    Report in{};
    clock.restart();
    EXPECT_FALSE(link.ReadReport(in, 10000));
    EXPECT_LT(clock.elapsed(), 10000 / 2);
    EXPECT_FALSE(link.g_bDeviceFound);

    // It printed one line per report it received.
    QFile out(dir.filePath("handset.out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> printed = out.readAll().split('\n');
    QList<QByteArray> received;
    for (const QByteArray& l : printed)
        if (l.startsWith("Recv :")) received << l;
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[0], "Recv :0055AA01C0003E" + QByteArray(116, '0'));
    EXPECT_TRUE(received[2].startsWith("Recv :0055AA01E90015"));
}

TEST_F(RawPeer, WritingToAGonePeerFails) {
    DeviceLink link(std::make_unique<SocketTransport>(path));
    ASSERT_TRUE(link.FindDevice());
    QLocalSocket* peer = Accept();
    ASSERT_NE(peer, nullptr);
    peer->disconnectFromServer();
    server.close();
    QThread::msleep(20);
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    EXPECT_FALSE(link.WriteReport(out, in));
    EXPECT_FALSE(link.g_bDeviceFound);
}
