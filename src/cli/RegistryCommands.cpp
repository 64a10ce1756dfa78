// tavokctl: serial write and the registry (list, find, edit, delete, init).
#include <QIODevice>
#include <optional>

#include "cli/CliCommands.h"
#include "cli/Terminal.h"
#include "device/AppPath.h"
#include "device/Gbk.h"
#include "frontend/WorkingFolder.h"
#include "production/ProductionLog.h"
#include "registry/RegistryStore.h"
#include "registry/SerialCommands.h"
#include "registry/Settings.h"

namespace tavok::cli {

// Builds the serial fields from the three positional arguments plus the optional --user and
// --remark, and hands them to WriteSerial. fields.sequence is read again after the call and
// reported as the next number, so it is printed only after the write. Exit statuses: Written gives
// 0, NotRegistered or Unknown give kNotRegisteredStatus, and any other result gives 1.
int RunSerialWrite(CliContext& c) {
    SerialFields fields{c.args[0], c.args[1], c.args[2], c.options.value(QStringLiteral("user")),
                        c.options.value(QStringLiteral("remark"))};
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    const WriteSerialOutcome written = WriteSerial(c.session, *store, connection, fields);
    const WriteSerialResult r = written.status;
    // Only a serial that reached the handset is printed as a label. Its serial and the next number
    // also go into the JSON record's extra fields.
    if (written.inDevice()) {
        c.out << SerialLabelText(written.serial) << '\n';
        c.out << "下一个序号: " << fields.sequence << '\n';
        c.record.extra.insert(QStringLiteral("serial"), written.serial);
        c.record.extra.insert(QStringLiteral("next"), fields.sequence);
    } else if (r == WriteSerialResult::Unknown) {
        // Still reserved: the next handset gets the next number.
        c.record.extra.insert(QStringLiteral("serial"), written.serial);
        c.record.extra.insert(QStringLiteral("next"), fields.sequence);
    }
    // held is optional and goes into the record only when WriteSerial returned one. The notices
    // are passed to Tell whatever the status.
    if (written.held) c.record.extra.insert(QStringLiteral("held"), *written.held);
    Tell(c, written.notices);
    // The handset holds (or may hold) a number the registry has not
    // confirmed: a script must not write the same number into the next
    // handset, so this has its own status.
    if (r == WriteSerialResult::NotRegistered || r == WriteSerialResult::Unknown) return kNotRegisteredStatus;
    return r == WriteSerialResult::Written ? 0 : 1;
}

// The reservation argument is optional: args.value(0) yields an empty string when none was given.
// The serial and held fields are recorded only when present.
int RunRegistryResolve(CliContext& c) {
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    const ResolveOutcome r = ResolveReservation(c.session, *store, connection, c.args.value(0));
    if (!r.serial.isEmpty()) c.record.extra.insert(QStringLiteral("serial"), r.serial);
    if (r.held) c.record.extra.insert(QStringLiteral("held"), *r.held);
    Tell(c, r.notices);
    // Confirmed, Released and NothingReserved all count as success. NoDatabase and DatabaseError
    // fall out of the switch to kFailedStatus, as would any status not named here.
    switch (r.status) {
        case ResolveResult::Confirmed:
        case ResolveResult::Released:
        case ResolveResult::NothingReserved:
            return kOkStatus;
        case ResolveResult::Unreadable:
            // The number stays reserved: the handset must be read later.
            return kNotRegisteredStatus;
        case ResolveResult::NoDatabase:
        case ResolveResult::DatabaseError:
            break;
    }
    return kFailedStatus;
}

// Shared open step for the commands that read or change rows. On failure it prints the store's
// lastError, and each caller then returns 1 without touching the store again.
bool OpenRegistry(CliContext& c, RegistryStore& store, const RegistryConnection& connection) {
    if (store.OpenConnection(connection)) return true;
    c.err << "无法打开数据库文件！ (" << store.lastError() << ")\n";
    return false;
}

namespace {

// Prints the rows of the listing whose serial number contains `filter` (and,
// with `only`, is one of those).
int PrintRows(CliContext& c, const QString& filter, std::optional<CsvEncoding> csv,
              const std::optional<QStringList>& only = std::nullopt) {
    // Each call builds its own store from the current connection settings.
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    if (!OpenRegistry(c, *store, connection)) return 1;
    auto rows = ReadRegistryRows(*store);
    if (!rows) {
        c.err << "无法对数据库进行操作！ (" << store->lastError() << ")\n";
        return 1;
    }
    // The filter is a case-sensitive substring test, and only is an exact-match list. Rows are
    // moved out of *rows, which is not used again. With --run and no matching serials, only is an
    // empty list, so nothing is shown and, with the filter empty, the result is still 0.
    std::vector<RegistryRow> shown;
    for (RegistryRow& row : *rows)
        if ((filter.isEmpty() || row.serial.contains(filter, Qt::CaseSensitive)) &&
            (!only || only->contains(row.serial)))
            shown.push_back(std::move(row));
    // An empty listing is an error only for find, which has a non-empty filter. list with an empty
    // registry prints just the header, or in JSON mode no records at all.
    if (!filter.isEmpty() && shown.empty()) {
        c.err << "没有串号中含有 " << filter << " 的登记\n";
        return 1;
    }
    if (c.mode == OutputMode::Json && !csv) {
        // One record per registration: a script reads fields, not columns.
        const QString command = filter.isEmpty() ? QStringLiteral("registry list") : QStringLiteral("registry find");
        for (const RegistryRow& row : shown) {
            ResultRecord record;
            record.command = command;
            record.status = StatusWord(kOkStatus);
            record.extra.insert(QStringLiteral("serial"), row.serial);
            // A reserved row reports its reservation time in place of its registration time.
            record.extra.insert(QStringLiteral("time"), row.isReserved() ? row.reserved : row.time);
            record.extra.insert(QStringLiteral("user"), row.userName);
            record.extra.insert(QStringLiteral("remark"), row.remark);
            record.extra.insert(QStringLiteral("reserved"), row.isReserved());
            WriteJsonLine(*c.results, record);
        }
        // Marks that the results were already written here as per-row records. This also holds
        // when no row matched.
        c.reported = true;
        return 0;
    }
    if (csv) {
        const QByteArray bytes = FormatRegistryCsv(shown, *csv);
        // The text stream's buffered output must reach the device before the raw bytes. Without
        // the flush, earlier text could appear after the CSV.
        c.out.flush();
        // The bytes as they are: a GBK file must not pass through the text
        // stream's own encoding.
        if (QIODevice* device = c.out.device())
            device->write(bytes);
        else
            c.out << (*csv == CsvEncoding::Gbk ? FromGbk(bytes) : QString::fromUtf8(bytes));
    } else {
        c.out << FormatRegistryListLine(RegistryListHeaders()) << '\n';
        for (const RegistryRow& row : shown) c.out << FormatRegistryListLine(RegistryListCells(row)) << '\n';
    }
    return 0;
}

}  // namespace

// Checks the options before any file or database is touched. Misuse returns 2.
int RunRegistryList(CliContext& c) {
    const bool csv = c.options.isSet(QStringLiteral("csv"));
    const QString name = c.options.value(QStringLiteral("encoding"));
    if (!name.isEmpty() && !csv) {
        c.err << "tavokctl: --encoding 只用于 --csv\n";
        return 2;
    }
    // Without --encoding the CSV is UTF-8. The encoding is parsed even without --csv but is passed
    // on only when --csv is set.
    const auto encoding = ParseCsvEncoding(name.isEmpty() ? QStringLiteral("utf-8") : name);
    if (!encoding) {
        c.err << "tavokctl: 未知的编码 " << name << " (可用: utf-8, utf-8-bom, gbk)\n";
        return 2;
    }
    if (!c.options.isSet(QStringLiteral("run"))) return PrintRows(c, {}, csv ? encoding : std::nullopt);
    // The numbers of a production run: the production log names the run of
    // every handset it wrote.
    const QString run = c.options.value(QStringLiteral("run"));
    QString error;
    // A non-empty error string, not the returned lines, decides whether reading the production log
    // failed.
    const auto lines = ReadProductionLog(DefaultProductionLogPath(c.appPath()), &error);
    if (!error.isEmpty()) {
        c.err << "tavokctl: 无法读取生产记录: " << error << '\n';
        return 1;
    }
    QStringList serials;
    // Column 2 of a log line is matched against the run, and column 3 is the serial. value()
    // yields empty strings for short lines, so those lines are skipped.
    for (const QStringList& line : lines)
        if (line.value(2) == run && !line.value(3).isEmpty()) serials << line.value(3);
    return PrintRows(c, {}, csv ? encoding : std::nullopt, serials);
}

int RunRegistryFind(CliContext& c) {
    // Never writes CSV. In JSON mode its records are named "registry find" because the filter is
    // non-empty.
    return PrintRows(c, c.args[0], std::nullopt);
}

// Registered and already-registered serials go to standard output. Remaining ones and conflicts go
// to standard error.
int RunRegistryReconcile(CliContext& c) {
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    const ReconcileResult r = ReconcileJournal(*store, connection);
    if (!r.ok) {
        c.err << "tavokctl: 无法登记记下的串号: " << r.error << '\n';
        return 1;
    }
    for (const QString& serial : r.registered) c.out << "已登记: " << serial << '\n';
    for (const QString& serial : r.alreadyRegistered) c.out << "早已登记: " << serial << '\n';
    for (const QString& serial : r.remaining) c.err << "仍未登记: " << serial << '\n';
    for (const ReconcileConflict& conflict : r.conflicts)
        c.err << "登记冲突: " << ReconcileConflictText(conflict) << '\n';
    if (r.registered.isEmpty() && r.alreadyRegistered.isEmpty() && r.remaining.isEmpty() && r.conflicts.empty())
        c.out << "没有待登记的串号\n";
    // Success needs both no serial left unregistered and no conflict. Serials that were registered
    // now do not affect the status.
    return r.remaining.isEmpty() && r.conflicts.empty() ? 0 : 1;
}

namespace {

// Runs one keyed statement after making sure the serial number is registered.
int Keyed(CliContext& c, RegistryStatement statement, const QStringList& params, const QString& serial,
          const char* done) {
    // Counts the rows the duplicate check returns for the serial before running the change. No
    // rows means the serial is unregistered, and the statement is never run.
    const RegistryConnection connection = RegistryFor(c);
    auto store = MakeRegistryStore(connection.backend);
    if (!OpenRegistry(c, *store, connection)) return 1;
    if (!store->OpenQuery(RegistryStatement::DuplicateCheck, {serial})) {
        c.err << "无法对数据库进行操作！ (" << store->lastError() << ")\n";
        return 1;
    }
    int rows = 0;
    for (; !store->AtEnd(); store->NextRow()) ++rows;
    if (rows == 0) {
        c.err << "此点菜机的串号： " << serial << " 未登记！\n";
        return 1;
    }
    if (!store->ExecuteStatement(statement, params)) {
        c.err << "无法对数据库进行操作！ (" << store->lastError() << ")\n";
        return 1;
    }
    // The count shown in parentheses is the number of rows the duplicate check found, not the
    // number of rows the statement changed.
    c.out << done << " " << serial << " (" << rows << ")\n";
    return 0;
}

}  // namespace

int RunRegistrySetUser(CliContext& c) {
    // Parameters are given new value first, then serial (args[1] before args[0]). UpdateRemark
    // below uses the same order.
    return Keyed(c, RegistryStatement::UpdateUserName, {c.args[1], c.args[0]}, c.args[0], "已更改用户名称:");
}

int RunRegistrySetRemark(CliContext& c) {
    return Keyed(c, RegistryStatement::UpdateRemark, {c.args[1], c.args[0]}, c.args[0], "已更改备注:");
}

int RunRegistryDelete(CliContext& c) {
    // A --password-file replaces the prompt. Either way, a missing password stops the command
    // before the settings are read.
    const QString file = c.options.value(QStringLiteral("password-file"));
    const auto password = c.options.isSet(QStringLiteral("password-file"))
                              ? ReadSecretFile(file, c.err)
                              : ReadSecret(QStringLiteral("删除密码: "), false, c.err);
    if (!password) return 1;
    const Settings settings(c.appPath());
    // If the settings cannot provide a delete password, deletion is refused outright rather than
    // checked against nothing.
    const QString unusable = settings.secretError(Settings::Secret::DeletePassword);
    if (!unusable.isEmpty()) {
        c.err << "tavokctl: " << unusable << '\n';
        return 1;
    }
    if (!settings.checkDeletePassword(*password)) {
        c.err << "删除密码错误！\n";
        return 1;
    }
    // The database is opened only after the password was accepted.
    return Keyed(c, RegistryStatement::Delete, {c.args[0]}, c.args[0], "已删除:");
}

int RunRegistryInit(CliContext& c) {
    // r.created chooses between the "created" and "already there" messages. Both outcomes return
    // 0.
    const RegistryInit r = EnsureRegistry(c.appPath());
    if (!r.ok) {
        c.err << "tavokctl: 无法建立登记数据库: " << r.message << '\n';
        return 1;
    }
    c.out << (r.created ? "已建立登记数据库: " : "登记数据库已存在: ") << r.place << '\n';
    return 0;
}

int RunSample(CliContext& c) {
    // Files that already exist are kept unless --replace is set. The kept files are listed by
    // name, and the copied files only by count.
    const SampleCopy r = CopySampleRestaurant(SampleRestaurantFolder(ProgramFolder()), c.appPath(),
                                              c.options.isSet(QStringLiteral("replace")));
    if (!r.ok) {
        c.err << "tavokctl: " << r.message << '\n';
        return 1;
    }
    c.out << "已复制样板餐厅 " << r.copied.size() << " 个文件到 " << c.appPath() << "TXT\n";
    if (!r.kept.isEmpty()) c.out << "保留已有的 " << r.kept.size() << " 个文件: " << r.kept.join(' ') << '\n';
    return 0;
}

}  // namespace tavok::cli
