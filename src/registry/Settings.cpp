#include "registry/Settings.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>

namespace tavok {

namespace {
constexpr int kIterations = 10000;
// Salted hashes of the factory defaults of DeletePassword and
// FontLibraryAuthCode (see the README's settings table).
constexpr const char* kDefaultDeletePasswordHash =
    "e8f2978eba8700b4683d41a9878b0f5f$e77d091f5e443d6cd0ea71e426443d4db9324205b0ccad75b3b1a482cf2a1499";
constexpr const char* kDefaultAuthCodeHash =
    "d2340f2170df0a3a91acf3c931e8ab02$dcd74cb3c556e87871803a9306bd6ea51b3df0fd7179daeabb1176f7fc1865bd";
constexpr int kKeyLength = 32;

constexpr const char* kKeys[] = {"DatabasePassword", "DeletePasswordHash", "FontLibraryAuthCodeHash",
                                 "RegistryBackend",  "PostgresConnection", "VerifyAfterDownload"};

bool IsKnownKey(const QString& key) {
    for (const char* k : kKeys)
        if (key == QLatin1String(k)) return true;
    return false;
}

// Why `value` is not a valid value of `key`; empty when it is.
QString CheckValue(const QString& key, const QString& value) {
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
    return QStringLiteral("未知的设置项 %1").arg(key);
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
    if (!info.exists() && !info.isSymLink()) return;  // no settings file: factory values
    auto fail = [&](const QString& why) { m_error = QStringLiteral("设置文件 %1 无法使用: %2").arg(m_path, why); };
    // Checked before opening: opening a FIFO would wait for a writer.
    if (!info.isFile()) return fail(QStringLiteral("不是普通文件"));
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("无法读取(%1)").arg(f.errorString()));
    const QByteArray bytes = f.read(1 << 20);
    if (f.error() != QFileDevice::NoError) return fail(QStringLiteral("无法读取(%1)").arg(f.errorString()));
    if (bytes.trimmed().isEmpty()) return fail(QStringLiteral("文件是空的"));
    if (!bytes.endsWith('\n')) return fail(QStringLiteral("最后一行不完整(文件可能被截断)"));
    QSet<QString> seen;
    int number = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            if (line != QLatin1String("[General]"))
                return fail(QStringLiteral("第 %1 行: 未知的节 %2").arg(number).arg(line));
            continue;
        }
        const int eq = line.indexOf('=');
        const QString key = line.left(eq).trimmed();
        if (eq <= 0 || !IsKnownKey(key)) return fail(QStringLiteral("第 %1 行: 无法识别 \"%2\"").arg(number).arg(line));
        if (seen.contains(key)) return fail(QStringLiteral("第 %1 行: %2 出现了两次").arg(number).arg(key));
        seen.insert(key);
    }
    QSettings s(m_path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) return fail(QStringLiteral("格式错误"));
    for (const QString& key : std::as_const(seen)) {
        const QVariant v = s.value(key);
        if (v.typeId() != QMetaType::QString) return fail(QStringLiteral("%1 的值不是单个文本").arg(key));
        const QString why = CheckValue(key, v.toString());
        if (!why.isEmpty()) return fail(why);
        m_values.insert(key, v.toString());
    }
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
    m_lastError.clear();
    // A file that could not be read is never rewritten: it may hold values
    // this program would lose.
    if (!isValid()) {
        m_lastError = m_error;
        return false;
    }
    const QString why = CheckValue(QString::fromLatin1(key), v);
    if (!why.isEmpty()) {
        m_lastError = why;
        return false;
    }
    const bool existed = QFileInfo::exists(m_path);
    if (!existed) {
        // Created owner-only before anything is written into it; the rewrite
        // below keeps the permissions of the file it replaces.
        QFile f(m_path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_lastError = QStringLiteral("无法建立设置文件 %1: %2").arg(m_path, f.errorString());
            return false;
        }
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    {
        QSettings s(m_path, QSettings::IniFormat);
        s.setValue(QString::fromLatin1(key), v);
        s.sync();
        if (s.status() != QSettings::NoError) {
            m_lastError = QStringLiteral("无法写入设置文件 %1: %2")
                              .arg(m_path, s.status() == QSettings::AccessError
                                               ? QStringLiteral("没有写入权限(文件或所在文件夹只读)")
                                               : QStringLiteral("格式错误"));
            if (!existed) QFile::remove(m_path);
            return false;
        }
    }
    if (!existed || (QFile::permissions(m_path) & (QFile::ReadGroup | QFile::ReadOther)))
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    load();
    if (!isValid()) {
        m_lastError = m_error;
        return false;
    }
    return true;
}

QString Settings::DatabasePassword() const {
    if (!isValid()) return {};
    return m_values.value(QStringLiteral("DatabasePassword"), QStringLiteral("37215"));
}

bool Settings::setDatabasePassword(const QString& password) {
    return setValue("DatabasePassword", password);
}

bool Settings::checkDeletePassword(const QString& candidate) const {
    if (!isValid()) return false;
    const QString stored = value("DeletePasswordHash");
    // The default delete password is kept as a hash here too, never in clear.
    if (stored.isEmpty()) return VerifySecret(QString::fromLatin1(kDefaultDeletePasswordHash), candidate);
    return VerifySecret(stored, candidate);
}

bool Settings::setDeletePassword(const QString& password) {
    return setValue("DeletePasswordHash", HashSecret(password));
}

bool Settings::checkFontLibraryAuthCode(const QString& candidate) const {
    if (!isValid()) return false;
    const QString stored = value("FontLibraryAuthCodeHash");
    if (stored.isEmpty()) return VerifySecret(QString::fromLatin1(kDefaultAuthCodeHash), candidate);
    return VerifySecret(stored, candidate);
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

bool Settings::setVerifyAfterDownload(bool on) {
    return setValue("VerifyAfterDownload", on ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace tavok
