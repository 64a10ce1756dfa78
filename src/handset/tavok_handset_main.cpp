// tavok-handset: serves the virtual handset on a local stream socket for the
// "socket:PATH" transport. Every report is exactly 65 bytes each way.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include "device/Frame.h"
#include "handset/VirtualHandset.h"

using namespace tavok;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The virtual handset on a local socket, for tavok and tavokctl --device socket:PATH."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Serve on the local socket PATH."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Do not print the reports received."));
    const QCommandLineOption interval(QStringLiteral("stream-interval-us"),
                                      QStringLiteral("Pause between read-back packets, in microseconds."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({help, listen, quietOption, interval});
    const char* usage = "usage: tavok-handset --listen PATH [--quiet] [--stream-interval-us N]\n";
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
    const QString path = parser.value(listen);
    if (path.isEmpty() || !parser.positionalArguments().isEmpty() || !intervalOk || streamIntervalUs < 0) {
        err << usage;
        return 2;
    }
    const bool quiet = parser.isSet(quietOption);

    VirtualHandset handset;
    handset.streamInterval = std::chrono::microseconds(streamIntervalUs);
    if (!quiet) {
        handset.onReceive = [&out](const Report& r) {
            out << FormatReportLine("Recv :", r).trimmed() << '\n';
            out.flush();
        };
    }

    QLocalServer::removeServer(path);
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        err << "tavok-handset: cannot listen on " << path << ": " << server.errorString() << '\n';
        return 1;
    }
    out << "tavok-handset listening on " << path << '\n';
    out.flush();

    QPointer<QLocalSocket> client;
    QByteArray inbox;
    QTimer sender;
    sender.setSingleShot(true);
    sender.setTimerType(Qt::PreciseTimer);

    auto flush = [&]() {
        if (!client) return;
        Report r;
        const auto now = VirtualHandset::Clock::now();
        while (handset.takeDue(r, now)) client->write(reinterpret_cast<const char*>(r.data()), kReportSize);
        client->flush();
        if (auto next = handset.nextDueTime()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - VirtualHandset::Clock::now());
            sender.start(std::max<int>(0, static_cast<int>(wait.count())));
        }
    };
    QObject::connect(&sender, &QTimer::timeout, flush);

    QObject::connect(&server, &QLocalServer::newConnection, [&]() {
        while (QLocalSocket* s = server.nextPendingConnection()) {
            if (client) client->abort();  // one host at a time: the newest wins
            client = s;
            inbox.clear();
            handset.discardArrived();  // replies meant for an earlier host are lost
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [&, s]() {
                if (s != client) return;
                inbox.append(s->readAll());
                while (inbox.size() >= kReportSize) {
                    Report r;
                    std::copy(inbox.cbegin(), inbox.cbegin() + kReportSize, reinterpret_cast<char*>(r.data()));
                    inbox.remove(0, kReportSize);
                    handset.receive(r);
                    if (!handset.plugged()) {
                        s->disconnectFromServer();
                        return;
                    }
                }
                flush();
            });
        }
    });
    return app.exec();
}
