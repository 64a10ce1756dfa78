#pragma once
// tavokctl --json: one JSON object per result, one line each, so that a
// production script reads fields instead of Chinese result texts.
#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <optional>

#include "device/Pacing.h"
#include "transfer/Transfer.h"

namespace tavok::cli {

// The exit statuses every command keeps.
constexpr int kOkStatus = 0;
constexpr int kFailedStatus = 1;
constexpr int kUsageStatus = 2;  // wrong usage or refused input: nothing was sent
// serial write: in the handset (or maybe: its answer and the read-back were
// lost), not confirmed in the registry; registry resolve: handset unreadable
constexpr int kNotRegisteredStatus = 3;
constexpr int kInterruptedStatus = 130;  // Ctrl-C, as a shell reports SIGINT

// A word for scripts: "done", "failed", "cancelled", "link-failed",
// "refused", "not-written", "link-lost", "not-started".
QString StatusWord(TransferStatus status);
// The word for an exit status: "ok", "failed", "usage", "not-registered",
// "interrupted".
QString StatusWord(int exitStatus);
// The exit status one table's outcome alone would give.
int ExitStatusOf(TransferStatus status);

// One result. `table` is the catalogue's command-line name, empty for a
// command that is not about tables; packets, bytes and seconds are left out
// when negative.
struct ResultRecord {
    QString command;
    QString table;
    int code = kOkStatus;
    QString status;
    int packets = -1;
    std::int64_t bytes = -1;
    double seconds = -1;
    QString message;
    QJsonObject extra;  // further fields, e.g. "serial"
    // The pace the packets went at: in every result of a command that sends
    // packets (CommandSendsPackets), as "pacing".
    std::optional<Pacing> pacing;
};

// Whether results of `command` ("download", "sync", "firmware", "font write",
// "provision") come from a run that sends download packets.
bool CommandSendsPackets(const QString& command);
// {"firstPacketPauseMs": 30, "packetPauseMs": 5}, the settings' own names.
QJsonObject PacingJson(const Pacing& pacing);

// The record of one table of a transfer, straight from its outcome.
ResultRecord TableRecord(const QString& command, const TableOutcome& outcome);

// `diff`: a table that was compared is "equal" (code 0) or "different"
// (code 1) with `differences` [{record | byte, length, file, handset}]; one
// that could not be compared keeps its transfer status word.
ResultRecord DiffRecord(const TableOutcome& outcome);
// `sync`: "unchanged" or "sent" (code 0), or the failure's status word;
// `sent` tells whether the table went down. After `--verify`, `verify` is
// "passed" or "failed" for a table that was sent and read back, with the
// first differing record in `differences`.
ResultRecord SyncRecord(const TableOutcome& outcome, bool verify);

QJsonObject ToJson(const ResultRecord& record);

// Writes the record as one compact line.
void WriteJsonLine(QTextStream& out, const ResultRecord& record);

}  // namespace tavok::cli
