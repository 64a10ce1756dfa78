/*
 * Makes the working-folder path text and finds the running program's folder.
 */
#include "device/AppPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tavok {

QString AppPathOf(const QString& folder) {
    QString path = QDir(folder).absolutePath();
    if (!path.endsWith('/')) path += '/';
    return path;
}

QString ProgramFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // With no application object, the executable's resolved path loses its final section, leaving
    // its folder.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
}

}  // namespace tavok
