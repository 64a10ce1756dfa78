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
//   FirstPacketPauseMs   pause after the first packet of a download, in ms
//                        (default and least 30: the device's own)
//   PacketPauseMs        pause after every later packet, in ms (default and
//                        least 5); both at most 1000
// Without a settings file every setting has its factory value. Once the file
// exists, a secret it does not hold is not set: it opens nothing (and
// secretError() names the key and the command that sets it); the other
// settings have their defaults. The program reads the file itself, once per
// load: a line ends at LF (or CR LF), so a bare CR, which other INI readers
// take for a line end, is refused rather than read two ways. The file fails
// closed: one that exists but cannot be read, is not a plain file, has a line
// that is not a known setting, ends in the middle of a line, or holds a value
// that is not of its setting's form makes the settings invalid (error() says
// why, naming a key but never printing its value); then no secret is
// accepted, no registry is opened and nothing is written. Every load of the
// same file gives the same answer.
#include <QHash>
#include <QString>
#include <optional>

#include "device/Pacing.h"

namespace tavok {

class Settings {
public:
    static constexpr const char* kFileName = "tavok.ini";

    // The settings of the working folder `folder`.
    explicit Settings(const QString& folder);

    // The three secrets; outside the file each has a factory value.
    enum class Secret { DatabasePassword, DeletePassword, FontLibraryAuthCode };

    QString filePath() const { return m_path; }
    // False when an existing settings file could not be read or parsed.
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Why the last set* call failed.
    QString lastError() const { return m_lastError; }
    // Why `secret` cannot be used: the file's fault, or an existing file that
    // does not set it (the message names its key and the tavokctl command
    // that sets it). Empty when it can be used.
    QString secretError(Secret secret) const;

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

    // The pauses between download packets: the device's own pace unless
    // set, and while the file is unusable (the device's own pace is always
    // safe; slower is only ever asked for).
    Pacing pacing() const;
    bool setFirstPacketPauseMs(int ms);
    bool setPacketPauseMs(int ms);
    // Both at once (one write of the file), or only PacketPauseMs.
    bool setPacketPauses(std::optional<int> firstMs, int ms);

    // Whether `connection` is a libpq connection string without a password;
    // the reason when it is not.
    static QString CheckPostgresConnection(const QString& connection);
    // The one warning line a connection string deserves: a server named by
    // host or address that is not this machine, reached without
    // sslmode=verify-full (the connection string's own, or PGSSLMODE). Empty
    // when there is nothing to say.
    static QString PostgresConnectionWarning(const QString& connection);

    // "salt$hash" of a secret (PBKDF2-SHA256, random 16-byte salt).
    static QString HashSecret(const QString& secret);
    static bool VerifySecret(const QString& stored, const QString& candidate);

private:
    void load();
    // The values of the file as it will be written: in an existing file its
    // own, in a new one the factory secrets (so creating the file for one
    // setting does not unset the others).
    QHash<QString, QString> valuesToWrite() const;
    QString value(const char* key) const;
    bool setValue(const char* key, const QString& value);
    // Checks every value first; writes them all in one go, or none.
    bool setValues(const QHash<QString, QString>& values);
    QString m_path;
    QString m_error;
    bool m_exists = false;  // whether the file was there at the last load
    mutable QString m_lastError;
    // The values read from the file, by key.
    QHash<QString, QString> m_values;
};

}  // namespace tavok
