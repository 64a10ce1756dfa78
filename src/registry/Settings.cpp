#include "registry/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>

#include "device/AppPath.h"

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

QByteArray Derive(const QString& secret, const QByteArray& salt) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt, kIterations,
                                              kKeyLength);
}
} // namespace

Settings::Settings(const QString& folder) {
    const QString dir = folder.isEmpty() ? g_strAppPath : folder;
    m_path = QDir(dir).filePath(QString::fromLatin1(kFileName));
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
    if (!QFile::exists(m_path)) return {};
    QSettings s(m_path, QSettings::IniFormat);
    return s.value(QString::fromLatin1(key)).toString();
}

bool Settings::setValue(const char* key, const QString& v) {
    const bool existed = QFile::exists(m_path);
    if (!existed) {
        // Created owner-only before anything is written into it; the rewrite
        // below keeps the permissions of the file it replaces.
        QFile f(m_path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        else if (!QFile::exists(m_path))
            return false;
    }
    {
        QSettings s(m_path, QSettings::IniFormat);
        s.setValue(QString::fromLatin1(key), v);
        s.sync();
        if (s.status() != QSettings::NoError) return false;
    }
    if (!existed || (QFile::permissions(m_path) & (QFile::ReadGroup | QFile::ReadOther)))
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QString Settings::DatabasePassword() const {
    if (!QFile::exists(m_path)) return QStringLiteral("37215");
    QSettings s(m_path, QSettings::IniFormat);
    return s.value(QStringLiteral("DatabasePassword"), QStringLiteral("37215")).toString();
}

bool Settings::setDatabasePassword(const QString& password) { return setValue("DatabasePassword", password); }

bool Settings::checkDeletePassword(const QString& candidate) const {
    const QString stored = value("DeletePasswordHash");
    // The default delete password is kept as a hash here too, never in clear.
    if (stored.isEmpty()) return VerifySecret(QString::fromLatin1(kDefaultDeletePasswordHash), candidate);
    return VerifySecret(stored, candidate);
}

bool Settings::setDeletePassword(const QString& password) {
    return setValue("DeletePasswordHash", HashSecret(password));
}

bool Settings::checkFontLibraryAuthCode(const QString& candidate) const {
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

bool Settings::setRegistryBackend(const QString& backend) { return setValue("RegistryBackend", backend); }

QString Settings::postgresConnection() const { return value("PostgresConnection"); }

bool Settings::setPostgresConnection(const QString& c) { return setValue("PostgresConnection", c); }

} // namespace tavok
