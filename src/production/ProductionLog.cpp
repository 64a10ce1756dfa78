/*
 * Writes and reads the CSV production log. ProductionLogFields turns a HandsetResult into one row
 * whose columns match ProductionLogHeader, and FormatCsvLine quotes the fields and ends the line
 * with CRLF. AppendProductionLog holds a lock file beside the log while it adds that line, plus
 * the header when the file is empty, in a single write. CheckProductionLog tests writability
 * without writing anything. ReadProductionLog parses the file back into rows with ParseCsv.
 */
#include "production/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include "production/ProductionRun.h"

namespace tavok {

namespace {

// Fixed step column order for every log line, whatever steps a recipe uses, so columns never shift
// between recipes.
constexpr ProvisionStep kLogSteps[] = {ProvisionStep::InitHost, ProvisionStep::Serial, ProvisionStep::Company,
                                       ProvisionStep::Tables, ProvisionStep::Firmware};

// A field is quoted only if it holds a comma, quote, CR or LF. Inner quotes are doubled, so a"b
// becomes "a""b".
QString Quoted(const QString& field) {
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r')) return field;
    QString q = field;
    q.replace('"', QStringLiteral("\"\""));
    return '"' + q + '"';
}

// Splits CSV text into rows of fields (quoted fields may hold commas, quotes
// and line breaks).
std::vector<QStringList> ParseCsv(const QString& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // Set by any quote, comma or character, so a line holding only "" or a lone comma still makes
    // a row, while a truly empty line makes none.
    bool any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        // A quote anywhere in an unquoted field starts quoted mode; it is not taken as a literal
        // character.
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row << field;
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CRLF counts as one line break, so a CRLF line ending does not add an empty row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.isEmpty()) rows.push_back(row << field);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // The last line may have no line break at the end and is kept all the same.
    if (any || !field.isEmpty()) rows.push_back(row << field);
    return rows;
}

}  // namespace

QString DefaultProductionLogPath(const QString& workingFolder) {
    return QDir(workingFolder).filePath(QStringLiteral("production-log.csv"));
}

QStringList ProductionLogHeader() {
    QStringList header = {QStringLiteral("time"), QStringLiteral("station"), QStringLiteral("run"),
                          QStringLiteral("serial"), QStringLiteral("recipe")};
    // Gives one column per step in kLogSteps, named step_ plus the step's key, for example
    // step_init.
    for (ProvisionStep step : kLogSteps) header << QStringLiteral("step_") + StepKey(step);
    header << QStringLiteral("seconds") << QStringLiteral("result");
    // Later columns go at the end: a log begun by an older version keeps
    // its columns where they were.
    header << QStringLiteral("tables") << QStringLiteral("firmware") << QStringLiteral("note");
    return header;
}

QStringList ProductionLogFields(const QString& time, const QString& station, const QString& runId,
                                const QString& recipeName, const HandsetResult& result) {
    QStringList fields = {time, station, runId, result.serial, recipeName};
    for (ProvisionStep step : kLogSteps) {
        // If the step occurs more than once in result.steps, the last one found fills the cell. A
        // failed step with text gives, for example, "failed: text".
        QString cell = QStringLiteral("-");  // not in the recipe
        for (const StepResult& s : result.steps) {
            if (s.step != step) continue;
            cell = StepStateKey(s.state);
            if (s.state == StepState::Failed && !s.text.isEmpty()) cell += QStringLiteral(": ") + s.text;
        }
        fields << cell;
    }
    // Seconds with two decimals, for example 12.5 gives "12.50".
    fields << QString::number(result.seconds, 'f', 2);
    fields << HandsetResultWord(result);
    QStringList note;
    // A skipped or refused handset's note starts with what its identity check said, followed by
    // any batch files that changed on disk, joined by "; ".
    if (result.skipped || result.refused) note << result.identity;
    note << result.batchChanges;
    fields << result.tables << result.firmware << note.join(QStringLiteral("; "));
    return fields;
}

QByteArray FormatCsvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& f : fields) quoted << Quoted(f);
    return quoted.join(',').toUtf8() + "\r\n";
}

bool AppendProductionLog(const QString& path, const QStringList& fields, QString* error) {
    // Several lanes and stations append to one log: one at a time, so the
    // header is written once and no line goes in beside another.
    QLockFile lock(path + QStringLiteral(".lock"));
    // A lock left over for 30 s is treated as stale and taken over. Otherwise the call waits up to
    // 10 s and then gives up without writing.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(10000)) {
        if (error) *error = QStringLiteral("%1: 被另一个进程锁定").arg(path);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    // The header goes into the same write as the first line: a log is never
    // left with a header and no line, nor a line without its header.
    QByteArray bytes = f.size() == 0 ? FormatCsvLine(ProductionLogHeader()) : QByteArray();
    // The file size is read while the lock is held, so two writers cannot both see an empty file
    // and both write the header.
    bytes += FormatCsvLine(fields);
    // Success needs every byte written and a successful flush. A short write is reported as a
    // failure.
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    if (!ok && error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
    return ok;
}

QString CheckProductionLog(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) {
        QFile f(path);
        // An existing path must be a regular file that opens for append. Opening an existing file
        // in append mode leaves its contents as they are.
        if (!info.isFile() || !f.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("无法写入生产记录 %1: %2")
                .arg(path, info.isFile() ? f.errorString() : QStringLiteral("不是普通文件"));
        return {};
    }
    // For a missing log, the file cannot be tested, so its folder must be a writable directory.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir() || !folder.isWritable()) return QStringLiteral("无法写入生产记录 %1: 文件夹不可写").arg(path);
    return {};
}

std::vector<QStringList> ReadProductionLog(const QString& path, QString* error) {
    QFile f(path);
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return {};
    }
    auto rows = ParseCsv(QString::fromUtf8(f.readAll()));
    // Only a first row equal to the current header is dropped. A header that differs is kept as a
    // data row.
    if (!rows.empty() && rows.front() == ProductionLogHeader()) rows.erase(rows.begin());
    return rows;
}

}  // namespace tavok
