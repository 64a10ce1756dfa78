// Where an installed, a portable and a per-restaurant copy work, and the
// sample restaurant copied in on request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "frontend/WorkingFolder.h"
#include "registry/RegistryStore.h"
#include "registry/Settings.h"

using namespace tavok;

namespace {

const QString kSample = QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT");

// A file that cannot be opened reads as "<missing>", so a missing file never compares equal to an
// empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Parent folders are made first. The ASSERT returns only from this helper, so a failed open does
// not stop the calling test.
void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Every file and folder under `root` with its size and time: any write shows.
QStringList Snapshot(const QString& root) {
    QStringList out;
    // Hidden and system entries are included, so a dotfile written under the root also changes the
    // snapshot.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QDir(root).relativeFilePath(info.filePath()) + ' ' + QString::number(info.size()) + ' ' +
                   QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    // Sorting removes the iterator's order from the comparison; each line holds the relative path,
    // the size and the modification time in milliseconds, so any write or new file shows.
    out.sort();
    return out;
}

// True only if the connection opens and a parameterless List query runs and is at its end at once,
// which means an empty, working registry. Close runs whether or not these succeed.
bool RegistryOpens(const QString& folder) {
    const RegistryConnection c = RegistryConnectionFor(folder);
    auto store = MakeRegistryStore(c.backend);
    const bool ok = store->OpenConnection(c) && store->OpenQuery(RegistryStatement::List, {}) && store->AtEnd();
    store->Close();
    return ok;
}

// An installed layout (prefix/bin, prefix/share/tavok/TXT) and a home.
class WorkingFolderTest : public ::testing::Test {
protected:
    // The copies land in SampleRestaurantFolder(bin()), so they succeed only because that folder
    // is the InstalledDataFolder(bin()) + "/TXT" made just above.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bin()));
        ASSERT_TRUE(QDir().mkpath(InstalledDataFolder(bin()) + "/TXT"));
        for (const QString& name : QDir(kSample).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(kSample + '/' + name, SampleRestaurantFolder(bin()) + '/' + name));
    }
    QString prefix() const { return m_dir.filePath("prefix"); }
    QString bin() const { return m_dir.filePath("prefix/bin"); }
    // The home lies inside the temporary folder, so ChooseWorkingFolder is never pointed at a real
    // user's data.
    QString user() const { return m_dir.filePath("home/.local/share/tavok"); }
    QTemporaryDir m_dir;
};

TEST_F(WorkingFolderTest, InstalledDataLiesBesideTheProgramsFolder) {
    EXPECT_EQ(SampleRestaurantFolder("/opt/tavok/bin"), "/opt/tavok/share/tavok/TXT");
    // 15 matches the sample file count asserted in SampleRestaurant.
    EXPECT_EQ(QDir(SampleRestaurantFolder(bin())).entryList(QDir::Files).size(), 15);
}

TEST_F(WorkingFolderTest, NamedFolderIsUsedAsItIsAndMustExist) {
    const QString shop = m_dir.filePath("restaurant");
    ASSERT_TRUE(QDir().mkpath(shop));
    WorkingFolder w = ChooseWorkingFolder(shop, bin(), user());
    EXPECT_EQ(w.status, WorkingFolder::Status::Ready);
    EXPECT_EQ(w.path, shop);
    EXPECT_FALSE(w.created);

    const QString missing = m_dir.filePath("no-such-restaurant");
    w = ChooseWorkingFolder(missing, bin(), user());
    EXPECT_EQ(w.status, WorkingFolder::Status::Missing);
    EXPECT_EQ(w.message, "文件夹不存在: " + missing);
    // No silent empty run: nothing is made, neither there nor for the user.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(user()));
}

// A QTemporaryDir is writable. With TXT inside it the copy works there; without TXT it falls back
// to user().
TEST_F(WorkingFolderTest, WritableProgramFolderHoldingTxtIsPortable) {
    struct Case {
        const char* name;
        bool txt;
        bool portable;
    } cases[] = {
        {"an unpacked copy carrying its tables", true, true},
        {"installed programs", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir programs;
        if (c.txt) QDir(programs.path()).mkdir("TXT");
        const WorkingFolder w = ChooseWorkingFolder({}, programs.path(), user());
        EXPECT_EQ(w.status, WorkingFolder::Status::Ready);
        EXPECT_EQ(w.portable, c.portable);
        EXPECT_EQ(w.path, c.portable ? programs.path() : user());
    }
}

TEST_F(WorkingFolderTest, ReadOnlyProgramFolderIsNotPortableEvenWithTxt) {
    // Permission bits do not stop root, so the read-only case cannot be shown as root.
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    ASSERT_TRUE(QDir(bin()).mkdir("TXT"));
    QFile::setPermissions(bin(), QFile::ReadOwner | QFile::ExeOwner);
    const WorkingFolder w = ChooseWorkingFolder({}, bin(), user());
    // Write permission is restored right after the call, before any check, so the temporary folder
    // can still be removed.
    QFile::setPermissions(bin(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(w.status, WorkingFolder::Status::Ready);
    EXPECT_FALSE(w.portable);
    EXPECT_EQ(w.path, user());
}

TEST_F(WorkingFolderTest, FirstStartMakesAnEmptyUserFolderAndWritesNothingUnderThePrefix) {
    // Taken before anything runs; the comparison at the end catches any write under the prefix,
    // including one made by the sample copy.
    const QStringList before = Snapshot(prefix());

    WorkingFolder w = ChooseWorkingFolder({}, bin(), user());
    ASSERT_EQ(w.status, WorkingFolder::Status::Ready) << w.message.toStdString();
    EXPECT_TRUE(w.created);
    EXPECT_FALSE(w.portable);
    EXPECT_EQ(w.path, user());
    // Empty table folders: no sample menu reaches a handset by accident.
    EXPECT_TRUE(QDir(user() + "/TXT").isEmpty());
    EXPECT_TRUE(QDir(user() + "/TXT1").isEmpty());
    EXPECT_TRUE(RegistryOpens(user()));
    // Kept to show that a second start leaves the registry file byte for byte as it was.
    const QByteArray registry = ReadAll(RegistryFilePath(user()));

    // The next start finds it as it was left.
    Write(user() + "/TXT1/菜品表.TXT", "1\r\n");
    w = ChooseWorkingFolder({}, bin(), user());
    ASSERT_EQ(w.status, WorkingFolder::Status::Ready);
    EXPECT_FALSE(w.created);
    EXPECT_EQ(ReadAll(RegistryFilePath(user())), registry);
    EXPECT_EQ(ReadAll(user() + "/TXT1/菜品表.TXT"), "1\r\n");

    // The sample comes in on request, from the prefix into the user's TXT.
    const SampleCopy copy = CopySampleRestaurant(SampleRestaurantFolder(bin()), w.path, false);
    EXPECT_TRUE(copy.ok) << copy.message.toStdString();
    EXPECT_EQ(copy.copied.size(), 15);

    EXPECT_EQ(Snapshot(prefix()), before);
}

TEST_F(WorkingFolderTest, UserFolderThatCannotBeMadeIsAFailure) {
    // A plain file at home/.local blocks any folder from being made beneath it, so user() cannot
    // be created.
    Write(m_dir.filePath("home/.local"), "a file where the folder should be");
    const WorkingFolder w = ChooseWorkingFolder({}, bin(), user());
    EXPECT_EQ(w.status, WorkingFolder::Status::Failed);
    EXPECT_TRUE(w.message.startsWith("无法建立工作文件夹")) << w.message.toStdString();
}

TEST_F(WorkingFolderTest, RegistryThatCannotBeMadeIsAFailureAndIsTriedAgain) {
    // Settings that name a shared registry nobody can reach.
    ASSERT_TRUE(QDir().mkpath(user()));
    Settings settings(user());
    ASSERT_TRUE(settings.setRegistryBackend("postgres"));
    // The host is a path under the temporary folder where no server listens; connect_timeout=1
    // keeps the failed attempt short.
    ASSERT_TRUE(settings.setPostgresConnection("host=" + m_dir.filePath("nobody") + " connect_timeout=1"));

    WorkingFolder w = ChooseWorkingFolder({}, bin(), user());
    EXPECT_EQ(w.status, WorkingFolder::Status::Failed);
    EXPECT_TRUE(w.message.startsWith("无法建立登记数据库")) << w.message.toStdString();

    // After switching to the file backend, the next call builds the registry, so the earlier
    // failure is not remembered.
    ASSERT_TRUE(settings.setRegistryBackend("file"));
    w = ChooseWorkingFolder({}, bin(), user());
    EXPECT_EQ(w.status, WorkingFolder::Status::Ready) << w.message.toStdString();
    EXPECT_TRUE(RegistryOpens(user()));
}

// The first call creates the registry file and the second leaves its bytes alone. Once the
// folder's settings hold a different database password, the same file fails to open: ok is false,
// a message is given, and the file is still untouched.
TEST(EnsureRegistry, CreatesAMissingRegistryAndKeepsAnExistingOne) {
    QTemporaryDir dir;
    RegistryInit r = EnsureRegistry(dir.path());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.place, RegistryFilePath(dir.path()));
    const QByteArray bytes = ReadAll(RegistryFilePath(dir.path()));

    r = EnsureRegistry(dir.path());
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(r.created);
    EXPECT_EQ(ReadAll(RegistryFilePath(dir.path())), bytes);

    // A file the folder's key does not open is not a registry to work with.
    ASSERT_TRUE(Settings(dir.path()).setDatabasePassword("another key"));
    r = EnsureRegistry(dir.path());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.isEmpty());
    EXPECT_EQ(ReadAll(RegistryFilePath(dir.path())), bytes);
}

TEST(UserDataFolder, FollowsTheDataHomeAndIsTheSameForEveryProgram) {
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(UserDataFolder(), dir.path() + "/tavok");
    // isNull separates an unset variable from one set to empty, so the previous state is restored
    // exactly.
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
}

TEST(SampleRestaurant, CopiesTheSampleAndKeepsTheOperatorsFilesUnlessAsked) {
    const QStringList names = QDir(kSample).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 15);
    const QString dishes = QStringLiteral("菜品表.TXT");
    // copied counts the files written. kept names the operator files left in place: with the
    // operator's dishes and no replace, 14 are copied and 菜品表.TXT is kept.
    struct Case {
        const char* name;
        bool operatorHasDishes;
        bool replace;
        int copied;
        bool dishesFromSample;
    } cases[] = {
        {"a fresh folder", false, false, 15, true},
        {"the operator's own dishes stay", true, false, 14, false},
        {"asked to replace", true, true, 15, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (c.operatorHasDishes) Write(dir.filePath("TXT/" + dishes), "operator's menu\r\n");
        const SampleCopy r = CopySampleRestaurant(kSample, dir.path(), c.replace);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.copied.size(), c.copied);
        EXPECT_EQ(r.kept, c.dishesFromSample ? QStringList() : QStringList{dishes});
        EXPECT_EQ(ReadAll(dir.filePath("TXT/" + dishes)),
                  c.dishesFromSample ? ReadAll(kSample + '/' + dishes) : QByteArray("operator's menu\r\n"));
        for (const QString& n : names) {
            if (n != dishes) {
                EXPECT_EQ(ReadAll(dir.filePath("TXT/" + n)), ReadAll(kSample + '/' + n)) << n.toStdString();
            }
        }
        // Whole files only: no temporary left behind.
        EXPECT_EQ(QDir(dir.filePath("TXT")).entryList(QDir::Files, QDir::Name), names);
    }
}

TEST(SampleRestaurant, MissingSampleIsAFailureAndTheFolderItselfIsNothingToDo) {
    QTemporaryDir dir;
    SampleCopy r = CopySampleRestaurant(dir.filePath("share/tavok/TXT"), dir.path(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith("找不到样板餐厅")) << r.message.toStdString();

    // A portable copy's own TXT is where the sample already is.
    Write(dir.filePath("TXT/机器表.TXT"), "0001\r\n");
    // Source and destination TXT are the same folder, so even with replace set nothing is copied
    // and the file keeps its content.
    r = CopySampleRestaurant(dir.filePath("TXT"), dir.path(), true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.copied.isEmpty());
    EXPECT_EQ(ReadAll(dir.filePath("TXT/机器表.TXT")), "0001\r\n");
}

}  // namespace
