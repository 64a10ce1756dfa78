#include "transfer/TableFingerprint.h"

#include <QDir>
#include <QFileInfo>

#include "device/Fingerprint.h"
#include "transfer/Verify.h"

namespace tavok {

namespace {

// Something stands at the name, or at a name that differs only in letter
// case (the download takes that one too): a link to nowhere, a directory, a
// file it cannot read.
bool IsThere(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return true;
    return !info.dir().entryList({info.fileName()}, QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty();
}

}  // namespace

QString TableFileName(const TableEntry& e) {
    return e.downloadFile ? QString::fromUtf8(e.downloadFile).section('/', -1) : QString();
}

std::optional<int> TableByFileName(const QString& file) {
    for (int i = 0; i < kTableCount; ++i)
        if (HasDownload(Catalogue()[i]) && TableFileName(Catalogue()[i]) == file) return i;
    return std::nullopt;
}

std::vector<TableFingerprint> TableFingerprints(const QString& appPath, const TableSelection& select) {
    std::vector<TableFingerprint> out;
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = Catalogue()[i];
        if (!select[i] || !HasDownload(e)) continue;
        TableFingerprint t{i, TableFileName(e), FingerprintState::Ok, {}};
        if (const auto image = FileTableImage(appPath, i))
            t.fingerprint = Fingerprint(*image);
        else
            t.state = IsThere(DownloadPath(appPath, e)) ? FingerprintState::Unreadable : FingerprintState::Missing;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace tavok
