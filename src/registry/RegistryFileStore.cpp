// The registry file: an SQLCipher database keyed with DatabasePassword. The
// cipher settings are pinned to those of SQLCipher 3 so one file opens on
// SQLCipher 3 and 4 alike (version 3 ignores the compatibility pragma).
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <vector>

#include "registry/RegistryStore.h"

namespace tavok {

namespace {

constexpr int kBusyTimeoutMs = 5000;

QString SqliteError(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Opens `file` with `password`; with `create` a missing file is created. The
// key is checked by reading the schema (a wrong key fails there).
sqlite3* OpenKeyed(const QString& file, const QString& password, bool create, QString* error) {
    if (!create && !QFileInfo(file).isFile()) {
        if (error) *error = QStringLiteral("no such file: %1").arg(file);
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr) != SQLITE_OK) {
        if (error) *error = SqliteError(db);
        sqlite3_close(db);
        return nullptr;
    }
    const QByteArray key = password.toUtf8();
    if (sqlite3_key(db, key.constData(), static_cast<int>(key.size())) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error) *error = SqliteError(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

class RegistryFileStore : public RegistryStore {
public:
    ~RegistryFileStore() override { Close(); }

    bool OpenConnection(const RegistryConnection& connection) override {
        Close();
        m_db = OpenKeyed(connection.file, connection.password, false, &m_lastError);
        return m_db != nullptr;
    }

    bool IsOpen() const override { return m_db != nullptr; }

    void Close() override {
        closeQuery();
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
    }

    // The whole result is read at once and the statement finished, so an
    // open record set never holds a lock that would keep another connection
    // (the window's, a second station's command line) from writing.
    bool OpenQuery(RegistryStatement statement, const QStringList& params) override {
        closeQuery();
        sqlite3_stmt* stmt = prepare(statement, params);
        if (!stmt) return false;
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) m_columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            for (int i = 0; i < n; ++i) m_cells.push_back(cellText(stmt, i));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            m_lastError = SqliteError(m_db);
            closeQuery();
            return false;
        }
        m_rows = n > 0 ? static_cast<int>(m_cells.size() / static_cast<size_t>(n)) : 0;
        m_open = true;
        return true;
    }

    bool AtEnd() const override { return !m_open || m_row >= m_rows; }

    void NextRow() override {
        if (!AtEnd()) ++m_row;
    }

    QString GetFieldText(const QString& column) const override {
        if (AtEnd()) return {};
        const int i = columnIndex(column);
        if (i < 0) return {};
        return m_cells[static_cast<size_t>(m_row) * static_cast<size_t>(m_columns.size()) + static_cast<size_t>(i)];
    }

    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override {
        sqlite3_stmt* stmt = prepare(statement, params);
        if (!stmt) return false;
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) m_lastError = SqliteError(m_db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }

private:
    int columnIndex(const QString& column) const {
        for (int i = 0; i < m_columns.size(); ++i)
            if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }

    sqlite3_stmt* prepare(RegistryStatement statement, const QStringList& params) {
        if (!m_db) {
            m_lastError = QStringLiteral("not connected");
            return nullptr;
        }
        if (params.size() != RegistryStatementParams(statement)) {
            m_lastError = QStringLiteral("wrong number of parameters");
            return nullptr;
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, RegistryStatementText(statement), -1, &stmt, nullptr) != SQLITE_OK) {
            m_lastError = SqliteError(m_db);
            sqlite3_finalize(stmt);
            return nullptr;
        }
        for (int i = 0; i < params.size(); ++i) {
            const QByteArray v = params[i].toUtf8();
            if (sqlite3_bind_text(stmt, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
                SQLITE_OK) {
                m_lastError = SqliteError(m_db);
                sqlite3_finalize(stmt);
                return nullptr;
            }
        }
        return stmt;
    }

    // A column of the current row as the registry shows it: empty for
    // null, whole numbers in decimal, a date-time kept as a Julian day
    // number in the written form.
    static QString cellText(sqlite3_stmt* stmt, int i) {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return QString::number(sqlite3_column_int64(stmt, i));
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(stmt, i);
            const char* decl = sqlite3_column_decltype(stmt, i);
            const QByteArray type = QByteArray(decl ? decl : "").toUpper();
            if (type.contains("DATE") || type.contains("TIME")) {
                const qint64 secs = qRound64((v - 2440587.5) * 86400.0);
                return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            }
            return QString::number(v, 'g', 15);
        }
        default:
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                     sqlite3_column_bytes(stmt, i));
        }
    }

    void closeQuery() {
        m_columns.clear();
        m_cells.clear();
        m_rows = m_row = 0;
        m_open = false;
    }

    sqlite3* m_db = nullptr;
    QStringList m_columns;
    std::vector<QString> m_cells;  // row by row
    int m_rows = 0;
    int m_row = 0;
    bool m_open = false;
};

} // namespace

std::unique_ptr<RegistryStore> MakeRegistryFileStore() { return std::make_unique<RegistryFileStore>(); }

bool CreateRegistryFile(const QString& file, const QString& password, QString* error) {
    if (QFileInfo::exists(file)) {
        if (error) *error = QStringLiteral("数据库文件已存在: %1").arg(file);
        return false;
    }
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error) *error = QStringLiteral("无法创建文件夹: %1").arg(info.absolutePath());
        return false;
    }
    // Built under a temporary name and moved into place when complete.
    const QString temp = info.absoluteFilePath() +
                         QStringLiteral(".new-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    QFile::remove(temp);
    sqlite3* db = OpenKeyed(temp, password, true, error);
    bool ok = db != nullptr;
    if (ok) {
        const char* schema =
            "CREATE TABLE DCQList (No INTEGER PRIMARY KEY AUTOINCREMENT, DCQNo TEXT, UserName TEXT, "
            "Remark TEXT, RecordTime TEXT);"
            "CREATE INDEX DCQList_DCQNo ON DCQList (DCQNo);";
        ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok && error) *error = SqliteError(db);
        sqlite3_close(db);
    }
    if (ok) {
        // rename() does not replace a file that appeared in the meantime.
        ok = QFile::rename(temp, file);
        if (!ok && error) *error = QStringLiteral("无法创建数据库文件: %1").arg(file);
    }
    if (!ok) QFile::remove(temp);
    return ok;
}

bool RekeyRegistryFile(const QString& file, const QString& oldPassword, const QString& newPassword,
                       QString* error) {
    sqlite3* db = OpenKeyed(file, oldPassword, false, error);
    if (!db) return false;
    const QByteArray key = newPassword.toUtf8();
    const bool ok = sqlite3_rekey(db, key.constData(), static_cast<int>(key.size())) == SQLITE_OK;
    if (!ok && error) *error = SqliteError(db);
    sqlite3_close(db);
    return ok;
}

} // namespace tavok
