/*
 * Holds the statement table both registry backends share, picks and creates a backend from the
 * program folder's settings, and turns registry rows into listing lines or CSV bytes. Each
 * statement is kept as text with '?' placeholders plus its parameter count. Before binding, the
 * stores check that the number of parameters matches the count. RegistryConnectionFor reads
 * Settings once, and MakeRegistryStore and CreateRegistry dispatch on the backend it chose.
 * ReadRegistryRows runs the List query through a store and reads each row by column name; the
 * formatting functions work only on the rows it returns.
 */
#include "registry/RegistryStore.h"

#include <QDir>

#include "device/EnumText.h"
#include "device/Gbk.h"
#include "registry/Settings.h"

namespace tavok {

// These entry points are defined in the SQLite and PostgreSQL store files; only the dispatchers
// further down call them.
std::unique_ptr<RegistryStore> MakeRegistryFileStore();
std::unique_ptr<RegistryStore> MakeRegistryPostgresStore();
bool CreateRegistryFile(const QString& file, const QString& password, QString* error);
bool CreateRegistryPostgres(const QString& conninfo, QString* error);

namespace {

// The stores compare params.size() against params before preparing, so the count must equal the
// number of '?' in text.
struct StatementText {
    const char* text;  // with '?' placeholders, numbered in order
    int params;
};

// Reserve uses ON CONFLICT, which the file store swaps for INSERT OR IGNORE. Confirm sets Reserved
// to NULL and only matches rows where it is set, so a second Confirm of the same DCQNo changes 0
// rows. ConfirmToken compares COALESCE(Token, ''), so a NULL Token matches an empty parameter.
// LatestTables takes, per DCQNo, the highest No among provision or sync rows with non-empty
// Tables, and drops it if a later replaced row exists. Example: provision No 3 with Tables, then
// replaced No 7, leaves that DCQNo out.
constexpr EnumEntry<RegistryStatement, StatementText> kStatements[] = {
    {RegistryStatement::DuplicateCheck, {"SELECT * FROM DCQList WHERE DCQNo = ? ORDER BY No", 1}},
    {RegistryStatement::Register, {"INSERT INTO DCQList (DCQNo, UserName, Remark, RecordTime) VALUES (?, ?, ?, ?)", 4}},
    {RegistryStatement::List, {"SELECT * FROM DCQList ORDER BY No", 0}},
    {RegistryStatement::UpdateUserName, {"UPDATE DCQList SET UserName = ? WHERE DCQNo = ?", 2}},
    {RegistryStatement::UpdateRemark, {"UPDATE DCQList SET Remark = ? WHERE DCQNo = ?", 2}},
    {RegistryStatement::Delete, {"DELETE FROM DCQList WHERE DCQNo = ?", 1}},
    {RegistryStatement::Reserve,
     {"INSERT INTO DCQList (DCQNo, UserName, Remark, Reserved, Token) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (DCQNo) DO NOTHING",
      5}},
    {RegistryStatement::Confirm,
     {"UPDATE DCQList SET UserName = ?, Remark = ?, RecordTime = ?, Reserved = NULL "
      "WHERE DCQNo = ? AND Reserved IS NOT NULL",
      4}},
    {RegistryStatement::Release, {"DELETE FROM DCQList WHERE DCQNo = ? AND Reserved IS NOT NULL", 1}},
    {RegistryStatement::ConfirmToken,
     {"UPDATE DCQList SET UserName = ?, Remark = ?, RecordTime = ?, Reserved = NULL "
      "WHERE DCQNo = ? AND Reserved IS NOT NULL AND COALESCE(Token, '') = ?",
      5}},
    {RegistryStatement::RecordHistory,
     {"INSERT INTO DCQHistory (DCQNo, RunId, Station, RecordTime, Kind, Result, Tables, Firmware, Note) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      9}},
    {RegistryStatement::History, {"SELECT * FROM DCQHistory WHERE DCQNo = ? ORDER BY No", 1}},
    {RegistryStatement::LatestTables,
     {"SELECT h.* FROM DCQHistory h WHERE h.No IN (SELECT max(No) FROM DCQHistory "
      "WHERE Kind IN ('provision', 'sync') AND COALESCE(Tables, '') <> '' GROUP BY DCQNo) "
      "AND NOT EXISTS (SELECT 1 FROM DCQHistory r WHERE r.DCQNo = h.DCQNo AND r.Kind = 'replaced' AND r.No > h.No) "
      "ORDER BY h.DCQNo",
      0}},
};
static_assert(CoversEnum(kStatements));

}  // namespace

const char* RegistryStatementText(RegistryStatement statement) {
    return EnumText(kStatements, statement, {"", 0}).text;
}

int RegistryStatementParams(RegistryStatement statement) {
    return EnumText(kStatements, statement).params;
}

QString RegistryFilePath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("Database/TAVOK.mdb"));
}

QString RegistryJournalPath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("tavok-journal.txt"));
}

// On invalid settings only folder, file, journal and error are filled in. OpenConnection on either
// store checks error first and fails with it. Only the file backend turns a bad DatabasePassword
// into an error; the PostgreSQL backend gets a warning line instead.
RegistryConnection RegistryConnectionFor(const QString& programFolder) {
    const Settings settings(programFolder);
    RegistryConnection c;
    c.folder = programFolder;
    c.file = RegistryFilePath(programFolder);
    c.journal = RegistryJournalPath(programFolder);
    if (!settings.isValid()) {
        c.error = settings.error();
        return c;
    }
    c.backend = settings.registryBackend() == QLatin1String("postgres") ? RegistryConnection::Backend::Postgres
                                                                        : RegistryConnection::Backend::File;
    c.password = settings.DatabasePassword();
    c.postgres = settings.postgresConnection();
    if (c.backend == RegistryConnection::Backend::Postgres) c.warning = Settings::PostgresConnectionWarning(c.postgres);
    if (c.backend == RegistryConnection::Backend::File)
        c.error = settings.secretError(Settings::Secret::DatabasePassword);
    return c;
}

// The whole connection string goes in as dbname. Connect passes expand_dbname = 1, so libpq parses
// it as connection parameters, and a connect_timeout inside it overrides the one listed before it.
PostgresConnectParams PostgresConnectParamsFor(const QString& conninfo, int seconds) {
    return {{"connect_timeout", "dbname"}, {QByteArray::number(seconds), conninfo.toUtf8()}};
}

// Cells are stored row-major. With 4 columns, row 2 column 1 is cell 2*4+1 = 9. Names match
// case-insensitively because PostgreSQL reports unquoted names in lower case (dcqno), while the
// SQLite file keeps DCQNo. Past the end, or for an unknown column, the result is empty.
QString RowCursor::field(const QString& column) const {
    if (atEnd()) return {};
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return m_cells[static_cast<size_t>(m_row) * static_cast<size_t>(m_columns.size()) + static_cast<size_t>(i)];
    return {};
}

std::unique_ptr<RegistryStore> MakeRegistryStore(RegistryConnection::Backend backend) {
    return backend == RegistryConnection::Backend::Postgres ? MakeRegistryPostgresStore() : MakeRegistryFileStore();
}

bool CreateRegistry(const RegistryConnection& connection, QString* error) {
    return connection.backend == RegistryConnection::Backend::Postgres
               ? CreateRegistryPostgres(connection.postgres, error)
               : CreateRegistryFile(connection.file, connection.password, error);
}

// --- listing -----------------------------------------------------------------

QString RegistryRow::timeText() const {
    // A reserved row shows the label followed by its Reserved value in place of the record time.
    return isReserved() ? QStringLiteral("预留 ") + reserved : time;
}

const QStringList& RegistryListHeaders() {
    static const QStringList headers = {QStringLiteral("登记时间"), QStringLiteral("点菜机串号"),
                                        QStringLiteral("用户名称"), QStringLiteral("备注")};
    return headers;
}

// The order of these cells must follow RegistryListHeaders, which both the CSV and the listing
// line use as column titles.
QStringList RegistryListCells(const RegistryRow& row) {
    return {row.timeText(), row.serial, row.userName, row.remark};
}

// Gives nullopt only when the query fails; an empty table yields an empty vector. The column name
// strings are built once, on the first call.
std::optional<std::vector<RegistryRow>> ReadRegistryRows(RegistryStore& store) {
    if (!store.OpenQuery(RegistryStatement::List, {})) return std::nullopt;
    static const QString serial = QString::fromLatin1(RegistryColumn::kSerial);
    static const QString user = QString::fromLatin1(RegistryColumn::kUserName);
    static const QString remark = QString::fromLatin1(RegistryColumn::kRemark);
    static const QString time = QString::fromLatin1(RegistryColumn::kRecordTime);
    static const QString reserved = QString::fromLatin1(RegistryColumn::kReserved);
    std::vector<RegistryRow> rows;
    for (; !store.AtEnd(); store.NextRow()) {
        RegistryRow row;
        row.serial = store.GetFieldText(serial);
        row.userName = store.GetFieldText(user);
        row.remark = store.GetFieldText(remark);
        row.time = store.GetFieldText(time);
        row.reserved = store.GetFieldText(reserved);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Escapes each cell so that a row stays one tab-separated line. The backslash is doubled, so a
// cell holding a literal backslash followed by t comes out as three characters, distinct from an
// escaped tab.
QString FormatRegistryListLine(const QStringList& cells) {
    QStringList out;
    out.reserve(cells.size());
    for (const QString& cell : cells) {
        QString e;
        e.reserve(cell.size());
        for (const QChar c : cell) {
            switch (c.unicode()) {
                case '\\':
                    e += QStringLiteral("\\\\");
                    break;
                case '\t':
                    e += QStringLiteral("\\t");
                    break;
                case '\n':
                    e += QStringLiteral("\\n");
                    break;
                case '\r':
                    e += QStringLiteral("\\r");
                    break;
                case 0x2028:  // line and paragraph separators end a line too
                    e += QStringLiteral("\\u2028");
                    break;
                case 0x2029:
                    e += QStringLiteral("\\u2029");
                    break;
                default:
                    e += c;
            }
        }
        out << e;
    }
    return out.join('\t');
}

namespace {

// A leading =, +, -, @, tab or CR gets a ' prefix, so a spreadsheet reads the cell as text rather
// than a formula. After that, a cell holding a comma, quote or line break is quoted, with inner
// quotes doubled. Example: a"b becomes "a""b", and -5 becomes '-5.
QString CsvCell(QString v) {
    if (!v.isEmpty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v.prepend('\'');
    if (v.contains(',') || v.contains('"') || v.contains('\n') || v.contains('\r')) {
        v.replace('"', QStringLiteral("\"\""));
        v = '"' + v + '"';
    }
    return v;
}

// Encodes GBK one character at a time, keeping a surrogate pair together. A character ToGbk cannot
// map becomes a single '?' and the rest still encodes. A high surrogate at the very end is taken
// alone.
QByteArray Encode(const QString& text, CsvEncoding encoding) {
    if (encoding != CsvEncoding::Gbk) return text.toUtf8();
    QByteArray out;
    for (int i = 0; i < text.size();) {
        const int len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const auto bytes = ToGbk(text.mid(i, len));
        out += bytes ? *bytes : QByteArray("?");
        i += len;
    }
    return out;
}

}  // namespace

QByteArray FormatRegistryCsv(const std::vector<RegistryRow>& rows, CsvEncoding encoding) {
    QString text;
    auto line = [&](const QStringList& cells) {
        QStringList out;
        for (const QString& c : cells) out << CsvCell(c);
        text += out.join(',') + QStringLiteral("\r\n");
    };
    line(RegistryListHeaders());
    for (const RegistryRow& row : rows) line(RegistryListCells(row));
    // Only Utf8Bom gets the three UTF-8 byte-order-mark bytes in front. The GBK and plain UTF-8
    // outputs start directly with the header line.
    QByteArray bytes = encoding == CsvEncoding::Utf8Bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    return bytes + Encode(text, encoding);
}

// Case-insensitive, so UTF-8 and Gbk are accepted. Any other name gives nullopt rather than a
// default.
std::optional<CsvEncoding> ParseCsvEncoding(const QString& name) {
    const QString n = name.toLower();
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8")) return CsvEncoding::Utf8;
    if (n == QLatin1String("utf-8-bom") || n == QLatin1String("utf8-bom")) return CsvEncoding::Utf8Bom;
    if (n == QLatin1String("gbk") || n == QLatin1String("cp936")) return CsvEncoding::Gbk;
    return std::nullopt;
}

}  // namespace tavok
