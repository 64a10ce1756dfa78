#pragma once
// What a table run leaves known in a handset, for its history in the
// registry (registry/HandsetHistory.h). Production and `tavokctl sync` both
// record through here, so both record by one rule.
#include <QString>
#include <vector>

#include "registry/HandsetHistory.h"
#include "transfer/TableFingerprint.h"
#include "transfer/Transfer.h"

namespace tavok {

// The tables whose content in the handset is known after the run: each
// table that came through (Done: equal to its file, or sent and acknowledged,
// and verified when the run verified) and whose file had one fingerprint
// before the run (`before`) and after it (`after`), so that fingerprint is
// the one of what was compared or sent. In catalogue order. A table that
// failed, was cancelled or whose file changed during the run is left out.
std::vector<HistoryTable> KnownHandsetTables(const std::vector<TableOutcome>& outcomes,
                                             const std::vector<TableFingerprint>& before,
                                             const std::vector<TableFingerprint>& after);

// The run's HistoryResult: "cancelled" when the operator stopped it, "ok"
// when every table came through, otherwise "failed".
QString HistoryResultOf(const std::vector<TableOutcome>& outcomes, bool cancelled);

// A table a handset got that is not what the working folder holds now.
struct StaleTable {
    QString file;                                   // its file's name in "TXT"
    QString recorded;                               // the fingerprint recorded for the handset
    FingerprintState state = FingerprintState::Ok;  // of the file now (Missing also for a table no longer known)
    QString current;                                // the file's fingerprint now (empty unless Ok)
};

// A handset whose last recorded tables a menu change has not reached.
struct StaleHandset {
    HandsetHistoryEntry last;  // its last row that recorded tables
    std::vector<StaleTable> tables;
};

// The handsets of `latest` (ReadLatestHandsetTables) with at least one
// recorded table whose file in "TXT" of `appPath` now has another
// fingerprint, is missing or cannot be read, with those tables.
std::vector<StaleHandset> StaleHandsets(const std::vector<HandsetHistoryEntry>& latest, const QString& appPath);

}  // namespace tavok
