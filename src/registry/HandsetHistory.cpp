/*
 * Writes and reads the handset history through RegistryStore. RecordHandsetHistory checks an
 * entry, fills in the time and packs its tables into one text column before running RecordHistory.
 * The two readers run a query and turn each result row back into an entry with CurrentRow.
 * FormatHistoryTables and ParseHistoryTables are the two directions of that column, which is why
 * separator characters are refused when recording. MarkReplaced is a recording of kind replaced
 * whose note ReplacedNote builds.
 */
#include "registry/HandsetHistory.h"

#include <QDateTime>

namespace tavok {

namespace {

// Builds an entry from the row the store's cursor is on; the tables column is parsed back here, so
// a part without '=' is dropped instead of failing the read.
HandsetHistoryEntry CurrentRow(const RegistryStore& store) {
    auto field = [&](const char* column) { return store.GetFieldText(QString::fromLatin1(column)); };
    HandsetHistoryEntry e;
    e.serial = field(RegistryColumn::kSerial);
    e.runId = field(HistoryColumn::kRunId);
    e.station = field(HistoryColumn::kStation);
    e.time = field(RegistryColumn::kRecordTime);
    e.kind = field(HistoryColumn::kKind);
    e.result = field(HistoryColumn::kResult);
    e.tables = ParseHistoryTables(field(HistoryColumn::kTables));
    e.firmware = field(HistoryColumn::kFirmware);
    e.note = field(HistoryColumn::kNote);
    return e;
}

// Collects rows until AtEnd. The result is nullopt only when the query did not open, so an empty
// vector means the query ran and matched nothing.
std::optional<std::vector<HandsetHistoryEntry>> ReadRows(RegistryStore& store, RegistryStatement statement,
                                                         const QStringList& params) {
    if (!store.OpenQuery(statement, params)) return std::nullopt;
    std::vector<HandsetHistoryEntry> rows;
    for (; !store.AtEnd(); store.NextRow()) rows.push_back(CurrentRow(store));
    return rows;
}

}  // namespace

QString FormatHistoryTables(const std::vector<HistoryTable>& tables) {
    QStringList parts;
    for (const HistoryTable& t : tables) parts << t.file + '=' + t.fingerprint;
    return parts.join(';');
}

std::vector<HistoryTable> ParseHistoryTables(const QString& text) {
    std::vector<HistoryTable> tables;
    // Empty parts are skipped, so an empty column gives no tables. Each part is split at its first
    // '=': "A.TXT=ab=c" gives file "A.TXT" and fingerprint "ab=c".
    for (const QString& part : text.split(';', Qt::SkipEmptyParts)) {
        const qsizetype at = part.indexOf('=');
        if (at < 0) continue;
        tables.push_back({part.left(at), part.mid(at + 1)});
    }
    return tables;
}

bool RecordHandsetHistory(RegistryStore& store, const HandsetHistoryEntry& entry, QString* error) {
    if (entry.serial.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("no serial number");
        return false;
    }
    // A file name holding ';' or '=', or a fingerprint holding ';', would split differently when
    // read back. A fingerprint may hold '=' because parsing splits at the first '=' only.
    for (const HistoryTable& t : entry.tables)
        if (t.file.contains(';') || t.file.contains('=') || t.fingerprint.contains(';')) {
            if (error) *error = QStringLiteral("table name cannot be recorded: %1").arg(t.file);
            return false;
        }
    // An empty time becomes the local time now, in the format the time column is read in.
    const QString time = entry.time.isEmpty()
                             ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : entry.time;
    // The parameters follow the order the RecordHistory statement binds them, with all tables
    // packed into the single column by FormatHistoryTables.
    if (store.ExecuteStatement(RegistryStatement::RecordHistory,
                               {entry.serial, entry.runId, entry.station, time, entry.kind, entry.result,
                                FormatHistoryTables(entry.tables), entry.firmware, entry.note}))
        return true;
    if (error) *error = store.lastError();
    return false;
}

std::optional<std::vector<HandsetHistoryEntry>> ReadHandsetHistory(RegistryStore& store, const QString& serial) {
    return ReadRows(store, RegistryStatement::History, {serial});
}

std::optional<std::vector<HandsetHistoryEntry>> ReadLatestHandsetTables(RegistryStore& store) {
    return ReadRows(store, RegistryStatement::LatestTables, {});
}

QString ReplacedNote(const QString& newSerial) {
    return QStringLiteral("已换为新串号 ") + newSerial;
}

bool MarkReplaced(RegistryStore& store, const QString& oldSerial, const QString& newSerial, const QString& runId,
                  const QString& station, QString* error) {
    // Time, tables and firmware stay empty, so the row gets the current time and an empty tables
    // column.
    HandsetHistoryEntry e;
    e.serial = oldSerial;
    e.runId = runId;
    e.station = station;
    e.kind = QString::fromLatin1(HistoryKind::kReplaced);
    e.result = QString::fromLatin1(HistoryResult::kOk);
    e.note = ReplacedNote(newSerial);
    return RecordHandsetHistory(store, e, error);
}

}  // namespace tavok
