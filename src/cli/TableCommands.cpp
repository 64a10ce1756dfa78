// tavokctl: check, diff, sync.
#include <QJsonArray>
#include <QJsonDocument>

#include "cli/CliCommands.h"
#include "transfer/TableCheck.h"
#include "transfer/TableCompare.h"
#include "transfer/Verify.h"

namespace tavok::cli {
namespace {

// Global --json: one line per fix and per finding, as every command's
// records are (the check's own fields, plus command, code and status).
void WriteCheckLine(CliContext& c, QJsonObject o, int code, const QString& status) {
    o.insert(QStringLiteral("command"), QStringLiteral("check"));
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("status"), status);
    if (!o.contains(QStringLiteral("message"))) o.insert(QStringLiteral("message"), QString());
    *c.results << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
    c.results->flush();
}

void PrintJson(CliContext& c, const QJsonArray& array) {
    c.out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    c.out.flush();
}

}  // namespace

int RunCheck(CliContext& c) {
    const auto select = ParseTables(c, c.args, true);
    if (!select) return 2;
    // --from names the encoding the files are in now; only the fix uses it.
    const bool fixing = c.options.isSet(QStringLiteral("fix"));
    SourceEncoding from = SourceEncoding::Detect;
    if (c.options.isSet(QStringLiteral("from"))) {
        const QString name = c.options.value(QStringLiteral("from"));
        if (!fixing) {
            c.err << "tavokctl: --from 只用于 --fix\n";
            return 2;
        }
        const auto parsed = ParseSourceEncoding(name);
        if (!parsed) {
            c.err << "tavokctl: 未知的编码 " << name << " (--from 可用: utf-8, gbk)\n";
            return 2;
        }
        from = *parsed;
    }
    // check's own --json: one JSON document (the findings, or the fixes and
    // the findings); the global --json: one line per record.
    const bool json = c.options.isSet(QStringLiteral("json"));
    QJsonArray fixes;
    bool fixFailed = false;
    if (fixing) {
        for (const TableFix& fix : FixTables(c.appPath(), *select, from)) {
            if (fix.result.status == FixStatus::Refused || fix.result.status == FixStatus::Failed) fixFailed = true;
            if (json || c.mode == OutputMode::Json) {
                fixes.append(FixJson(fix));
            } else if (const QString line = FixLine(fix); !line.isEmpty()) {
                (fix.result.status == FixStatus::Fixed ? c.out : c.err) << line << '\n';
            }
        }
    }
    // What is left after the fix (or what is wrong, without one).
    const std::vector<CheckFinding> findings = CheckTables(c.appPath(), *select);
    if (c.mode == OutputMode::Json && !json) {
        for (const QJsonValue v : fixes) {
            const QJsonObject o = v.toObject();
            const QString status = o.value(QStringLiteral("status")).toString();
            WriteCheckLine(c, o, status == QLatin1String("refused") || status == QLatin1String("failed") ? 1 : 0,
                           status);
        }
        for (const auto& f : findings) {
            const bool error = f.severity == CheckSeverity::Error;
            WriteCheckLine(c, FindingJson(f), error ? 1 : 0,
                           error ? QStringLiteral("error") : QStringLiteral("warning"));
        }
        if (findings.empty()) WriteCheckLine(c, {}, 0, QStringLiteral("ok"));
        c.reported = true;
    } else if (json) {
        QJsonArray array;
        for (const auto& f : findings) array.append(FindingJson(f));
        if (fixing) {
            QJsonObject both;
            both.insert(QStringLiteral("fixes"), fixes);
            both.insert(QStringLiteral("findings"), array);
            c.out << QString::fromUtf8(QJsonDocument(both).toJson(QJsonDocument::Indented));
            c.out.flush();
        } else {
            PrintJson(c, array);
        }
    } else {
        for (const auto& f : findings) c.out << FindingLine(f) << '\n';
        if (findings.empty()) c.out << "没有发现问题\n";
        c.out.flush();
    }
    return HasErrors(findings) || fixFailed ? 1 : 0;
}

namespace {

// The virtual handset of --device virtual lives in this process: what a
// compare reads back is an empty handset, not what an earlier run sent.
void NoteInProcessHandset(CliContext& c) {
    if (c.device != QLatin1String("virtual")) return;
    c.err << "tavokctl: 注意: --device virtual 的点菜机在本进程内, 每次运行都从空白开始 (不保留上次运行下载的参数)\n";
    c.err.flush();
}

}  // namespace

int RunDiff(CliContext& c) {
    const auto select = ParseTables(c, c.args, true);
    if (!select) return 2;
    NoteInProcessHandset(c);
    bool interrupted = false;
    const auto outcomes = RunCancellable(
        c, [&] { return DiffTables(c.session, c.appPath(), *select, CancelScope::Run, TerminalRun()); }, interrupted);
    bool differ = false;
    bool failed = false;
    for (const auto& o : outcomes) {
        if (!o.comparison)
            failed = true;
        else if (!o.comparison->equal())
            differ = true;
    }
    if (c.mode == OutputMode::Json) {
        std::vector<ResultRecord> records;
        for (const auto& o : outcomes) records.push_back(DiffRecord(o));
        WriteTableRecords(c, std::move(records), outcomes);
        c.reported = true;
    } else {
        for (const auto& o : outcomes) {
            if (!o.comparison) {
                if (o.result.isEmpty())
                    c.out << TableTitle(Catalogue()[o.entry])
                          << (o.status == TransferStatus::NotStarted ? "  未开始" : "  没有收到数据") << '\n';
                continue;
            }
            for (const QString& line : DiffLines(o.entry, *o.comparison)) c.out << line << '\n';
        }
        c.out.flush();
        PrintRunSummary(c, outcomes);
        if (interrupted) PrintCancelSummary(c, outcomes);
    }
    if (interrupted) return kInterruptedStatus;
    // A table that could not be compared is not "equal" either.
    return differ || failed ? 1 : 0;
}

int RunSync(CliContext& c) {
    const auto select = ParseTables(c, c.args, true);
    if (!select) return 2;
    NoteInProcessHandset(c);
    const bool verify = c.options.isSet(QStringLiteral("verify"));
    // The handset's history: which handset, and the files as they are
    // before the run (a file changed during it is not recorded).
    const std::optional<QString> serial = ReadHistorySerial(c);
    const auto before = serial ? TableFingerprints(c.appPath(), *select) : std::vector<TableFingerprint>{};
    bool interrupted = false;
    const auto outcomes = RunCancellable(
        c,
        [&] {
            TransferOptions options = TerminalRun();
            options.verify = verify;
            return SyncTables(c.session, c.appPath(), *select, CancelScope::Run, options);
        },
        interrupted);
    if (c.mode == OutputMode::Json) {
        std::vector<ResultRecord> records;
        for (const auto& o : outcomes) records.push_back(SyncRecord(o, verify));
        WriteTableRecords(c, std::move(records), outcomes);
        c.reported = true;
    } else {
        for (const auto& o : outcomes) c.out << SyncOutcomeText(o) << '\n';
        c.out.flush();
        PrintRunSummary(c, outcomes);
        if (interrupted) PrintCancelSummary(c, outcomes);
    }
    // What the registry does with it never changes what the sync came to.
    if (serial) RecordSyncHistory(c, *serial, outcomes, before, TableFingerprints(c.appPath(), *select), interrupted);
    if (interrupted) return kInterruptedStatus;
    return AllDone(outcomes) ? 0 : 1;
}

}  // namespace tavok::cli
