#pragma once
// The administrator's settings, in "tavok.ini" in the program folder
// (created readable by its owner only):
//   DatabasePassword     key of the registry file (default "37215"); kept
//                        readable because the file cannot be opened without it
//   DeletePassword       asked before a registration is deleted (default
//                        "19970403"); kept only as a salted hash
//   FontLibraryAuthCode  unlocks the font-library window (default
//                        "vumpa4836"); kept only as a salted hash
//   RegistryBackend      "file" (default) or "postgres"
//   PostgresConnection   libpq connection string of the shared registry,
//                        without a password (libpq's password file, service
//                        file or peer authentication supply it)
//   VerifyAfterDownload  "true" or "false" (default): whether the window's
//                        "下载后校验" starts ticked
// A setting that is absent has its default value. The file fails closed: one
// that exists but cannot be read, is not a plain file, has a line that is not
// a known setting, ends in the middle of a line, or holds a value that is not
// of its setting's form makes the settings invalid (error() says why); then no
// secret is accepted, no registry is opened and nothing is written.
#include <QHash>
#include <QString>

namespace tavok {

class Settings {
public:
    static constexpr const char* kFileName = "tavok.ini";

    // The settings of the working folder `folder`.
    explicit Settings(const QString& folder);

    QString filePath() const { return m_path; }
    // False when an existing settings file could not be read or parsed.
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Why the last set* call failed.
    QString lastError() const { return m_lastError; }

    QString DatabasePassword() const;
    bool setDatabasePassword(const QString& password);

    bool checkDeletePassword(const QString& candidate) const;
    bool setDeletePassword(const QString& password);

    // Exact comparison, letter case significant.
    bool checkFontLibraryAuthCode(const QString& candidate) const;
    bool setFontLibraryAuthCode(const QString& code);

    QString registryBackend() const;
    bool setRegistryBackend(const QString& backend);
    QString postgresConnection() const;
    bool setPostgresConnection(const QString& connection);

    // Off unless set, and off while the file is unusable.
    bool verifyAfterDownload() const;
    bool setVerifyAfterDownload(bool on);

    // Whether `connection` is a libpq connection string without a password;
    // the reason when it is not.
    static QString CheckPostgresConnection(const QString& connection);

    // "salt$hash" of a secret (PBKDF2-SHA256, random 16-byte salt).
    static QString HashSecret(const QString& secret);
    static bool VerifySecret(const QString& stored, const QString& candidate);

private:
    void load();
    QString value(const char* key) const;
    bool setValue(const char* key, const QString& value);
    QString m_path;
    QString m_error;
    mutable QString m_lastError;
    // The values read from the file, by key.
    QHash<QString, QString> m_values;
};

}  // namespace tavok
