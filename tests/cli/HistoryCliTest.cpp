// The handset history end to end: sync records what it left in the handset,
// registry show prints a handset's rows, registry stale finds the handsets a
// menu change has not reached.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include "InProcessCtl.h"
#include "device/AppPath.h"
#include "device/Fingerprint.h"
#include "device/Gbk.h"
#include "registry/HandsetHistory.h"
#include "transfer/Catalogue.h"
#include "transfer/Verify.h"

using namespace tavok;

namespace {

using Output = tavok::test::CtlOutput;

// These are the file names that history rows record for the two tables, compared against
// HistoryTable::file below.
const char* const kMessages = "短信息表.TXT";
const char* const kRooms = "包房名称表.TXT";

// The table files hold GBK bytes, so every test text goes through ToGbk before it is written.
QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}

// Turns a command-line table name into its Catalogue index. The result is dereferenced without a
// check, so only known names may be passed.
int Entry(const char* name) {
    return *TableByCliName(QLatin1String(name));
}

class HistoryCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath("TXT"));
        write("messages", Gbk("01请稍等\r\n02欢迎光临\r\n"));
        write("rooms", Gbk("V01牡丹厅\r\n"));
        // The registry is created before each test, so a sync has somewhere to record its history.
        ASSERT_EQ(Run({"registry", "init"}).rc, 0);
    }
    void write(const char* table, const QByteArray& bytes) {
        // The path comes from the catalogue entry's downloadFile and is resolved inside the
        // temporary folder. Any earlier content is truncated.
        QFile f(dir.filePath(QString::fromUtf8(Catalogue()[Entry(table)].downloadFile)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // What the handset holds of `table` once it got the file: the image's
    // fingerprint, not the file's.
    QString fingerprint(const char* table) const {
        // Compared against the fingerprints recorded in history rows, and against the current and
        // recorded values that stale reports.
        return Fingerprint(FileTableImage(AppPathOf(dir.path()), Entry(table)).value());
    }
    Output Run(const QStringList& args) { return tavok::test::RunCtlOn(handset, dir.path(), args); }
    // Syncs messages and rooms into the handset holding `serial`.
    void SyncAs(const QByteArray& serial) {
        // The sync's history row is recorded under whatever number the handset reports, which is
        // set here.
        handset->serial = serial;
        const Output r = Run({"sync", "messages", "rooms"});
        ASSERT_EQ(r.rc, 0) << r.what();
    }
    // Opens the same registry the CLI uses for this folder. The open is an expectation, not an
    // assertion, so the store is returned even when opening failed.
    std::unique_ptr<RegistryStore> open() {
        const RegistryConnection connection = RegistryConnectionFor(AppPathOf(dir.path()));
        auto store = MakeRegistryStore(connection.backend);
        EXPECT_TRUE(store->OpenConnection(connection)) << store->lastError().toStdString();
        return store;
    }
    std::vector<HandsetHistoryEntry> history(const QString& serial) {
        auto store = open();
        // A failed read becomes an empty list. The row-count assertions in the tests then catch
        // it.
        return ReadHandsetHistory(*store, serial).value_or(std::vector<HandsetHistoryEntry>{});
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
};

}  // namespace

// Only what is known to be in the handset afterwards is recorded; whatever
// the registry does, the sync's own result stands.
TEST_F(HistoryCli, SyncRecordsTheTablesKnownToBeInTheHandset) {
    // The cases run in order on one handset and one registry, so each case starts from the state
    // the previous one left.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int rc;
        int rows;            // rows added for the handset
        const char* result;  // of the row added
        QStringList tables;  // file names recorded
        const char* err;     // part of standard error ("" : none of the two lines)
    } cases[] = {
        {"both tables go through", [] {}, 0, 1, "ok", {kMessages, kRooms}, ""},
        {"nothing differs now", [] {}, 0, 1, "ok", {kMessages, kRooms}, ""},
        {"the handset keeps messages otherwise",
         [this] {
             // The tables are cleared so everything is sent again. The messages table is corrupted
             // at offset 5, so under --verify that table fails: the status is 1, the row's result
             // is "failed", and only rooms is recorded.
             handset->tables.clear();
             handset->faults.corruptCode = static_cast<std::uint8_t>(Catalogue()[Entry("messages")].downloadCode);
             handset->faults.corruptOffset = 5;
         },
         1,
         1,
         "failed",
         {kRooms},
         ""},
        {"the handset holds no number",
         [this] {
             // The corruption is turned off. A serial of ten spaces is a handset with no number,
             // so no row is added and the "cannot read the serial" line appears once.
             handset->faults.corruptCode = 0;
             handset->serial = "          ";
         },
         0,
         0,
         "",
         {},
         "未能读取点菜机串号"},
        {"the registry cannot be opened",
         [this] {
             handset->serial = "KVR0001001";
             handset->tables.clear();
             // The registry file is moved away so it cannot be opened. The sync must still exit 0
             // and print its "not recorded" line once.
             ASSERT_TRUE(QFile::rename(RegistryFilePath(dir.path()), RegistryFilePath(dir.path()) + ".away"));
         },
         0,
         0,
         "",
         {},
         "的同步未记入点菜机记录"},
    };
    // Running total of rows for KVR0001001. Each case must add exactly c.rows to it.
    size_t recorded = 0;
    for (const auto& c : cases) {
        c.setUp();
        const Output r = Run({"sync", "--verify", "messages", "rooms"});
        EXPECT_EQ(r.rc, c.rc) << c.name << r.what();
        // The rooms table's label appears in the output in every case, whatever happens to the
        // history.
        EXPECT_TRUE(r.out.contains(QString::fromUtf8("包房名称参数"))) << c.name << r.what();
        if (*c.err) {
            EXPECT_EQ(r.err.count(QString::fromUtf8(c.err)), 1) << c.name << r.what();
        } else {
            // When no note is expected, the text 点菜机记录 must be absent from standard error.
            EXPECT_FALSE(r.err.contains(QString::fromUtf8("点菜机记录"))) << c.name << r.what();
        }
        // Puts back the registry moved away in the last case. In the other cases there is nothing
        // to move and the rename simply fails.
        QFile::rename(RegistryFilePath(dir.path()) + ".away", RegistryFilePath(dir.path()));

        // Rows are always read for KVR0001001. In the blank-serial case nothing is added under it.
        const auto rows = history("KVR0001001");
        ASSERT_EQ(rows.size(), recorded + static_cast<size_t>(c.rows)) << c.name;
        recorded = rows.size();
        if (!c.rows) continue;
        const HandsetHistoryEntry& last = rows.back();
        EXPECT_EQ(last.kind, HistoryKind::kSync) << c.name;
        EXPECT_EQ(last.result, c.result) << c.name;
        QStringList files;
        for (const HistoryTable& t : last.tables) {
            files << t.file;
            // Each recorded table must carry the fingerprint of the handset's image of that same
            // table.
            EXPECT_EQ(t.fingerprint, fingerprint(t.file == QString::fromUtf8(kRooms) ? "rooms" : "messages")) << c.name;
        }
        EXPECT_EQ(files, c.tables) << c.name;
    }
}

// Stale names exactly the handsets recorded before a change, with the table
// that changed; a replaced number is in no handset and is not named.
TEST_F(HistoryCli, StaleNamesTheHandsetsAChangeHasNotReached) {
    // Two handsets are synced before any change, so both hold the original messages and rooms.
    SyncAs("KVR0001001");
    SyncAs("KVR0001002");
    struct Step {
        const char* name;
        std::function<void()> action;
        QStringList stale;
    } steps[] = {
        {"nothing changed", [] {}, {}},
        {"messages changed, one handset synced after",
         [this] {
             // Changing one message and then syncing a third handset leaves KVR0001001 and
             // KVR0001002 holding the old messages.
             write("messages", Gbk("01请稍等\r\n02欢迎再来\r\n"));
             SyncAs("KVR0001003");
         },
         {"KVR0001001", "KVR0001002"}},
        {"KVR0001002 got a new number",
         [this] {
             auto store = open();
             // Once KVR0001002 is marked as replaced by KVR0001009, it is no longer named as
             // stale.
             ASSERT_TRUE(MarkReplaced(*store, "KVR0001002", "KVR0001009", "run-1", "pos-1"));
         },
         {"KVR0001001"}},
        {"KVR0001001 synced", [this] { SyncAs("KVR0001001"); }, {}},
    };
    for (const auto& s : steps) {
        s.action();
        const Output text = Run({"registry", "stale"});
        EXPECT_EQ(text.rc, 0) << s.name << text.what();
        // The "all the same as TXT" sentence must appear exactly when no handset is stale.
        EXPECT_EQ(text.out.contains(QString::fromUtf8("都与 TXT 中的文件相同")), s.stale.isEmpty())
            << s.name << text.what();
        for (const char* serial : {"KVR0001001", "KVR0001002", "KVR0001003"})
            EXPECT_EQ(text.out.contains(serial), s.stale.contains(serial)) << s.name << ' ' << serial << text.what();

        const Output json = Run({"registry", "stale", "--json"});
        EXPECT_EQ(json.rc, 0) << s.name << json.what();
        // The --json form of stale is read as a single array, one object per stale handset.
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QStringList serials;
        for (const QJsonValue v : array) {
            const QJsonObject o = v.toObject();
            serials << o["serial"].toString();
            EXPECT_EQ(o["kind"].toString(), "sync") << s.name;
            const QJsonArray tables = o["tables"].toArray();
            // Only messages changed, so every stale entry names exactly one table. Its current
            // fingerprint is today's image and its recorded one differs from it.
            ASSERT_EQ(tables.size(), 1) << s.name << json.what();
            EXPECT_EQ(tables[0]["file"].toString(), QString::fromUtf8(kMessages)) << s.name;
            EXPECT_EQ(tables[0]["state"].toString(), "changed") << s.name;
            EXPECT_EQ(tables[0]["current"].toString(), fingerprint("messages")) << s.name;
            EXPECT_NE(tables[0]["recorded"].toString(), fingerprint("messages")) << s.name;
        }
        // The QStringList comparison checks the order of the serials as well as the set.
        EXPECT_EQ(serials, s.stale) << s.name << json.what();
    }
}

TEST_F(HistoryCli, ShowPrintsTheRegistrationAndTheRowsOldestFirst) {
    {
        auto store = open();
        // Registers the handset directly, with a user, a location text and a time, so show has
        // registration details to print.
        ASSERT_TRUE(store->ExecuteStatement(RegistryStatement::Register,
                                            {"KVR0001001", QStringLiteral("老王餐厅"), "二楼", "2026-12-01 10:00:00"}));
    }
    SyncAs("KVR0001001");
    {
        auto store = open();
        ASSERT_TRUE(MarkReplaced(*store, "KVR0001001", "KVR0001009", "run-1", "pos-1"));
    }

    const Output text = Run({"registry", "show", "KVR0001001"});
    EXPECT_EQ(text.rc, 0) << text.what();
    // In the text form, the history row fields are separated by tabs, and the table is followed by
    // its short fingerprint.
    for (const QString& part : {QStringLiteral("老王餐厅"), QStringLiteral("2026-12-01 10:00:00"),
                                QStringLiteral("同步\t成功\t短信息表.TXT ") + ShortFingerprint(fingerprint("messages")),
                                QStringLiteral("换号\t成功"), QStringLiteral("KVR0001009")})
        EXPECT_TRUE(text.out.contains(part)) << part.toStdString() << text.what();
    // Oldest first: the sync row comes before the replacement row.
    EXPECT_LT(text.out.indexOf(QStringLiteral("同步")), text.out.indexOf(QStringLiteral("换号")));

    const Output json = Run({"registry", "show", "KVR0001001", "--json"});
    EXPECT_EQ(json.rc, 0) << json.what();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o["serial"].toString(), "KVR0001001");
    EXPECT_TRUE(o["registered"].toBool());
    EXPECT_EQ(o["registration"]["user"].toString(), QStringLiteral("老王餐厅"));
    const QJsonArray rows = o["history"].toArray();
    // Two rows: the sync, then the replacement carrying the run text given to MarkReplaced.
    ASSERT_EQ(rows.size(), 2) << json.what();
    EXPECT_EQ(rows[0]["kind"].toString(), "sync");
    EXPECT_EQ(rows[0]["tables"][0]["fingerprint"].toString(), fingerprint("messages"));
    EXPECT_EQ(rows[1]["kind"].toString(), "replaced");
    EXPECT_EQ(rows[1]["run"].toString(), "run-1");

    // An unregistered number exits 1, with the message on standard error and nothing on standard
    // output.
    const Output unknown = Run({"registry", "show", "KVR0009999"});
    EXPECT_EQ(unknown.rc, 1) << unknown.what();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("KVR0009999 未登记"))) << unknown.what();
    EXPECT_TRUE(unknown.out.isEmpty()) << unknown.what();
}
