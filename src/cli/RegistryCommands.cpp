// tavokctl: serial write and the registry (list, find, edit, delete, init).
#include <optional>

#include "cli/CliCommands.h"
#include "frontend/WorkingFolder.h"
#include "cli/Terminal.h"
#include "device/AppPath.h"
#include "registry/RegistryStore.h"
#include "registry/SerialCommands.h"
#include "registry/Settings.h"

namespace tavok::cli {

int RunSerialWrite(CliContext& c) {
    SerialFields fields{c.args[0], c.args[1], c.args[2], c.options.value(QStringLiteral("user")),
                        c.options.value(QStringLiteral("remark"))};
    const WriteSerialResult r = WriteSerial(c.session, fields);
    if (r == WriteSerialResult::Written || r == WriteSerialResult::NotRegistered) {
        c.out << c.sinks.serialLabel() << '\n';
        c.out << fields.sequence << '\n';  // the next sequence part
    }
    return r == WriteSerialResult::Written ? 0 : 1;
}

namespace {

// Opens the registry of the program folder; the message when it cannot.
bool Open(CliContext& c, RegistryStore& store, const RegistryConnection& connection) {
    if (store.OpenConnection(connection)) return true;
    c.err << "无法打开数据库文件！ (" << store.lastError() << ")\n";
    return false;
}

QString CsvField(const QString& v) {
    if (!v.contains(',') && !v.contains('"') && !v.contains('\n') && !v.contains('\r')) return v;
    QString q = v;
    q.replace('"', QStringLiteral("\"\""));
    return '"' + q + '"';
}

// Prints the rows of the listing whose serial number contains `filter`.
int PrintRows(CliContext& c, const QString& filter, bool csv) {
    const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
    auto store = MakeRegistryStore(connection.backend);
    if (!Open(c, *store, connection)) return 1;
    if (!store->OpenQuery(RegistryStatement::List, {})) {
        c.err << "无法对数据库进行操作！ (" << store->lastError() << ")\n";
        return 1;
    }
    const QString sep = csv ? QStringLiteral(",") : QStringLiteral("\t");
    auto line = [&](const QStringList& fields) {
        QStringList out;
        for (const QString& f : fields) out << (csv ? CsvField(f) : f);
        c.out << out.join(sep) << '\n';
    };
    line({QStringLiteral("登记时间"), QStringLiteral("点菜机串号"), QStringLiteral("用户名称"), QStringLiteral("备注")});
    int n = 0;
    for (; !store->AtEnd(); store->NextRow()) {
        const QString serial = store->GetFieldText("DCQNo");
        if (!filter.isEmpty() && !serial.contains(filter, Qt::CaseSensitive)) continue;
        line({store->GetFieldText("RecordTime"), serial, store->GetFieldText("UserName"),
              store->GetFieldText("Remark")});
        ++n;
    }
    return filter.isEmpty() || n > 0 ? 0 : 1;
}

} // namespace

int RunRegistryList(CliContext& c) {
    return PrintRows(c, {}, c.options.isSet(QStringLiteral("csv")));
}

int RunRegistryFind(CliContext& c) {
    return PrintRows(c, c.args[0], false);
}

namespace {

// Runs one keyed statement after making sure the serial number is registered.
int Keyed(CliContext& c, RegistryStatement statement, const QStringList& params, const QString& serial,
          const char* done) {
    const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
    auto store = MakeRegistryStore(connection.backend);
    if (!Open(c, *store, connection)) return 1;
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
    c.out << done << " " << serial << " (" << rows << ")\n";
    return 0;
}

} // namespace

int RunRegistrySetUser(CliContext& c) {
    return Keyed(c, RegistryStatement::UpdateUserName, {c.args[1], c.args[0]}, c.args[0], "已更改用户名称:");
}

int RunRegistrySetRemark(CliContext& c) {
    return Keyed(c, RegistryStatement::UpdateRemark, {c.args[1], c.args[0]}, c.args[0], "已更改备注:");
}

int RunRegistryDelete(CliContext& c) {
    const QString file = c.options.value(QStringLiteral("password-file"));
    const auto password = c.options.isSet(QStringLiteral("password-file"))
                              ? ReadSecretFile(file, c.err)
                              : ReadSecret(QStringLiteral("删除密码: "), false, c.err);
    if (!password) return 1;
    if (!Settings(g_strAppPath).checkDeletePassword(*password)) {
        c.err << "删除密码错误！\n";
        return 1;
    }
    return Keyed(c, RegistryStatement::Delete, {c.args[0]}, c.args[0], "已删除:");
}

int RunRegistryInit(CliContext& c) {
    const RegistryInit r = EnsureRegistry(g_strAppPath);
    if (!r.ok) {
        c.err << "tavokctl: 无法建立登记数据库: " << r.message << '\n';
        return 1;
    }
    c.out << (r.created ? "已建立登记数据库: " : "登记数据库已存在: ") << r.place << '\n';
    return 0;
}

int RunSample(CliContext& c) {
    const SampleCopy r = CopySampleRestaurant(SampleRestaurantFolder(ProgramFolder()), g_strAppPath,
                                              c.options.isSet(QStringLiteral("replace")));
    if (!r.ok) {
        c.err << "tavokctl: " << r.message << '\n';
        return 1;
    }
    c.out << "已复制样板餐厅 " << r.copied.size() << " 个文件到 " << g_strAppPath << "TXT\n";
    if (!r.kept.isEmpty()) c.out << "保留已有的 " << r.kept.size() << " 个文件: " << r.kept.join(' ') << '\n';
    return 0;
}

} // namespace tavok::cli
