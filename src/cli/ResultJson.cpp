#include "cli/ResultJson.h"

#include <QJsonDocument>

#include "transfer/Catalogue.h"

namespace tavok::cli {

QString StatusWord(TransferStatus status) {
    switch (status) {
        case TransferStatus::Done:
            return QStringLiteral("done");
        case TransferStatus::Failed:
            return QStringLiteral("failed");
        case TransferStatus::Cancelled:
            return QStringLiteral("cancelled");
        case TransferStatus::LinkFailed:
            return QStringLiteral("link-failed");
        case TransferStatus::Refused:
            return QStringLiteral("refused");
        case TransferStatus::NotWritten:
            return QStringLiteral("not-written");
        case TransferStatus::LinkLost:
            return QStringLiteral("link-lost");
        case TransferStatus::NotStarted:
            return QStringLiteral("not-started");
    }
    return QStringLiteral("failed");
}

QString StatusWord(int exitStatus) {
    switch (exitStatus) {
        case kOkStatus:
            return QStringLiteral("ok");
        case kUsageStatus:
            return QStringLiteral("usage");
        case kNotRegisteredStatus:
            return QStringLiteral("not-registered");
        case kInterruptedStatus:
            return QStringLiteral("interrupted");
        default:
            return QStringLiteral("failed");
    }
}

int ExitStatusOf(TransferStatus status) {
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
    r.table = QString::fromLatin1(Catalogue()[outcome.entry].cliName);
    r.code = ExitStatusOf(outcome.status);
    r.status = StatusWord(outcome.status);
    r.packets = outcome.packets;
    r.bytes = outcome.bytes;
    r.seconds = outcome.seconds;
    r.message = outcome.result.trimmed();
    return r;
}

QJsonObject ToJson(const ResultRecord& record) {
    QJsonObject o = record.extra;
    o.insert(QStringLiteral("command"), record.command);
    if (!record.table.isEmpty()) o.insert(QStringLiteral("table"), record.table);
    o.insert(QStringLiteral("code"), record.code);
    o.insert(QStringLiteral("status"), record.status);
    if (record.packets >= 0) o.insert(QStringLiteral("packets"), record.packets);
    if (record.bytes >= 0) o.insert(QStringLiteral("bytes"), static_cast<qint64>(record.bytes));
    if (record.seconds >= 0) o.insert(QStringLiteral("seconds"), record.seconds);
    o.insert(QStringLiteral("message"), record.message);
    return o;
}

void WriteJsonLine(QTextStream& out, const ResultRecord& record) {
    out << QString::fromUtf8(QJsonDocument(ToJson(record)).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

}  // namespace tavok::cli
