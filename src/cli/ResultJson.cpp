/*
 * Turns transfer outcomes and exit statuses into result records and writes each record as one
 * compact JSON line. TableRecord fills the common fields from a table's outcome. DiffRecord and
 * SyncRecord start from it and override the status, code, message and extra fields for their
 * commands. ToJson merges the extra fields with the fixed ones and leaves out negative counts, and
 * WriteJsonLine prints and flushes one record per line.
 */
#include "cli/ResultJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "device/EnumText.h"
#include "transfer/Catalogue.h"
#include "transfer/Verify.h"

namespace tavok::cli {

QString StatusWord(TransferStatus status) {
    return TransferStatusWord(status);
}

namespace {
// The exit statuses that have a word of their own; any other is "failed".
constexpr EnumEntry<int, const char*> kExitWords[] = {
    {kOkStatus, "ok"},
    {kUsageStatus, "usage"},
    {kNotRegisteredStatus, "not-registered"},
    {kInterruptedStatus, "interrupted"},
};
}  // namespace

// Looks the status up in kExitWords, falling back to "failed". For example, 130 gives
// "interrupted" and 5 gives "failed".
QString StatusWord(int exitStatus) {
    return QString::fromLatin1(EnumText(kExitWords, exitStatus, "failed"));
}

int ExitStatusOf(TransferStatus status) {
    // Cancelled and NotStarted both map to 130. Every status not named here gives 1.
    switch (status) {
        case TransferStatus::Done:
            return kOkStatus;
        case TransferStatus::Refused:
            return kUsageStatus;
        case TransferStatus::Cancelled:
        case TransferStatus::NotStarted:
            return kInterruptedStatus;
        default:
            return kFailedStatus;
    }
}

ResultRecord TableRecord(const QString& command, const TableOutcome& outcome) {
    ResultRecord r;
    r.command = command;
    // outcome.entry indexes the catalogue directly to get the table's command-line name. The
    // result text is trimmed to become the message.
    r.table = QString::fromLatin1(Catalogue()[outcome.entry].cliName);
    r.code = ExitStatusOf(outcome.status);
    r.status = StatusWord(outcome.status);
    r.packets = outcome.packets;
    r.bytes = outcome.bytes;
    r.seconds = outcome.seconds;
    r.message = outcome.result.trimmed();
    return r;
}

ResultRecord DiffRecord(const TableOutcome& outcome) {
    ResultRecord r = TableRecord(QStringLiteral("diff"), outcome);
    // Nothing was sent; the read-back's packets are not what a script counts.
    r.packets = -1;
    r.bytes = -1;
    // Without a comparison, the code and status keep the transfer's values and only the message
    // changes.
    if (!outcome.comparison) {
        r.message = OutcomeLine(outcome);
        return r;
    }
    const TableComparison& comparison = *outcome.comparison;
    const bool equal = comparison.equal();
    r.code = equal ? kOkStatus : kFailedStatus;
    r.status = equal ? QStringLiteral("equal") : QStringLiteral("different");
    // The message is the first diff line, or empty when DiffLines returns none.
    r.message = DiffLines(outcome.entry, comparison).value(0);
    r.extra.insert(QStringLiteral("differences"), DiffJson(outcome.entry, comparison)[QStringLiteral("differences")]);
    return r;
}

ResultRecord SyncRecord(const TableOutcome& outcome, bool verify) {
    ResultRecord r = TableRecord(QStringLiteral("sync"), outcome);
    r.message = SyncOutcomeText(outcome);
    r.extra.insert(QStringLiteral("sent"), outcome.sent);
    // The sent or unchanged word replaces the transfer word only for a Done outcome. Failures keep
    // their own status word.
    if (outcome.status == TransferStatus::Done)
        r.status = outcome.sent ? QStringLiteral("sent") : QStringLiteral("unchanged");
    // Without --verify, or for a table that was not sent, there is no verify field. A Done table
    // with no comparison also gets none.
    if (!verify || !outcome.sent) return r;
    if (outcome.comparison) {
        const bool equal = outcome.comparison->equal();
        r.extra.insert(QStringLiteral("verify"), equal ? QStringLiteral("passed") : QStringLiteral("failed"));
        r.extra.insert(QStringLiteral("differences"),
                       DiffJson(outcome.entry, *outcome.comparison)[QStringLiteral("differences")]);
    } else if (outcome.status != TransferStatus::Done) {
        // Acknowledged, but the read-back that should prove it did not come in.
        r.extra.insert(QStringLiteral("verify"), QStringLiteral("failed"));
    }
    return r;
}

bool CommandSendsPackets(const QString& command) {
    // Matches the whole command string exactly, so "font" alone does not count.
    static const QStringList sending = {"download", "sync", "firmware", "font write", "provision"};
    return sending.contains(command);
}

QJsonObject PacingJson(const Pacing& pacing) {
    QJsonObject o;
    o.insert(QStringLiteral("firstPacketPauseMs"), pacing.firstPauseMs);
    o.insert(QStringLiteral("packetPauseMs"), pacing.pauseMs);
    return o;
}

QJsonObject ToJson(const ResultRecord& record) {
    // The extra fields are copied first, so any extra key named like a fixed field, such as
    // "status", is overwritten by the fixed value.
    QJsonObject o = record.extra;
    if (record.pacing) o.insert(QStringLiteral("pacing"), PacingJson(*record.pacing));
    o.insert(QStringLiteral("command"), record.command);
    if (!record.table.isEmpty()) o.insert(QStringLiteral("table"), record.table);
    o.insert(QStringLiteral("code"), record.code);
    o.insert(QStringLiteral("status"), record.status);
    if (record.packets >= 0) o.insert(QStringLiteral("packets"), record.packets);
    // The cast selects QJsonValue's 64-bit integer constructor for the byte count.
    if (record.bytes >= 0) o.insert(QStringLiteral("bytes"), static_cast<qint64>(record.bytes));
    if (record.seconds >= 0) o.insert(QStringLiteral("seconds"), record.seconds);
    o.insert(QStringLiteral("message"), record.message);
    return o;
}

void WriteJsonLine(QTextStream& out, const ResultRecord& record) {
    out << QString::fromUtf8(QJsonDocument(ToJson(record)).toJson(QJsonDocument::Compact)) << '\n';
    // Flushing after every line lets a reading script see each record as soon as it is written.
    out.flush();
}

}  // namespace tavok::cli
