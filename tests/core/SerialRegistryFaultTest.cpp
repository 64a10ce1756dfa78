// The serial-number write across stations and registry faults, on both back
// ends: two stations racing for one number, locks, read-only files, a server
// that stops answering, and the journal for a number the registry lost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "RegistryTest.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "handset/VirtualTransport.h"
#include "registry/SerialCommands.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// A handset whose serial-number write waits at a gate: the race test holds
// one station's device write until the other station has been answered.
struct Gate {
    // Guards arrived and open; the condition variable wakes waiters whenever either changes.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;  // device writes waiting at the gate
    bool open = false;
    // Counts this write, wakes any waiter, then blocks until release() or a second arrival, for at
    // most 10 s. If both stations reach their devices they let each other through here, and the
    // race test sees two writes instead of hanging.
    void arrive() {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return open || arrived >= 2; });
    }
    // Lets every present and later arrival through; each racing thread calls it once its own write
    // has returned.
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

class GatedTransport : public VirtualTransport {
public:
    GatedTransport(std::shared_ptr<VirtualHandset> h, Gate& gate) : VirtualTransport(std::move(h)), m_gate(gate) {}
    // Only serial-number writes, with 0xE8 at byte 4, are counted and held at the gate; every
    // report is then passed unchanged to the virtual handset.
    bool write(const Report& report, int timeoutMs) override {
        if (report[4] == 0xE8) {
            ++serialWrites;
            m_gate.arrive();
        }
        return VirtualTransport::write(report, timeoutMs);
    }
    // Serial writes that reached this transport; the race test sums both stations' counts after
    // joining their threads.
    std::atomic<int> serialWrites{0};

private:
    Gate& m_gate;
};

// One station: its own handset, device link, session and registry store.
struct Station {
    // Each station owns a handset whose serial starts as NONE, with a transport that is gated only
    // when a gate is given. The session's sleeper does nothing so waits cost no time, and the
    // store for the chosen back end is wrapped in a SpyStore.
    explicit Station(Backend backend, Gate* gate = nullptr) {
        handset = std::make_shared<VirtualHandset>();
        handset->serial = "NONE";
        std::unique_ptr<Transport> t;
        if (gate) {
            auto g = std::make_unique<GatedTransport>(handset, *gate);
            gated = g.get();
            t = std::move(g);
        } else {
            t = std::make_unique<VirtualTransport>(handset);
        }
        link = std::make_unique<DeviceLink>(std::move(t));
        // The session is built on *link; link is declared before session, so the session is
        // destroyed first.
        session = std::make_unique<DeviceSession>(*link);
        session->setSleeper([](int) {});
        store = std::make_unique<SpyStore>(MakeRegistryStore(backend));
    }
    // The write; what it told the operator is kept in `messages`.
    WriteSerialResult write(const RegistryConnection& c, SerialFields f) {
        const WriteSerialOutcome outcome = WriteSerial(*session, *store, c, f);
        // Appends the notice texts of every write, so a test sees all messages the station has
        // shown so far.
        messages.messages += NoticeTexts(outcome.notices);
        return outcome.status;
    }
    std::shared_ptr<VirtualHandset> handset;
    // Non-owning pointer into the transport owned by link; stays null without a gate.
    GatedTransport* gated = nullptr;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SpyStore> store;
    struct {
        QStringList messages;
    } messages;
};

class SerialRegistryFaultTest : public testing::TestWithParam<Backend> {
protected:
    // Skips the test with the reason from Make when the back end cannot be set up. waitMs of 1000
    // is the registry time-out the lock cases are measured against.
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(GetParam(), &skip);
        if (!reg) GTEST_SKIP() << skip;
        reg->connection.waitMs = 1000;
    }
    bool isFile() const { return GetParam() == Backend::File; }
    std::unique_ptr<TestRegistry> reg;
};

TEST_P(SerialRegistryFaultTest, TwoStationsRacingForOneNumberWriteOneHandset) {
    // Three rounds with sequences 005, 006 and 007, each on fresh stations and a fresh gate, so
    // each round races for a new number.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Gate gate;
        Station a(GetParam(), &gate), b(GetParam(), &gate);
        const SerialFields f{"KVR", "0001", QString::asprintf("%03d", round + 5), "", ""};
        WriteSerialResult ra{}, rb{};
        // Whoever is answered first opens the gate for the other; with a
        // check before the write both would reach their handsets.
        std::thread ta([&] {
            ra = a.write(reg->connection, f);
            gate.release();
        });
        std::thread tb([&] {
            rb = b.write(reg->connection, f);
            gate.release();
        });
        ta.join();
        tb.join();

        // Exactly one device write in total, one Written and one Duplicate. The loser's only
        // message names the full serial, e.g. KVR0001005 in round 0.
        EXPECT_EQ(a.gated->serialWrites + b.gated->serialWrites, 1);
        const std::set<WriteSerialResult> results = {ra, rb};
        EXPECT_EQ(results, (std::set<WriteSerialResult>{WriteSerialResult::Written, WriteSerialResult::Duplicate}));
        const QString serial = QStringLiteral("KVR0001") + f.sequence;
        const QStringList& loser = ra == WriteSerialResult::Duplicate ? a.messages.messages : b.messages.messages;
        EXPECT_EQ(loser,
                  QStringList({QStringLiteral("此点菜机的串号： %1 已登记，请核对后再进行写入！！！").arg(serial)}));
    }
    // Each round leaves one row, with empty user and remark fields.
    const QStringList rows = reg->rows();
    EXPECT_EQ(rows, QStringList({"KVR0001005||", "KVR0001006||", "KVR0001007||"}));
}

// Each fault ends within seconds, in success or in a refusal with nothing
// sent to the handset; never in a number written but not registered.
TEST_P(SerialRegistryFaultTest, RegistryFaultsEndBeforeTheDeviceIsWritten) {
    struct Case {
        const char* name;
        bool file;  // which back end the case applies to
        // Arranges the fault; returns what undoes it after the write.
        std::function<std::function<void()>()> arrange;
        bool succeeds;
        bool asPlainUser = false;
    };
    const QString file = reg->connection.file;
    const QString folder = QFileInfo(file).absolutePath();
    // Starts a thread that takes the registry's write lock and holds it for ms, returning only
    // once the lock is held so the write really meets it. The returned undo joins the thread,
    // which ends when the hold does.
    auto holdLock = [this](int ms) {
        // Another station holds the file's (or table's) write lock for `ms`.
        auto started = std::make_shared<std::promise<void>>();
        auto thread = std::make_shared<std::thread>([this, ms, started] {
            if (isFile()) {
                sqlite3* db = nullptr;
                // Opens the registry file with its key and begins an exclusive transaction, which
                // keeps other connections from writing until COMMIT.
                sqlite3_open_v2(reg->connection.file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_key(db, "37215", 5);
                sqlite3_exec(db, "PRAGMA cipher_compatibility = 3; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                started->set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            } else {
                PGconn* c = PQconnectdb(reg->connection.postgres.toUtf8().constData());
                // ACCESS EXCLUSIVE blocks every other access to DCQList until this transaction
                // commits.
                PQclear(PQexec(c, "BEGIN; LOCK TABLE DCQList IN ACCESS EXCLUSIVE MODE"));
                started->set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                PQclear(PQexec(c, "COMMIT"));
                PQfinish(c);
            }
        });
        started->get_future().wait();
        return std::function<void()>([thread] { thread->join(); });
    };
    // Locks of 300 ms end inside the 1000 ms wait and must succeed; holds of 3500 and 4500 ms
    // outlast it and must fail. The read-only cases run as a plain user, since permission bits do
    // not stop a superuser.
    const Case cases[] = {
        {"brief lock", true, [&] { return holdLock(300); }, true},
        {"brief table lock", false, [&] { return holdLock(300); }, true},
        {"lock longer than the time-out", true, [&] { return holdLock(3500); }, false},
        {"table locked longer than the time-out", false, [&] { return holdLock(4500); }, false},
        {"read-only file", true,
         [&] {
             QFile::setPermissions(file, QFile::ReadOwner);
             return std::function<void()>([=] { QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner); });
         },
         false, true},
        {"read-only folder", true,
         [&] {
             QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
             return std::function<void()>(
                 [=] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
         },
         false, true},
    };
    // Each case takes the next sequence (001, 002, ...) so a number registered by an earlier
    // success is not met as a duplicate.
    int n = 0;
    for (const Case& c : cases) {
        // Cases for the other back end are skipped.
        if (c.file != isFile()) continue;
        SCOPED_TRACE(c.name);
        Station s(GetParam());
        const SerialFields f{"KVR", "0002", QString::asprintf("%03d", ++n), "", ""};
        const auto undo = c.arrange();
        WriteSerialResult r{};
        QElapsedTimer clock;
        clock.start();
        if (c.asPlainUser)
            RunAsPlainUser([&] { r = s.write(reg->connection, f); });
        else
            r = s.write(reg->connection, f);
        const qint64 took = clock.elapsed();
        // Undo runs before any check, so a failed assertion cannot leave a lock held or
        // permissions changed.
        undo();
        // Every case must finish within 6000 ms, whatever the lock length.
        EXPECT_LT(took, 6000);
        if (c.succeeds) {
            EXPECT_EQ(r, WriteSerialResult::Written) << s.messages.messages.join('\n').toStdString();
            EXPECT_EQ(s.handset->serial, QByteArray("KVR0002") + f.sequence.toLatin1());
        } else {
            // A refusal must come before the device: zero reports reached the handset, and the
            // single message starts with the same fixed prefix in each case.
            EXPECT_TRUE(r == WriteSerialResult::NoDatabase || r == WriteSerialResult::DatabaseError)
                << static_cast<int>(r) << s.messages.messages.join('\n').toStdString();
            EXPECT_EQ(s.handset->reportsReceived, 0u);
            ASSERT_EQ(s.messages.messages.size(), 1);
            EXPECT_TRUE(s.messages.messages[0].startsWith(QStringLiteral("无法")))
                << s.messages.messages[0].toStdString();
        }
    }
}

TEST(SerialRegistryServerTest, ServerThatAcceptsAndNeverAnswersIsGivenUp) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::Postgres, &skip);
    if (!reg) GTEST_SKIP() << skip;
    reg->connection.waitMs = 1000;
    // A socket that listens but is never served: the kernel completes the
    // connection, nobody answers.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zero-initialised address lets the kernel choose a free loopback port, read
    // back by getsockname. listen queues connections that are never accepted, so the client
    // connects and then waits for a reply that never comes.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    RegistryConnection c = reg->connection;
    // Points the Postgres back end at that silent port.
    c.postgres = QStringLiteral("host=127.0.0.1 port=%1 dbname=tavok user=tavok").arg(ntohs(addr.sin_port));

    Station s(Backend::Postgres);
    QElapsedTimer clock;
    clock.start();
    // The write must give up with NoDatabase within 6000 ms and send nothing to the handset.
    EXPECT_EQ(s.write(c, {"KVR", "0001", "001", "", ""}), WriteSerialResult::NoDatabase);
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_EQ(s.handset->reportsReceived, 0u);
    close(fd);
}

TEST_P(SerialRegistryFaultTest, ExistingRegistryGetsItsUniqueKeyOrSaysWhyNot) {
    // A registry made before reservations: no key, no Reserved column.
    const std::string old = "DROP TABLE DCQList; CREATE TABLE DCQList (No " +
                            std::string(isFile() ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "bigserial PRIMARY KEY") +
                            ", DCQNo TEXT, UserName TEXT, Remark TEXT, RecordTime TEXT)";
    // Replaces the table with one that has no unique key and no Reserved column, then adds the
    // same serial twice so the key cannot be created.
    ASSERT_TRUE(reg->raw(old));
    reg->add("KVR0001001", "a");
    reg->add("KVR0001001", "b");

    Station s(GetParam());
    // The write refuses with DatabaseError before touching the handset, and its one message names
    // the duplicated serial.
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "002", "", ""}), WriteSerialResult::DatabaseError);
    ASSERT_EQ(s.messages.messages.size(), 1);
    EXPECT_TRUE(s.messages.messages[0].contains("KVR0001001"));
    EXPECT_TRUE(s.messages.messages[0].contains(QStringLiteral("重复")));
    EXPECT_EQ(s.handset->reportsReceived, 0u);

    // Once the duplicate is gone the key is added on first use.
    ASSERT_TRUE(reg->raw("DELETE FROM DCQList WHERE UserName = 'b'"));
    // With the duplicate gone the next write adds the key. 002 is written, 001 is then a
    // duplicate, and a raw insert of 002 is rejected by the key.
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "002", "", ""}), WriteSerialResult::Written);
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "001", "", ""}), WriteSerialResult::Duplicate);
    EXPECT_FALSE(reg->raw("INSERT INTO DCQList (DCQNo) VALUES ('KVR0001002')"));  // the key holds
}

TEST_P(SerialRegistryFaultTest, LostRegistrationIsJournalledAndReconciled) {
    Station s(GetParam());
    // With Confirm failing, the handset is written but the registration is not. The result is
    // NotRegistered, and the message names both the serial and the journal file.
    s.store->failing.insert(RegistryStatement::Confirm);
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "001", "张三\tO'Brien", "第一行\n第二行"}),
              WriteSerialResult::NotRegistered);
    EXPECT_EQ(s.handset->serial, QByteArray("KVR0001001"));
    ASSERT_EQ(s.messages.messages.size(), 1);
    EXPECT_TRUE(s.messages.messages[0].contains("KVR0001001"));
    EXPECT_TRUE(s.messages.messages[0].contains(reg->connection.journal));
    // The number stays held by its reservation meanwhile.
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "001", "", ""}), WriteSerialResult::Duplicate);
    // A second lost number, whose reservation is gone too.
    s.store->failing.insert(RegistryStatement::Confirm);
    // The second lost number also has its row deleted, so reconciliation meets one number still
    // reserved and one with no row at all.
    EXPECT_EQ(s.write(reg->connection, {"KVR", "0001", "002", "李四", ""}), WriteSerialResult::NotRegistered);
    ASSERT_TRUE(reg->raw("DELETE FROM DCQList WHERE DCQNo = 'KVR0001002'"));

    QString error;
    const auto journal = ReadJournal(reg->connection.journal, &error);
    ASSERT_TRUE(journal) << error.toStdString();
    ASSERT_EQ(journal->size(), 2u);
    // Tab, apostrophe and newline in the user name and remark survive the journal unchanged, and
    // the journal file is unreadable to group and others.
    EXPECT_EQ((*journal)[0].userName, QStringLiteral("张三\tO'Brien"));
    EXPECT_EQ((*journal)[0].remark, QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(QFile::permissions(reg->connection.journal) & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    // With the registry unreachable nothing leaves the journal.
    RegistryConnection down = reg->connection;
    // A wrong password and an unknown database make the registry unreachable; reconciling then
    // fails, and both entries stay in the journal.
    down.password = QStringLiteral("wrong");
    down.postgres += QStringLiteral(" dbname=no_such_db");
    auto store = MakeRegistryStore(GetParam());
    EXPECT_FALSE(ReconcileJournal(*store, down).ok);
    EXPECT_EQ(ReadJournal(reg->connection.journal, &error)->size(), 2u);

    // A working reconcile registers both numbers in journal order and empties the journal. It
    // leaves no row reserved and gives each row the time from its journal entry.
    const ReconcileResult r = ReconcileJournal(*store, reg->connection);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.registered, QStringList({"KVR0001001", "KVR0001002"}));
    EXPECT_TRUE(r.remaining.isEmpty());
    EXPECT_TRUE(ReadJournal(reg->connection.journal, &error)->empty());
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("KVR0001001|张三\tO'Brien|第一行\n第二行"),
                                        QStringLiteral("KVR0001002|李四|")}));
    auto check = reg->open();
    const auto rows = ReadRegistryRows(*check);
    ASSERT_TRUE(rows);
    for (const RegistryRow& row : *rows) {
        EXPECT_FALSE(row.isReserved());
        EXPECT_EQ(row.time, (*journal)[row.serial == "KVR0001001" ? 0 : 1].time);
    }
    // A second run finds nothing to do.
    EXPECT_TRUE(ReconcileJournal(*store, reg->connection).registered.isEmpty());
}

// Runs each parameterised test once on the file back end and once on Postgres, with BackendName
// naming the instances.
INSTANTIATE_TEST_SUITE_P(Backends, SerialRegistryFaultTest, testing::Values(Backend::File, Backend::Postgres),
                         BackendName);

}  // namespace
