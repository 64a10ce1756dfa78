#pragma once
// Test registries on both back ends: a fresh file in a temporary program
// folder, or a fresh schema on the PostgreSQL server named by TAVOK_TEST_PG
// (started by scripts/postgres-test.sh). Plus a store wrapper that counts
// statements and can make chosen ones fail.
#define SQLITE_HAS_CODEC 1
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <linux/capability.h>
#include <sqlcipher/sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "RecordingSinks.h"
#include "device/Sinks.h"
#include "registry/RegistryStore.h"

namespace tavok::test {

using Backend = RegistryConnection::Backend;

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::File ? "File" : "Postgres";
}

class TestRegistry {
public:
    // A registry with an empty DCQList; null with `skip` set when the back
    // end is not available here.
    static std::unique_ptr<TestRegistry> Make(Backend backend, std::string* skip) {
        auto r = std::unique_ptr<TestRegistry>(new TestRegistry);
        r->m_dir = std::make_unique<QTemporaryDir>();
        r->m_folder = r->m_dir->path() + '/';
        r->connection.backend = backend;
        r->connection.folder = r->m_folder;
        r->connection.file = RegistryFilePath(r->m_folder);
        r->connection.password = QStringLiteral("37215");
        r->connection.journal = RegistryJournalPath(r->m_folder);
        if (backend == Backend::Postgres) {
            const QByteArray base = qgetenv("TAVOK_TEST_PG");
            if (base.isEmpty()) {
                *skip = "TAVOK_TEST_PG is not set: start a server with scripts/postgres-test.sh";
                return nullptr;
            }
            r->m_base = base;
            r->m_schema = "t_" + QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
            if (!r->pgExec(base, "CREATE SCHEMA " + r->m_schema)) {
                *skip = "cannot reach the PostgreSQL server of TAVOK_TEST_PG";
                return nullptr;
            }
            r->connection.postgres =
                QString::fromUtf8(base) +
                QStringLiteral(" options='-csearch_path=%1'").arg(QString::fromStdString(r->m_schema));
        }
        QString error;
        if (!CreateRegistry(r->connection, &error)) {
            *skip = "cannot create the test registry: " + error.toStdString();
            return nullptr;
        }
        return r;
    }

    ~TestRegistry() {
        if (!m_schema.empty()) pgExec(m_base, "DROP SCHEMA " + m_schema + " CASCADE");
    }

    QString folder() const { return m_folder; }

    // A statement run beside the store (rows the system itself never writes).
    bool raw(const std::string& sql) {
        if (connection.backend == Backend::Postgres) return pgExec(connection.postgres.toUtf8(), sql);
        sqlite3* db = nullptr;
        bool ok =
            sqlite3_open_v2(connection.file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        ok = ok && sqlite3_key(db, "37215", 5) == SQLITE_OK &&
             sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    // Drops the unique key, as in a registry changed by other means that
    // holds one serial number twice.
    bool allowTwins() {
        return raw(connection.backend == Backend::File ? "DROP INDEX DCQList_DCQNo_key"
                                                       : "DROP INDEX dcqlist_dcqno_key");
    }

    std::unique_ptr<RegistryStore> open() {
        auto store = MakeRegistryStore(connection.backend);
        store->OpenConnection(connection);
        return store;
    }

    // All rows as "DCQNo|UserName|Remark", in registration order.
    QStringList rows() {
        auto store = open();
        QStringList out;
        if (!store->OpenQuery(RegistryStatement::List, {})) return {QStringLiteral("<query failed>")};
        for (; !store->AtEnd(); store->NextRow())
            out << store->GetFieldText("DCQNo") + '|' + store->GetFieldText("UserName") + '|' +
                       store->GetFieldText("Remark");
        return out;
    }

    // Registers rows directly through the store: {serial, user, remark}.
    void add(const QString& serial, const QString& user = {}, const QString& remark = {},
             const QString& time = QStringLiteral("2012-03-05 08:07:06")) {
        auto store = open();
        store->ExecuteStatement(RegistryStatement::Register, {serial, user, remark, time});
    }

    // Many registrations over one connection (opening the file is slow on
    // purpose: its key derivation).
    void addMany(const QStringList& serials) {
        auto store = open();
        for (const QString& s : serials)
            store->ExecuteStatement(RegistryStatement::Register, {s, {}, {}, QStringLiteral("2012-03-05 08:07:06")});
    }

    RegistryConnection connection;

private:
    TestRegistry() = default;
    static bool pgExec(const QByteArray& conninfo, const std::string& sql) {
        PGconn* c = PQconnectdb(conninfo.constData());
        bool ok = PQstatus(c) == CONNECTION_OK;
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        if (ok) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QByteArray m_base;
    std::string m_schema;
};

// Passes everything to a real store; counts statements and fails those in
// `failing`.
class SpyStore : public RegistryStore {
public:
    explicit SpyStore(std::unique_ptr<RegistryStore> inner) : m_inner(std::move(inner)) {}
    bool OpenConnection(const RegistryConnection& c) override { return pass(m_inner->OpenConnection(c)); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    void Close() override { m_inner->Close(); }
    bool OpenQuery(RegistryStatement s, const QStringList& p) override {
        ++counts[s];
        if (failing.count(s)) return fail();
        return pass(m_inner->OpenQuery(s, p));
    }
    bool AtEnd() const override { return m_inner->AtEnd(); }
    void NextRow() override { m_inner->NextRow(); }
    QString GetFieldText(const QString& c) const override { return m_inner->GetFieldText(c); }
    bool ExecuteStatement(RegistryStatement s, const QStringList& p) override {
        ++counts[s];
        if (failing.count(s)) return fail();
        return pass(m_inner->ExecuteStatement(s, p));
    }
    int RowsAffected() const override { return m_inner->RowsAffected(); }
    Preparation PrepareReservations(QStringList* duplicates) override {
        const Preparation p = m_inner->PrepareReservations(duplicates);
        m_lastError = m_inner->lastError();
        return p;
    }

    std::map<RegistryStatement, int> counts;
    std::set<RegistryStatement> failing;

private:
    bool pass(bool ok) {
        m_lastError = m_inner->lastError();
        return ok;
    }
    bool fail() {
        m_lastError = QStringLiteral("failure injected by the test");
        return false;
    }
    std::unique_ptr<RegistryStore> m_inner;
};

// Runs `work` on a thread that, when the tests run as root, has lost the
// right to ignore file permissions, so a read-only file stays read-only.
inline void RunAsPlainUser(const std::function<void()>& work) {
    std::thread t([&] {
        if (geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            syscall(SYS_capget, &header, data);
            const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            data[0].effective &= ~drop;
            syscall(SYS_capset, &header, data);  // this thread only
        }
        work();
    });
    t.join();
}

// A fresh registry file for each test (the window tests' registry), with a
// recorder for the message boxes. A fixture that does more calls this SetUp
// first and stops on its fatal failure.
class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(Backend::File, &skip);
        ASSERT_TRUE(reg) << skip;
    }

    std::unique_ptr<TestRegistry> reg;
};

}  // namespace tavok::test
