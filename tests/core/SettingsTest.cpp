// The administrator's settings: defaults, secrets kept only as salted
// hashes, the file readable by its owner only, and the registry they select.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "registry/RegistryStore.h"
#include "registry/Settings.h"

using namespace tavok;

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
    EXPECT_EQ(QFile::permissions(s.filePath()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                   QFile::WriteOther),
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

} // namespace
