#pragma once
// The benches that need tavok-handset as a child process look for it beside
// the build's src/ folder; TAVOK_HANDSET names another one.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QString>
#include <QThread>

namespace tavok::bench {

inline QString HandsetProgram() {
    const QByteArray fromEnv = qgetenv("TAVOK_HANDSET");
    if (!fromEnv.isEmpty()) return QString::fromLocal8Bit(fromEnv);
    const QFileInfo self(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    return QDir::cleanPath(self.dir().filePath(QStringLiteral("../src/tavok-handset")));
}

// Waits (up to 5 s) until a handset listens on the socket `path`.
inline bool WaitForSocket(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) return true;
        QThread::msleep(20);
    }
    return false;
}

}  // namespace tavok::bench
