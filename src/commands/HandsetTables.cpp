/*
 * Works out which parameter tables a handset is known to hold, and which handsets have fallen
 * behind the files on disk. KnownHandsetTables keeps a table only when its transfer finished and
 * its fingerprint was readable and unchanged before and after. StaleHandsets compares each
 * handset's recorded fingerprints with fresh ones of the downloadable tables.
 */
#include "commands/HandsetTables.h"

namespace tavok {

namespace {

// Linear search by catalogue index; null when the table has no fingerprint in the list.
const TableFingerprint* Of(const std::vector<TableFingerprint>& fingerprints, int entry) {
    for (const TableFingerprint& f : fingerprints)
        if (f.entry == entry) return &f;
    return nullptr;
}

}  // namespace

std::vector<HistoryTable> KnownHandsetTables(const std::vector<TableOutcome>& outcomes,
                                             const std::vector<TableFingerprint>& before,
                                             const std::vector<TableFingerprint>& after) {
    std::vector<HistoryTable> known;
    for (const TableOutcome& o : outcomes) {
        if (o.status != TransferStatus::Done) continue;
        const TableFingerprint* was = Of(before, o.entry);
        const TableFingerprint* is = Of(after, o.entry);
        // A file that changed during the transfer, or was unreadable on either side, leaves the
        // handset's copy unknown, so it is skipped.
        if (!was || !is || was->state != FingerprintState::Ok || is->state != FingerprintState::Ok ||
            was->fingerprint != is->fingerprint)
            continue;
        known.push_back({is->file, is->fingerprint});
    }
    return known;
}

QString HistoryResultOf(const std::vector<TableOutcome>& outcomes, bool cancelled) {
    if (cancelled) return QString::fromLatin1(HistoryResult::kCancelled);
    return QString::fromLatin1(AllDone(outcomes) ? HistoryResult::kOk : HistoryResult::kFailed);
}

std::vector<StaleHandset> StaleHandsets(const std::vector<HandsetHistoryEntry>& latest, const QString& appPath) {
    TableSelection all;
    for (int i = 0; i < kTableCount; ++i) all[i] = HasDownload(Catalogue()[i]);
    const std::vector<TableFingerprint> now = TableFingerprints(appPath, all);
    std::vector<StaleHandset> stale;
    for (const HandsetHistoryEntry& entry : latest) {
        StaleHandset h{entry, {}};
        for (const HistoryTable& t : entry.tables) {
            // A file the catalogue no longer names, or one with no current fingerprint, is
            // reported Missing with an empty current fingerprint.
            const auto index = TableByFileName(t.file);
            const TableFingerprint* current = index ? Of(now, *index) : nullptr;
            if (!current) {
                h.tables.push_back({t.file, t.fingerprint, FingerprintState::Missing, {}});
                continue;
            }
            // A table counts as current only when it is readable now with the same fingerprint;
            // otherwise its current state is recorded.
            if (current->state == FingerprintState::Ok && current->fingerprint == t.fingerprint) continue;
            h.tables.push_back({t.file, t.fingerprint, current->state, current->fingerprint});
        }
        // Handsets with nothing stale are left out.
        if (!h.tables.empty()) stale.push_back(std::move(h));
    }
    return stale;
}

}  // namespace tavok
