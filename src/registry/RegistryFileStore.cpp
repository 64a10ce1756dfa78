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
#include <optional>
#include <vector>

#include "registry/RegistryStore.h"

namespace tavok {

namespace {

QString SqliteError(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Opens `file` with `password`; with `create` a missing file is created. The
// busy time-out is set before anything else: keying reads the schema, and a
// momentary lock by another station must be waited out there too. A wrong
// key fails at that read.
sqlite3* OpenKeyed(const QString& file, const QString& password, bool create, int waitMs, QString* error) {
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
    sqlite3_busy_timeout(db, waitMs);
    const QByteArray key = password.toUtf8();
    if (sqlite3_key(db, key.constData(), static_cast<int>(key.size())) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error) *error = SqliteError(db);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool Exec(sqlite3* db, const char* sql, QString* error) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (error) *error = SqliteError(db);
    return false;
}

// Whether one row comes back from `sql`; nullopt when it did not run.
std::optional<bool> HasRow(sqlite3* db, const char* sql, QString* error) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        if (error) *error = SqliteError(db);
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (error) *error = SqliteError(db);
        return std::nullopt;
    }
    return rc == SQLITE_ROW;
}

// Whether DCQList has the column `select` names: the statement compiles.
std::optional<bool> HasColumn(sqlite3* db, const char* select, QString* error) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, select, -1, &stmt, nullptr);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) return true;
    const QString why = SqliteError(db);
    if (why.startsWith(QLatin1String("no such column"))) return false;
    if (error) *error = why;
    return std::nullopt;
}

constexpr const char* kHasUniqueKey = "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'DCQList_DCQNo_key'";
constexpr const char* kSelectReserved = "SELECT Reserved FROM DCQList LIMIT 0";
constexpr const char* kSelectToken = "SELECT Token FROM DCQList LIMIT 0";
constexpr const char* kAddReservedColumn = "ALTER TABLE DCQList ADD COLUMN Reserved TEXT";
constexpr const char* kAddTokenColumn = "ALTER TABLE DCQList ADD COLUMN Token TEXT";
constexpr const char* kAddUniqueKey = "CREATE UNIQUE INDEX DCQList_DCQNo_key ON DCQList (DCQNo)";
constexpr const char* kHasHistory = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'DCQHistory'";
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS DCQHistory (No INTEGER PRIMARY KEY AUTOINCREMENT, DCQNo TEXT, RunId TEXT, "
    "Station TEXT, RecordTime TEXT, Kind TEXT, Result TEXT, Tables TEXT, Firmware TEXT, Note TEXT);"
    "CREATE INDEX IF NOT EXISTS DCQHistory_DCQNo ON DCQHistory (DCQNo);";

// A registry file from before the handset history gets its table. Looked
// for first, so an open takes the write lock only the once; a file that
// cannot take it (read-only) still opens, and the history statements fail.
void AddHistory(sqlite3* db) {
    if (HasRow(db, kHasHistory, nullptr).value_or(true)) return;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (sqlite3_exec(db, kCreateHistory, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

class RegistryFileStore : public RegistryStore {
public:
    ~RegistryFileStore() override { Close(); }

    bool OpenConnection(const RegistryConnection& connection) override {
        Close();
        if (!connection.error.isEmpty()) {
            m_lastError = connection.error;
            return false;
        }
        m_db = OpenKeyed(connection.file, connection.password, false, connection.waitMs, &m_lastError);
        if (m_db) AddHistory(m_db);
        return m_db != nullptr;
    }

    bool IsOpen() const override { return m_db != nullptr; }

    void Close() override {
        m_cursor.reset();
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
    }

    // The whole result is read at once and the statement finished, so an
    // open record set never holds a lock that would keep another connection
    // (the window's, a second station's command line) from writing.
    bool OpenQuery(RegistryStatement statement, const QStringList& params) override {
        m_cursor.reset();
        sqlite3_stmt* stmt = prepare(statement, params);
        if (!stmt) return false;
        const int n = sqlite3_column_count(stmt);
        QStringList columns;
        for (int i = 0; i < n; ++i) columns << QString::fromUtf8(sqlite3_column_name(stmt, i));
        m_cursor.reset(columns);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            for (int i = 0; i < n; ++i) m_cursor.addCell(cellText(stmt, i));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            m_lastError = SqliteError(m_db);
            m_cursor.reset();
            return false;
        }
        return true;
    }

    // Each write takes the file's write lock up front (BEGIN IMMEDIATE): a
    // second station waits for it, up to the busy time-out, instead of
    // failing half-way.
    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override {
        m_changes = 0;
        sqlite3_stmt* stmt = prepare(statement, params);
        if (!stmt) return false;
        if (!Exec(m_db, "BEGIN IMMEDIATE", &m_lastError)) {
            sqlite3_finalize(stmt);
            return false;
        }
        const int rc = sqlite3_step(stmt);
        const bool ran = rc == SQLITE_DONE || rc == SQLITE_ROW;
        if (!ran) m_lastError = SqliteError(m_db);
        sqlite3_finalize(stmt);
        const int changes = sqlite3_changes(m_db);
        if (ran && Exec(m_db, "COMMIT", &m_lastError)) {
            m_changes = changes;
            return true;
        }
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    int RowsAffected() const override { return m_changes; }

    Preparation PrepareReservations(QStringList* duplicates) override {
        if (!m_db) {
            m_lastError = QStringLiteral("not connected");
            return Preparation::Failed;
        }
        auto ready = [&]() -> std::optional<bool> {
            const auto column = HasColumn(m_db, kSelectReserved, &m_lastError);
            const auto token = column ? HasColumn(m_db, kSelectToken, &m_lastError) : std::nullopt;
            const auto key = token ? HasRow(m_db, kHasUniqueKey, &m_lastError) : std::nullopt;
            if (!key) return std::nullopt;
            return *column && *token && *key;
        };
        auto r = ready();
        if (!r) return Preparation::Failed;
        if (*r) return Preparation::Ready;
        // Added once, by whichever station gets the write lock first.
        if (!Exec(m_db, "BEGIN IMMEDIATE", &m_lastError)) return Preparation::Failed;
        const Preparation p = addKey(duplicates);
        if (p == Preparation::Ready && Exec(m_db, "COMMIT", &m_lastError)) return p;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return p == Preparation::Ready ? Preparation::Failed : p;
    }

private:
    Preparation addKey(QStringList* duplicates) {
        const auto column = HasColumn(m_db, kSelectReserved, &m_lastError);
        if (!column) return Preparation::Failed;
        if (!*column && !Exec(m_db, kAddReservedColumn, &m_lastError)) return Preparation::Failed;
        const auto token = HasColumn(m_db, kSelectToken, &m_lastError);
        if (!token) return Preparation::Failed;
        if (!*token && !Exec(m_db, kAddTokenColumn, &m_lastError)) return Preparation::Failed;
        const auto key = HasRow(m_db, kHasUniqueKey, &m_lastError);
        if (!key) return Preparation::Failed;
        if (*key) return Preparation::Ready;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT DCQNo FROM DCQList GROUP BY DCQNo HAVING count(*) > 1 ORDER BY DCQNo", -1,
                               &stmt, nullptr) != SQLITE_OK) {
            m_lastError = SqliteError(m_db);
            sqlite3_finalize(stmt);
            return Preparation::Failed;
        }
        QStringList found;
        while (sqlite3_step(stmt) == SQLITE_ROW) found << cellText(stmt, 0);
        sqlite3_finalize(stmt);
        if (!found.isEmpty()) {
            if (duplicates) *duplicates = found;
            m_lastError = QStringLiteral("DCQNo is not unique: %1").arg(found.join(QStringLiteral(", ")));
            return Preparation::HasDuplicates;
        }
        return Exec(m_db, kAddUniqueKey, &m_lastError) ? Preparation::Ready : Preparation::Failed;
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
        // The engine of SQLCipher 3 predates ON CONFLICT: a reservation that
        // meets the unique key is ignored there, which is the same thing.
        const char* text =
            statement == RegistryStatement::Reserve
                ? "INSERT OR IGNORE INTO DCQList (DCQNo, UserName, Remark, Reserved, Token) VALUES (?, ?, ?, ?, ?)"
                : RegistryStatementText(statement);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, text, -1, &stmt, nullptr) != SQLITE_OK) {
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

    sqlite3* m_db = nullptr;
    int m_changes = 0;
};

}  // namespace

std::unique_ptr<RegistryStore> MakeRegistryFileStore() {
    return std::make_unique<RegistryFileStore>();
}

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
    {
        // Created empty and owner-only first: SQLite keeps the permissions of
        // an existing file, and gives its journal the same.
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            if (error) *error = QStringLiteral("无法创建数据库文件: %1").arg(file);
            QFile::remove(temp);
            return false;
        }
    }
    sqlite3* db = OpenKeyed(temp, password, true, RegistryConnection().waitMs, error);
    bool ok = db != nullptr;
    if (ok) {
        const char* schema =
            "CREATE TABLE DCQList (No INTEGER PRIMARY KEY AUTOINCREMENT, DCQNo TEXT, UserName TEXT, "
            "Remark TEXT, RecordTime TEXT, Reserved TEXT, Token TEXT);"
            "CREATE UNIQUE INDEX DCQList_DCQNo_key ON DCQList (DCQNo);";
        ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, kCreateHistory, nullptr, nullptr, nullptr) == SQLITE_OK;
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

bool RekeyRegistryFile(const QString& file, const QString& oldPassword, const QString& newPassword, QString* error) {
    sqlite3* db = OpenKeyed(file, oldPassword, false, RegistryConnection().waitMs, error);
    if (!db) return false;
    const QByteArray key = newPassword.toUtf8();
    const bool ok = sqlite3_rekey(db, key.constData(), static_cast<int>(key.size())) == SQLITE_OK;
    if (!ok && error) *error = SqliteError(db);
    sqlite3_close(db);
    return ok;
}

}  // namespace tavok
