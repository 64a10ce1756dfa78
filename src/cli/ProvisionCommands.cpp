// tavokctl provision: the recipe's steps on one handset, or on handset after
// handset (--loop).
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QThread>
#include <memory>
#include <mutex>

#include "cli/CliCommands.h"
#include "cli/Terminal.h"
#include "device/HostUnitWatcher.h"
#include "production/ProductionController.h"
#include "production/ProductionLanes.h"
#include "production/ProductionRun.h"
#include "registry/RegistryStore.h"

namespace tavok::cli {

namespace {

// How often the loop looks for a handset coming or going.
constexpr int kPresencePollMs = 200;

// The terminal's progress line, without the per-table result lines: the
// handset's one line says how its tables went.
class StepProgress : public ProgressSink {
public:
    explicit StepProgress(ProgressSink* terminal) : m_terminal(terminal) {}
    void ShowProgress(int range) override {
        if (m_terminal) m_terminal->ShowProgress(range);
    }
    void CloseProgress() override {
        if (m_terminal) m_terminal->CloseProgress();
    }
    void SetProgressPos(int pos) override {
        if (m_terminal) m_terminal->SetProgressPos(pos);
    }
    int ProgressPos() const override { return m_terminal ? m_terminal->ProgressPos() : 0; }
    void SetProgressStatus(const QString& text) override {
        if (m_terminal) m_terminal->SetProgressStatus(text);
    }
    void SetProgressResult(const QString&) override {}

private:
    ProgressSink* m_terminal;
};

class StopPump : public EventPump {
public:
    StopPump(DeviceSession& session, ProductionController& controller)
        : m_session(session), m_controller(controller), m_saved(session.sinks()), m_progress(m_saved.progress) {
        Sinks s = m_saved;
        s.pump = this;
        s.progress = &m_progress;
        session.setSinks(s);
    }
    ~StopPump() override { m_session.setSinks(m_saved); }
    StopPump(const StopPump&) = delete;
    StopPump& operator=(const StopPump&) = delete;
    bool PumpPendingMessages() override {
        if (m_ctrlC.raised() && m_controller.state() == ProductionController::State::Running) m_controller.Stop();
        return true;
    }
    bool stopped() const { return m_ctrlC.raised(); }

private:
    DeviceSession& m_session;
    ProductionController& m_controller;
    Sinks m_saved;
    StepProgress m_progress;
    // Ctrl-C stops the handset under way after its current step; while the
    // loop waits for a handset it stops at once.
    CtrlCFlag m_ctrlC;
};

// The step's result in one word, and the failure's first line.
QString StepCell(const StepResult& s) {
    return StepKey(s.step) + '=' + StepStateKey(s.state);
}

// "KVR0001001 serial=ok company=ok tables=ok 3.21s ok"; a failure adds its
// step and text, a retry says so.
QString ResultLine(const HandsetResult& r) {
    QStringList cells{r.serial.isEmpty() ? QStringLiteral("-") : r.serial};
    for (const StepResult& s : r.steps) cells << StepCell(s);
    cells << QString::number(r.seconds, 'f', 2) + 's' << HandsetResultWord(r);
    if (r.retry) cells << QStringLiteral("(重试)");
    QString line = cells.join(' ');
    if (r.skipped || r.refused) {
        QString text = r.identity;
        text.replace('\n', QStringLiteral("; "));
        line += QStringLiteral(" -- ") + text;
    } else if (const StepResult* failed = r.failedStep()) {
        QString text = failed->text;
        text.replace('\n', QStringLiteral("; "));
        line += QStringLiteral(" -- ") + StepTitle(failed->step) + QStringLiteral(": ") + text;
    }
    return line;
}

QJsonObject ResultJson(const HandsetResult& r, const QString& runId, const Pacing& pacing,
                       const QString& device = QString()) {
    QJsonObject o;
    o.insert(QStringLiteral("command"), QStringLiteral("provision"));
    o.insert(QStringLiteral("run"), runId);
    if (!device.isEmpty()) o.insert(QStringLiteral("device"), device);
    o.insert(QStringLiteral("serial"), r.serial);
    o.insert(QStringLiteral("status"), HandsetResultWord(r));
    o.insert(QStringLiteral("code"), r.ok ? kOkStatus : kFailedStatus);
    o.insert(QStringLiteral("retry"), r.retry);
    o.insert(QStringLiteral("seconds"), r.seconds);
    QJsonArray steps;
    for (const StepResult& s : r.steps) {
        QJsonObject step;
        step.insert(QStringLiteral("step"), StepKey(s.step));
        step.insert(QStringLiteral("state"), StepStateKey(s.state));
        step.insert(QStringLiteral("text"), s.text);
        step.insert(QStringLiteral("seconds"), s.seconds);
        steps.append(step);
    }
    o.insert(QStringLiteral("steps"), steps);
    if (!r.identity.isEmpty()) o.insert(QStringLiteral("identity"), r.identity);
    o.insert(QStringLiteral("tables"), r.tables);
    o.insert(QStringLiteral("firmware"), r.firmware);
    if (!r.batchChanges.isEmpty()) o.insert(QStringLiteral("batchChanges"), QJsonArray::fromStringList(r.batchChanges));
    o.insert(QStringLiteral("pacing"), PacingJson(pacing));
    if (!r.logError.isEmpty()) o.insert(QStringLiteral("logError"), r.logError);
    return o;
}

// One handset's result as it ends: its line (or JSON object) on standard
// output, and on standard error what did not reach the files and what the
// operator does next. `device` names the lane's device (empty: the one
// device of a single run); a lane's lines start with it.
void PrintHandsetResult(CliContext& c, const HandsetResult& r, const QString& runId, const Pacing& pacing,
                        const QString& device, bool loop) {
    const QString prefix = device.isEmpty() ? QString() : '[' + device + QStringLiteral("] ");
    const QString lead = device.isEmpty() ? QStringLiteral("tavokctl provision: ") : prefix;
    if (c.mode == OutputMode::Json && c.results) {
        *c.results << QString::fromUtf8(
                          QJsonDocument(ResultJson(r, runId, pacing, device)).toJson(QJsonDocument::Compact))
                   << '\n';
        c.results->flush();
    } else if (c.mode == OutputMode::Quiet && !r.ok) {
        c.err << prefix << ResultLine(r) << '\n';
    } else if (c.mode == OutputMode::Text) {
        c.out << prefix << ResultLine(r) << '\n';
        c.out.flush();
    }
    for (const QString& change : r.batchChanges) c.err << prefix << "注意: " << change << '\n';
    if (r.skipped) c.err << lead << "点菜机已登记, 未写入任何内容 (--reprovision: 保留原串号重做其余步骤)\n";
    if (!r.logError.isEmpty()) c.err << lead << "无法写入生产记录: " << r.logError << '\n';
    if (!r.historyError.isEmpty()) c.err << lead << "未记入点菜机记录: " << r.historyError << '\n';
    if (loop && !r.ok && !r.stopped && !r.skipped && !r.refused)
        c.err << prefix << "拔下点菜机, 排除故障后重新插上, 即从失败的步骤重试 (串号不变)\n";
    c.err.flush();
}

// The recipe as named: relative to the current directory, else in the
// working folder.
QString RecipePath(const QString& appPath, const QString& name) {
    if (QFileInfo::exists(name) || QDir::isAbsolutePath(name)) return QFileInfo(name).absoluteFilePath();
    return QDir(appPath).filePath(name);
}

// What a lane shows on the terminal: its monitor lines with -v, named by
// its device; no progress line (several would overwrite one another) and
// no status lines (the handset's one line says how it went). Lanes write
// under the terminal's one lock, so lines never mix.
class LaneTerminal : public MonitorSink, public StatusSink, public ProgressSink {
public:
    LaneTerminal(QTextStream& err, std::mutex& lock, QString device, bool verbose, bool decode)
        : m_err(err),
          m_lock(lock),
          m_prefix('[' + device + QStringLiteral("] ")),
          m_verbose(verbose),
          m_decode(decode) {}
    void AppendMonitorLine(const QString& line) override {
        if (!m_verbose) return;
        const QString text = TerminalMonitorText(line, m_decode);
        const std::lock_guard<std::mutex> guard(m_lock);
        m_err << m_prefix << text << '\n';
        m_err.flush();
    }
    void AppendStatusLine(const QString&) override {}
    void ShowProgress(int) override {}
    void CloseProgress() override {}
    void SetProgressPos(int pos) override { m_pos = pos; }
    int ProgressPos() const override { return m_pos; }
    void SetProgressStatus(const QString&) override {}
    void SetProgressResult(const QString&) override {}

private:
    QTextStream& m_err;
    std::mutex& m_lock;
    QString m_prefix;
    bool m_verbose;
    bool m_decode;
    int m_pos = 0;
};

// One line (or JSON object) per handset as it ends, named by its lane's
// device; written under one lock.
class LanePrinter : public ProductionLanes::Listener {
public:
    LanePrinter(CliContext& context, std::mutex& lock) : c(context), m_lock(lock) {}
    void LaneStateChanged(int, ProductionController::State) override {}
    void LaneStepChanged(int, const QString&, const StepResult&) override {}
    void LaneHandsetFinished(int lane, const HandsetResult& r) override {
        const QString device = lanes ? lanes->device(lane) : QString();
        const std::lock_guard<std::mutex> guard(m_lock);
        if (lane >= static_cast<int>(m_last.size())) m_last.resize(static_cast<std::size_t>(lane) + 1, -1);
        m_last[static_cast<std::size_t>(lane)] = r.ok ? 1 : 0;
        PrintHandsetResult(c, r, lanes ? lanes->runId() : QString(), pacing, device, true);
    }
    // Some handset went through, and every lane's last one went well.
    bool allLastOk() const {
        const std::lock_guard<std::mutex> guard(m_lock);
        bool any = false;
        for (const int last : m_last) {
            if (last == 0) return false;
            any = any || last == 1;
        }
        return any;
    }

    CliContext& c;
    const ProductionLanes* lanes = nullptr;
    Pacing pacing;

private:
    std::mutex& m_lock;
    std::vector<int> m_last;  // per lane: -1 no handset yet, 0 failed, 1 ok
};

// provision on several devices: one lane each, until Ctrl-C, --count or
// the end of the recipe's range. hid:all follows the host units as they
// come (a unit that goes keeps its lane and its slot).
int RunLanes(CliContext& c, const Recipe& recipe, const QString& path, const RegistryConnection& connection,
             int count) {
    std::mutex terminal;
    std::vector<std::unique_ptr<LaneTerminal>> terminals;  // AddLane's thread (this one) makes them
    const bool verbose = c.sinks.verbose();
    ProductionLanes::Setup setup;
    setup.appPath = c.appPath();
    setup.recipe = recipe;
    setup.recipePath = path;
    setup.connection = connection;
    setup.logPath = DefaultProductionLogPath(c.appPath());
    setup.station = QSysInfo::machineHostName();
    setup.trigger = ProductionController::Trigger::Arrival;
    setup.pacing = c.session.pacing();
    setup.count = count;
    setup.registeredChoice =
        c.options.isSet(QStringLiteral("reprovision")) ? RegisteredChoice::Reprovision : RegisteredChoice::Skip;
    setup.pollMs = kPresencePollMs;
    setup.makeTransport = c.makeTransport;
    setup.laneSinks = [&](int, const QString& device) {
        terminals.push_back(std::make_unique<LaneTerminal>(c.err, terminal, device, verbose, c.sinks.decode()));
        Sinks s;
        s.monitor = terminals.back().get();
        s.status = terminals.back().get();
        s.progress = terminals.back().get();
        return s;
    };
    LanePrinter printer(c, terminal);
    printer.pacing = setup.pacing;
    ProductionLanes lanes(setup, &printer);
    printer.lanes = &lanes;
    if (!lanes.batchError().isEmpty()) {
        c.err << "tavokctl provision: " << lanes.batchError() << '\n';
        c.record.message = lanes.batchError();
        return kFailedStatus;
    }
    const auto addLane = [&](const QString& device) {
        QString why;
        if (lanes.AddLane(device, &why) >= 0) return true;
        const std::lock_guard<std::mutex> guard(terminal);
        c.err << "tavokctl provision: " << device << ": " << why << '\n';
        c.err.flush();
        return false;
    };
    for (const QString& device : c.devices.specs) {
        if (!addLane(device)) {
            lanes.Stop();
            c.record.message = QStringLiteral("%1 不能用").arg(device);
            return kFailedStatus;
        }
    }
    std::unique_ptr<HostUnitWatcher> watcher;
    QStringList following;  // the host units hid:all gave a lane
    if (c.devices.allHostUnits) {
        watcher = std::make_unique<HostUnitWatcher>();
        QObject::connect(watcher.get(), &HostUnitWatcher::added, [&](const QString& device) {
            if (following.contains(device) || c.devices.specs.contains(device)) return;
            following << device;
            if (addLane(device)) {
                const std::lock_guard<std::mutex> guard(terminal);
                c.err << "tavokctl provision: 新的主机 " << device << '\n';
                c.err.flush();
            }
        });
    }
    // Ctrl-C: every lane ends after the step it is in.
    const CtrlCFlag ctrlC;
    c.reported = true;  // one record per handset from here on
    QElapsedTimer sinceLook;
    for (;;) {
        if (ctrlC.raised()) {
            lanes.Stop();
            break;
        }
        if (watcher && (!sinceLook.isValid() || sinceLook.elapsed() >= HostUnitWatcher::kPollIntervalMs)) {
            sinceLook.restart();
            watcher->check();
        }
        if (lanes.over() || (lanes.laneCount() > 0 && lanes.finished())) break;
        QThread::msleep(50);
    }
    lanes.Wait();
    {
        const std::lock_guard<std::mutex> guard(terminal);
        if (lanes.rangeUsedUp()) c.err << "tavokctl provision: " << RangeUsedUpText(lanes.recipe()) << '\n';
        if (const QString e = lanes.recipeSaveError(); !e.isEmpty())
            c.err << "tavokctl provision: 无法写回配方的下一个序号: " << e << '\n';
        c.err.flush();
    }
    if (ctrlC.raised()) return kInterruptedStatus;
    return printer.allLastOk() ? kOkStatus : kFailedStatus;
}

}  // namespace

int RunProvision(CliContext& c) {
    bool loop = c.options.isSet(QStringLiteral("loop"));
    int count = -1;
    if (c.options.isSet(QStringLiteral("count"))) {
        bool ok = false;
        count = c.options.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || count < 1) {
            c.err << "tavokctl provision: --count 要一个正整数\n";
            return kUsageStatus;
        }
        loop = true;  // a number of handsets is a loop
    }
    // Several devices are a line of lanes, each handset after handset.
    if (c.devices.several() && !loop) {
        c.err << "tavokctl provision: 几个设备同时生产要 --loop 或 --count N\n";
        return kUsageStatus;
    }

    // Before any handset: the failure on standard error, and as the
    // record's message with --json.
    const auto refuse = [&c](const QString& message) {
        c.err << "tavokctl provision: " << message << '\n';
        c.err.flush();
        c.record.message = message;
        return kFailedStatus;
    };
    const QString path = RecipePath(c.appPath(), c.args[0]);
    QString error;
    const auto recipe = LoadRecipe(path, &error);
    if (!recipe) return refuse(error);
    const RegistryConnection connection = RegistryFor(c);
    if (!connection.error.isEmpty()) return refuse(connection.error);
    auto store = MakeRegistryStore(connection.backend);
    const RecipeCheck check = CheckRecipe(c.appPath(), *recipe, *store, connection);
    for (const QString& w : check.warnings) c.err << "警告: " << w << '\n';
    for (const QString& e : check.errors) c.err << "错误: " << e << '\n';
    c.err.flush();
    if (!check.ok()) {
        c.record.message = check.errors.join('\n');
        return kFailedStatus;
    }
    if (const QString logError = CheckProductionLog(DefaultProductionLogPath(c.appPath())); !logError.isEmpty())
        return refuse(logError);
    if (c.devices.several()) return RunLanes(c, *recipe, path, connection, count);

    auto run = std::make_unique<ProductionRun>(c.session, c.appPath(), *recipe, path, *store, connection,
                                               DefaultProductionLogPath(c.appPath()), QSysInfo::machineHostName());
    // What every handset gets is read here, once.
    if (!run->batchError().isEmpty()) return refuse(run->batchError());
    const auto present = [&c] { return c.session.link().isPresent(); };
    if (!loop && !present()) return refuse(QStringLiteral("未找到点菜机, 请连接设备！"));

    // One line (or JSON object) per handset as it ends.
    class Printer : public ProductionController::Listener {
    public:
        explicit Printer(CliContext& context) : c(context) {}
        void ProductionStateChanged(ProductionController::State state) override {
            if (state != ProductionController::State::Deciding || !controller) return;
            // A handset that holds a registered number is not renumbered:
            // it keeps its number with --reprovision, else it is refused.
            controller->Decide(reprovision ? RegisteredChoice::Reprovision : RegisteredChoice::Skip);
        }
        void ProductionStepChanged(const QString&, const StepResult&) override {}
        void HandsetFinished(const HandsetResult& r) override {
            anyHandset = true;
            lastOk = r.ok;
            PrintHandsetResult(c, r, runId, c.session.pacing(), QString(), loop);
            if (!saveError.isEmpty()) {
                c.err << "tavokctl provision: 无法写回配方的下一个序号: " << saveError << '\n';
                c.err.flush();
            }
        }
        CliContext& c;
        ProductionController* controller = nullptr;
        bool reprovision = false;
        QString runId;
        QString saveError;
        bool loop = false;
        bool anyHandset = false;
        bool lastOk = false;
    } printer(c);
    printer.loop = loop;
    printer.runId = run->runId();
    ProductionRun& theRun = *run;

    ProductionController controller(c.session, present, &printer);
    printer.controller = &controller;
    printer.reprovision = c.options.isSet(QStringLiteral("reprovision"));
    StopPump pump(c.session, controller);
    c.reported = true;  // one record per handset from here on
    // With the handset attached, it goes at once; otherwise the run waits.
    controller.Start(std::move(run), ProductionController::Trigger::Arrival);
    printer.saveError = theRun.recipeSaveError();
    while (loop && !pump.stopped() && controller.state() != ProductionController::State::Stopped) {
        // --count N: N handsets provisioned; one that failed waits for its
        // retry and counts once it has gone through.
        if (count > 0 && theRun.done() >= count) break;
        controller.CheckPresence();
        printer.saveError = theRun.recipeSaveError();
        QThread::msleep(kPresencePollMs);
    }
    if (theRun.rangeUsedUp()) {
        c.err << "tavokctl provision: " << RangeUsedUpText(theRun.recipe()) << '\n';
        c.err.flush();
    }
    if (pump.stopped() || controller.lastResult().stopped) return kInterruptedStatus;
    return printer.anyHandset && printer.lastOk ? kOkStatus : kFailedStatus;
}

}  // namespace tavok::cli
