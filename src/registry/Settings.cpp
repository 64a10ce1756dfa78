#include "registry/Settings.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>
#include <utility>

#include "device/EnumText.h"
#include "device/OperatorFile.h"
#include "device/Pacing.h"

namespace tavok {

namespace {
constexpr int kIterations = 10000;
// Salted hashes of the factory defaults of DeletePassword and
// FontLibraryAuthCode (see the README's settings table).
constexpr const char* kDefaultDeletePasswordHash =
    "e8f2978eba8700b4683d41a9878b0f5f$e77d091f5e443d6cd0ea71e426443d4db9324205b0ccad75b3b1a482cf2a1499";
constexpr const char* kDefaultAuthCodeHash =
    "d2340f2170df0a3a91acf3c931e8ab02$dcd74cb3c556e87871803a9306bd6ea51b3df0fd7179daeabb1176f7fc1865bd";
constexpr const char* kDefaultDatabasePassword = "37215";
constexpr int kKeyLength = 32;
// The largest settings file read; a bigger one is not a settings file.
constexpr qint64 kMaxFileSize = 1 << 20;

constexpr const char* kKeys[] = {"DatabasePassword",   "DeletePasswordHash", "FontLibraryAuthCodeHash",
                                 "RegistryBackend",    "PostgresConnection", "VerifyAfterDownload",
                                 "FirstPacketPauseMs", "PacketPauseMs"};

// The pacing keys and the device's minimum for each.
constexpr std::pair<const char*, int> kPauseKeys[] = {{"FirstPacketPauseMs", Pacing::kDeviceFirstPauseMs},
                                                      {"PacketPauseMs", Pacing::kDevicePauseMs}};

bool IsKnownKey(const QString& key) {
    for (const char* k : kKeys)
        if (key == QLatin1String(k)) return true;
    return false;
}

struct SecretSetting {
    const char* key;
    const char* command;  // the tavokctl settings command that sets it
    const char* what;
};

constexpr EnumEntry<Settings::Secret, SecretSetting> kSecretSettings[] = {
    {Settings::Secret::DatabasePassword, {"DatabasePassword", "set-database-password", "数据库密码"}},
    {Settings::Secret::DeletePassword, {"DeletePasswordHash", "set-delete-password", "删除密码"}},
    {Settings::Secret::FontLibraryAuthCode, {"FontLibraryAuthCodeHash", "set-auth-code", "授权码"}},
};
static_assert(CoversEnum(kSecretSettings));

SecretSetting SecretSettings(Settings::Secret secret) {
    return EnumText(kSecretSettings, secret, kSecretSettings[2].text);
}

// Why `value` is not a valid value of `key`; empty when it is. The value
// itself is never part of the answer: it may be a secret.
QString CheckValue(const QString& key, const QString& value) {
    if (!IsKnownKey(key)) return QStringLiteral("未知的设置项 %1").arg(key);
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QStringLiteral("%1 的值中有控制字符").arg(key);
    if (key == QLatin1String("DeletePasswordHash") || key == QLatin1String("FontLibraryAuthCodeHash")) {
        static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{32}\\$[0-9a-f]{64}$"));
        return hash.match(value).hasMatch() ? QString() : QStringLiteral("%1 不是有效的散列值").arg(key);
    }
    if (key == QLatin1String("DatabasePassword"))
        return value.isEmpty() ? QStringLiteral("DatabasePassword 不能为空") : QString();
    if (key == QLatin1String("RegistryBackend"))
        return value == QLatin1String("file") || value == QLatin1String("postgres")
                   ? QString()
                   : QStringLiteral("RegistryBackend 的值 \"%1\" 无效(只能是 file 或 postgres)").arg(value);
    if (key == QLatin1String("PostgresConnection")) return Settings::CheckPostgresConnection(value);
    if (key == QLatin1String("VerifyAfterDownload"))
        return value == QLatin1String("true") || value == QLatin1String("false")
                   ? QString()
                   : QStringLiteral("VerifyAfterDownload 的值 \"%1\" 无效(只能是 true 或 false)").arg(value);
    for (const auto& [pauseKey, minimum] : kPauseKeys) {
        int ms = 0;
        if (key == QLatin1String(pauseKey)) return ParsePauseMs(key, value, minimum, &ms);
    }
    return {};
}

// The bytes of the settings file at `path`, or nullopt with `why` set: not a
// plain file, unreadable, or too big to be one.
std::optional<QByteArray> ReadSettingsFileBytes(const QString& path, QString* why) {
    // The one opener of operator files: never waits on a FIFO, regular files
    // only, bounded.
    const OperatorFileRead file = ReadOperatorFile(path, kMaxFileSize);
    if (!file.ok()) {
        *why = file.reason;
        return std::nullopt;
    }
    return file.bytes;
}

// A value as the program writes it: bare, or in double quotes when it holds
// a character an INI reader treats specially; \" and \\ are the only escapes
// and a leading @ is doubled (the marker of Qt's typed values). Nullopt for
// anything else: a list, a comment after the value, another escape, a typed
// value.
std::optional<QString> IniValue(const QString& raw) {
    QString text = raw;
    const bool quoted = text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
    if (quoted) text = text.mid(1, text.size() - 2);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 == text.size() || (text[i + 1] != QLatin1Char('\\') && text[i + 1] != QLatin1Char('"')))
                return std::nullopt;
            out += text[++i];
        } else if (c == QLatin1Char('"') || (!quoted && (c == QLatin1Char(',') || c == QLatin1Char(';')))) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    if (out.startsWith(QLatin1Char('@'))) {
        if (!out.startsWith(QLatin1String("@@"))) return std::nullopt;
        out.remove(0, 1);
    }
    return out;
}

// `value` written so that IniValue (and Qt's INI reader) gives it back.
QByteArray IniText(const QString& value) {
    QString v = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    static const QRegularExpression special(QStringLiteral("[;,=\"\\\\]"));
    if (!v.contains(special) && v == v.trimmed()) return v.toUtf8();
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + v.toUtf8() + '"';
}

// The settings file's text for `values`, in the order of kKeys.
QByteArray SettingsText(const QHash<QString, QString>& values) {
    QByteArray text = "[General]\n";
    for (const char* key : kKeys) {
        const auto it = values.constFind(QString::fromLatin1(key));
        if (it != values.constEnd()) text += QByteArray(key) + '=' + IniText(*it) + '\n';
    }
    return text;
}

// Reads the settings file's text into `values`; why it is not a settings
// file, or empty. A line ends at LF, or CR LF; a CR anywhere else is refused,
// because another reader would end the line there and see a key this one
// does not. Errors name the line and the key, never a value.
QString ParseSettingsText(const QByteArray& bytes, QHash<QString, QString>* values) {
    if (bytes.trimmed().isEmpty()) return QStringLiteral("文件是空的");
    if (!bytes.endsWith('\n')) return QStringLiteral("最后一行不完整(文件可能被截断)");
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const qsizetype number = n + 1;
        QByteArray raw = lines[n];
        if (raw.endsWith('\r')) raw.chop(1);
        if (raw.contains('\r'))
            return QStringLiteral("第 %1 行: 行中有单独的回车符(CR), 行尾只能是 LF 或 CR LF").arg(number);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = QString(utf8(raw)).trimmed();
        if (utf8.hasError()) return QStringLiteral("第 %1 行: 不是 UTF-8 文本").arg(number);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (line != QLatin1String("[General]"))
                return QStringLiteral("第 %1 行: 未知的节 %2").arg(number).arg(line);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = line.left(eq).trimmed();
        if (eq <= 0 || key.isEmpty()) return QStringLiteral("第 %1 行: 不是\"设置项=值\"的形式").arg(number);
        if (!IsKnownKey(key)) return QStringLiteral("第 %1 行: 未知的设置项 %2").arg(number).arg(key);
        if (values->contains(key)) return QStringLiteral("第 %1 行: %2 出现了两次").arg(number).arg(key);
        const std::optional<QString> value = IniValue(line.mid(eq + 1).trimmed());
        if (!value) return QStringLiteral("第 %1 行: %2 的值写法无法识别").arg(number).arg(key);
        const QString why = CheckValue(key, *value);
        if (!why.isEmpty()) return why;
        values->insert(key, *value);
    }
    return {};
}

QByteArray Derive(const QString& secret, const QByteArray& salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt, kIterations,
                                              kKeyLength);
}
}  // namespace

Settings::Settings(const QString& folder) {
    m_path = QDir(folder).filePath(QString::fromLatin1(kFileName));
    load();
}

void Settings::load() {
    m_error.clear();
    m_values.clear();
    const QFileInfo info(m_path);
    m_exists = info.exists() || info.isSymLink();
    if (!m_exists) return;  // no settings file: factory values
    auto fail = [&](const QString& why) {
        m_error = QStringLiteral("设置文件 %1 无法使用: %2").arg(m_path, why);
        m_values.clear();
    };
    QString why;
    const std::optional<QByteArray> bytes = ReadSettingsFileBytes(m_path, &why);
    if (!bytes) return fail(why);
    why = ParseSettingsText(*bytes, &m_values);
    if (!why.isEmpty()) return fail(why);
}

QHash<QString, QString> Settings::valuesToWrite() const {
    if (m_exists) return m_values;
    return {{QStringLiteral("DatabasePassword"), QString::fromLatin1(kDefaultDatabasePassword)},
            {QStringLiteral("DeletePasswordHash"), QString::fromLatin1(kDefaultDeletePasswordHash)},
            {QStringLiteral("FontLibraryAuthCodeHash"), QString::fromLatin1(kDefaultAuthCodeHash)}};
}

QString Settings::CheckPostgresConnection(const QString& connection) {
    if (connection.trimmed().isEmpty()) return {};
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), &message);
    if (!options) {
        const QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        PQfreemem(message);
        return QStringLiteral("PostgresConnection 无效: %1").arg(why);
    }
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
    PQconninfoFree(options);
    return password
               ? QStringLiteral("PostgresConnection 中不能保存密码: 请把密码放在 ~/.pgpass (权限 0600) 或服务文件中")
               : QString();
}

namespace {
// Whether `host` (a name or an address) is this machine.
bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
}  // namespace

QString Settings::PostgresConnectionWarning(const QString& connection) {
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), nullptr);
    if (!options) return {};
    QString host, hostaddr, sslmode;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        if (qstrcmp(o->keyword, "host") == 0) host = QString::fromUtf8(o->val);
        if (qstrcmp(o->keyword, "hostaddr") == 0) hostaddr = QString::fromUtf8(o->val);
        if (qstrcmp(o->keyword, "sslmode") == 0) sslmode = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    // What the string leaves out, libpq takes from the environment.
    if (host.isEmpty()) host = qEnvironmentVariable("PGHOST");
    if (hostaddr.isEmpty()) hostaddr = qEnvironmentVariable("PGHOSTADDR");
    if (sslmode.isEmpty()) sslmode = qEnvironmentVariable("PGSSLMODE");
    if (sslmode == QLatin1String("verify-full")) return {};
    // A numeric address is what libpq connects to; the name is then only
    // for the certificate. A path (or an empty entry) is a local socket.
    QStringList remote;
    for (const QString& entry : (hostaddr.isEmpty() ? host : hostaddr).split(QLatin1Char(','))) {
        const QString h = entry.trimmed();
        if (h.isEmpty() || h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@'))) continue;
        if (!IsLoopbackHost(h)) remote << h;
    }
    if (remote.isEmpty()) return {};
    return QStringLiteral(
               "警告: 登记数据库服务器 %1 不在本机, PostgresConnection 却没有 sslmode=verify-full: "
               "服务器的身份未经验证")
        .arg(remote.join(QLatin1Char(',')));
}

QString Settings::HashSecret(const QString& secret) {
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    return QString::fromLatin1(salt.toHex() + '$' + Derive(secret, salt).toHex());
}

bool Settings::VerifySecret(const QString& stored, const QString& candidate) {
    const int sep = stored.indexOf('$');
    if (sep <= 0) return false;
    const QByteArray salt = QByteArray::fromHex(stored.left(sep).toLatin1());
    const QByteArray want = QByteArray::fromHex(stored.mid(sep + 1).toLatin1());
    const QByteArray got = Derive(candidate, salt);
    if (got.size() != want.size()) return false;
    unsigned char diff = 0;  // constant-time comparison
    for (int i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    return diff == 0;
}

QString Settings::value(const char* key) const {
    return m_values.value(QString::fromLatin1(key));
}

bool Settings::setValue(const char* key, const QString& v) {
    return setValues({{QString::fromLatin1(key), v}});
}

bool Settings::setValues(const QHash<QString, QString>& changed) {
    m_lastError.clear();
    // A file that could not be read is never rewritten: it may hold values
    // this program would lose.
    if (!isValid()) {
        m_lastError = m_error;
        return false;
    }
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        const QString why = CheckValue(it.key(), it.value());
        if (!why.isEmpty()) {
            m_lastError = why;
            return false;
        }
    }
    QHash<QString, QString> values = valuesToWrite();
    values.insert(changed);
    // Written whole into a new file beside the old one, owner-only from the
    // start, and put in its place only when complete.
    QString failure;
    if (!WriteWholeFile(m_path, SettingsText(values), true, &failure)) {
        m_lastError = QStringLiteral("无法写入设置文件 %1: %2").arg(m_path, failure);
        return false;
    }
    load();
    if (!isValid()) {
        m_lastError = m_error;
        return false;
    }
    return true;
}

QString Settings::secretError(Secret secret) const {
    if (!isValid()) return m_error;
    if (!m_exists) return {};
    const SecretSetting setting = SecretSettings(secret);
    if (m_values.contains(QString::fromLatin1(setting.key))) return {};
    return QStringLiteral("设置文件 %1 中没有设置 %2: 请用 tavokctl settings %3 设置%4")
        .arg(m_path, QString::fromLatin1(setting.key), QString::fromLatin1(setting.command),
             QString::fromUtf8(setting.what));
}

QString Settings::DatabasePassword() const {
    if (!secretError(Secret::DatabasePassword).isEmpty()) return {};
    return m_exists ? value("DatabasePassword") : QString::fromLatin1(kDefaultDatabasePassword);
}

bool Settings::setDatabasePassword(const QString& password) {
    return setValue("DatabasePassword", password);
}

bool Settings::checkDeletePassword(const QString& candidate) const {
    if (!secretError(Secret::DeletePassword).isEmpty()) return false;
    // The default delete password is kept as a hash here too, never in clear.
    return VerifySecret(m_exists ? value("DeletePasswordHash") : QString::fromLatin1(kDefaultDeletePasswordHash),
                        candidate);
}

bool Settings::setDeletePassword(const QString& password) {
    return setValue("DeletePasswordHash", HashSecret(password));
}

bool Settings::checkFontLibraryAuthCode(const QString& candidate) const {
    if (!secretError(Secret::FontLibraryAuthCode).isEmpty()) return false;
    return VerifySecret(m_exists ? value("FontLibraryAuthCodeHash") : QString::fromLatin1(kDefaultAuthCodeHash),
                        candidate);
}

bool Settings::setFontLibraryAuthCode(const QString& code) {
    return setValue("FontLibraryAuthCodeHash", HashSecret(code));
}

QString Settings::registryBackend() const {
    const QString v = value("RegistryBackend");
    return v.isEmpty() ? QStringLiteral("file") : v;
}

bool Settings::setRegistryBackend(const QString& backend) {
    return setValue("RegistryBackend", backend);
}

QString Settings::postgresConnection() const {
    return value("PostgresConnection");
}

bool Settings::setPostgresConnection(const QString& c) {
    return setValue("PostgresConnection", c);
}

bool Settings::verifyAfterDownload() const {
    if (!isValid()) return false;
    return value("VerifyAfterDownload") == QLatin1String("true");
}

Pacing Settings::pacing() const {
    Pacing pacing;
    if (!isValid()) return pacing;
    // Values in the file were checked when it was read.
    const QString first = value("FirstPacketPauseMs");
    const QString rest = value("PacketPauseMs");
    if (!first.isEmpty()) pacing.firstPauseMs = first.toInt();
    if (!rest.isEmpty()) pacing.pauseMs = rest.toInt();
    return pacing;
}

bool Settings::setFirstPacketPauseMs(int ms) {
    return setValue("FirstPacketPauseMs", QString::number(ms));
}

bool Settings::setPacketPauseMs(int ms) {
    return setValue("PacketPauseMs", QString::number(ms));
}

bool Settings::setPacketPauses(std::optional<int> firstMs, int ms) {
    QHash<QString, QString> values{{QStringLiteral("PacketPauseMs"), QString::number(ms)}};
    if (firstMs) values.insert(QStringLiteral("FirstPacketPauseMs"), QString::number(*firstMs));
    return setValues(values);
}

bool Settings::setVerifyAfterDownload(bool on) {
    return setValue("VerifyAfterDownload", on ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace tavok
