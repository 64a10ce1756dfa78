// tavokctl: the handset history — registry show, registry stale, and the
// row a sync records.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "cli/CliCommands.h"
#include "commands/HandsetTables.h"
#include "device/EnumText.h"
#include "device/Fingerprint.h"
#include "registry/HandsetHistory.h"
#include "registry/SerialCommands.h"

namespace tavok::cli {

namespace {

// The words a history row's kind and result are shown with; a value this
// version does not know is shown as it is.
QString Word(const QString& value) {
    // Maps the HistoryKind and HistoryResult constants to their display words.
    static constexpr std::pair<const char*, const char*> kWords[] = {
        {HistoryKind::kProvision, "生产"}, {HistoryKind::kSync, "同步"},     {HistoryKind::kReplaced, "换号"},
        {HistoryResult::kOk, "成功"},      {HistoryResult::kFailed, "失败"}, {HistoryResult::kCancelled, "已取消"},
    };
    // Compares the stored value with each constant in order, returning the first match's word.
    for (const auto& [word, text] : kWords)
        if (value == QLatin1String(word)) return QString::fromUtf8(text);
    return value;
}

// Joins each table as its file name, a space and its short fingerprint, separated by commas; no
// tables give "-".
QString TablesText(const std::vector<HistoryTable>& tables) {
    QStringList parts;
    for (const HistoryTable& t : tables) parts << t.file + ' ' + ShortFingerprint(t.fingerprint);
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

// Serializes one history row with full fingerprints, not the short forms the text listing shows;
// runId goes out under the key "run".
QJsonObject EntryJson(const HandsetHistoryEntry& e) {
    QJsonArray tables;
    for (const HistoryTable& t : e.tables)
        tables.append(QJsonObject{{QStringLiteral("file"), t.file}, {QStringLiteral("fingerprint"), t.fingerprint}});
    return {{QStringLiteral("serial"), e.serial}, {QStringLiteral("time"), e.time},
            {QStringLiteral("run"), e.runId},     {QStringLiteral("station"), e.station},
            {QStringLiteral("kind"), e.kind},     {QStringLiteral("result"), e.result},
            {QStringLiteral("tables"), tables},   {QStringLiteral("firmware"), e.firmware},
            {QStringLiteral("note"), e.note}};
}

// Writes the whole document, indented, to the results stream and flushes it before marking the
// command as reported.
void PrintJsonDocument(CliContext& c, const QJsonDocument& document) {
    *c.results << QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    c.results->flush();
    c.reported = true;
}

// Prints the store's last error on standard error and yields the failed status, so a caller can
// return it directly.
int DatabaseError(CliContext& c, const RegistryStore& store) {
    c.err << "无法对数据库进行操作！ (" << store.lastError() << ")\n";
    return kFailedStatus;
}

}  // namespace

// Shows one serial's registration, if any, and its history rows; it fails when the database cannot
// be used or the serial has neither.
int RunRegistryShow(CliContext& c) {
    const QString serial = c.args[0];
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    if (!OpenRegistry(c, *store, connection)) return kFailedStatus;
    // The DuplicateCheck statement is run with the serial; if it yields a row, that row becomes
    // the registration.
    if (!store->OpenQuery(RegistryStatement::DuplicateCheck, {serial})) return DatabaseError(c, *store);
    std::optional<RegistryRow> registration;
    if (!store->AtEnd()) {
        // Reads one column of the current row as text, by column name.
        auto field = [&](const char* column) { return store->GetFieldText(QString::fromLatin1(column)); };
        registration = RegistryRow{field(RegistryColumn::kRecordTime), serial, field(RegistryColumn::kUserName),
                                   field(RegistryColumn::kRemark), field(RegistryColumn::kReserved)};
    }
    // A failed history read is a database error; an empty history is not.
    const auto history = ReadHandsetHistory(*store, serial);
    if (!history) return DatabaseError(c, *store);
    // Only a serial with no registration and no history rows is refused.
    if (!registration && history->empty()) {
        c.err << "此点菜机的串号： " << serial << " 未登记，也没有记录！\n";
        return kFailedStatus;
    }

    // --json and JSON mode build the same object: --json prints it as its own document, JSON mode
    // copies its keys into the command's record.
    if (c.options.isSet(QStringLiteral("json")) || c.mode == OutputMode::Json) {
        QJsonObject o{{QStringLiteral("serial"), serial}, {QStringLiteral("registered"), registration.has_value()}};
        // A reserved registration reports its reserved value as the time, and the reserved flag
        // says which one was used.
        if (registration)
            o.insert(QStringLiteral("registration"),
                     QJsonObject{{QStringLiteral("time"),
                                  registration->isReserved() ? registration->reserved : registration->time},
                                 {QStringLiteral("user"), registration->userName},
                                 {QStringLiteral("remark"), registration->remark},
                                 {QStringLiteral("reserved"), registration->isReserved()}});
        QJsonArray entries;
        for (const HandsetHistoryEntry& e : *history) entries.append(EntryJson(e));
        o.insert(QStringLiteral("history"), entries);
        if (c.options.isSet(QStringLiteral("json"))) {
            PrintJsonDocument(c, QJsonDocument(o));
        } else {
            for (auto it = o.constBegin(); it != o.constEnd(); ++it) c.record.extra.insert(it.key(), it.value());
        }
        return kOkStatus;
    }

    c.out << "点菜机串号: " << FormatRegistryListLine({serial}) << '\n';
    if (registration) {
        const QStringList cells = RegistryListCells(*registration);
        // Every cell except index 1 is printed as a header and value line.
        for (int i = 0; i < cells.size(); ++i)
            if (i != 1) c.out << RegistryListHeaders()[i] << ": " << FormatRegistryListLine({cells[i]}) << '\n';
    } else {
        c.out << "未登记\n";
    }
    // A serial that has a registration but no history still returns ok.
    if (history->empty()) {
        c.out << "没有记录\n";
        return kOkStatus;
    }
    c.out << FormatRegistryListLine({QStringLiteral("时间"), QStringLiteral("批次"), QStringLiteral("工位"),
                                     QStringLiteral("类型"), QStringLiteral("结果"), QStringLiteral("参数表"),
                                     QStringLiteral("升级程序"), QStringLiteral("备注")})
          << '\n';
    // Kind and result go through Word and tables through TablesText; a row with no firmware shows
    // "-" in its place.
    for (const HandsetHistoryEntry& e : *history)
        c.out << FormatRegistryListLine({e.time, e.runId, e.station, Word(e.kind), Word(e.result), TablesText(e.tables),
                                         e.firmware.isEmpty() ? QStringLiteral("-") : ShortFingerprint(e.firmware),
                                         e.note})
              << '\n';
    return kOkStatus;
}

namespace {

// How a differing table's file stands now: the word for --json, and the
// text shown in place of its current fingerprint (Ok: the fingerprint).
struct StateTexts {
    // The Latin-1 word written in the --json "state" field.
    const char* word;
    const char* text;
};
constexpr EnumEntry<FingerprintState, StateTexts> kStateTexts[] = {
    {FingerprintState::Ok, {"changed", ""}},
    {FingerprintState::Missing, {"missing", "文件不存在"}},
    {FingerprintState::Unreadable, {"unreadable", "无法读取文件"}},
};
// Checked at compile time, so a table that fails CoversEnum stops the build.
static_assert(CoversEnum(kStateTexts));

QString StateWord(FingerprintState state) {
    return QString::fromLatin1(EnumText(kStateTexts, state).word);
}

// An Ok table shows its short current fingerprint; Missing and Unreadable show their message from
// kStateTexts instead.
QString CurrentText(const StaleTable& t) {
    if (t.state == FingerprintState::Ok) return ShortFingerprint(t.current);
    return QString::fromUtf8(EnumText(kStateTexts, t.state).text);
}

// Starts from the last history row's JSON and replaces its table list with the differing tables,
// each with recorded and current fingerprints and a state word.
QJsonObject StaleJson(const StaleHandset& h) {
    QJsonObject o = EntryJson(h.last);
    o.remove(QStringLiteral("tables"));
    QJsonArray tables;
    for (const StaleTable& t : h.tables)
        tables.append(QJsonObject{{QStringLiteral("file"), t.file},
                                  {QStringLiteral("recorded"), t.recorded},
                                  {QStringLiteral("current"), t.current},
                                  {QStringLiteral("state"), StateWord(t.state)}});
    o.insert(QStringLiteral("tables"), tables);
    return o;
}

}  // namespace

int RunRegistryStale(CliContext& c) {
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    if (!OpenRegistry(c, *store, connection)) return kFailedStatus;
    const auto latest = ReadLatestHandsetTables(*store);
    if (!latest) return DatabaseError(c, *store);
    // The store is closed before the comparison, which is given only the tables already read and
    // the app path.
    store->Close();
    const std::vector<StaleHandset> stale = StaleHandsets(*latest, c.appPath());
    const QString none = QStringLiteral("已记录的点菜机的参数表都与 TXT 中的文件相同");

    // --json prints every stale handset as one indented array, which is empty when none differ.
    if (c.options.isSet(QStringLiteral("json"))) {
        QJsonArray array;
        for (const StaleHandset& h : stale) array.append(StaleJson(h));
        PrintJsonDocument(c, QJsonDocument(array));
        return kOkStatus;
    }
    // JSON mode writes a separate ok record for each handset straight to the results stream.
    if (c.mode == OutputMode::Json) {
        // One record per handset, as the listing has; none: the command's own.
        for (const StaleHandset& h : stale) {
            ResultRecord record;
            record.command = QStringLiteral("registry stale");
            record.status = StatusWord(kOkStatus);
            record.extra = StaleJson(h);
            WriteJsonLine(*c.results, record);
        }
        // With nothing stale, the command's own record carries the message; otherwise the
        // per-handset records have already been written, so the command is marked reported.
        if (stale.empty())
            c.record.message = none;
        else
            c.reported = true;
        return kOkStatus;
    }
    if (stale.empty()) {
        c.out << none << '\n';
        return kOkStatus;
    }
    // Text output: a header row, one row per handset whose last column lists each file with its
    // recorded and current fingerprint, then a closing count.
    c.out << FormatRegistryListLine({QStringLiteral("点菜机串号"), QStringLiteral("记录时间"), QStringLiteral("类型"),
                                     QStringLiteral("与 TXT 中不同的参数表 (记录的 → 现在的)")})
          << '\n';
    for (const StaleHandset& h : stale) {
        QStringList tables;
        for (const StaleTable& t : h.tables)
            tables << t.file + ' ' + ShortFingerprint(t.recorded) + QStringLiteral(" → ") + CurrentText(t);
        c.out << FormatRegistryListLine({h.last.serial, h.last.time, Word(h.last.kind), tables.join(", ")}) << '\n';
    }
    c.out << "共 " << stale.size() << " 台点菜机的参数表不是最新的\n";
    return kOkStatus;
}

// Returns the trimmed serial read from the handset, or nullopt with a warning when the read fails
// or yields only whitespace.
std::optional<QString> ReadHistorySerial(CliContext& c) {
    // Only the number is wanted: what reading it tells the operator is left
    // to the sync itself.
    const CommandResult read = ReadSerial(c.session);
    const QString serial = read.text.trimmed();
    if (read.ok && !serial.isEmpty()) return serial;
    // The warning is flushed so it appears before the sync goes on.
    c.err << "tavokctl: 注意: 未能读取点菜机串号, 本次同步不记入点菜机记录\n";
    c.err.flush();
    return std::nullopt;
}

// Records one sync row for the serial; a database failure is only warned about and is not returned
// to the caller.
void RecordSyncHistory(CliContext& c, const QString& serial, const std::vector<TableOutcome>& outcomes,
                       const std::vector<TableFingerprint>& before, const std::vector<TableFingerprint>& after,
                       bool interrupted) {
    HandsetHistoryEntry entry;
    entry.serial = serial;
    entry.station = QSysInfo::machineHostName();
    entry.kind = QString::fromLatin1(HistoryKind::kSync);
    // The result is derived from the table outcomes and the interrupted flag; the tables come from
    // the outcomes with the fingerprints taken before and after.
    entry.result = HistoryResultOf(outcomes, interrupted);
    entry.tables = KnownHandsetTables(outcomes, before, after);
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    QString why;
    // Each failure sets why and falls through to the warning; success returns early.
    if (!store->OpenConnection(connection))
        why = QStringLiteral("无法打开数据库文件: ") + store->lastError();
    else if (!RecordHandsetHistory(*store, entry, &why))
        why = QStringLiteral("无法对数据库进行操作: ") + why;
    else
        return;
    c.err << "tavokctl: 警告: 点菜机 " << serial << " 的同步未记入点菜机记录 (" << why << ")\n";
    c.err.flush();
}

}  // namespace tavok::cli
