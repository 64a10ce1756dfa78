#pragma once
// The benches that need tavok-handset as a child process look for it beside
// the build's src/ folder; TAVOK_HANDSET names another one.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace tavok::bench {

inline QString HandsetProgram() {
    const QByteArray fromEnv = qgetenv("TAVOK_HANDSET");
    if (!fromEnv.isEmpty()) return QString::fromLocal8Bit(fromEnv);
    const QFileInfo self(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    return QDir::cleanPath(self.dir().filePath(QStringLiteral("../src/tavok-handset")));
}

}  // namespace tavok::bench
