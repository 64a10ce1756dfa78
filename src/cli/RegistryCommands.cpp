// tavokctl: serial write and the registry (list, find, edit, delete, init).
#include <optional>

#include "cli/Cli.h"
#include "device/AppPath.h"
#include "registry/RegistryStore.h"
#include "registry/SerialCommands.h"
#include "registry/Settings.h"

namespace tavok::cli {

std::optional<QString> ReadSecret(const QString& prompt, bool confirm, QTextStream& err);
std::optional<QString> ReadSecretFile(const QString& path, QTextStream& err);

namespace {

int Usage(CliContext& c, const char* usage) {
    c.err << "usage: tavokctl " << usage << '\n';
    return 2;
}

// Takes "--name VALUE" / "--name=VALUE" out of args; false when VALUE is missing.
bool TakeOption(QStringList& args, const QString& name, std::optional<QString>& value) {
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) return false;
            value = args[i + 1];
            args.remove(i, 2);
            return true;
        }
        if (args[i].startsWith(name + '=')) {
            value = args[i].mid(name.size() + 1);
            args.removeAt(i);
            return true;
        }
    }
    return true;
}

CliCommand serialWrite(
    "serial write", "serial write PREFIX MIDDLE SEQUENCE [--user U] [--remark R]  写入串号并登记",
    [](CliContext& c) {
        const char* usage = "serial write PREFIX MIDDLE SEQUENCE [--user U] [--remark R]";
        QStringList args = c.args;
        std::optional<QString> user, remark;
        if (!TakeOption(args, "--user", user) || !TakeOption(args, "--remark", remark) || args.size() != 3)
            return Usage(c, usage);
        SerialFields fields{args[0], args[1], args[2], user.value_or(QString()), remark.value_or(QString())};
        const WriteSerialResult r = OnWriteSerial(c.session, fields);
        if (r == WriteSerialResult::Written || r == WriteSerialResult::NotRegistered) {
            c.out << c.sinks.serialLabel() << '\n';
            c.out << fields.sequence << '\n';  // the next sequence part
        }
        return r == WriteSerialResult::Written ? 0 : 1;
    });

// Opens the registry of the program folder; the message when it cannot.
bool Open(CliContext& c, RegistryStore& store, const RegistryConnection& connection) {
    if (store.OpenConnection(connection)) return true;
    c.err << "无法打开数据库文件！ (" << store.lastError() << ")\n";
    return false;
}

// Prints the rows of the listing whose serial number contains `filter`.
int PrintRows(CliContext& c, const QString& filter, bool csv) {
    const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
    auto store = MakeRegistryStore(connection.backend);
    if (!Open(c, *store, connection)) return 1;
    auto rows = ReadRegistryRows(*store);
    if (!rows) {
        c.err << "无法对数据库进行操作！ (" << store->lastError() << ")\n";
        return 1;
    }
    std::vector<RegistryRow> shown;
    for (RegistryRow& row : *rows)
        if (filter.isEmpty() || row.serial.contains(filter, Qt::CaseSensitive)) shown.push_back(std::move(row));
    if (csv) {
        c.out << QString::fromUtf8(FormatRegistryCsv(shown, CsvEncoding::Utf8));
    } else {
        c.out << FormatRegistryListLine(RegistryListHeaders()) << '\n';
        for (const RegistryRow& row : shown) c.out << FormatRegistryListLine(RegistryListCells(row)) << '\n';
    }
    return filter.isEmpty() || !shown.empty() ? 0 : 1;
}

CliCommand registryList("registry list", "registry list [--csv]     列出已登记设备", [](CliContext& c) {
    if (c.args.size() > 1 || (c.args.size() == 1 && c.args[0] != "--csv")) return Usage(c, "registry list [--csv]");
    return PrintRows(c, {}, c.args.size() == 1);
});

CliCommand registryFind("registry find", "registry find TEXT        查找串号中含有 TEXT 的登记", [](CliContext& c) {
    if (c.args.size() != 1) return Usage(c, "registry find TEXT");
    return PrintRows(c, c.args[0], false);
});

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

CliCommand setUser("registry set-user", "registry set-user SERIAL TEXT    更改用户名称", [](CliContext& c) {
    if (c.args.size() != 2) return Usage(c, "registry set-user SERIAL TEXT");
    return Keyed(c, RegistryStatement::UpdateUserName, {c.args[1], c.args[0]}, c.args[0], "已更改用户名称:");
});

CliCommand setRemark("registry set-remark", "registry set-remark SERIAL TEXT  更改备注", [](CliContext& c) {
    if (c.args.size() != 2) return Usage(c, "registry set-remark SERIAL TEXT");
    return Keyed(c, RegistryStatement::UpdateRemark, {c.args[1], c.args[0]}, c.args[0], "已更改备注:");
});

CliCommand registryDelete(
    "registry delete", "registry delete SERIAL [--password-file F]  删除登记(需要删除密码)", [](CliContext& c) {
        QStringList args = c.args;
        std::optional<QString> file;
        if (!TakeOption(args, "--password-file", file) || args.size() != 1)
            return Usage(c, "registry delete SERIAL [--password-file F]");
        const auto password = file ? ReadSecretFile(*file, c.err)
                                   : ReadSecret(QStringLiteral("删除密码: "), false, c.err);
        if (!password) return 1;
        const Settings settings(g_strAppPath);
        if (!settings.isValid()) {
            c.err << "tavokctl: " << settings.error() << '\n';
            return 1;
        }
        if (!settings.checkDeletePassword(*password)) {
            c.err << "删除密码错误！\n";
            return 1;
        }
        return Keyed(c, RegistryStatement::Delete, {args[0]}, args[0], "已删除:");
    });

CliCommand registryInit("registry init", "registry init             建立新的登记数据库", [](CliContext& c) {
    if (!c.args.isEmpty()) return Usage(c, "registry init");
    const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
    QString error;
    if (!CreateRegistry(connection, &error)) {
        c.err << "tavokctl: 无法建立登记数据库: " << error << '\n';
        return 1;
    }
    c.out << "已建立登记数据库: "
          << (connection.backend == RegistryConnection::Backend::File ? connection.file : QStringLiteral("PostgreSQL"))
          << '\n';
    return 0;
});

} // namespace
} // namespace tavok::cli
