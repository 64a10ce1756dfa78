#include "registry/RegistryStore.h"

#include <QDir>

#include "registry/Settings.h"

namespace tavok {

std::unique_ptr<RegistryStore> MakeRegistryFileStore();
std::unique_ptr<RegistryStore> MakeRegistryPostgresStore();
bool CreateRegistryFile(const QString& file, const QString& password, QString* error);
bool CreateRegistryPostgres(const QString& conninfo, QString* error);

const char* RegistryStatementText(RegistryStatement statement) {
    switch (statement) {
    case RegistryStatement::DuplicateCheck:
        return "SELECT * FROM DCQList WHERE DCQNo = ? ORDER BY No";
    case RegistryStatement::Register:
        return "INSERT INTO DCQList (DCQNo, UserName, Remark, RecordTime) VALUES (?, ?, ?, ?)";
    case RegistryStatement::List:
        return "SELECT * FROM DCQList ORDER BY No";
    case RegistryStatement::UpdateUserName:
        return "UPDATE DCQList SET UserName = ? WHERE DCQNo = ?";
    case RegistryStatement::UpdateRemark:
        return "UPDATE DCQList SET Remark = ? WHERE DCQNo = ?";
    case RegistryStatement::Delete:
        return "DELETE FROM DCQList WHERE DCQNo = ?";
    }
    return "";
}

int RegistryStatementParams(RegistryStatement statement) {
    switch (statement) {
    case RegistryStatement::DuplicateCheck:
    case RegistryStatement::Delete:
        return 1;
    case RegistryStatement::Register:
        return 4;
    case RegistryStatement::List:
        return 0;
    case RegistryStatement::UpdateUserName:
    case RegistryStatement::UpdateRemark:
        return 2;
    }
    return 0;
}

QString RegistryFilePath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("Database/TAVOK.mdb"));
}

RegistryConnection RegistryConnectionFor(const QString& programFolder) {
    const Settings settings(programFolder);
    RegistryConnection c;
    c.backend = settings.registryBackend().compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0
                    ? RegistryConnection::Backend::Postgres
                    : RegistryConnection::Backend::File;
    c.file = RegistryFilePath(programFolder);
    c.password = settings.DatabasePassword();
    c.postgres = settings.postgresConnection();
    return c;
}

std::unique_ptr<RegistryStore> MakeRegistryStore(RegistryConnection::Backend backend) {
    return backend == RegistryConnection::Backend::Postgres ? MakeRegistryPostgresStore()
                                                            : MakeRegistryFileStore();
}

bool CreateRegistry(const RegistryConnection& connection, QString* error) {
    return connection.backend == RegistryConnection::Backend::Postgres
               ? CreateRegistryPostgres(connection.postgres, error)
               : CreateRegistryFile(connection.file, connection.password, error);
}

} // namespace tavok
