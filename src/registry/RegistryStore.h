#pragma once
// The registry of written serial numbers: table DCQList (No, DCQNo, UserName,
// Remark, RecordTime). One store object is one connection plus one record
// set over it. Two back ends: the encrypted file "Database/TAVOK.mdb" in the
// program folder (default), or a shared PostgreSQL server for several
// stations. The system issues exactly the statements of RegistryStatement;
// every value from the operator or from the list is bound as a parameter.
//
// Beside DCQList, table DCQHistory keeps what was done to each handset (No,
// DCQNo, RunId, Station, RecordTime, Kind, Result, Tables, Firmware, Note):
// which tables and firmware it got, one row per provision or sync, and a row
// of kind "replaced" when its number gave way to a new one. Opening a
// registry that lacks it adds it (HandsetHistory.h reads and writes it).
//
// Serial-number writes go through a reservation: the number is inserted
// first under a unique key (column Reserved holds the time it was reserved,
// column Token the reservation's token, which stays with the row), the device
// is written second, and the row is confirmed (Reserved cleared, RecordTime
// set) or released third. A reserved row lists as such.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavok {

enum class RegistryStatement {
    DuplicateCheck,  // rows whose DCQNo = ?1, ordered by No           (query)
    Register,        // insert DCQNo, UserName, Remark, RecordTime     (statement)
    List,            // all rows, in the order they were registered    (query)
    UpdateUserName,  // UserName = ?1 where DCQNo = ?2                  (statement)
    UpdateRemark,    // Remark = ?1 where DCQNo = ?2                    (statement)
    Delete,          // every row whose DCQNo = ?1                      (statement)
    // The reservation sequence (needs PrepareReservations first):
    Reserve,  // insert DCQNo, UserName, Remark, Reserved, Token unless DCQNo is taken
    Confirm,  // UserName, Remark, RecordTime = ?1..?3, Reserved cleared, where DCQNo = ?4 is reserved
    Release,  // the reserved row of DCQNo = ?1
    // Confirm, only where the reservation's Token is ?5 (empty: none)
    ConfirmToken,
    // The handset history (table DCQHistory):
    RecordHistory,  // insert DCQNo, RunId, Station, RecordTime, Kind, Result, Tables, Firmware, Note (statement)
    History,        // rows whose DCQNo = ?1, ordered by No                                     (query)
    // Per DCQNo its last row of kind provision or sync that recorded tables,
    // unless a row of kind replaced came after it; ordered by DCQNo      (query)
    LatestTables,
};

// The statement text with '?' placeholders, numbered in order.
const char* RegistryStatementText(RegistryStatement statement);
// Number of parameters the statement takes.
int RegistryStatementParams(RegistryStatement statement);

// The columns of DCQList as the system names them.
namespace RegistryColumn {
inline constexpr const char* kNo = "No";
inline constexpr const char* kSerial = "DCQNo";
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kRemark = "Remark";
inline constexpr const char* kRecordTime = "RecordTime";
inline constexpr const char* kReserved = "Reserved";
inline constexpr const char* kToken = "Token";
}  // namespace RegistryColumn

// The columns of DCQHistory besides No, DCQNo and RecordTime.
namespace HistoryColumn {
inline constexpr const char* kRunId = "RunId";
inline constexpr const char* kStation = "Station";
inline constexpr const char* kKind = "Kind";
inline constexpr const char* kResult = "Result";
inline constexpr const char* kTables = "Tables";
inline constexpr const char* kFirmware = "Firmware";
inline constexpr const char* kNote = "Note";
}  // namespace HistoryColumn

// Where the registry lies and how it is opened.
struct RegistryConnection {
    enum class Backend { File, Postgres };
    Backend backend = Backend::File;
    QString file;      // the registry file (File)
    QString password;  // its key (File)
    QString postgres;  // libpq connection string (Postgres)
    // Numbers written into a handset that the registry did not take: one
    // line each, beside the settings. Empty: no journal.
    QString journal;
    // Longest wait for a lock, a statement or the server, in milliseconds.
    int waitMs = 5000;
    // The working folder whose settings describe this registry.
    QString folder;
    // A shared registry reached over the network without checking the
    // server's certificate: the one warning line the front end shows when it
    // uses this connection (empty: none).
    QString warning;
    // Why the settings do not describe a registry (unreadable or invalid
    // tavok.ini); a connection with an error never opens.
    QString error;
};

// "Database/TAVOK.mdb" in the program folder.
QString RegistryFilePath(const QString& programFolder);
// "tavok-journal.txt" beside the settings of the program folder.
QString RegistryJournalPath(const QString& programFolder);
// The connection the settings of the program folder describe (the folder's
// "tavok.ini": RegistryBackend, PostgresConnection, DatabasePassword). When
// the settings cannot be read, `error` says why.
// A file back end whose tavok.ini does not set DatabasePassword has an error.
RegistryConnection RegistryConnectionFor(const QString& programFolder);

// The libpq key words and values (PQconnectdbParams with expand_dbname) that
// open `conninfo`, a key=value string or a postgresql:// URI: the string is
// expanded from dbname after a connect_timeout of `seconds`, so a time-out
// the string sets itself wins.
struct PostgresConnectParams {
    std::vector<QByteArray> keywords;
    std::vector<QByteArray> values;
};
PostgresConnectParams PostgresConnectParamsFor(const QString& conninfo, int seconds);

// The current rows of a query, read whole: no record set holds a lock or a
// server result while the caller works through it.
class RowCursor {
public:
    void reset(QStringList columns = {}) {
        m_columns = std::move(columns);
        m_cells.clear();
        m_row = 0;
        m_open = !m_columns.isEmpty();
    }
    void addCell(QString text) { m_cells.push_back(std::move(text)); }
    bool atEnd() const { return !m_open || m_row >= rows(); }
    void next() {
        if (!atEnd()) ++m_row;
    }
    // Column name compared ignoring case; empty text when there is none.
    QString field(const QString& column) const;

private:
    int rows() const { return static_cast<int>(m_cells.size() / static_cast<size_t>(m_columns.size())); }
    QStringList m_columns;
    std::vector<QString> m_cells;  // row by row
    int m_row = 0;
    bool m_open = false;
};

class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // Opens the registry; an open connection of this object is closed first.
    // False on any failure (missing file, wrong key, server unreachable). A
    // registry without table DCQHistory gets it here; when it cannot be added
    // (a read-only registry) the registry still opens and only the history
    // statements fail.
    virtual bool OpenConnection(const RegistryConnection& connection) = 0;
    virtual bool IsOpen() const = 0;
    // Closes the record set and the connection; safe when nothing is open.
    virtual void Close() = 0;

    // Runs a query and positions the record set on its first row; any set
    // open before is closed first. False when the statement did not run.
    virtual bool OpenQuery(RegistryStatement statement, const QStringList& params) = 0;
    // No current row: empty result, or past the last row (or no set open).
    virtual bool AtEnd() const { return m_cursor.atEnd(); }
    virtual void NextRow() { m_cursor.next(); }
    // The column of the current row as text (name compared ignoring case):
    // empty for null, whole numbers in decimal, date-times as
    // "%Y-%m-%d %H:%M:%S".
    virtual QString GetFieldText(const QString& column) const { return m_cursor.field(column); }

    // Runs a statement that returns no rows; true when it ran. Writes on the
    // file take its write lock up front, so stations queue.
    virtual bool ExecuteStatement(RegistryStatement statement, const QStringList& params) = 0;
    // Rows the last statement inserted, changed or removed.
    virtual int RowsAffected() const = 0;

    // Makes the registry ready for reservations: the columns Reserved and
    // Token and a unique key on DCQNo, added on first use. HasDuplicates when the table
    // already holds one number twice (`duplicates` names them).
    enum class Preparation { Ready, HasDuplicates, Failed };
    virtual Preparation PrepareReservations(QStringList* duplicates) = 0;

    // What went wrong last (for the command line and the tests; never shown
    // in a window).
    QString lastError() const { return m_lastError; }

protected:
    QString m_lastError;
    RowCursor m_cursor;
};

// A store for the connection's back end (not yet open).
std::unique_ptr<RegistryStore> MakeRegistryStore(RegistryConnection::Backend backend);

// Creates a new registry with tables DCQList (a unique key on DCQNo) and
// DCQHistory. For the file: refuses to replace an existing file, never leaves
// a partial one and creates it readable by its owner only. For PostgreSQL:
// creates the tables and key when they are missing.
bool CreateRegistry(const RegistryConnection& connection, QString* error);

// Re-keys the registry file from `oldPassword` to `newPassword` (the file
// stays readable with exactly one of them whatever happens).
bool RekeyRegistryFile(const QString& file, const QString& oldPassword, const QString& newPassword, QString* error);

// --- reading and printing the listing -----------------------------------

// One row of the listing. A reserved row (a write under way, or one that
// ended without confirming) has `reserved` set to the time it was reserved.
struct RegistryRow {
    QString time;
    QString serial;
    QString userName;
    QString remark;
    QString reserved;
    bool isReserved() const { return !reserved.isEmpty(); }
    // The registration time as listed: a reserved row shows "预留 " and the
    // time of its reservation.
    QString timeText() const;
};

// The listing's column titles, in the grid's order.
const QStringList& RegistryListHeaders();
// The cells of a row in the listing's order: time, serial, user, remark.
QStringList RegistryListCells(const RegistryRow& row);

// Runs the listing and reads every row; nullopt when the query did not run
// (the store's lastError says why).
std::optional<std::vector<RegistryRow>> ReadRegistryRows(RegistryStore& store);

// One line of `registry list`: cells joined by tabs; a tab, line break or
// backslash inside a cell is written as \t, \n, \r or \\, so a cell can never
// start another cell or another row.
QString FormatRegistryListLine(const QStringList& cells);

enum class CsvEncoding { Utf8, Utf8Bom, Gbk };
// The listing as CSV (RFC 4180, CRLF), headers first. A cell that a
// spreadsheet would run as a formula (leading =, +, -, @, tab or CR) gets a
// leading apostrophe. GBK: a character GBK cannot hold becomes '?'.
QByteArray FormatRegistryCsv(const std::vector<RegistryRow>& rows, CsvEncoding encoding);
// "utf-8", "utf-8-bom" or "gbk" (letter case ignored).
std::optional<CsvEncoding> ParseCsvEncoding(const QString& name);

}  // namespace tavok
