/*
 * Decides where a front end keeps its data and prepares that place. ChooseWorkingFolder takes a
 * named folder as it is, else the program folder if IsPortableFolder accepts it, else the per-user
 * folder. The per-user folder is created with its TXT, TXT1 and Database subfolders, and a newly
 * made Database gets a registry through EnsureRegistry. The installed data location comes from the
 * program folder via the TAVOK_DATA_FROM_BIN relative path. CopySampleRestaurant copies the sample
 * restaurant's files from there into a working folder's TXT.
 */
#include "frontend/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "device/AppPath.h"
#include "device/OperatorFile.h"
#include "registry/RegistryStore.h"

#ifndef TAVOK_DATA_FROM_BIN
// Relative path from the program folder to the installed data; a build may define its own before
// this point.
#define TAVOK_DATA_FROM_BIN "../share/tavok"
#endif

namespace tavok {

namespace {

const QStringList& Subfolders() {
    static const QStringList names = {QStringLiteral("TXT"), QStringLiteral("TXT1"), QStringLiteral("Database")};
    return names;
}

// A relative path resolves against the current folder; cleanPath removes "." and ".." parts and
// any trailing separator.
QString Clean(const QString& folder) {
    return QDir::cleanPath(QDir(folder).absolutePath());
}

WorkingFolder Failed(const QString& path, const QString& message) {
    WorkingFolder w;
    w.status = WorkingFolder::Status::Failed;
    w.path = path;
    w.message = message;
    return w;
}

}  // namespace

bool IsPortableFolder(const QString& folder) {
    const QFileInfo dir(folder);
    // A folder that cannot be written is never portable, even when it holds TXT.
    return dir.isDir() && dir.isWritable() && QFileInfo(QDir(folder).filePath(QStringLiteral("TXT"))).isDir();
}

QString UserDataFolder() {
    // Not AppDataLocation itself: that follows the program's name, and the
    // window and tavokctl must share one folder.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty base, when the platform gives no location, yields an empty result;
    // ChooseWorkingFolder reports that as Failed.
    return base.isEmpty() ? QString() : Clean(base + QStringLiteral("/tavok"));
}

QString InstalledDataFolder(const QString& programFolder) {
    // A program folder /usr/bin with the default relative path gives /usr/share/tavok after
    // cleaning.
    return Clean(QDir(programFolder).filePath(QStringLiteral(TAVOK_DATA_FROM_BIN)));
}

QString SampleRestaurantFolder(const QString& programFolder) {
    return QDir(InstalledDataFolder(programFolder)).filePath(QStringLiteral("TXT"));
}

RegistryInit EnsureRegistry(const QString& folder) {
    const RegistryConnection connection = RegistryConnectionFor(folder);
    RegistryInit r;
    // place names the registry in messages: the file path for a file backend, otherwise a fixed
    // label.
    r.place = connection.backend == RegistryConnection::Backend::File ? connection.file : QStringLiteral("PostgreSQL");
    // Only a file registry that already exists is opened; a missing file, and any non-file
    // backend, go to CreateRegistry.
    if (connection.backend == RegistryConnection::Backend::File && QFileInfo::exists(connection.file)) {
        // An existing registry is kept; it must open with the folder's key.
        auto store = MakeRegistryStore(connection.backend);
        // Opening is not enough: a List query must also succeed. A failure in either is reported
        // with the store's lastError, and the store is closed on both paths.
        if (!store->OpenConnection(connection) || !store->OpenQuery(RegistryStatement::List, {})) {
            r.message = store->lastError();
            store->Close();
            return r;
        }
        store->Close();
        r.ok = true;
        return r;
    }
    QString error;
    if (!CreateRegistry(connection, &error)) {
        r.message = error;
        return r;
    }
    r.ok = true;
    // created is set only for a file backend, even though CreateRegistry also succeeds for others.
    r.created = connection.backend == RegistryConnection::Backend::File;
    return r;
}

WorkingFolder ChooseWorkingFolder(const QString& requested, const QString& programFolder, const QString& userFolder) {
    // A named folder is used as given: no subfolders or registry are made in it.
    if (!requested.isEmpty()) {
        if (!QFileInfo(requested).isDir()) {
            WorkingFolder w;
            w.status = WorkingFolder::Status::Missing;
            w.path = Clean(requested);
            w.message = QStringLiteral("文件夹不存在: %1").arg(requested);
            return w;
        }
        WorkingFolder w;
        w.status = WorkingFolder::Status::Ready;
        w.path = Clean(requested);
        return w;
    }
    if (IsPortableFolder(programFolder)) {
        WorkingFolder w;
        w.status = WorkingFolder::Status::Ready;
        w.path = Clean(programFolder);
        w.portable = true;
        return w;
    }
    if (userFolder.isEmpty()) return Failed(QString(), QStringLiteral("找不到用户数据文件夹"));

    const QString path = Clean(userFolder);
    QDir dir(path);
    WorkingFolder w;
    w.status = WorkingFolder::Status::Ready;
    w.path = path;
    // This is judged before mkpath, so created is true only when this call makes the folder
    // itself.
    w.created = !dir.exists();
    if (!dir.mkpath(QStringLiteral("."))) return Failed(path, QStringLiteral("无法建立工作文件夹: %1").arg(path));
    bool newDatabase = false;
    // Missing subfolders are made even in an existing per-user folder, but only a newly made
    // Database triggers the registry step.
    for (const QString& sub : Subfolders()) {
        if (dir.exists(sub)) continue;
        if (!dir.mkpath(sub)) return Failed(path, QStringLiteral("无法建立工作文件夹: %1").arg(dir.filePath(sub)));
        if (sub == QLatin1String("Database")) newDatabase = true;
    }
    // The registry comes with its folder; an operator who removed the file
    // later and kept the folder gets it back only by asking (registry init).
    if (newDatabase) {
        const RegistryInit reg = EnsureRegistry(path);
        if (!reg.ok) {
            dir.rmdir(QStringLiteral("Database"));  // so the next start tries again
            return Failed(path, QStringLiteral("无法建立登记数据库: %1").arg(reg.message));
        }
    }
    return w;
}

WorkingFolder ChooseWorkingFolder(const QString& requested) {
    return ChooseWorkingFolder(requested, ProgramFolder(), UserDataFolder());
}

SampleCopy CopySampleRestaurant(const QString& sampleFolder, const QString& workingFolder, bool replace) {
    SampleCopy r;
    const QDir sample(sampleFolder);
    if (!sample.exists()) {
        r.message = QStringLiteral("找不到样板餐厅: %1").arg(QDir::toNativeSeparators(sampleFolder));
        return r;
    }
    const QString target = QDir(workingFolder).filePath(QStringLiteral("TXT"));
    // mkpath also succeeds when target already exists, which is the usual case.
    if (!QDir().mkpath(target)) {
        r.message = QStringLiteral("无法建立文件夹: %1").arg(QDir::toNativeSeparators(target));
        return r;
    }
    // Only plain files at the sample's top level are taken, in name order.
    const QStringList names = sample.entryList(QDir::Files, QDir::Name);
    // The sample's own folder (a portable copy that carries it) is already
    // complete.
    if (QFileInfo(target).canonicalFilePath() == QFileInfo(sampleFolder).canonicalFilePath()) {
        r.kept = names;
        r.ok = true;
        return r;
    }
    for (const QString& name : names) {
        const QString to = QDir(target).filePath(name);
        // Without replace, an existing file is listed in kept and left untouched.
        if (QFileInfo::exists(to) && !replace) {
            r.kept << name;
            continue;
        }
        QFile from(sample.filePath(name));
        if (!from.open(QIODevice::ReadOnly)) {
            r.message = QStringLiteral("无法打开 %1").arg(QDir::toNativeSeparators(from.fileName()));
            return r;
        }
        const QByteArray bytes = from.readAll();
        // A failure stops the copy: files written so far stay and remain listed in copied, in a
        // result whose ok is false.
        if (!WriteWholeFile(to, bytes, false, nullptr)) {
            r.message = QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(to));
            return r;
        }
        r.copied << name;
    }
    r.ok = true;
    return r;
}

}  // namespace tavok
