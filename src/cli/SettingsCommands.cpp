// tavokctl settings: the administrator's values. Secrets are read from the
// terminal without echo (asked twice), or as one line from standard input
// when it is not a terminal.
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "device/AppPath.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"

namespace tavok::cli {

namespace {

std::optional<QString> ReadLine(FILE* in) {
    std::string line;
    int ch;
    bool any = false;
    while ((ch = std::fgetc(in)) != EOF) {
        any = true;
        if (ch == '\n') break;
        line += static_cast<char>(ch);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

} // namespace

// One secret: from the terminal without echo, or one line of standard input.
// With `confirm` a terminal is asked twice. Nullopt when nothing came or the
// two entries differ (the reason is written to err).
std::optional<QString> ReadSecret(const QString& prompt, bool confirm, QTextStream& err) {
    if (!isatty(STDIN_FILENO)) {
        auto line = ReadLine(stdin);
        if (!line) err << "tavokctl: 标准输入中没有内容\n";
        return line;
    }
    auto ask = [&](const QString& text) -> std::optional<QString> {
        err << text;
        err.flush();
        termios old{};
        const bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
        if (restore) {
            termios quiet = old;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        auto line = ReadLine(stdin);
        if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        err << '\n';
        err.flush();
        return line;
    };
    auto first = ask(prompt);
    if (!first) return std::nullopt;
    if (confirm) {
        auto second = ask(QStringLiteral("请再输入一次: "));
        if (!second || *second != *first) {
            err << "tavokctl: 两次输入不一致，未作更改\n";
            return std::nullopt;
        }
    }
    return first;
}

// The first line of a file (a password kept by an administrator's script).
std::optional<QString> ReadSecretFile(const QString& path, QTextStream& err) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        err << "tavokctl: 无法读取文件: " << path << '\n';
        return std::nullopt;
    }
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

namespace {

std::optional<QString> ReadNewSecret(const QString& what, QTextStream& err) {
    auto value = ReadSecret(QStringLiteral("新的%1: ").arg(what), true, err);
    if (value && value->isEmpty()) {
        err << "tavokctl: " << what << "不能为空，未作更改\n";
        return std::nullopt;
    }
    return value;
}

int Usage(CliContext& c, const char* usage) {
    c.err << "usage: tavokctl " << usage << '\n';
    return 2;
}

CliCommand setDatabasePassword(
    "settings set-database-password", "settings set-database-password  更改数据库密码(并重新加密数据库文件)",
    [](CliContext& c) {
        if (!c.args.isEmpty()) return Usage(c, "settings set-database-password");
        Settings settings(g_strAppPath);
        if (!settings.isValid()) {
            c.err << "tavokctl: " << settings.error() << '\n';
            return 1;
        }
        const auto password = ReadNewSecret(QStringLiteral("数据库密码"), c.err);
        if (!password) return 1;
        const RegistryConnection connection = RegistryConnectionFor(g_strAppPath);
        // The file is re-keyed first: a setting that does not open the file
        // would lock the registry away.
        const bool haveFile = QFileInfo::exists(connection.file);
        QString error;
        if (haveFile && !RekeyRegistryFile(connection.file, connection.password, *password, &error)) {
            c.err << "tavokctl: 无法重新加密数据库文件，未作更改: " << error << '\n';
            return 1;
        }
        if (!settings.setDatabasePassword(*password)) {
            if (haveFile) RekeyRegistryFile(connection.file, *password, connection.password, nullptr);
            c.err << "tavokctl: " << settings.lastError() << '\n';
            return 1;
        }
        c.out << "数据库密码已更改" << (haveFile ? "，数据库文件已重新加密" : "") << '\n';
        return 0;
    });

CliCommand setDeletePassword("settings set-delete-password", "settings set-delete-password    更改删除密码",
                             [](CliContext& c) {
                                 if (!c.args.isEmpty()) return Usage(c, "settings set-delete-password");
                                 Settings settings(g_strAppPath);
                                 const auto password = ReadNewSecret(QStringLiteral("删除密码"), c.err);
                                 if (!password) return 1;
                                 if (!settings.setDeletePassword(*password)) {
                                     c.err << "tavokctl: " << settings.lastError() << '\n';
                                     return 1;
                                 }
                                 c.out << "删除密码已更改\n";
                                 return 0;
                             });

CliCommand setAuthCode("settings set-auth-code", "settings set-auth-code          更改字库授权码",
                       [](CliContext& c) {
                           if (!c.args.isEmpty()) return Usage(c, "settings set-auth-code");
                           Settings settings(g_strAppPath);
                           const auto code = ReadNewSecret(QStringLiteral("授权码"), c.err);
                           if (!code) return 1;
                           if (!settings.setFontLibraryAuthCode(*code)) {
                               c.err << "tavokctl: " << settings.lastError() << '\n';
                               return 1;
                           }
                           c.out << "授权码已更改\n";
                           return 0;
                       });

CliCommand setRegistry(
    "settings set-registry", "settings set-registry file|postgres  选择登记数据库(postgres 时读入连接串)",
    [](CliContext& c) {
        if (c.args.size() != 1 || (c.args[0] != "file" && c.args[0] != "postgres"))
            return Usage(c, "settings set-registry file|postgres");
        Settings settings(g_strAppPath);
        if (c.args[0] == "postgres") {
            // Read like a secret; a password in it is refused (libpq's
            // password file holds that).
            const auto conninfo = ReadSecret(QStringLiteral("PostgreSQL 连接串: "), false, c.err);
            if (!conninfo || conninfo->trimmed().isEmpty()) {
                c.err << "tavokctl: 连接串不能为空，未作更改\n";
                return 1;
            }
            if (!settings.setPostgresConnection(*conninfo)) {
                c.err << "tavokctl: " << settings.lastError() << '\n';
                return 1;
            }
        }
        if (!settings.setRegistryBackend(c.args[0])) {
            c.err << "tavokctl: " << settings.lastError() << '\n';
            return 1;
        }
        c.out << "登记数据库: " << c.args[0] << '\n';
        return 0;
    });

} // namespace
} // namespace tavok::cli
