#pragma once
// The fingerprints of the tables as the working folder holds them now: what
// a download would send, so a handset history can be compared with the
// current menu. Production, sync and `tavokctl registry stale` all take them
// from here.
#include <QString>
#include <optional>
#include <vector>

#include "transfer/Catalogue.h"

namespace tavok {

enum class FingerprintState {
    Ok,          // the file was read; `fingerprint` is set
    Missing,     // there is no file of that name
    Unreadable,  // the file is there but cannot be read or is too large to send
};

struct TableFingerprint {
    int entry;     // catalogue index
    QString file;  // the file's name in "TXT", e.g. "菜品表.TXT"
    FingerprintState state = FingerprintState::Ok;
    // Fingerprint (device/Fingerprint.h) of FileTableImage: the image bytes
    // the download sends, not the raw file. Empty unless Ok.
    QString fingerprint;
};

// One fingerprint per selected table that has a download, in catalogue
// order, for the working folder `appPath` (ending in '/').
std::vector<TableFingerprint> TableFingerprints(const QString& appPath, const TableSelection& select);

// The file name of the table's download in "TXT"; empty when it has none.
QString TableFileName(const TableEntry& e);
// The catalogue index of the table whose download file is called `file`.
std::optional<int> TableByFileName(const QString& file);

}  // namespace tavok
