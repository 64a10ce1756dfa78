// tavokctl: download, readback, firmware, font erase, font write.
#include <functional>

#include "cli/CliCommands.h"
#include "cli/Terminal.h"
#include "commands/Firmware.h"
#include "commands/FontLibrary.h"
#include "registry/Settings.h"
#include "transfer/Catalogue.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/Transfer.h"

namespace tavok::cli {
namespace {

// Ctrl-C cancels the run: the current table stops at its next packet and
// nothing later starts, neither a table nor a chained command. A second
// Ctrl-C while the cancel takes effect changes nothing; every wait is
// bounded, so the run ends soon and leaves no file half-written.
class InterruptPump : public EventPump {
public:
    explicit InterruptPump(DeviceSession& session) : m_session(session), m_saved(session.sinks()) {
        Sinks s = m_saved;
        s.pump = this;
        session.setSinks(s);
    }
    ~InterruptPump() override { m_session.setSinks(m_saved); }
    bool PumpPendingMessages() override {
        if (m_ctrlC.raised()) {
            m_ctrlC.clear();
            m_interrupted = true;
            m_session.RequestCancel();
        }
        return true;
    }
    // Ctrl-C was pressed during the run (also after the pump last looked).
    bool interrupted() const { return m_interrupted || m_ctrlC.raised(); }

private:
    DeviceSession& m_session;
    Sinks m_saved;
    CtrlCFlag m_ctrlC;
    bool m_interrupted = false;
};

QString TableNames() {
    QStringList names;
    for (const auto& e : Catalogue()) names << QString::fromLatin1(e.cliName);
    return names.join(' ');
}

}  // namespace

// The tables named on the command line; none named: those ticked when the
// window opens; "all": every table the command can carry.
std::optional<TableSelection> ParseTables(CliContext& c, const QStringList& names, bool download) {
    TableSelection select;
    if (names.isEmpty()) return TableSelection::Initial();
    for (const QString& name : names) {
        if (name == QLatin1String("all")) {
            for (int i = 0; i < kTableCount; ++i)
                if (!download || HasDownload(Catalogue()[i])) select[i] = true;
            continue;
        }
        const auto entry = TableByCliName(name);
        if (!entry) {
            c.err << "tavokctl: 未知的参数表 " << name << "\n可用: " << TableNames() << " all\n";
            return std::nullopt;
        }
        if (download && !HasDownload(Catalogue()[*entry])) {
            c.err << "tavokctl: " << name << " (" << TableTitle(Catalogue()[*entry]) << ") 只能回读\n";
            return std::nullopt;
        }
        select[*entry] = true;
    }
    return select;
}

namespace {

// A table whose result line was left alone still gets a line of its own.
void PrintSilentOutcomes(CliContext& c, const std::vector<TableOutcome>& outcomes) {
    for (const auto& o : outcomes) {
        if (!o.result.isEmpty()) continue;
        c.out << OutcomeLine(o) << '\n';
    }
    c.out.flush();
}

}  // namespace

// After Ctrl-C: which tables were done, cancelled and not started.
void PrintCancelSummary(CliContext& c, const std::vector<TableOutcome>& outcomes) {
    QStringList done, cancelled, notStarted;
    for (const auto& o : outcomes) {
        const QString title = TableTitle(Catalogue()[o.entry]);
        if (o.status == TransferStatus::Done)
            done << title;
        else if (o.status == TransferStatus::NotStarted)
            notStarted << title;
        else
            cancelled << title;
    }
    const auto list = [](const QStringList& l) { return l.isEmpty() ? QStringLiteral("-") : l.join(' '); };
    c.out << "已取消: 完成 " << list(done) << "; 取消 " << list(cancelled) << "; 未开始 " << list(notStarted) << '\n';
    c.out.flush();
}

void PrintRunSummary(CliContext& c, const std::vector<TableOutcome>& outcomes) {
    if (!HasRunSummary(outcomes) || c.mode == OutputMode::Json) return;
    const bool ok = AllDone(outcomes);
    if (ok && c.mode == OutputMode::Quiet) return;
    if (!ok) c.sinks.EndProgressLine();
    QTextStream& to = ok ? c.out : c.err;
    to << RunSummaryLine(outcomes) << '\n';
    to.flush();
}

void WriteTableRecords(CliContext& c, std::vector<ResultRecord> records, const std::vector<TableOutcome>& outcomes) {
    if (HasRunSummary(outcomes) && !records.empty())
        records.back().extra.insert(QStringLiteral("summary"), RunSummaryLine(outcomes));
    for (ResultRecord& r : records) WriteResult(c, std::move(r));
}

std::vector<TableOutcome> RunCancellable(CliContext& c, const std::function<std::vector<TableOutcome>()>& run,
                                         bool& interrupted) {
    InterruptPump pump(c.session);
    auto outcomes = run();
    interrupted = pump.interrupted();
    return outcomes;
}

namespace {

// --quiet: the tables that did not come through, on standard error.
void PrintFailures(CliContext& c, const std::vector<TableOutcome>& outcomes) {
    for (const auto& o : outcomes) {
        if (o.status == TransferStatus::Done) continue;
        const QString title = TableTitle(Catalogue()[o.entry]);
        const QString line = o.result.trimmed();
        c.err << (line.startsWith(title)
                      ? line
                      : title + QStringLiteral(": ") + (line.isEmpty() ? StatusWord(o.status) : line))
              << '\n';
    }
    c.err.flush();
}

int RunTables(CliContext& c, const QStringList& names, TableDirection direction) {
    const bool download = direction == TableDirection::Download;
    const auto select = ParseTables(c, names, download);
    if (!select) return kUsageStatus;
    InterruptPump pump(c.session);
    TransferOptions options = TerminalRun();
    options.verify = download && c.options.isSet(QStringLiteral("verify"));
    const auto outcomes = TransferTables(c.session, c.appPath(), *select, direction, CancelScope::Run, options);
    Tell(c, RunNotices(outcomes));
    switch (c.mode) {
        case OutputMode::Text:
            PrintSilentOutcomes(c, outcomes);
            PrintRunSummary(c, outcomes);
            if (!download && !outcomes.empty()) c.out << "回读文件在 " << c.appPath() << "TXT1\n";
            if (pump.interrupted()) PrintCancelSummary(c, outcomes);
            break;
        case OutputMode::Quiet:
            PrintFailures(c, outcomes);
            PrintRunSummary(c, outcomes);
            c.reported = true;
            break;
        case OutputMode::Json: {
            std::vector<ResultRecord> records;
            for (const auto& o : outcomes)
                records.push_back(TableRecord(download ? QStringLiteral("download") : QStringLiteral("readback"), o));
            WriteTableRecords(c, std::move(records), outcomes);
            c.reported = true;
            break;
        }
    }
    if (pump.interrupted()) return kInterruptedStatus;
    return AllDone(outcomes) ? kOkStatus : kFailedStatus;
}

// A file sent on its own: its counts go into the command's record.
void KeepCounts(CliContext& c, const TransferResult& r) {
    c.record.packets = r.packets;
    c.record.bytes = r.bytes;
}

int RunDownload(CliContext& c, const QStringList& names) {
    return RunTables(c, names, TableDirection::Download);
}

int RunReadBack(CliContext& c, const QStringList& names) {
    return RunTables(c, names, TableDirection::ReadBack);
}

}  // namespace

// "download TABLE… readback TABLE…" runs both on one connection, so the
// in-process virtual handset can be filled and read back in one go.
int RunDownloadCommand(CliContext& c) {
    const int split = static_cast<int>(c.args.indexOf(QStringLiteral("readback")));
    const QStringList down = split < 0 ? c.args : c.args.mid(0, split);
    // Both lists are checked before anything is sent.
    if (split >= 0 && !ParseTables(c, c.args.mid(split + 1), false)) return 2;
    int rc = RunDownload(c, down);
    // A cancelled download ends the chain: the read-back does not start.
    if (split >= 0 && rc != 2 && rc != kInterruptedStatus) {
        const int back = RunReadBack(c, c.args.mid(split + 1));
        rc = back == 2 ? 2 : std::max(rc, back);
    }
    return rc;
}

int RunReadBackCommand(CliContext& c) {
    return RunReadBack(c, c.args);
}

int RunFirmware(CliContext& c) {
    InterruptPump pump(c.session);
    const TransferResult r = DownloadUpgrade(c.session, c.args[0]);
    KeepCounts(c, r);
    Tell(c, r.notices);
    if (pump.interrupted()) return kInterruptedStatus;
    return r.status == TransferStatus::Done ? kOkStatus : kFailedStatus;
}

namespace {

// --auth-code-file F, or the code typed on the terminal (not echoed), or one
// line of standard input.
bool Authorised(CliContext& c) {
    const auto code = c.options.isSet(QStringLiteral("auth-code-file"))
                          ? ReadSecretFile(c.options.value(QStringLiteral("auth-code-file")), c.err)
                          : ReadSecret(QStringLiteral("操作授权码: "), false, c.err);
    if (!code) return false;
    const Settings settings(c.appPath());
    const QString unusable = settings.secretError(Settings::Secret::FontLibraryAuthCode);
    if (!unusable.isEmpty()) {
        c.err << "tavokctl: " << unusable << '\n';
        return false;
    }
    if (!IsFontLibraryAuthCode(settings, *code)) {
        c.err << "tavokctl: 操作授权码不正确\n";
        return false;
    }
    c.frontend.setAcceptedAuthCode(*code);
    return true;
}

}  // namespace

int RunFontErase(CliContext& c) {
    if (!Authorised(c)) return 1;
    if (!Ask(c, EraseQuestion())) {
        c.err << "未擦除字库 (确认请加 tavokctl --yes font erase)\n";
        return 1;
    }
    const EraseOutcome erased = EraseFontLibrary(c.session);
    c.sinks.CloseProgress();
    Tell(c, erased.notices);
    return erased.status == EraseResult::Erased ? 0 : 1;
}

int RunFontWrite(CliContext& c) {
    if (!Authorised(c)) return 1;
    InterruptPump pump(c.session);
    const TransferResult r = WriteFontLibrary(c.session, c.args[0]);
    KeepCounts(c, r);
    Tell(c, r.notices);
    if (pump.interrupted()) return kInterruptedStatus;
    return r.status == TransferStatus::Done ? kOkStatus : kFailedStatus;
}

}  // namespace tavok::cli
