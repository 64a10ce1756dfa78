// tavokctl settings: the administrator's values. Secrets are read from the
// terminal without echo (asked twice), or as one line from standard input
// when it is not a terminal.
#include <QFileInfo>
#include <functional>
#include <optional>

#include "cli/CliCommands.h"
#include "cli/Terminal.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"

namespace tavok::cli {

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

// The settings of the working folder, or the reason they cannot be used.
std::optional<Settings> ValidSettings(CliContext& c) {
    Settings settings(c.appPath());
    if (!settings.isValid()) {
        c.err << "tavokctl: " << settings.error() << '\n';
        return std::nullopt;
    }
    return settings;
}

// Whoever changes a guard must know its current value first (from the
// terminal without echo, or the first line of standard input). A tavok.ini
// that does not set it has no current value to ask for.
bool CurrentValueKnown(CliContext& c, const Settings& settings, Settings::Secret secret, const QString& what,
                       const std::function<bool(const QString&)>& check) {
    if (!settings.secretError(secret).isEmpty()) {
        c.err << "tavokctl: " << settings.filePath() << " 中还没有" << what << ", 不问当前值\n";
        return true;
    }
    const auto current = ReadSecret(QStringLiteral("当前的%1: ").arg(what), false, c.err);
    if (!current) return false;
    if (!check(*current)) {
        c.err << "tavokctl: " << what << "错误，未作更改\n";
        return false;
    }
    return true;
}

}  // namespace

int RunSetDatabasePassword(CliContext& c) {
    auto settings = ValidSettings(c);
    if (!settings) return 1;
    const auto password = ReadNewSecret(QStringLiteral("数据库密码"), c.err);
    if (!password) return 1;
    const QString file = RegistryFilePath(c.appPath());
    // A tavok.ini that does not set the key leaves the file's key unknown:
    // the new one must be the key that opens it.
    const bool known = settings->secretError(Settings::Secret::DatabasePassword).isEmpty();
    const QString current = known ? settings->DatabasePassword() : *password;
    // The file is re-keyed first: a setting that does not open the file
    // would lock the registry away.
    const bool haveFile = QFileInfo::exists(file);
    QString error;
    if (haveFile && !RekeyRegistryFile(file, current, *password, &error)) {
        c.err << "tavokctl: " << (known ? "无法重新加密数据库文件" : "新的数据库密码打不开已有的数据库文件")
              << "，未作更改: " << error << '\n';
        return 1;
    }
    if (!settings->setDatabasePassword(*password)) {
        if (haveFile && known) RekeyRegistryFile(file, *password, current, nullptr);
        c.err << "tavokctl: " << settings->lastError() << '\n';
        return 1;
    }
    c.out << "数据库密码已更改" << (haveFile && known ? "，数据库文件已重新加密" : "") << '\n';
    return 0;
}

int RunSetDeletePassword(CliContext& c) {
    auto settings = ValidSettings(c);
    if (!settings) return 1;
    if (!CurrentValueKnown(c, *settings, Settings::Secret::DeletePassword, QStringLiteral("删除密码"),
                           [&](const QString& v) { return settings->checkDeletePassword(v); }))
        return 1;
    const auto password = ReadNewSecret(QStringLiteral("删除密码"), c.err);
    if (!password) return 1;
    if (!settings->setDeletePassword(*password)) {
        c.err << "tavokctl: " << settings->lastError() << '\n';
        return 1;
    }
    c.out << "删除密码已更改\n";
    return 0;
}

int RunSetAuthCode(CliContext& c) {
    auto settings = ValidSettings(c);
    if (!settings) return 1;
    if (!CurrentValueKnown(c, *settings, Settings::Secret::FontLibraryAuthCode, QStringLiteral("授权码"),
                           [&](const QString& v) { return settings->checkFontLibraryAuthCode(v); }))
        return 1;
    const auto code = ReadNewSecret(QStringLiteral("授权码"), c.err);
    if (!code) return 1;
    if (!settings->setFontLibraryAuthCode(*code)) {
        c.err << "tavokctl: " << settings->lastError() << '\n';
        return 1;
    }
    c.out << "授权码已更改\n";
    return 0;
}

int RunSetRegistry(CliContext& c) {
    if (c.args[0] != "file" && c.args[0] != "postgres") return Usage(c, "settings set-registry file|postgres");
    auto settings = ValidSettings(c);
    if (!settings) return 1;
    if (c.args[0] == "postgres") {
        // Read like a secret; a password in it is refused (libpq's password
        // file holds that).
        const auto conninfo = ReadSecret(QStringLiteral("PostgreSQL 连接串: "), false, c.err);
        if (!conninfo || conninfo->trimmed().isEmpty()) {
            c.err << "tavokctl: 连接串不能为空，未作更改\n";
            return 1;
        }
        if (!settings->setPostgresConnection(*conninfo)) {
            c.err << "tavokctl: " << settings->lastError() << '\n';
            return 1;
        }
    }
    if (!settings->setRegistryBackend(c.args[0])) {
        c.err << "tavokctl: " << settings->lastError() << '\n';
        return 1;
    }
    c.out << "登记数据库: " << c.args[0] << '\n';
    return 0;
}

int RunSetPacketPause(CliContext& c) {
    FrontendOptions given;
    const QString why = ParsePacketPause(c.args[0], given, QStringLiteral("PacketPauseMs"));
    if (!why.isEmpty()) {
        c.err << "tavokctl settings set-packet-pause: " << why << '\n';
        return kUsageStatus;
    }
    auto settings = ValidSettings(c);
    if (!settings) return 1;
    if (!settings->setPacketPauses(given.firstPauseMs, *given.pauseMs)) {
        c.err << "tavokctl: " << settings->lastError() << '\n';
        return 1;
    }
    const Pacing pacing = settings->pacing();
    c.out << "下载停顿: 第一包后 " << pacing.firstPauseMs << " 毫秒, 以后每包 " << pacing.pauseMs << " 毫秒\n";
    return 0;
}

}  // namespace tavok::cli
