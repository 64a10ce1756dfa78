#pragma once
// The registry of written serial numbers: table DCQList (No, DCQNo, UserName,
// Remark, RecordTime). One store object is one connection plus one record
// set over it. Two back ends: the encrypted file "Database/TAVOK.mdb" in the
// program folder (default), or a shared PostgreSQL server for several
// stations. The system issues exactly the six statements of RegistryStatement;
// every value from the operator or from the list is bound as a parameter.
#include <QString>
#include <QStringList>
#include <memory>

namespace tavok {

enum class RegistryStatement {
    DuplicateCheck,  // rows whose DCQNo = ?1, ordered by No           (query)
    Register,        // insert DCQNo, UserName, Remark, RecordTime     (statement)
    List,            // all rows, in the order they were registered    (query)
    UpdateUserName,  // UserName = ?1 where DCQNo = ?2                  (statement)
    UpdateRemark,    // Remark = ?1 where DCQNo = ?2                    (statement)
    Delete,          // every row whose DCQNo = ?1                      (statement)
};

// The statement text with '?' placeholders, numbered in order.
const char* RegistryStatementText(RegistryStatement statement);
// Number of parameters the statement takes.
int RegistryStatementParams(RegistryStatement statement);

// Where the registry lies and how it is opened.
struct RegistryConnection {
    enum class Backend { File, Postgres };
    Backend backend = Backend::File;
    QString file;      // the registry file (File)
    QString password;  // its key (File)
    QString postgres;  // libpq connection string (Postgres)
};

// "Database/TAVOK.mdb" in the program folder.
QString RegistryFilePath(const QString& programFolder);
// The connection the settings of the program folder describe (the folder's
// "tavok.ini": RegistryBackend, PostgresConnection, DatabasePassword).
RegistryConnection RegistryConnectionFor(const QString& programFolder);

class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // Opens the registry; an open connection of this object is closed first.
    // False on any failure (missing file, wrong key, server unreachable).
    virtual bool OpenConnection(const RegistryConnection& connection) = 0;
    virtual bool IsOpen() const = 0;
    // Closes the record set and the connection; safe when nothing is open.
    virtual void Close() = 0;

    // Runs a query and positions the record set on its first row; any set
    // open before is closed first. False when the statement did not run.
    virtual bool OpenQuery(RegistryStatement statement, const QStringList& params) = 0;
    // No current row: empty result, or past the last row (or no set open).
    virtual bool AtEnd() const = 0;
    virtual void NextRow() = 0;
    // The column of the current row as text (name compared ignoring case):
    // empty for null, whole numbers in decimal, date-times as
    // "%Y-%m-%d %H:%M:%S".
    virtual QString GetFieldText(const QString& column) const = 0;

    // Runs a statement that returns no rows; true when it ran.
    virtual bool ExecuteStatement(RegistryStatement statement, const QStringList& params) = 0;

    // What went wrong last (for the command line and the tests; never shown
    // in a window).
    QString lastError() const { return m_lastError; }

protected:
    QString m_lastError;
};

// A store for the connection's back end (not yet open).
std::unique_ptr<RegistryStore> MakeRegistryStore(RegistryConnection::Backend backend);

// Creates a new registry with table DCQList and an index on DCQNo. For the
// file: refuses to replace an existing file and never leaves a partial one.
// For PostgreSQL: creates the table and index when they are missing.
bool CreateRegistry(const RegistryConnection& connection, QString* error);

// Re-keys the registry file from `oldPassword` to `newPassword` (the file
// stays readable with exactly one of them whatever happens).
bool RekeyRegistryFile(const QString& file, const QString& oldPassword, const QString& newPassword,
                       QString* error);

} // namespace tavok
