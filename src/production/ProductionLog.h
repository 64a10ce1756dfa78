#pragma once
// The production log: "production-log.csv" in the working folder, one line
// per handset, each line appended whole.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace tavok {

struct HandsetResult;

// "<folder>/production-log.csv".
QString DefaultProductionLogPath(const QString& workingFolder);

// The log's header line's fields: time, station, run, serial, recipe, one per
// step, seconds, result (ok, failed, stopped, skipped, refused), the tables'
// fingerprints, the firmware's, a note (why a handset was skipped or
// refused, batch files changed on disk).
QStringList ProductionLogHeader();
// One line's fields for a handset.
QStringList ProductionLogFields(const QString& time, const QString& station, const QString& runId,
                                const QString& recipeName, const HandsetResult& result);
// Fields joined as one CSV line (a field with a comma, quote or line break is
// quoted, quotes doubled), CRLF ended.
QByteArray FormatCsvLine(const QStringList& fields);

// Appends one line (the header first when the log is new or empty) in a
// single write; false with `error` set when it did not go in whole.
bool AppendProductionLog(const QString& path, const QStringList& fields, QString* error);

// Whether a line can be appended to the log (checked before the first
// handset: a run whose handsets go unrecorded does not start). Nothing is
// written; an empty result means it can, otherwise why not.
QString CheckProductionLog(const QString& path);

// The log's lines as fields, header left out; none when the file is
// missing. `error` is set when it exists but cannot be read.
std::vector<QStringList> ReadProductionLog(const QString& path, QString* error);

}  // namespace tavok
