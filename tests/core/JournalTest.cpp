// The journal of numbers a handset took while the registry could not: its
// lock against a second process, and reconcile telling its own registrations
// from another station's, on both back ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSysInfo>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RegistryTest.h"
#include "registry/Journal.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// Each entry's serial in journal order. An unreadable journal gives the single marker
// "<unreadable>" rather than an empty list, so a failed read can never pass for a journal that was
// emptied on purpose; the error text is dropped.
QStringList JournalSerials(const QString& journal) {
    QString error;
    QStringList out;
    const auto entries = ReadJournal(journal, &error);
    if (!entries) return {QStringLiteral("<unreadable>")};
    for (const JournalEntry& e : *entries) out << e.serial;
    return out;
}

// One row as "UserName|Remark|RecordTime|Reserved|Token"; empty when none.
QString RowOf(TestRegistry& reg, const QString& serial) {
    // Each call opens its own store, so the row it reports is whatever the registry holds at that
    // moment, before or after the reconcile. A failed query and a missing row both give an empty
    // string. The checks of registered rows below expect an empty Reserved to show as nothing
    // between two bars.
    auto store = reg.open();
    if (!store->OpenQuery(RegistryStatement::DuplicateCheck, {serial}) || store->AtEnd()) return {};
    QStringList cells;
    for (const char* c : {"UserName", "Remark", "RecordTime", "Reserved", "Token"})
        cells << store->GetFieldText(QString::fromLatin1(c));
    return cells.join('|');
}

// Runs every test once per back end. When TestRegistry::Make returns null, the test is skipped
// with the reason Make reported instead of failing.
class JournalReconcileTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(GetParam(), &skip);
        if (!reg) GTEST_SKIP() << skip;
    }
    std::unique_ptr<TestRegistry> reg;
};

TEST_P(JournalReconcileTest, ConfirmsOnlyItsOwnRegistrations) {
    // The "pos-1" and "pos-9" prefixes of these two tokens are what the conflict message is later
    // required to show for each side.
    const QString ours = QStringLiteral("pos-1/2026-01-02T03:04:05/00000000000000a1");
    const QString theirs = QStringLiteral("pos-9/2026-01-02T03:04:07/00000000000000b2");
    enum class Outcome { Registered, AlreadyOurs, Conflict };
    struct Case {
        const char* serial;
        const char* lineToken;  // empty: a line written before tokens
        const char* row;        // the row before: nullptr none, else the values after DCQNo
        Outcome outcome;
    };
    // Row values run UserName, Remark, RecordTime, Reserved, Token. As the table reads: with no
    // row, the line registers. A row holding only Reserved is confirmed when its token is ours
    // (KVR0001002), or when both the line and the row lack a token (KVR0001008). A row with
    // RecordTime set and our token is already ours. A row with another token, or with no token
    // under a tokened line (KVR0001006), or with RecordTime set under a line without a token, is a
    // conflict.
    const Case cases[] = {
        {"KVR0001001", "ours", nullptr, Outcome::Registered},
        {"KVR0001002", "ours", "'r', '', NULL, '2026-01-02 03:04:05', 'ours'", Outcome::Registered},
        {"KVR0001003", "ours", "'j', 'jr', '2026-01-02 03:04:06', NULL, 'ours'", Outcome::AlreadyOurs},
        {"KVR0001004", "ours", "'其他', 'x', '2026-01-02 03:04:07', NULL, 'theirs'", Outcome::Conflict},
        {"KVR0001005", "ours", "'其他', 'x', NULL, '2026-01-02 03:04:07', 'theirs'", Outcome::Conflict},
        {"KVR0001006", "ours", "'早先', '', NULL, '2026-01-02 03:04:05', NULL", Outcome::Conflict},
        {"KVR0001007", "", nullptr, Outcome::Registered},
        {"KVR0001008", "", "'r', '', NULL, '2026-01-02 03:04:05', NULL", Outcome::Registered},
        {"KVR0001009", "", "'早先', '', '2012-03-05 08:07:06', NULL, NULL", Outcome::Conflict},
        {"KVR0001010", "", "'其他', '', NULL, '2026-01-02 03:04:07', 'theirs'", Outcome::Conflict},
    };
    // The expected lists are built in case order, so each comparison with the result also requires
    // the reconcile to report in journal order.
    QString error;
    QStringList registered, already, conflicts;
    std::map<QString, QString> before;
    for (const Case& c : cases) {
        // Only the placeholder "ours" is replaced by the full token; an empty lineToken stays
        // empty and gives a line without a token.
        const QString token = QString::fromLatin1(c.lineToken).replace("ours", ours);
        // Every line carries the same time, user and remark. The tab inside the remark has to
        // survive the journal's own line format, since the confirmed rows are later checked for
        // it.
        ASSERT_TRUE(AppendJournal(reg->connection.journal,
                                  {"2026-01-02 03:04:08", c.serial, "张三", QStringLiteral("备注\t一"), token}, &error))
            << error.toStdString();
        if (c.row) {
            // Only the quoted placeholders are substituted, so the NULLs and the other quoted
            // values reach the SQL untouched.
            const QString values = QString::fromUtf8(c.row)
                                       .replace("'ours'", '\'' + ours + '\'')
                                       .replace("'theirs'", '\'' + theirs + '\'');
            // The row is written with raw SQL, not through the store, so it stands for another
            // process's registration.
            ASSERT_TRUE(reg->raw(QStringLiteral("INSERT INTO DCQList (DCQNo, UserName, Remark, RecordTime, Reserved, "
                                                "Token) VALUES ('%1', %2)")
                                     .arg(c.serial, values)
                                     .toStdString()))
                << c.serial;
        }
        // Snapshot taken before the reconcile, so rows that must not change can be compared
        // afterwards.
        before[c.serial] = RowOf(*reg, c.serial);
        (c.outcome == Outcome::Registered    ? registered
         : c.outcome == Outcome::AlreadyOurs ? already
                                             : conflicts)
            << c.serial;
    }

    // A separate store from the one inside reg. ReconcileJournal opens it itself with the given
    // connection, which GatedStore below depends on.
    auto store = MakeRegistryStore(GetParam());
    const ReconcileResult r = ReconcileJournal(*store, reg->connection);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.registered, registered);
    EXPECT_EQ(r.alreadyRegistered, already);
    EXPECT_TRUE(r.remaining.isEmpty());
    QStringList named;
    for (const ReconcileConflict& c : r.conflicts) named << c.entry.serial;
    EXPECT_EQ(named, conflicts);
    // The conflicting lines stay, token and all; the others leave.
    EXPECT_EQ(JournalSerials(reg->connection.journal), conflicts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const QString row = RowOf(*reg, c.serial);
        if (c.outcome == Outcome::Registered) {
            // The journal's registration, confirmed.
            EXPECT_TRUE(row.startsWith(QStringLiteral("张三|备注\t一|2026-01-02 03:04:08||"))) << row.toStdString();
            // Only tokened lines must leave our token in the row; for lines without a token no
            // claim is made about the Token column.
            if (*c.lineToken) {
                EXPECT_TRUE(row.endsWith(ours));
            }
        } else {
            // Already-registered rows also land here, so a registration that is already ours is
            // not rewritten.
            EXPECT_EQ(row, before[c.serial]);  // another's registration is left as it was
        }
    }
    // The message names both registrations.
    ASSERT_FALSE(r.conflicts.empty());
    // The first conflict is KVR0001004, the first conflict in case order. Its message must carry
    // both the journal's side (serial, user, remark, time, station) and the row's side (user,
    // time, station).
    const QString text = ReconcileConflictText(r.conflicts.front());
    for (const QString& part : {QStringLiteral("KVR0001004"), QStringLiteral("张三"), QStringLiteral("备注\t一"),
                                QStringLiteral("2026-01-02 03:04:08"), QStringLiteral("pos-1"), QStringLiteral("其他"),
                                QStringLiteral("2026-01-02 03:04:07"), QStringLiteral("pos-9")})
        EXPECT_TRUE(text.contains(part)) << text.toStdString() << " lacks " << part.toStdString();

    // A second run changes nothing and reports the same conflicts.
    const ReconcileResult again = ReconcileJournal(*store, reg->connection);
    // The conflicting lines are still in the journal, so they are met again. Nothing new
    // registers, and the journal is left exactly as the first run left it.
    EXPECT_TRUE(again.registered.isEmpty());
    EXPECT_EQ(again.conflicts.size(), r.conflicts.size());
    EXPECT_EQ(JournalSerials(reg->connection.journal), conflicts);
}

// The table is replaced by one without a Token column. The key clause differs because the File
// back end takes SQLite's autoincrement syntax and Postgres takes bigserial.
TEST_P(JournalReconcileTest, ARegistryWithoutTheTokenColumnGetsItOnFirstUse) {
    // A registry of the version before tokens: column Reserved, no Token.
    const std::string old =
        "DROP TABLE DCQList; CREATE TABLE DCQList (No " +
        std::string(GetParam() == Backend::File ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "bigserial PRIMARY KEY") +
        ", DCQNo TEXT, UserName TEXT, Remark TEXT, RecordTime TEXT, Reserved TEXT); "
        "CREATE UNIQUE INDEX DCQList_DCQNo_key ON DCQList (DCQNo); "
        "INSERT INTO DCQList (DCQNo, Reserved) VALUES ('KVR0001001', '2026-01-02 03:04:05')";
    ASSERT_TRUE(reg->raw(old));
    QString error;
    // A line without a token for the serial that the old row already holds in Reserved only.
    ASSERT_TRUE(AppendJournal(reg->connection.journal, {"2026-01-02 03:04:08", "KVR0001001", "u", "", ""}, &error));
    auto store = MakeRegistryStore(GetParam());
    const ReconcileResult r = ReconcileJournal(*store, reg->connection);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Registering has to succeed on the old schema, which requires the reconcile to add the
    // missing column instead of failing on it.
    EXPECT_EQ(r.registered, QStringList({"KVR0001001"}));
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|u|"}));
}

// BackendName gives each instantiation a readable test name.
INSTANTIATE_TEST_SUITE_P(Backends, JournalReconcileTest, testing::Values(Backend::File, Backend::Postgres),
                         BackendName);

// A store whose opening waits at a gate: the reconcile holds the journal's
// lock meanwhile.
class GatedStore : public SpyStore {
public:
    using SpyStore::SpyStore;
    // Announces its arrival, then blocks until release(). The predicate wait copes with spurious
    // wakeups and with a release that comes before the arrival. The mutex is dropped before the
    // real open, so the gate is not held during it.
    bool OpenConnection(const RegistryConnection& c) override {
        std::unique_lock<std::mutex> lock(m);
        arrived = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        lock.unlock();
        return SpyStore::OpenConnection(c);
    }
    // Returns once OpenConnection has been entered, whether before or after this call.
    void waitArrived() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return arrived; });
    }
    // Setting open under the mutex and notifying lets a waiting OpenConnection go on. Called
    // first, it makes a later OpenConnection pass at once.
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false;
    bool open = false;
};

// Proves that the reconcile holds the journal lock from its read until it rewrites the journal.
// Lines appended by others in that window must be neither lost nor overwritten.
TEST(JournalLock, LinesAppendedWhileReconcileRunsAreKept) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::File, &skip);
    ASSERT_TRUE(reg) << skip;
    const QString journal = reg->connection.journal;
    QString error;
    ASSERT_TRUE(AppendJournal(journal, {"2026-01-02 03:04:05", "KVR0001001", "", "", "pos-1/t/1"}, &error));

    // The gate wraps a real File store, so the reconcile does its normal work once it is released.
    GatedStore store(MakeRegistryStore(Backend::File));
    ReconcileResult result;
    std::thread reconcile([&] { result = ReconcileJournal(store, reg->connection); });
    store.waitArrived();  // journal read, lock held
    // Two other processes append meanwhile: both wait for the lock.
    std::atomic<int> appended{0};
    std::vector<std::thread> appenders;
    for (const char* serial : {"KVR0001002", "KVR0001003"})
        appenders.emplace_back([&, serial] {
            QString why;
            EXPECT_TRUE(AppendJournal(journal, {"2026-01-02 03:04:06", serial, "", "", "pos-2/t/2"}, &why))
                << why.toStdString();
            ++appended;
        });
    // Without the lock, both appends would finish well within 300 ms; a count still at zero shows
    // that they wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(appended, 0);  // held off by the reconcile's lock
    store.release();
    // The reconcile is joined first. The appenders can only finish once its lock is gone.
    reconcile.join();
    for (std::thread& t : appenders) t.join();

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.registered, QStringList({"KVR0001001"}));
    QStringList left = JournalSerials(journal);
    // Sorted, because the two appenders may take the lock in either order.
    left.sort();
    EXPECT_EQ(left, QStringList({"KVR0001002", "KVR0001003"}));
}

// A lock file naming a process that has already exited must count as stale, and must not keep
// AppendJournal waiting.
TEST(JournalLock, ALockLeftByADeadProcessDoesNotBlock) {
    QTemporaryDir dir;
    const QString journal = dir.filePath("tavok-journal.txt");
    const pid_t child = fork();
    // _exit ends the child without running the parent's atexit handlers or stream flushes a second
    // time.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Reaping the child makes sure its pid names no live process when the lock is checked.
    waitpid(child, nullptr, 0);
    // The lock sits beside the journal as its path plus ".lock". Its lines hold the pid, "tavok"
    // and the host name.
    QFile lock(journal + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(child) + "\ntavok\n" + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();

    QString error;
    EXPECT_TRUE(AppendJournal(journal, {"2026-01-02 03:04:05", "KVR0001001", "", "", ""}, &error))
        << error.toStdString();
    EXPECT_EQ(JournalSerials(journal), QStringList({"KVR0001001"}));
}

}  // namespace
