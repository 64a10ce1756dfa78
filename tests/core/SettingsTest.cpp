// The administrator's settings: defaults, secrets kept only as salted
// hashes, the file readable by its owner only, and the registry they select.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

#include "RegistryTest.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"

using namespace tavok;
using tavok::test::RunAsPlainUser;

namespace {

// Gives an empty array when the file cannot be opened, for example when it does not exist.
QByteArray FileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns from this helper only; the calling test keeps running.
void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
}

// With no tavok.ini, reads give the factory values, and merely reading them creates no file.
TEST(SettingsTest, DefaultsWithoutAFile) {
    QTemporaryDir dir;
    const Settings s(dir.path());
    EXPECT_EQ(s.DatabasePassword(), "37215");
    EXPECT_TRUE(s.checkDeletePassword("19970403"));
    EXPECT_FALSE(s.checkDeletePassword("19970404"));
    EXPECT_FALSE(s.checkDeletePassword(""));
    EXPECT_EQ(s.registryBackend(), "file");
    EXPECT_FALSE(QFile::exists(s.filePath()));

    // The file back end's database lies in a Database subdirectory of the given path.
    const RegistryConnection c = RegistryConnectionFor(dir.path());
    EXPECT_EQ(c.backend, RegistryConnection::Backend::File);
    EXPECT_EQ(c.password, "37215");
    EXPECT_EQ(c.file, dir.path() + "/Database/TAVOK.mdb");
}

TEST(SettingsTest, SecretsAreKeptAsSaltedHashesInAnOwnerOnlyFile) {
    QTemporaryDir dir;
    Settings s(dir.path());
    ASSERT_TRUE(s.setDeletePassword("s3cret'; pw"));
    ASSERT_TRUE(s.setFontLibraryAuthCode("Auth-Code"));
    ASSERT_TRUE(s.setDatabasePassword("db'pw"));

    EXPECT_TRUE(s.checkDeletePassword("s3cret'; pw"));
    // A set delete password replaces the factory one rather than adding to it.
    EXPECT_FALSE(s.checkDeletePassword("19970403"));  // the default no longer opens it
    // The comparison is case-sensitive, for the password as for the auth code.
    EXPECT_FALSE(s.checkDeletePassword("S3cret'; pw"));
    EXPECT_TRUE(s.checkFontLibraryAuthCode("Auth-Code"));
    EXPECT_FALSE(s.checkFontLibraryAuthCode("auth-code"));
    // A new Settings object on the same directory reads the database password back as it was set.
    EXPECT_EQ(Settings(dir.path()).DatabasePassword(), "db'pw");

    const QByteArray text = FileText(s.filePath());
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("Auth-Code"));
    // None of the group or other read and write bits may be set on the file.
    EXPECT_EQ(QFile::permissions(s.filePath()) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Two hashes of one secret differ (salted).
    Settings t(dir.path());
    // Hashing the same secret again must change the file, because each hash gets its own salt. The
    // new hash still checks.
    ASSERT_TRUE(t.setDeletePassword("s3cret'; pw"));
    EXPECT_NE(FileText(s.filePath()), text);
    EXPECT_TRUE(t.checkDeletePassword("s3cret'; pw"));
}

// Both values are read back through RegistryConnectionFor, not only through the Settings object
// that set them.
TEST(SettingsTest, PostgresBackendIsSelectedBySetting) {
    QTemporaryDir dir;
    Settings s(dir.path());
    ASSERT_TRUE(s.setRegistryBackend("postgres"));
    ASSERT_TRUE(s.setPostgresConnection("host=db.example dbname=tavok"));
    const RegistryConnection c = RegistryConnectionFor(dir.path());
    EXPECT_EQ(c.backend, RegistryConnection::Backend::Postgres);
    EXPECT_EQ(c.postgres, "host=db.example dbname=tavok");
}

// An existing tavok.ini that cannot be read or parsed never falls back to
// the factory values: no secret is accepted, no registry opened, nothing
// written over it.
TEST(SettingsTest, UnusableFileFailsClosed) {
    // A well-formed hash to place inside the malformed files.
    const QByteArray hash = Settings::HashSecret("x").toLatin1();
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"truncated in a key",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // The file ends in the middle of a key name, with no value and no line end.
             f.write("[General]\nDeletePass");
         }},
        {"truncated line",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // The hash is cut to 40 characters and the line has no end.
             f.write("DeletePasswordHash=" + hash.left(40));
         }},
        {"empty file",
         [](const QString& p) {
             QFile f(p);
             // Opening for writing alone leaves the file empty, yet it still exists.
             f.open(QIODevice::WriteOnly);
         }},
        {"empty hash",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // A key that is present but has an empty hash.
             f.write("[General]\nDeletePasswordHash=\n");
         }},
        {"list for a hash",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // Two hashes separated by a comma form a list, which is not a single hash.
             f.write("DeletePasswordHash=" + hash + ", " + hash + "\n");
         }},
        {"misspelt key",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // An unknown key makes the whole file unusable.
             f.write("DeletPasswordHash=x\n");
         }},
        {"unknown back end",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // Only "file" and "postgres" are accepted back end names elsewhere in these tests;
             // this value is neither.
             f.write("RegistryBackend=postgresql\n");
         }},
        {"password in the connection",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // A connection string may not carry a password.
             f.write("PostgresConnection=\"host=db password=secret\"\n");
         }},
        {"verify flag not true or false",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // The flag accepts only "true" or "false".
             f.write("VerifyAfterDownload=yes\n");
         }},
        {"verify flag beside a bad value",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // One good value does not rescue a file that also holds a bad one.
             f.write("VerifyAfterDownload=true\nRegistryBackend=postgresql\n");
         }},
        {"a directory", [](const QString& p) { QDir().mkpath(p); }},
        {"a FIFO", [](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); }},
    };
    // Every bad file must fail the same closed way. Factory secrets are refused, setters write
    // nothing, and the registry stays unopened, with the file's path in the error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("tavok.ini");
        c.make(path);
        Settings s(dir.path());
        EXPECT_FALSE(s.isValid());
        EXPECT_TRUE(s.error().contains(path)) << s.error().toStdString();
        EXPECT_FALSE(s.checkDeletePassword("19970403"));
        EXPECT_FALSE(s.checkFontLibraryAuthCode("vumpa4836"));
        EXPECT_FALSE(s.setDeletePassword("new"));
        EXPECT_FALSE(s.lastError().isEmpty());
        EXPECT_FALSE(s.verifyAfterDownload());
        EXPECT_FALSE(s.setVerifyAfterDownload(true));
        const RegistryConnection rc = RegistryConnectionFor(dir.path());
        EXPECT_FALSE(rc.error.isEmpty());
        // A store is made for the reported back end even in error. Opening it must fail with
        // exactly the connection's error text.
        auto store = MakeRegistryStore(rc.backend);
        EXPECT_FALSE(store->OpenConnection(rc));
        EXPECT_EQ(store->lastError(), rc.error);
    }
}

TEST(SettingsTest, VerifyAfterDownloadIsOffUnlessSet) {
    QTemporaryDir dir;
    Settings s(dir.path());
    EXPECT_FALSE(s.verifyAfterDownload());
    ASSERT_TRUE(s.setVerifyAfterDownload(true)) << s.lastError().toStdString();
    EXPECT_TRUE(Settings(dir.path()).verifyAfterDownload());
    // The value is written as the literal word "true".
    EXPECT_TRUE(FileText(s.filePath()).contains("VerifyAfterDownload=true"));
    ASSERT_TRUE(s.setVerifyAfterDownload(false));
    EXPECT_FALSE(Settings(dir.path()).verifyAfterDownload());
    // Writing false leaves a valid file.
    EXPECT_TRUE(Settings(dir.path()).isValid());
}

// The pauses between download packets: the device's own unless set, never
// below it (the handset would miss a packet that comes sooner), and a value
// out of range makes the file unusable like any other bad value.
TEST(SettingsTest, PacketPausesDefaultToTheDevicesPaceAndNeverGoBelowIt) {
    // Pacing holds the first-packet pause followed by the later-packet pause; {40, 8} matches the
    // two setters. The file lists FirstPacketPauseMs before PacketPauseMs.
    QTemporaryDir dir;
    Settings s(dir.path());
    EXPECT_EQ(s.pacing(), kDevicePacing);
    ASSERT_TRUE(s.setPacketPauseMs(8)) << s.lastError().toStdString();
    ASSERT_TRUE(s.setFirstPacketPauseMs(40)) << s.lastError().toStdString();
    EXPECT_EQ(Settings(dir.path()).pacing(), (Pacing{40, 8}));
    EXPECT_TRUE(FileText(s.filePath()).contains("FirstPacketPauseMs=40\nPacketPauseMs=8\n"));

    struct Case {
        const char* key;
        const char* value;
        bool ok;
    };
    // PacketPauseMs is accepted from 5 to 1000, but not 4 or 1001, and only as a whole number.
    // FirstPacketPauseMs is accepted at 30 but not at 29 or 5.
    const Case cases[] = {
        {"PacketPauseMs", "5", true},        {"PacketPauseMs", "4", false},      {"PacketPauseMs", "1000", true},
        {"PacketPauseMs", "1001", false},    {"PacketPauseMs", "five", false},   {"PacketPauseMs", "5.5", false},
        {"PacketPauseMs", "-5", false},      {"PacketPauseMs", "", false},       {"FirstPacketPauseMs", "30", true},
        {"FirstPacketPauseMs", "29", false}, {"FirstPacketPauseMs", "5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        QTemporaryDir d;
        WriteText(QDir(d.path()).filePath("tavok.ini"), QByteArray(c.key) + "=" + c.value + "\n");
        const Settings read(d.path());
        EXPECT_EQ(read.isValid(), c.ok) << read.error().toStdString();
        // A refused value names its key, and pacing falls back to the device default.
        if (!c.ok) {
            EXPECT_TRUE(read.error().contains(c.key)) << read.error().toStdString();
            EXPECT_EQ(read.pacing(), kDevicePacing);
        }
        // The setters refuse what the file may not hold, and write nothing.
        QTemporaryDir w;
        Settings writer(w.path());
        // toInt gives 0 for text that is not a number. The round-trip check below therefore tries
        // the setters only with "5", "-5" and the other values written as plain integers.
        const int ms = QString::fromLatin1(c.value).toInt();
        if (QString::fromLatin1(c.value) == QString::number(ms)) {
            const bool set =
                QByteArray(c.key) == "PacketPauseMs" ? writer.setPacketPauseMs(ms) : writer.setFirstPacketPauseMs(ms);
            EXPECT_EQ(set, c.ok) << writer.lastError().toStdString();
            // A refused value must leave no file behind.
            EXPECT_EQ(QFile::exists(writer.filePath()), c.ok);
        }
    }
}

TEST(SettingsTest, UnreadableFileFailsClosed) {
    QTemporaryDir dir;
    Settings s(dir.path());
    ASSERT_TRUE(s.setDeletePassword("mine"));
    // Only the owner's write bit is left, so the file is not readable.
    QFile::setPermissions(s.filePath(), QFile::WriteOwner);
    // Whoever reads an unreadable file gets neither the factory password nor the one that was set.
    RunAsPlainUser([&] {
        const Settings other(dir.path());
        EXPECT_FALSE(other.isValid());
        EXPECT_FALSE(other.checkDeletePassword("19970403"));
        EXPECT_FALSE(other.checkDeletePassword("mine"));
    });
}

TEST(SettingsTest, ValuesAreCheckedAndAFailedWriteSaysWhy) {
    QTemporaryDir dir;
    Settings s(dir.path());
    // "postgresql" is not an accepted back end name, and the error names the key.
    EXPECT_FALSE(s.setRegistryBackend("postgresql"));
    EXPECT_TRUE(s.lastError().contains("RegistryBackend"));
    // A password in the connection string is refused, and the error points to .pgpass.
    EXPECT_FALSE(s.setPostgresConnection("host=db password=secret"));
    EXPECT_TRUE(s.lastError().contains(".pgpass"));
    EXPECT_FALSE(QFile::exists(s.filePath()));  // nothing written for a refused value
    // Values written by the program read back, quoted or not.
    ASSERT_TRUE(s.setPostgresConnection("host=db.example dbname=tavok sslmode=verify-full"));
    ASSERT_TRUE(s.setDatabasePassword("a, b; c"));
    const Settings t(dir.path());
    EXPECT_TRUE(t.isValid()) << t.error().toStdString();
    EXPECT_EQ(t.DatabasePassword(), "a, b; c");

    QTemporaryDir ro;
    // Without write permission on the directory, the settings file cannot be created there.
    QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::ExeOwner);
    RunAsPlainUser([&] {
        Settings r(ro.path());
        EXPECT_FALSE(r.setDeletePassword("x"));
        EXPECT_TRUE(r.lastError().contains(r.filePath())) << r.lastError().toStdString();
    });
    // Restores write permission so QTemporaryDir can remove the directory when it goes out of
    // scope.
    QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A line ends where every INI reader ends it, or the file is refused: a bare
// CR (another reader's line end) or a value that another reader would run on
// into the next line never hides the key after it, and every read of one
// bad file says the same.
TEST(SettingsTest, LinesEndOneWayOrTheFileIsRefused) {
    const QByteArray hash = Settings::HashSecret("mine").toLatin1();
    const struct Case {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"CR before DatabasePassword", "VerifyAfterDownload=true\rDatabasePassword=other\n"},
        {"CR before DeletePasswordHash", "VerifyAfterDownload=true\rDeletePasswordHash=" + hash + "\n"},
        {"CR before FontLibraryAuthCodeHash", "VerifyAfterDownload=true\rFontLibraryAuthCodeHash=" + hash + "\n"},
        {"CR before RegistryBackend", "DatabasePassword=37215\rRegistryBackend=postgres\n"},
        {"CR before PostgresConnection", "RegistryBackend=file\rPostgresConnection=host=db\n"},
        {"CR before VerifyAfterDownload", "[General]\rVerifyAfterDownload=true\n"},
        {"CR in a comment", "; the station's settings\rDeletePasswordHash=" + hash + "\n"},
        {"CR alone at the end", "DatabasePassword=37215\r"},
        {"quote open to the next line", "DatabasePassword=\"x\nDeletePasswordHash=" + hash + "\"\n"},
        {"backslash before the line end", "DatabasePassword=x\\\nDeletePasswordHash=" + hash + "\n"},
        {"comment after a value", "DatabasePassword=x;DeletePasswordHash=" + hash + "\n"},
        {"typed value", "DatabasePassword=@Variant(abc)\n"},
        {"not UTF-8", "DatabasePassword=\xff\xfe\n"},
    };
    // For each file: it is invalid, every secret is refused, the database password is empty, and
    // the registry reports an error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        WriteText(dir.filePath("tavok.ini"), c.text);
        const Settings first(dir.path());
        EXPECT_FALSE(first.isValid());
        EXPECT_FALSE(first.checkDeletePassword("19970403"));
        EXPECT_FALSE(first.checkDeletePassword("mine"));
        EXPECT_FALSE(first.checkFontLibraryAuthCode("vumpa4836"));
        EXPECT_FALSE(first.verifyAfterDownload());
        EXPECT_TRUE(first.DatabasePassword().isEmpty());
        EXPECT_FALSE(RegistryConnectionFor(dir.path()).error.isEmpty());
        // The window reads the settings more than once: the same answer.
        const Settings second(dir.path());
        EXPECT_FALSE(second.isValid());
        EXPECT_EQ(second.error(), first.error());
        EXPECT_FALSE(second.checkDeletePassword("19970403"));
    }

    // CR LF line ends are line ends.
    QTemporaryDir dir;
    // A file that uses CR LF throughout is valid and keeps its values.
    WriteText(dir.filePath("tavok.ini"), "[General]\r\nDatabasePassword=abc\r\nDeletePasswordHash=" + hash +
                                             "\r\nFontLibraryAuthCodeHash=" + hash + "\r\n");
    const Settings crlf(dir.path());
    EXPECT_TRUE(crlf.isValid()) << crlf.error().toStdString();
    EXPECT_EQ(crlf.DatabasePassword(), "abc");
    EXPECT_TRUE(crlf.checkDeletePassword("mine"));
}

// Once tavok.ini exists, a secret it does not hold is not set: nothing opens
// with the factory value, and the refusal names the key and the command that
// sets it. A file the program creates for one setting holds the factory
// secrets, so it changes nothing else.
TEST(SettingsTest, ASecretMissingFromAnExistingFileIsNotSet) {
    const QByteArray hash = Settings::HashSecret("mine").toLatin1();
    const struct Secret {
        Settings::Secret secret;
        const char* key;
        const char* command;
        std::function<bool(const Settings&)> factoryValueWorks;
        QByteArray line;  // the key set, for the files that hold the others
    } secrets[] = {
        {Settings::Secret::DatabasePassword, "DatabasePassword", "tavokctl settings set-database-password",
         [](const Settings& s) { return s.DatabasePassword() == "37215"; }, "DatabasePassword=37215\n"},
        {Settings::Secret::DeletePassword, "DeletePasswordHash", "tavokctl settings set-delete-password",
         [](const Settings& s) { return s.checkDeletePassword("19970403"); }, "DeletePasswordHash=" + hash + "\n"},
        {Settings::Secret::FontLibraryAuthCode, "FontLibraryAuthCodeHash", "tavokctl settings set-auth-code",
         [](const Settings& s) { return s.checkFontLibraryAuthCode("vumpa4836"); },
         "FontLibraryAuthCodeHash=" + hash + "\n"},
    };
    // The four files hold only a section header, only a comment, only another key, or (from empty)
    // every other secret.
    const QByteArray files[] = {"[General]\n", "; nothing set yet\n", "RegistryBackend=file\n", ""};
    for (const Secret& missing : secrets) {
        for (const QByteArray& start : files) {
            QByteArray text = start;
            // "": every other secret set, this one not.
            if (start.isEmpty())
                for (const Secret& other : secrets)
                    if (other.secret != missing.secret) text += other.line;
            SCOPED_TRACE(std::string(missing.key) + " missing from " + text.toStdString());
            QTemporaryDir dir;
            WriteText(dir.filePath("tavok.ini"), text);
            const Settings s(dir.path());
            // The file stays valid; only the one missing secret is unset.
            EXPECT_TRUE(s.isValid()) << s.error().toStdString();
            EXPECT_FALSE(missing.factoryValueWorks(s));
            // The error for the missing secret names its key, the command that sets it, and the
            // file's path.
            const QString why = s.secretError(missing.secret);
            EXPECT_TRUE(why.contains(missing.key)) << why.toStdString();
            EXPECT_TRUE(why.contains(missing.command)) << why.toStdString();
            EXPECT_TRUE(why.contains(s.filePath())) << why.toStdString();
            // The file registry needs its key, and only that.
            EXPECT_EQ(RegistryConnectionFor(dir.path()).error, s.secretError(Settings::Secret::DatabasePassword));
        }
    }

    // Without a file every factory value works; a file made by any setter
    // keeps them all.
    QTemporaryDir dir;
    // Each check builds a new Settings object on a directory that has no file.
    for (const Secret& secret : secrets) EXPECT_TRUE(secret.factoryValueWorks(Settings(dir.path())));
    // Any setter that creates the file writes the factory secrets in a form that still checks,
    // with no secret errors. Neither factory text appears in the file.
    ASSERT_TRUE(Settings(dir.path()).setVerifyAfterDownload(true));
    const Settings made(dir.path());
    for (const Secret& secret : secrets) {
        EXPECT_TRUE(secret.factoryValueWorks(made)) << secret.key;
        EXPECT_TRUE(made.secretError(secret.secret).isEmpty());
    }
    EXPECT_FALSE(FileText(made.filePath()).contains("19970403"));
    EXPECT_FALSE(FileText(made.filePath()).contains("vumpa4836"));
}

// An error names the key, never the value: it may be a secret.
TEST(SettingsTest, ErrorsNameTheKeyWithoutItsValue) {
    // Each case puts a value that might be a secret into a bad file. The error must name the key
    // but neither the value nor the connection text.
    const struct Case {
        QByteArray text;
        const char* named;
    } cases[] = {
        {"PostgresConection=host=db user=u password=hunter2\n", "PostgresConection"},
        {"DatabasePasword=hunter2\n", "DatabasePasword"},
        {"DatabasePassword=hunter2;x\n", "DatabasePassword"},
        {"DatabasePassword=\"hunter2\n", "DatabasePassword"},
        {"DatabasePassword=hun\x01ter2\n", "DatabasePassword"},
        {"hunter2\n", "第 1 行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTemporaryDir dir;
        WriteText(dir.filePath("tavok.ini"), c.text);
        const Settings s(dir.path());
        EXPECT_FALSE(s.isValid());
        EXPECT_TRUE(s.error().contains(c.named)) << s.error().toStdString();
        EXPECT_FALSE(s.error().contains("hunter2")) << s.error().toStdString();
        EXPECT_FALSE(s.error().contains("host=db")) << s.error().toStdString();
    }
}

// What the program writes it reads back, and so does Qt's own INI reader.
TEST(SettingsTest, ValuesWithSpecialCharactersReadBackAsWritten) {
    // Each value is written by the program and then read by a new Settings object and by
    // QSettings. Both must return the value as written.
    for (const QString& value : {QStringLiteral("a, b; c"), QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"),
                                 QStringLiteral("@at"), QStringLiteral("@@two"), QStringLiteral(" spaced "),
                                 QStringLiteral("键=值"), QStringLiteral("#hash"), QStringLiteral("[General]")}) {
        SCOPED_TRACE(value.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(Settings(dir.path()).setDatabasePassword(value));
        const Settings s(dir.path());
        ASSERT_TRUE(s.isValid()) << s.error().toStdString() << FileText(s.filePath()).toStdString();
        EXPECT_EQ(s.DatabasePassword(), value);
        EXPECT_EQ(QSettings(s.filePath(), QSettings::IniFormat).value("DatabasePassword").toString(), value);
    }
    QTemporaryDir dir;
    // A value containing a line feed or carriage return is refused, and no file is created.
    EXPECT_FALSE(Settings(dir.path()).setDatabasePassword("line\nbreak"));
    EXPECT_FALSE(Settings(dir.path()).setDatabasePassword("carriage\rreturn"));
    EXPECT_FALSE(QFile::exists(Settings(dir.path()).filePath()));
}

// One warning for a server elsewhere that is reached without checking its
// certificate; nothing for this machine or a verified server.
TEST(SettingsTest, ARemoteServerWithoutVerifyFullIsWarnedAbout) {
    // libpq takes host and sslmode from these environment variables too. They are saved and
    // cleared so only the string decides, then restored at the end.
    const QByteArray saved[] = {qgetenv("PGHOST"), qgetenv("PGHOSTADDR"), qgetenv("PGSSLMODE")};
    const char* names[] = {"PGHOST", "PGHOSTADDR", "PGSSLMODE"};
    for (const char* name : names) qunsetenv(name);
    const struct Case {
        const char* connection;
        const char* warned;  // the host named, or null: no warning
    } cases[] = {
        {"host=registry.shop.lan dbname=tavok", "registry.shop.lan"},
        {"host=registry.shop.lan dbname=tavok sslmode=require", "registry.shop.lan"},
        {"host=registry.shop.lan dbname=tavok sslmode=verify-full", nullptr},
        {"hostaddr=192.168.1.5 dbname=tavok", "192.168.1.5"},
        {"host=localhost,registry.shop.lan dbname=tavok", "registry.shop.lan"},
        {"postgresql://registry.shop.lan/tavok", "registry.shop.lan"},
        {"postgresql://registry.shop.lan/tavok?sslmode=verify-full", nullptr},
        {"postgresql://[::1]/tavok", nullptr},
        {"host=localhost dbname=tavok", nullptr},
        {"host=127.0.0.1 dbname=tavok", nullptr},
        {"host=::1 dbname=tavok", nullptr},
        {"host=/var/run/postgresql dbname=tavok", nullptr},
        {"dbname=tavok", nullptr},
        {"service=tavok", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        // A static check on the connection text alone; no Settings file is involved.
        const QString warning = Settings::PostgresConnectionWarning(QString::fromLatin1(c.connection));
        if (!c.warned) {
            EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
            continue;
        }
        EXPECT_TRUE(warning.contains(c.warned)) << warning.toStdString();
        EXPECT_TRUE(warning.contains("sslmode=verify-full")) << warning.toStdString();
        // The warning is a single line.
        EXPECT_FALSE(warning.contains('\n'));
    }
    // With verify-full set in the environment, a plain remote host draws no warning.
    qputenv("PGSSLMODE", "verify-full");
    EXPECT_TRUE(Settings::PostgresConnectionWarning("host=registry.shop.lan").isEmpty());
    // Only EXPECT checks come before this point, so the restore always runs.
    for (size_t i = 0; i < 3; ++i)
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
}

// A connection string or a postgresql:// URI reaches libpq whole, with the
// connect time-out as a parameter of its own that the string may override.
TEST(SettingsTest, ConnectionParametersKeepTheStringsOwnTimeOut) {
    // The default time-out passed here is 7. A connect_timeout in the string or URI query
    // overrides it. Hosts are percent-encoded socket directories.
    const struct Case {
        const char* connection;
        const char* timeout;
        const char* dbname;
    } cases[] = {
        {"postgresql://%2Ftmp%2Ftavok-nowhere/tavok", "7", "tavok"},
        {"postgresql:///tavok?host=/tmp/tavok-nowhere&connect_timeout=3", "3", "tavok"},
        {"postgres://%2Ftmp%2Ftavok-nowhere/shop?connect_timeout=2", "2", "shop"},
        {"host=/tmp/tavok-nowhere dbname=tavok", "7", "tavok"},
        {"host=/tmp/tavok-nowhere dbname=tavok connect_timeout=1", "1", "tavok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        // Returns parallel arrays of keywords and values held as QByteArray.
        const PostgresConnectParams p = PostgresConnectParamsFor(QString::fromLatin1(c.connection), 7);
        std::vector<const char*> keywords, values;
        for (size_t i = 0; i < p.keywords.size(); ++i) {
            keywords.push_back(p.keywords[i].constData());
            values.push_back(p.values[i].constData());
        }
        // The null ends are what PQconnectStartParams needs. Its last argument of 1 lets libpq
        // expand a dbname value that is itself a connection string or URI.
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        // libpq's own reading of the parameters (the socket does not exist,
        // so nothing is reached).
        PGconn* conn = PQconnectStartParams(keywords.data(), values.data(), 1);
        ASSERT_NE(conn, nullptr);
        // PQconninfo reports the options the connection will use after libpq's own parsing.
        PQconninfoOption* used = PQconninfo(conn);
        ASSERT_NE(used, nullptr);
        QMap<QByteArray, QByteArray> seen;
        // Only options with a value set are kept.
        for (PQconninfoOption* o = used; o->keyword; ++o)
            if (o->val) seen.insert(o->keyword, o->val);
        PQconninfoFree(used);
        // The option array and the connection are freed before the checks run.
        PQfinish(conn);
        EXPECT_EQ(seen.value("connect_timeout"), c.timeout);
        EXPECT_EQ(seen.value("dbname"), c.dbname);
        EXPECT_EQ(seen.value("host"), "/tmp/tavok-nowhere");
    }
}

// On the test server: the registry opens from a postgresql:// URI that sets
// no time-out of its own (the time-out is not text appended to it).
TEST(SettingsTest, APostgresUriOpensTheRegistry) {
    // Skipped where no test PostgreSQL server is configured.
    std::string skip;
    auto reg = test::TestRegistry::Make(RegistryConnection::Backend::Postgres, &skip);
    if (!reg) GTEST_SKIP() << skip;
    PQconninfoOption* options = PQconninfoParse(reg->connection.postgres.toUtf8().constData(), nullptr);
    ASSERT_NE(options, nullptr);
    QStringList query;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && *o->val)
            query << QString::fromLatin1(o->keyword) + '=' +
                         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(o->val)));
    PQconninfoFree(options);
    RegistryConnection c = reg->connection;
    c.postgres = QStringLiteral("postgresql://?") + query.join('&');
    ASSERT_FALSE(c.postgres.contains("connect_timeout"));
    auto store = MakeRegistryStore(c.backend);
    // Opening must succeed with the time-out supplied as its own parameter rather than appended to
    // the URI.
    ASSERT_TRUE(store->OpenConnection(c)) << store->lastError().toStdString() << " " << c.postgres.toStdString();
    EXPECT_TRUE(store->OpenQuery(RegistryStatement::List, {})) << store->lastError().toStdString();
}

}  // namespace
