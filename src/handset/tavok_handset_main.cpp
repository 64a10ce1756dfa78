// tavok-handset: serves the virtual handset on a local stream socket for the
// "socket:PATH" transport, or several independent handsets on several
// sockets. Every report is exactly 65 bytes each way.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "device/Frame.h"
#include "handset/VirtualHandset.h"

using namespace tavok;

namespace {

// The fault switches, as they are named on the command line.
struct FaultOptions {
    QCommandLineOption silent{QStringLiteral("silent"), QStringLiteral("Answer nothing at all.")};
    QCommandLineOption badChecksum{QStringLiteral("bad-checksum"),
                                   QStringLiteral("Send every reply with its checksum off by one.")};
    QCommandLineOption otherCodeFirst{QStringLiteral("other-code-first"),
                                      QStringLiteral("Precede each single-command reply by one for another code.")};
    QCommandLineOption streamGap{QStringLiteral("stream-gap"),
                                 QStringLiteral("Leave packet K out of every read-back stream."), QStringLiteral("K")};
    QCommandLineOption streamWrongHeader{QStringLiteral("stream-wrong-header"),
                                         QStringLiteral("Send packet K of every read-back stream under another code."),
                                         QStringLiteral("K")};
    QCommandLineOption hangUp{QStringLiteral("hang-up"),
                              QStringLiteral("Close the connection once packet K of a download under CODE (hex) "
                                             "has arrived, then accept the next one afresh."),
                              QStringLiteral("CODE:K")};
    QCommandLineOption slowAck{QStringLiteral("slow-ack"),
                               QStringLiteral("Send every reply and stream MS milliseconds late."),
                               QStringLiteral("MS")};
    QCommandLineOption noFinalReply{QStringLiteral("no-final-reply"),
                                    QStringLiteral("Keep downloads without acknowledging them.")};
    QCommandLineOption corruptStored{QStringLiteral("corrupt-stored"),
                                     QStringLiteral("Keep what arrives under CODE (hex) with the byte at OFFSET "
                                                    "changed, and acknowledge it as usual."),
                                     QStringLiteral("CODE:OFFSET")};
    QCommandLineOption wrongSerial{QStringLiteral("wrong-serial"),
                                   QStringLiteral("Keep a written serial number with its last byte changed, and "
                                                  "acknowledge it as usual.")};
    QCommandLineOption streamBadChecksum{
        QStringLiteral("stream-bad-checksum"),
        QStringLiteral("Send packet K of every read-back stream with its checksum off by one."), QStringLiteral("K")};
    QCommandLineOption streamSwap{
        QStringLiteral("stream-swap"),
        QStringLiteral("Send packets K and K+1 of every read-back stream in the other order."), QStringLiteral("K")};
    // What becomes of the answer to one command; at most one of these.
    QCommandLineOption dropAnswer{QStringLiteral("drop-answer"),
                                  QStringLiteral("Carry out the command under CODE (hex; a single command or a "
                                                 "download's final reply) but send no answer."),
                                  QStringLiteral("CODE")};
    QCommandLineOption damageAnswer{
        QStringLiteral("damage-answer"),
        QStringLiteral("Carry out the command under CODE (hex) but send its answer with the checksum off by one."),
        QStringLiteral("CODE")};
    QCommandLineOption lateAnswer{
        QStringLiteral("late-answer"),
        QStringLiteral("Carry out the command under CODE (hex) but send its answer MS milliseconds late."),
        QStringLiteral("CODE:MS")};
    QCommandLineOption otherCodeAnswer{
        QStringLiteral("answer-other-code"),
        QStringLiteral("Carry out the command under CODE (hex) but answer it only under another code."),
        QStringLiteral("CODE")};

    QList<QCommandLineOption> all() const {
        return {silent,     badChecksum,  otherCodeFirst, streamGap,      streamWrongHeader, hangUp,
                slowAck,    noFinalReply, corruptStored,  wrongSerial,    streamBadChecksum, streamSwap,
                dropAnswer, damageAnswer, lateAnswer,     otherCodeAnswer};
    }

    // Fills the switches from the parsed command line; false on a value that
    // does not read.
    bool apply(const QCommandLineParser& parser, VirtualHandset::Faults& f) const {
        bool ok = true;
        auto number = [&](const QCommandLineOption& o, int& into) {
            if (!parser.isSet(o)) return;
            bool good = false;
            const int v = parser.value(o).toInt(&good);
            if (!good || v < 0)
                ok = false;
            else
                into = v;
        };
        auto codeAnd = [&](const QCommandLineOption& o, std::uint8_t& code, int& value) {
            if (!parser.isSet(o)) return;
            const QStringList parts = parser.value(o).split(':');
            bool codeOk = false, valueOk = false;
            const uint c = parts.size() == 2 ? parts[0].toUInt(&codeOk, 16) : 0;
            const int v = parts.size() == 2 ? parts[1].toInt(&valueOk) : 0;
            if (!codeOk || !valueOk || c > 0xFF || c == 0 || v < 0) {
                ok = false;
                return;
            }
            code = static_cast<std::uint8_t>(c);
            value = v;
        };
        // One command's answer: the code alone, or CODE:MS for a late one.
        int answerSwitches = 0;
        auto answer = [&](const QCommandLineOption& o, VirtualHandset::Answer kind) {
            if (!parser.isSet(o)) return;
            ++answerSwitches;
            f.answer = kind;
            if (kind == VirtualHandset::Answer::Late) {
                codeAnd(o, f.answerCode, f.answerLateMs);
                return;
            }
            bool codeOk = false;
            const uint c = parser.value(o).toUInt(&codeOk, 16);
            if (!codeOk || c > 0xFF || c == 0)
                ok = false;
            else
                f.answerCode = static_cast<std::uint8_t>(c);
        };
        f.silent = parser.isSet(silent);
        f.badChecksum = parser.isSet(badChecksum);
        f.otherCodeFirst = parser.isSet(otherCodeFirst);
        f.noFinalReply = parser.isSet(noFinalReply);
        number(streamGap, f.dropStreamPacket);
        number(streamWrongHeader, f.wrongHeaderPacket);
        number(slowAck, f.slowAckMs);
        codeAnd(hangUp, f.hangUpCode, f.hangUpAfterPacket);
        codeAnd(corruptStored, f.corruptCode, f.corruptOffset);
        f.wrongSerial = parser.isSet(wrongSerial);
        number(streamBadChecksum, f.badChecksumStreamPacket);
        number(streamSwap, f.swappedStreamPacket);
        answer(dropAnswer, VirtualHandset::Answer::Dropped);
        answer(damageAnswer, VirtualHandset::Answer::BadChecksum);
        answer(lateAnswer, VirtualHandset::Answer::Late);
        answer(otherCodeAnswer, VirtualHandset::Answer::OtherCode);
        return ok && answerSwitches <= 1;
    }
};

// The send buffer size at which the kernel holds `reports` unread 65-byte
// reports for a local stream socket: the host's input queue, as the HID
// driver keeps one of 64 reports and drops a new report while it is full.
int SendBufferHolding(int reports) {
    auto held = [](int size) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        const char report[kReportSize] = {};
        int n = 0;
        while (n < 100000 && send(fds[0], report, kReportSize, MSG_DONTWAIT | MSG_NOSIGNAL) == kReportSize) ++n;
        close(fds[0]);
        close(fds[1]);
        return n;
    };
    int low = 1, high = 1 << 20;  // the smallest size that holds that many
    if (held(high) < reports) return -1;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (held(mid) >= reports)
            high = mid;
        else
            low = mid + 1;
    }
    return high;
}

// One handset on one socket: its own device model, its own host, its own
// queue. Several of them share the process and its event loop and know
// nothing of each other.
class HandsetServer {
public:
    HandsetServer(QString path, QString label, bool quiet, int sendBuffer, QTextStream& out)
        : m_path(std::move(path)), m_label(std::move(label)), m_quiet(quiet), m_sendBuffer(sendBuffer), m_out(out) {
        m_sender.setSingleShot(true);
        m_sender.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_sender, &QTimer::timeout, [this] { flush(); });
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] { accept(); });
    }
    HandsetServer(const HandsetServer&) = delete;
    HandsetServer& operator=(const HandsetServer&) = delete;

    VirtualHandset handset;

    // Prints each report received, with this socket's label when the
    // process serves several.
    void printReports() {
        handset.onReceive = [this](const Report& r) {
            m_out << m_label << FormatReportLine("Recv :", r).trimmed() << '\n';
            m_out.flush();
        };
    }

    bool listen(QString* why) {
        QLocalServer::removeServer(m_path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (m_server.listen(m_path)) return true;
        *why = m_server.errorString();
        return false;
    }

private:
    // Whether the host's queue has room for one more report.
    int send(const char* bytes, int n) {
        const ssize_t sent = ::send(static_cast<int>(m_client->socketDescriptor()), bytes, static_cast<size_t>(n),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        if (sent < n) m_unsent = QByteArray(bytes + sent, n - static_cast<int>(sent));
        return 1;
    }

    void report() {
        if (m_quiet) return;
        for (; m_pacingSeen < handset.pacingFaults.size(); ++m_pacingSeen) {
            const auto& p = handset.pacingFaults[m_pacingSeen];
            m_out << m_label << "pacing: code " << QString::number(p.code, 16).toUpper() << " packet " << p.number
                  << " came " << p.gap.count() << " us after the one before\n";
        }
        m_out.flush();
    }

    // Whether the host has read its replies well enough to be given more.
    static bool roomFor(QLocalSocket* s) {
        pollfd p{static_cast<int>(s->socketDescriptor()), POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
    }

    // Reports whose time has come go to the host's queue; one that finds it
    // full is lost, as the HID driver drops it. A stream goes on at its pace
    // whether the host reads or not, so nothing piles up here.
    void flush() {
        if (!m_client || m_client->state() != QLocalSocket::ConnectedState) return;
        Report r;
        const auto now = VirtualHandset::Clock::now();
        while (handset.takeDue(r, now)) {
            if (!m_unsent.isEmpty()) {
                const QByteArray rest = std::exchange(m_unsent, {});
                if (send(rest.constData(), static_cast<int>(rest.size())) <= 0) m_unsent = rest;
            }
            const int sent = m_unsent.isEmpty() ? send(reinterpret_cast<const char*>(r.data()), kReportSize) : 0;
            if (sent < 0) return;  // the host has gone; its disconnect follows
            if (sent == 0) {
                ++m_lost;
                if (!m_quiet) m_out << m_label << "lost: the host's queue is full (" << m_lost << " so far)\n";
            }
        }
        report();
        if (auto next = handset.nextDueTime()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::microseconds>(*next - VirtualHandset::Clock::now());
            m_sender.start(std::max<int>(0, static_cast<int>((wait.count() + 999) / 1000)));
        }
        serve();  // a stream has moved on: a waiting request may now be taken
    }

    // Takes the host's requests one report at a time. A host that does not
    // read its replies is not given more: while its queue is more than a
    // quarter full, a request that would be answered (a single command, a
    // read-back) is left unread, and with it everything after it, so the host
    // is held back by its own socket. Download packets are always taken, as
    // the device takes them while its stream fills a queue nobody reads.
    void serve() {
        QLocalSocket* s = m_client;
        if (!s) return;
        bool took = false;
        while (s->bytesAvailable() >= kReportSize) {
            Report r;
            if (s->peek(reinterpret_cast<char*>(r.data()), kReportSize) != kReportSize) break;
            if (!(IsValidRequest(r) && IsPacketStreamCode(r[4])) && !roomFor(s)) {
                if (!m_sender.isActive()) m_sender.start(1);  // look again soon
                break;
            }
            s->read(reinterpret_cast<char*>(r.data()), kReportSize);
            took = true;
            handset.receive(r);
            if (!handset.plugged()) {
                // Hung up: the host sees its link close; the device is back
                // for the next connection.
                report();
                s->abort();
                handset.setPlugged(true);
                return;
            }
        }
        if (took) flush();
    }

    void accept() {
        while (QLocalSocket* s = m_server.nextPendingConnection()) {
            if (m_client) m_client->abort();  // one host at a time: the newest wins
            m_client = s;
            m_unsent.clear();
            if (m_sendBuffer > 0) {
                const int fd = static_cast<int>(s->socketDescriptor());
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_sendBuffer, sizeof m_sendBuffer);
            }
            // Requests wait in the socket, not here, while they are not taken.
            s->setReadBufferSize(kReportSize * 4);
            handset.discardArrived();  // replies meant for an earlier host are lost
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s]() {
                if (s == m_client) serve();
            });
        }
    }

    QString m_path;
    QString m_label;  // "" with one socket, "PATH: " with several
    bool m_quiet;
    int m_sendBuffer;
    QTextStream& m_out;
    QLocalServer m_server;
    QPointer<QLocalSocket> m_client;
    QByteArray m_unsent;  // the rest of a report the socket took only in part
    std::uint64_t m_lost = 0;
    std::size_t m_pacingSeen = 0;
    QTimer m_sender;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The virtual handset on a local socket, for tavok and tavokctl --device socket:PATH. "
                       "Several --listen serve several independent handsets from one process."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Serve a handset on the local socket PATH; repeat it for several "
                                                   "handsets, each with its own state."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Do not print the reports received."));
    const QCommandLineOption interval(QStringLiteral("stream-interval-us"),
                                      QStringLiteral("Pause between read-back packets, in microseconds."),
                                      QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption queueOption(QStringLiteral("host-queue"),
                                         QStringLiteral("Reports the host's input queue holds; a report that "
                                                        "comes while it is full is lost."),
                                         QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          QStringLiteral("The serial number the handset holds when it starts "
                                                         "(ASCII, at most 10 characters). With several --listen: "
                                                         "once per --listen, in the same order."),
                                          QStringLiteral("SERIAL"));
    const FaultOptions faultOptions;
    parser.addOptions({help, listen, quietOption, interval, queueOption, serialOption});
    parser.addOptions(faultOptions.all());
    const char* usage =
        "usage: tavok-handset --listen PATH [--listen PATH]... [--quiet] [--stream-interval-us N] [--host-queue N] "
        "[--serial SERIAL]... [fault switches]\n";
    if (!parser.parse(app.arguments())) {
        err << "tavok-handset: " << parser.errorText() << '\n' << usage;
        return 2;
    }
    if (parser.isSet(help)) {
        const QString text = parser.helpText();
        out << usage << text.mid(text.indexOf('\n') + 1);
        return 0;
    }
    bool intervalOk = false;
    const int streamIntervalUs = parser.value(interval).toInt(&intervalOk);
    const QStringList paths = parser.values(listen);
    const QStringList serials = parser.values(serialOption);
    const bool distinct = QSet<QString>(paths.begin(), paths.end()).size() == paths.size();
    if (paths.isEmpty() || paths.contains(QString()) || !distinct || !parser.positionalArguments().isEmpty() ||
        !intervalOk || streamIntervalUs < 0 || (!serials.isEmpty() && serials.size() != paths.size())) {
        err << usage;
        return 2;
    }
    const bool quiet = parser.isSet(quietOption);
    bool queueOk = false;
    const int hostQueue = parser.value(queueOption).toInt(&queueOk);
    VirtualHandset::Faults faults;
    if (!queueOk || hostQueue < 1 || !faultOptions.apply(parser, faults)) {
        err << usage;
        return 2;
    }
    for (const QString& serial : serials) {
        if (serial.toLatin1().size() > 10 || serial.toLatin1() != serial.toUtf8()) {
            err << usage;
            return 2;
        }
    }
    const int sendBuffer = SendBufferHolding(hostQueue);

    std::vector<std::unique_ptr<HandsetServer>> servers;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString label = paths.size() > 1 ? paths[i] + QStringLiteral(": ") : QString();
        auto server = std::make_unique<HandsetServer>(paths[i], label, quiet, sendBuffer, out);
        VirtualHandset& handset = server->handset;
        handset.faults = faults;
        // A handset that already holds a number: another handset than the
        // last one, or the same one plugged in again.
        if (!serials.isEmpty()) handset.serial = serials[i].toLatin1();
        handset.streamInterval = std::chrono::microseconds(streamIntervalUs);
        if (!quiet) server->printReports();
        QString why;
        if (!server->listen(&why)) {
            err << "tavok-handset: cannot listen on " << paths[i] << ": " << why << '\n';
            return 1;
        }
        out << "tavok-handset listening on " << paths[i] << '\n';
        out.flush();
        servers.push_back(std::move(server));
    }
    return app.exec();
}
