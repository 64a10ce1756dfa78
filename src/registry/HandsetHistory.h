#pragma once
// Which menu is in which handset: the registry's table DCQHistory keeps, per
// serial number, what each provision and sync left in the handset (the
// tables by file name with the fingerprint of the image sent, the firmware's
// fingerprint) and when a number was replaced by a new one. Rows are only
// ever added; DCQList and its listing are not touched.
//
// Every function here works on a store that is open (RegistryStore::
// OpenConnection) and leaves it open.
#include <QString>
#include <optional>
#include <vector>

#include "registry/RegistryStore.h"

namespace tavok {

// The kinds of history rows.
namespace HistoryKind {
inline constexpr const char* kProvision = "provision";  // production set the handset up
inline constexpr const char* kSync = "sync";            // tavokctl sync sent what differed
inline constexpr const char* kReplaced = "replaced";    // the number gave way to another (Note names it)
}  // namespace HistoryKind

// The results of history rows.
namespace HistoryResult {
inline constexpr const char* kOk = "ok";          // every step or table succeeded
inline constexpr const char* kFailed = "failed";  // at least one did not
inline constexpr const char* kCancelled = "cancelled";
}  // namespace HistoryResult

// One table a handset holds: its file's name in "TXT" ("菜品表.TXT") and the
// fingerprint (device/Fingerprint.h) of the image that was sent.
struct HistoryTable {
    QString file;
    QString fingerprint;
    bool operator==(const HistoryTable&) const = default;
};

// One row of DCQHistory.
struct HandsetHistoryEntry {
    QString serial;   // DCQNo
    QString runId;    // the production run, or empty
    QString station;  // where it happened
    QString time;     // "yyyy-MM-dd HH:mm:ss"; empty when recording: now
    QString kind;     // HistoryKind
    QString result;   // HistoryResult
    // Only tables whose content in the handset is known: equal to the file,
    // or sent and acknowledged (verified when the run verifies).
    std::vector<HistoryTable> tables;
    QString firmware;  // the firmware's fingerprint; empty: none sent
    QString note;
};

// The Tables column: "FILE=fingerprint;FILE=fingerprint" in the order given.
QString FormatHistoryTables(const std::vector<HistoryTable>& tables);
// The column read back; a part without '=' is left out.
std::vector<HistoryTable> ParseHistoryTables(const QString& text);

// Adds one row. False with `error` when the store did not take it, when the
// serial number is empty, or when a table's file name holds ';' or '=' (the
// column could not be read back).
bool RecordHandsetHistory(RegistryStore& store, const HandsetHistoryEntry& entry, QString* error);

// Every row of `serial`, oldest first; nullopt when the query did not run
// (the store's lastError says why).
std::optional<std::vector<HandsetHistoryEntry>> ReadHandsetHistory(RegistryStore& store, const QString& serial);

// Per serial number, its last row of kind provision or sync that recorded
// tables, ordered by serial number. A number whose last such row was
// followed by a row of kind replaced is left out: it is in no handset now.
std::optional<std::vector<HandsetHistoryEntry>> ReadLatestHandsetTables(RegistryStore& store);

// The handset registered as `oldSerial` now holds `newSerial` (production
// renumbered it at the operator's request): a row of kind replaced for
// `oldSerial` whose note names `newSerial`, so the old number no longer
// claims a handset. The registration of `oldSerial` stays as it is.
bool MarkReplaced(RegistryStore& store, const QString& oldSerial, const QString& newSerial, const QString& runId,
                  const QString& station, QString* error = nullptr);

// The note of a replaced row: "已换为新串号 NEW".
QString ReplacedNote(const QString& newSerial);

}  // namespace tavok
