// The shared registry on a PostgreSQL server, for several stations that
// provision handsets together: same table, same six statements.
#include <libpq-fe.h>

#include <vector>

#include "registry/RegistryStore.h"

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

// Runs `sql` with its parameters as text; the result, or null with `error` set.
PGresult* Exec(PGconn* conn, const QByteArray& sql, const QStringList& params, QString* error) {
    std::vector<QByteArray> values;
    values.reserve(static_cast<size_t>(params.size()));
    std::vector<const char*> pointers;
    for (const QString& p : params) {
        values.push_back(p.toUtf8());
        pointers.push_back(values.back().constData());
    }
    PGresult* res = PQexecParams(conn, sql.constData(), static_cast<int>(pointers.size()), nullptr,
                                 pointers.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        if (error) *error = res ? QString::fromUtf8(PQresultErrorMessage(res)).trimmed() : PostgresError(conn);
        PQclear(res);
        return nullptr;
    }
    return res;
}

PGconn* Connect(const QString& conninfo, QString* error) {
    if (conninfo.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("PostgresConnection is not set");
        return nullptr;
    }
    PGconn* conn = PQconnectdb(conninfo.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK || PQsetClientEncoding(conn, "UTF8") != 0) {
        if (error) *error = PostgresError(conn);
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

class RegistryPostgresStore : public RegistryStore {
public:
    ~RegistryPostgresStore() override { Close(); }

    bool OpenConnection(const RegistryConnection& connection) override {
        Close();
        m_conn = Connect(connection.postgres, &m_lastError);
        return m_conn != nullptr;
    }

    bool IsOpen() const override { return m_conn != nullptr; }

    void Close() override {
        closeQuery();
        if (m_conn) PQfinish(m_conn);
        m_conn = nullptr;
    }

    bool OpenQuery(RegistryStatement statement, const QStringList& params) override {
        closeQuery();
        if (!check(statement, params)) return false;
        PGresult* res = Exec(m_conn, PostgresText(statement), params, &m_lastError);
        if (!res) return false;
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            m_lastError = QStringLiteral("statement returns no rows");
            PQclear(res);
            return false;
        }
        m_res = res;
        m_rows = PQntuples(res);
        m_row = 0;
        m_columns.clear();
        for (int i = 0, n = PQnfields(res); i < n; ++i) m_columns << QString::fromUtf8(PQfname(res, i));
        return true;
    }

    bool AtEnd() const override { return !m_res || m_row >= m_rows; }

    void NextRow() override {
        if (!AtEnd()) ++m_row;
    }

    QString GetFieldText(const QString& column) const override {
        if (AtEnd()) return {};
        const int i = columnIndex(column);
        if (i < 0 || PQgetisnull(m_res, m_row, i)) return {};
        const QString text = QString::fromUtf8(PQgetvalue(m_res, m_row, i), PQgetlength(m_res, m_row, i));
        switch (PQftype(m_res, i)) {
        case kTimestampOid:
        case kTimestampTzOid:
            return text.left(19);  // without fractions of a second and zone
        case kDateOid:
            return text + QStringLiteral(" 00:00:00");
        default:
            return text;
        }
    }

    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override {
        if (!check(statement, params)) return false;
        PGresult* res = Exec(m_conn, PostgresText(statement), params, &m_lastError);
        PQclear(res);
        return res != nullptr;
    }

private:
    int columnIndex(const QString& column) const {
        for (int i = 0; i < m_columns.size(); ++i)
            if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0) return i;
        return -1;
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

    void closeQuery() {
        if (m_res) PQclear(m_res);
        m_res = nullptr;
        m_rows = m_row = 0;
    }

    PGconn* m_conn = nullptr;
    PGresult* m_res = nullptr;
    int m_rows = 0;
    int m_row = 0;
    QStringList m_columns;
};

} // namespace

std::unique_ptr<RegistryStore> MakeRegistryPostgresStore() { return std::make_unique<RegistryPostgresStore>(); }

bool CreateRegistryPostgres(const QString& conninfo, QString* error) {
    PGconn* conn = Connect(conninfo, error);
    if (!conn) return false;
    const QByteArray schema =
        "CREATE TABLE IF NOT EXISTS DCQList (No bigserial PRIMARY KEY, DCQNo text, UserName text, "
        "Remark text, RecordTime text)";
    const QByteArray index = "CREATE INDEX IF NOT EXISTS dcqlist_dcqno ON DCQList (DCQNo)";
    PGresult* res = Exec(conn, schema, {}, error);
    bool ok = res != nullptr;
    PQclear(res);
    if (ok) {
        res = Exec(conn, index, {}, error);
        ok = res != nullptr;
        PQclear(res);
    }
    PQfinish(conn);
    return ok;
}

} // namespace tavok
