// The administrator's settings: defaults, secrets kept only as salted
// hashes, the file readable by its owner only, and the registry they select.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "RegistryTest.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"

using namespace tavok;
using tavok::test::RunAsPlainUser;

namespace {

QByteArray FileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SettingsTest, DefaultsWithoutAFile) {
    QTemporaryDir dir;
    const Settings s(dir.path());
    EXPECT_EQ(s.DatabasePassword(), "37215");
    EXPECT_TRUE(s.checkDeletePassword("19970403"));
    EXPECT_FALSE(s.checkDeletePassword("19970404"));
    EXPECT_FALSE(s.checkDeletePassword(""));
    EXPECT_EQ(s.registryBackend(), "file");
    EXPECT_FALSE(QFile::exists(s.filePath()));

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
    EXPECT_FALSE(s.checkDeletePassword("19970403"));  // the default no longer opens it
    EXPECT_FALSE(s.checkDeletePassword("S3cret'; pw"));
    EXPECT_TRUE(s.checkFontLibraryAuthCode("Auth-Code"));
    EXPECT_FALSE(s.checkFontLibraryAuthCode("auth-code"));
    EXPECT_EQ(Settings(dir.path()).DatabasePassword(), "db'pw");

    const QByteArray text = FileText(s.filePath());
    EXPECT_FALSE(text.contains("s3cret"));
    EXPECT_FALSE(text.contains("Auth-Code"));
    EXPECT_EQ(QFile::permissions(s.filePath()) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Two hashes of one secret differ (salted).
    Settings t(dir.path());
    ASSERT_TRUE(t.setDeletePassword("s3cret'; pw"));
    EXPECT_NE(FileText(s.filePath()), text);
    EXPECT_TRUE(t.checkDeletePassword("s3cret'; pw"));
}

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
    const QByteArray hash = Settings::HashSecret("x").toLatin1();
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"truncated in a key",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("[General]\nDeletePass");
         }},
        {"truncated line",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("DeletePasswordHash=" + hash.left(40));
         }},
        {"empty file",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
         }},
        {"empty hash",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("[General]\nDeletePasswordHash=\n");
         }},
        {"list for a hash",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("DeletePasswordHash=" + hash + ", " + hash + "\n");
         }},
        {"misspelt key",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("DeletPasswordHash=x\n");
         }},
        {"unknown back end",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("RegistryBackend=postgresql\n");
         }},
        {"password in the connection",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("PostgresConnection=\"host=db password=secret\"\n");
         }},
        {"verify flag not true or false",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("VerifyAfterDownload=yes\n");
         }},
        {"verify flag beside a bad value",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("VerifyAfterDownload=true\nRegistryBackend=postgresql\n");
         }},
        {"a directory", [](const QString& p) { QDir().mkpath(p); }},
        {"a FIFO", [](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); }},
    };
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
    EXPECT_TRUE(FileText(s.filePath()).contains("VerifyAfterDownload=true"));
    ASSERT_TRUE(s.setVerifyAfterDownload(false));
    EXPECT_FALSE(Settings(dir.path()).verifyAfterDownload());
    EXPECT_TRUE(Settings(dir.path()).isValid());
}

TEST(SettingsTest, UnreadableFileFailsClosed) {
    QTemporaryDir dir;
    Settings s(dir.path());
    ASSERT_TRUE(s.setDeletePassword("mine"));
    QFile::setPermissions(s.filePath(), QFile::WriteOwner);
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
    EXPECT_FALSE(s.setRegistryBackend("postgresql"));
    EXPECT_TRUE(s.lastError().contains("RegistryBackend"));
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
    QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::ExeOwner);
    RunAsPlainUser([&] {
        Settings r(ro.path());
        EXPECT_FALSE(r.setDeletePassword("x"));
        EXPECT_TRUE(r.lastError().contains(r.filePath())) << r.lastError().toStdString();
    });
    QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
