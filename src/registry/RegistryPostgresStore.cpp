// The shared registry on a PostgreSQL server, for several stations that
// provision handsets together: same tables, same statements.
#include <libpq-fe.h>
#include <poll.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "registry/RegistryStore.h"
#include "registry/Settings.h"

namespace tavok {

namespace {

// Type oids of the date-time columns a server may hold RecordTime in.
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

// '?' placeholders become $1, $2, ...
QByteArray PostgresText(RegistryStatement statement) {
    QByteArray out;
    int n = 0;
    for (const char* p = RegistryStatementText(statement); *p; ++p) {
        if (*p == '?')
            out += '$' + QByteArray::number(++n);
        else
            out += *p;
    }
    return out;
}

QString PostgresError(const PGconn* conn) {
    return conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed() : QStringLiteral("out of memory");
}

// Waits until the server's answer to the query sent on `conn` is complete,
// or `deadline` passes. The server bounds its own waits (statement and lock
// time-outs); this bounds a server that stopped answering altogether.
bool AwaitResult(PGconn* conn, const QDeadlineTimer& deadline) {
    while (PQisBusy(conn)) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) return false;
        pollfd fd{PQsocket(conn), POLLIN, 0};
        const int n = ::poll(&fd, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1000)));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0 && !PQconsumeInput(conn)) return true;  // the error shows in the result
    }
    return true;
}

// Runs `sql` with its parameters as text; the result, or null with `error`
// set. With a positive `waitMs` the answer is awaited that long and a bit.
PGresult* Exec(PGconn* conn, const QByteArray& sql, const QStringList& params, QString* error, int waitMs = 0) {
    std::vector<QByteArray> values;
    values.reserve(static_cast<size_t>(params.size()));
    std::vector<const char*> pointers;
    for (const QString& p : params) {
        values.push_back(p.toUtf8());
        pointers.push_back(values.back().constData());
    }
    // Without parameters the text may hold several statements.
    const int sent = params.isEmpty() ? PQsendQuery(conn, sql.constData())
                                      : PQsendQueryParams(conn, sql.constData(), static_cast<int>(pointers.size()),
                                                          nullptr, pointers.data(), nullptr, nullptr, 0);
    if (!sent) {
        if (error) *error = PostgresError(conn);
        return nullptr;
    }
    const QDeadlineTimer deadline =
        waitMs > 0 ? QDeadlineTimer(waitMs + 2000) : QDeadlineTimer(QDeadlineTimer::Forever);
    // The last result, or the first that failed; each one awaited in time.
    PGresult* last = nullptr;
    for (;;) {
        if (!AwaitResult(conn, deadline)) {
            PQclear(last);
            if (error) *error = QStringLiteral("the server did not answer within %1 ms").arg(waitMs + 2000);
            return nullptr;
        }
        PGresult* res = PQgetResult(conn);
        if (!res) break;
        const ExecStatusType st = PQresultStatus(last);
        if (last && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            PQclear(res);
            continue;
        }
        PQclear(last);
        last = res;
    }
    const ExecStatusType st = PQresultStatus(last);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        if (error) *error = last ? QString::fromUtf8(PQresultErrorMessage(last)).trimmed() : PostgresError(conn);
        PQclear(last);
        return nullptr;
    }
    return last;
}

// Opens the server connection with every wait bounded: the connection
// itself (connect_timeout, unless the connection string sets one), and each
// statement and lock wait on the server. A server reached over the network
// without checking its certificate gets one warning line.
PGconn* Connect(const QString& conninfo, int waitMs, QString* error) {
    if (conninfo.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("PostgresConnection is not set");
        return nullptr;
    }
    const int seconds = std::max(2, (waitMs + 999) / 1000);
    const PostgresConnectParams params = PostgresConnectParamsFor(conninfo, seconds);
    std::vector<const char*> keywords, values;
    for (size_t i = 0; i < params.keywords.size(); ++i) {
        keywords.push_back(params.keywords[i].constData());
        values.push_back(params.values[i].constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (PQstatus(conn) != CONNECTION_OK || PQsetClientEncoding(conn, "UTF8") != 0) {
        if (error) *error = PostgresError(conn);
        PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    const QByteArray limits =
        "SET statement_timeout = " + QByteArray::number(waitMs) + "; SET lock_timeout = " + QByteArray::number(waitMs);
    PGresult* res = Exec(conn, limits, {}, error, waitMs);
    if (!res) {
        PQfinish(conn);
        return nullptr;
    }
    PQclear(res);
    return conn;
}

bool Run(PGconn* conn, const QByteArray& sql, QString* error, int waitMs) {
    PGresult* res = Exec(conn, sql, {}, error, waitMs);
    PQclear(res);
    return res != nullptr;
}

constexpr const char* kReadiness =
    "SELECT (SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
    "AND table_name = 'dcqlist' AND column_name = 'reserved'), "
    "(SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
    "AND table_name = 'dcqlist' AND column_name = 'token'), "
    "(SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = 'dcqlist_dcqno_key')";
constexpr const char* kAddReservations =
    "ALTER TABLE DCQList ADD COLUMN IF NOT EXISTS Reserved text; "
    "ALTER TABLE DCQList ADD COLUMN IF NOT EXISTS Token text; "
    "CREATE UNIQUE INDEX IF NOT EXISTS dcqlist_dcqno_key ON DCQList (DCQNo)";

constexpr const char* kHasHistory = "SELECT to_regclass('dcqhistory') IS NOT NULL";
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS DCQHistory (No bigserial PRIMARY KEY, DCQNo text, RunId text, Station text, "
    "RecordTime text, Kind text, Result text, Tables text, Firmware text, Note text); "
    "CREATE INDEX IF NOT EXISTS dcqhistory_dcqno ON DCQHistory (DCQNo)";

// A registry from before the handset history gets its table. Looked for
// first: a station whose account may not create tables still opens the
// registry, and only the history statements fail. Two stations adding it at
// once: the one that loses finds it there.
void AddHistory(PGconn* conn, int waitMs) {
    PGresult* res = Exec(conn, kHasHistory, {}, nullptr, waitMs);
    const bool there = res && PQntuples(res) == 1 && QByteArray(PQgetvalue(res, 0, 0)) == "t";
    PQclear(res);
    if (!there) Run(conn, kCreateHistory, nullptr, waitMs);
}

class RegistryPostgresStore : public RegistryStore {
public:
    ~RegistryPostgresStore() override { Close(); }

    bool OpenConnection(const RegistryConnection& connection) override {
        Close();
        if (!connection.error.isEmpty()) {
            m_lastError = connection.error;
            return false;
        }
        m_waitMs = connection.waitMs;
        m_conn = Connect(connection.postgres, m_waitMs, &m_lastError);
        if (!m_conn) return false;
        AddHistory(m_conn, m_waitMs);
        // A server that stopped answering meanwhile: not used.
        if (PQisBusy(m_conn)) {
            m_lastError = QStringLiteral("the server did not answer within %1 ms").arg(m_waitMs + 2000);
            Close();
            return false;
        }
        return true;
    }

    bool IsOpen() const override { return m_conn != nullptr; }

    void Close() override {
        m_cursor.reset();
        if (m_conn) PQfinish(m_conn);
        m_conn = nullptr;
    }

    bool OpenQuery(RegistryStatement statement, const QStringList& params) override {
        m_cursor.reset();
        if (!check(statement, params)) return false;
        PGresult* res = exec(PostgresText(statement), params);
        if (!res) return false;
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            m_lastError = QStringLiteral("statement returns no rows");
            PQclear(res);
            return false;
        }
        QStringList columns;
        const int n = PQnfields(res);
        for (int i = 0; i < n; ++i) columns << QString::fromUtf8(PQfname(res, i));
        m_cursor.reset(columns);
        for (int r = 0, rows = PQntuples(res); r < rows; ++r)
            for (int i = 0; i < n; ++i) m_cursor.addCell(cellText(res, r, i));
        PQclear(res);
        return true;
    }

    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override {
        m_changes = 0;
        if (!check(statement, params)) return false;
        PGresult* res = exec(PostgresText(statement), params);
        if (res) m_changes = QByteArray(PQcmdTuples(res)).toInt();
        PQclear(res);
        return res != nullptr;
    }

    int RowsAffected() const override { return m_changes; }

    Preparation PrepareReservations(QStringList* duplicates) override {
        if (!m_conn) {
            m_lastError = QStringLiteral("not connected");
            return Preparation::Failed;
        }
        auto ready = [&]() -> std::optional<bool> {
            PGresult* res = exec(kReadiness, {});
            if (!res) return std::nullopt;
            const bool r = QByteArray(PQgetvalue(res, 0, 0)) != "0" && QByteArray(PQgetvalue(res, 0, 1)) != "0" &&
                           QByteArray(PQgetvalue(res, 0, 2)) != "0";
            PQclear(res);
            return r;
        };
        const auto r = ready();
        if (!r) return Preparation::Failed;
        if (*r) return Preparation::Ready;
        // Added once, under a lock that keeps other stations' writes out
        // until the key is there.
        if (!Run(m_conn, "BEGIN; LOCK TABLE DCQList IN SHARE ROW EXCLUSIVE MODE", &m_lastError, m_waitMs)) {
            rollback();
            return Preparation::Failed;
        }
        PGresult* res = exec("SELECT DCQNo FROM DCQList GROUP BY DCQNo HAVING count(*) > 1 ORDER BY DCQNo", {});
        if (!res) {
            rollback();
            return Preparation::Failed;
        }
        QStringList found;
        for (int i = 0, n = PQntuples(res); i < n; ++i) found << QString::fromUtf8(PQgetvalue(res, i, 0));
        PQclear(res);
        if (!found.isEmpty()) {
            rollback();
            if (duplicates) *duplicates = found;
            m_lastError = QStringLiteral("DCQNo is not unique: %1").arg(found.join(QStringLiteral(", ")));
            return Preparation::HasDuplicates;
        }
        if (!Run(m_conn, kAddReservations, &m_lastError, m_waitMs) || !Run(m_conn, "COMMIT", &m_lastError, m_waitMs)) {
            rollback();
            return Preparation::Failed;
        }
        return Preparation::Ready;
    }

private:
    PGresult* exec(const QByteArray& sql, const QStringList& params) {
        PGresult* res = Exec(m_conn, sql, params, &m_lastError, m_waitMs);
        // A server that did not answer in time leaves the connection in an
        // unknown state: it is not used again.
        if (!res && PQstatus(m_conn) == CONNECTION_OK && PQisBusy(m_conn)) {
            m_cursor.reset();
            PQfinish(m_conn);
            m_conn = nullptr;
        }
        return res;
    }

    void rollback() {
        if (m_conn) PQclear(Exec(m_conn, "ROLLBACK", {}, nullptr, m_waitMs));
    }

    static QString cellText(const PGresult* res, int row, int i) {
        if (PQgetisnull(res, row, i)) return {};
        const QString text = QString::fromUtf8(PQgetvalue(res, row, i), PQgetlength(res, row, i));
        switch (PQftype(res, i)) {
            case kTimestampOid:
            case kTimestampTzOid:
                return text.left(19);  // without fractions of a second and zone
            case kDateOid:
                return text + QStringLiteral(" 00:00:00");
            default:
                return text;
        }
    }

    bool check(RegistryStatement statement, const QStringList& params) {
        if (!m_conn) {
            m_lastError = QStringLiteral("not connected");
            return false;
        }
        if (params.size() != RegistryStatementParams(statement)) {
            m_lastError = QStringLiteral("wrong number of parameters");
            return false;
        }
        return true;
    }

    PGconn* m_conn = nullptr;
    int m_waitMs = RegistryConnection().waitMs;
    int m_changes = 0;
};

}  // namespace

std::unique_ptr<RegistryStore> MakeRegistryPostgresStore() {
    return std::make_unique<RegistryPostgresStore>();
}

bool CreateRegistryPostgres(const QString& conninfo, QString* error) {
    const int waitMs = RegistryConnection().waitMs;
    PGconn* conn = Connect(conninfo, waitMs, error);
    if (!conn) return false;
    const QByteArray schema =
        "CREATE TABLE IF NOT EXISTS DCQList (No bigserial PRIMARY KEY, DCQNo text, UserName text, "
        "Remark text, RecordTime text, Reserved text, Token text)";
    bool ok = Run(conn, schema, error, waitMs) && Run(conn, kAddReservations, error, waitMs) &&
              Run(conn, kCreateHistory, error, waitMs);
    PQfinish(conn);
    return ok;
}

}  // namespace tavok
