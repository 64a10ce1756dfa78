// tavok-handset as a program: its command line, the pace and queue of its
// read-back streams, the hold it puts on a host that does not read, and its
// fault switches, seen from a plain socket client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "device/Frame.h"

using namespace tavok;

namespace {

// Builds an n-byte image cycling through the 23 letters 'a' to 'w', so a moved or changed byte
// shows on reassembly.
QByteArray Image(int n) {
    QByteArray image(n, '\0');
    for (int i = 0; i < n; ++i) image[i] = static_cast<char>('a' + i % 23);
    return image;
}

// Runs tavok-handset as a child process listening on a socket in a temporary directory, and talks
// to it with raw reports over one QLocalSocket at a time. Tests swap the socket member to speak as
// another host.
class HandsetProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("h.sock");
    }
    void TearDown() override {
        // A process still running is asked to stop and given 5 s, so no handset outlives its test.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            program.waitForFinished(5000);
        }
    }
    void Start(QStringList args) {
        program.setStandardOutputFile(dir.filePath("out"));
        // --listen with the fixture's path always comes first; the test's own arguments follow and
        // may add further --listen pairs.
        program.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), QStringList{"--listen", path} + args);
        ASSERT_TRUE(program.waitForStarted(5000));
        Connect();
    }
    // The socket may not exist right after start, so the connection is retried every 20 ms, each
    // try waiting up to 500 ms. The test fails after 5 s.
    void Connect() {
        socket = std::make_unique<QLocalSocket>();
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            socket->connectToServer(path);
            if (socket->waitForConnected(500)) return;
            ASSERT_LT(clock.elapsed(), 5000) << "tavok-handset did not come up";
            QThread::msleep(20);
        }
    }
    void Write(const std::vector<std::uint8_t>& payload) {
        const Report r = MakeReport(payload);
        socket->write(reinterpret_cast<const char*>(r.data()), kReportSize);
        socket->waitForBytesWritten(1000);
    }
    // Packets without the pauses: the handset notes them, keeps the table.
    void Download(std::uint8_t code, const QByteArray& image) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
        // Packet numbers run from 1 to PacketCount; each call gets the whole image and its size,
        // and the number selects that packet's slice.
        for (int i = 1; i <= PacketCount(image.size()); ++i)
            Write(BuildPacket(kHostToDevice, code, bytes, image.size(), i));
    }
    // The next report, or nothing within `ms`.
    std::optional<Report> Read(int ms) {
        QElapsedTimer clock;
        clock.start();
        // Returns a report only once a whole one is buffered. The check after a failed or
        // timed-out wait keeps a report that arrived meanwhile, and left comes from one clock, so
        // the call waits about ms in total.
        while (socket->bytesAvailable() < kReportSize) {
            const int left = ms - static_cast<int>(clock.elapsed());
            if (left <= 0 || !socket->waitForReadyRead(left)) {
                if (socket->bytesAvailable() >= kReportSize) break;
                return std::nullopt;
            }
        }
        Report r;
        socket->read(reinterpret_cast<char*>(r.data()), kReportSize);
        return r;
    }
    std::vector<Report> ReadAll(int quietMs = 100) {
        std::vector<Report> got;
        while (auto r = Read(quietMs)) got.push_back(*r);
        return got;
    }
    QByteArray Reassemble(const std::vector<Report>& packets) {
        QByteArray image;
        // The length byte also counts the four count and number bytes, so p[5] - 4 data bytes
        // follow from kPacketDataOffset.
        for (const Report& p : packets) image.append(reinterpret_cast<const char*>(&p[kPacketDataOffset]), p[5] - 4);
        return image;
    }
    QByteArray Output() {
        QFile f(dir.filePath("out"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path;
    QProcess program;
    std::unique_ptr<QLocalSocket> socket;
};

}  // namespace

TEST_F(HandsetProgram, HelpListsTheFaultSwitchesAndBadArgumentsAreRefused) {
    QProcess help;
    help.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char* option :
         {"--silent", "--bad-checksum", "--other-code-first", "--stream-gap", "--stream-wrong-header", "--hang-up",
          "--slow-ack", "--no-final-reply", "--corrupt-stored", "--wrong-serial", "--stream-bad-checksum",
          "--stream-swap", "--drop-answer", "--damage-answer", "--late-answer", "--answer-other-code", "--host-queue",
          "--stream-interval-us"})
        EXPECT_TRUE(text.contains(option)) << option;

    // Each list must be refused with exit code 2: an unknown switch, values of the wrong form or
    // range, two faults on code E8, or a host queue of 0.
    const QStringList bad[] = {{"--listen", path, "--no-such-switch"},
                               {"--listen", path, "--hang-up", "C1"},
                               {"--listen", path, "--corrupt-stored", "ZZ:3"},
                               {"--listen", path, "--slow-ack", "-5"},
                               {"--listen", path, "--stream-swap", "two"},
                               {"--listen", path, "--drop-answer", "E8:5"},
                               {"--listen", path, "--late-answer", "E8"},
                               {"--listen", path, "--drop-answer", "E8", "--damage-answer", "E8"},
                               {"--listen", path, "--host-queue", "0"}};
    for (const auto& args : bad) {
        QProcess p;
        p.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    }
}

TEST_F(HandsetProgram, StreamsAtTheDevicesPaceAndLosesWhatAFullQueueCannotHold) {
    Start({"--quiet"});
    const QByteArray image = Image(54 * 500);
    Download(kDishesDownloadCode, image);
    ASSERT_TRUE(Read(2000).has_value());  // the final reply

    // A host that keeps reading gets all 500, one a millisecond.
    QElapsedTimer clock;
    clock.start();
    Write(BuildRequest(kDishesReadBackCode));
    auto packets = ReadAll();
    // At one packet a millisecond, 500 packets need at least 499 ms from the first to the last.
    EXPECT_GE(clock.elapsed(), 499);
    ASSERT_EQ(packets.size(), 500u);
    EXPECT_EQ(Reassemble(packets), image);

    // A host that stops reading for 200 ms finds the first 64 and then a gap.
    Write(BuildRequest(kDishesReadBackCode));
    QThread::msleep(200);
    packets = ReadAll();
    ASSERT_GE(packets.size(), 64u);
    ASSERT_LT(packets.size(), 500u);
    // Counts packets whose number, at bytes 8 and 9, runs 1, 2, 3 without a break. With the host
    // stalled, the break comes after packet 64.
    int contiguous = 0;
    while (contiguous < static_cast<int>(packets.size()) && GetBigEndian16(&packets[contiguous][8]) == contiguous + 1)
        ++contiguous;
    EXPECT_EQ(contiguous, 64);
}

TEST_F(HandsetProgram, AHostThatAsksAndDoesNotReadIsHeldBack) {
    Start({"--quiet"});
    // 20000 packets of 54 bytes is 1,080,000 bytes, and at one packet a millisecond each stream
    // lasts 20 s.
    Download(kDishesDownloadCode, Image(54 * 20000));  // about a megabyte, 20 s a stream
    ASSERT_TRUE(Read(5000).has_value());
    const auto request = MakeReport(BuildRequest(kDishesReadBackCode));
    for (int i = 0; i < 60; ++i) socket->write(reinterpret_cast<const char*>(request.data()), kReportSize);
    socket->waitForBytesWritten(1000);
    QThread::msleep(500);
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    long rssKb = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) rssKb = line.mid(6).trimmed().split(' ').first().toLong();
    EXPECT_GT(rssKb, 0);
    // Sixty unread requests for a table of about a megabyte must leave the process under 60 MiB
    // resident.
    EXPECT_LT(rssKb, 60 * 1024);
    // Still the device: the stream that goes out is the table, in order.
    const auto first = Read(1000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[4], kDishesReadBackCode);
    EXPECT_EQ(GetBigEndian16(&(*first)[8]), 1);
}

TEST_F(HandsetProgram, FaultSwitchesFromTheCommandLine) {
    // Hang-up after packet 2 of the seat types: the connection closes, the
    // next one finds the device again.
    Start({"--quiet", "--hang-up", "EA:2", "--corrupt-stored", "C1:10"});
    const QByteArray image = Image(54 * 3);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    Write(BuildPacket(kHostToDevice, kSeatTypesDownloadCode, bytes, image.size(), 1));
    Write(BuildPacket(kHostToDevice, kSeatTypesDownloadCode, bytes, image.size(), 2));
    EXPECT_FALSE(Read(1000).has_value());
    EXPECT_NE(socket->state(), QLocalSocket::ConnectedState);
    // The same process answers a new connection, and the full three-packet seat-types download now
    // ends in its final reply.
    Connect();
    Download(kSeatTypesDownloadCode, image);
    auto ack = Read(1000);
    ASSERT_TRUE(ack.has_value());
    EXPECT_TRUE(IsFinalReply(*ack, kSeatTypesDownloadCode));

    // Kept with one byte changed, yet acknowledged.
    Download(kDishesDownloadCode, image);
    ack = Read(1000);
    ASSERT_TRUE(ack.has_value());
    EXPECT_TRUE(IsFinalReply(*ack, kDishesDownloadCode));
    Write(BuildRequest(kDishesReadBackCode));
    const QByteArray back = Reassemble(ReadAll());
    ASSERT_EQ(back.size(), image.size());
    EXPECT_NE(back[10], image[10]);
    // Every other byte matches, so exactly one stored byte differs.
    EXPECT_EQ(back.left(10) + back.mid(11), image.left(10) + image.mid(11));
}

TEST_F(HandsetProgram, AnswerSerialAndStreamFaultsFromTheCommandLine) {
    Start({"--quiet", "--drop-answer", "E8", "--wrong-serial", "--stream-bad-checksum", "4", "--stream-swap", "2"});
    // The serial number is kept (wrongly) but not answered.
    const QByteArray number = "KVR0001234";
    Write(BuildPayload(kHostToDevice, kWriteSerialCode, reinterpret_cast<const std::uint8_t*>(number.constData()), 10));
    EXPECT_FALSE(Read(300).has_value());
    Write(BuildRequest(kReadSerialCode));
    const auto serial = Read(1000);
    ASSERT_TRUE(serial.has_value());
    // The stored number comes back with its last digit one higher. The reply's data starts at 6,
    // with its length at 5.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&(*serial)[6]), (*serial)[5]), "KVR0001235");

    // Packets 2 and 3 come the other way round, packet 4 damaged.
    Download(kDishesDownloadCode, Image(54 * 5));
    ASSERT_TRUE(Read(2000).has_value());
    Write(BuildRequest(kDishesReadBackCode));
    std::vector<int> numbers;
    for (const Report& p : ReadAll()) {
        numbers.push_back(PacketNumberOf(p));
        EXPECT_EQ(HasValidChecksum(p), PacketNumberOf(p) != 4) << PacketNumberOf(p);
    }
    // Five packets arrive with 2 and 3 swapped in order, and only packet 4 fails its checksum.
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 2, 4, 5}));
}

// One process, several sockets: each is a handset of its own (serial number,
// tables, host), as several host units on one station are.
TEST_F(HandsetProgram, SeveralSocketsServeIndependentHandsets) {
    const QString second = dir.filePath("h2.sock");
    // Listening twice on one path is refused with exit code 2, and so is a serial given for only
    // one of two sockets.
    const QStringList bad[] = {{"--listen", path, "--listen", path},
                               {"--listen", path, "--listen", second, "--serial", "AAA0000001"}};
    for (const auto& args : bad) {
        QProcess p;
        p.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    }

    // Serials go to the sockets in the order of the --listen switches: path gets AAA0000001,
    // second gets BBB0000002.
    Start({"--quiet", "--listen", second, "--serial", "AAA0000001", "--serial", "BBB0000002"});
    auto serial = [&]() {
        Write(BuildRequest(kReadSerialCode));
        const auto r = Read(1000);
        return r ? QByteArray(reinterpret_cast<const char*>(&(*r)[6]), (*r)[5]) : QByteArray();
    };
    auto download = [&](const QByteArray& image) {
        Download(kDishesDownloadCode, image);
        const auto ack = Read(2000);
        return ack && IsFinalReply(*ack, kDishesDownloadCode);
    };
    auto readBack = [&]() {
        Write(BuildRequest(kDishesReadBackCode));
        return Reassemble(ReadAll());
    };
    const QByteArray imageA = Image(54 * 3);
    // imageB is the last 223 bytes of a 270-byte image: four full packets and a fifth of 7 bytes.
    // It therefore differs from imageA's 162 bytes in both length and content.
    const QByteArray imageB = Image(54 * 5).right(54 * 4 + 7);

    // The socket opened by Start is set aside while Connect opens a second one to the other path.
    std::unique_ptr<QLocalSocket> first = std::move(socket);
    path = second;
    Connect();
    std::unique_ptr<QLocalSocket> secondSocket = std::move(socket);
    // Both hosts stay connected while the other one works.
    socket = std::move(first);
    EXPECT_EQ(serial(), "AAA0000001");
    ASSERT_TRUE(download(imageA));
    std::swap(socket, secondSocket);
    EXPECT_EQ(serial(), "BBB0000002");
    ASSERT_TRUE(download(imageB));
    EXPECT_EQ(readBack(), imageB);
    std::swap(socket, secondSocket);
    // After the second handset took imageB, the first still reads back imageA, so the tables are
    // kept per socket.
    EXPECT_EQ(readBack(), imageA);
    EXPECT_EQ(secondSocket->state(), QLocalSocket::ConnectedState);
}
