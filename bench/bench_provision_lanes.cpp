// Gang production: 1, 2, 4 and 8 lanes at once, each on its own socket
// handset (a tavok-handset process per lane), each provisioning handset
// after handset with the sample restaurant's recipe (serial number,
// company information, every table downloaded and verified) at the device's
// pace. When a lane's handset is done, its tavok-handset is started afresh
// (the next handset put in) and the lane goes on at once ("下一台"), so the
// run measures what the lanes deliver, not an operator. The lanes share the registry, the log and the run, as a station
// does.
//   handsets_per_min  handsets done per minute over all lanes
//   speedup           handsets_per_min / that of one lane in the same run
//                     (target: >= 3.6 with 4 lanes)
//   per_handset_ms    a lane's time per handset, from "下一台" to its result
//   per_handset_ratio per_handset_ms / the protocol's floor (target <= 1.10)
//   floor_ms          the floor (see ProvisionFloor.h)
//
//   build/bench/bench_provision_lanes [--benchmark_counters_tabular=true]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "HandsetProgram.h"
#include "ProvisionFloor.h"
#include "device/AppPath.h"
#include "frontend/WorkingFolder.h"
#include "production/ProductionLanes.h"

using namespace tavok;

namespace {

using bench::WaitForSocket;

// Handsets each lane provisions in a run.
constexpr int kHandsetsPerLane = 4;
// Handsets per minute of one lane, for the speedup of the others.
double g_oneLanePerMin = 0;

// Sends each lane on to its next handset as soon as the last one is done,
// and times each handset from "下一台" to its result.
class Driver : public ProductionLanes::Listener {
public:
    explicit Driver(int lanes) : m_started(static_cast<std::size_t>(lanes)), m_count(static_cast<std::size_t>(lanes)) {}
    void LaneStateChanged(int, ProductionController::State) override {}
    void LaneStepChanged(int, const QString&, const StepResult&) override {}
    void LaneHandsetFinished(int lane, const HandsetResult& result) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto i = static_cast<std::size_t>(lane);
        if (!result.ok) {
            const StepResult* failed = result.failedStep();
            m_error = failed ? failed->text : QStringLiteral("a handset failed");
            m_changed.notify_all();
            return;
        }
        m_handsetMs += static_cast<double>(m_started[i].nsecsElapsed()) / 1e6;
        ++m_handsets;
        if (++m_count[i] < kHandsetsPerLane) m_replug.push_back(lane);
        m_changed.notify_all();
    }
    void Begin(ProductionLanes& lanes) {
        m_lanes = &lanes;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_started.size(); ++i) Next(static_cast<int>(i));
    }
    // The next lane whose handset is done and wants the next one; -1 when
    // every lane has done its handsets (or one failed, or 3 minutes passed).
    int WaitForLane(int total) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(3),
                           [&] { return !m_replug.empty() || m_handsets >= total || !m_error.isEmpty(); });
        if (m_replug.empty() || !m_error.isEmpty()) return -1;
        const int lane = m_replug.front();
        m_replug.pop_front();
        return lane;
    }
    // "下一台" for `lane`: its handset is timed from now.
    void Next(int lane) {
        m_started[static_cast<std::size_t>(lane)].start();
        m_lanes->NextPressed(lane);
    }
    QString error() const { return m_error; }
    double handsetMs() const { return m_handsetMs; }
    int handsets() const { return m_handsets; }

private:
    ProductionLanes* m_lanes = nullptr;
    std::deque<int> m_replug;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QElapsedTimer> m_started;
    std::vector<int> m_count;
    double m_handsetMs = 0;
    int m_handsets = 0;
    QString m_error;
};

void BM_ProvisionLanes(benchmark::State& state) {
    const int laneCount = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString folder = dir.path();
    if (!CopySampleRestaurant(QStringLiteral(TAVOK_SAMPLE_TXT), folder, true).ok || !EnsureRegistry(folder).ok) {
        state.SkipWithError("the sample restaurant or the registry could not be made");
        return;
    }
    const QString appPath = AppPathOf(folder);
    QStringList sockets;
    std::vector<std::unique_ptr<QProcess>> handsets;
    // A new handset on lane i: its tavok-handset started afresh.
    const auto plug = [&](int i) {
        QProcess& p = *handsets[static_cast<std::size_t>(i)];
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            p.waitForFinished(5000);
        }
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(bench::HandsetProgram(), {"--quiet", "--listen", sockets[i]});
        return p.waitForStarted(5000) && WaitForSocket(sockets[i]);
    };
    for (int i = 0; i < laneCount; ++i) {
        sockets << dir.filePath(QStringLiteral("lane%1.sock").arg(i));
        handsets.push_back(std::make_unique<QProcess>());
        if (!plug(i)) {
            state.SkipWithError("tavok-handset did not start (set TAVOK_HANDSET)");
            return;
        }
    }

    ProductionLanes::Setup setup;
    setup.appPath = appPath;
    setup.recipe.prefix = QStringLiteral("BEN");
    setup.recipe.middle = QStringLiteral("2026");
    setup.recipe.nextSequence = 1;
    setup.recipe.userName = QStringLiteral("bench");
    setup.recipe.companyName = QStringLiteral("演示餐厅");
    setup.recipe.companyTel = QStringLiteral("010-12345678");
    setup.recipe.verify = true;
    setup.connection = RegistryConnectionFor(folder);
    setup.logPath = dir.filePath("production-log.csv");
    setup.station = QStringLiteral("bench");
    setup.trigger = ProductionController::Trigger::NextButton;
    setup.pacing = kDevicePacing;
    setup.pollMs = 5;
    const bench::Floor floor = bench::ProtocolFloor(appPath, true);

    double wallMs = 0;
    Driver driver(laneCount);
    for (auto _ : state) {
        ProductionLanes lanes(setup, &driver);
        for (const QString& s : sockets)
            if (lanes.AddLane("socket:" + s) < 0) {
                state.SkipWithError("a lane could not be made");
                return;
            }
        QElapsedTimer wall;
        wall.start();
        driver.Begin(lanes);
        for (int lane; (lane = driver.WaitForLane(laneCount * kHandsetsPerLane)) >= 0;) {
            if (!plug(lane)) break;
            driver.Next(lane);
        }
        const bool done = driver.handsets() >= laneCount * kHandsetsPerLane;
        wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        lanes.Stop();
        lanes.Wait();
        if (!driver.error().isEmpty() || !done) {
            state.SkipWithError(done ? driver.error().toLocal8Bit().constData() : "the lanes did not finish");
            return;
        }
    }
    for (auto& p : handsets) {
        p->terminate();
        p->waitForFinished(5000);
    }
    const double perMin = driver.handsets() / (wallMs / 60000.0);
    if (laneCount == 1) g_oneLanePerMin = perMin;
    state.counters["lanes"] = laneCount;
    state.counters["handsets"] = driver.handsets();
    state.counters["handsets_per_min"] = perMin;
    if (g_oneLanePerMin > 0) state.counters["speedup"] = perMin / g_oneLanePerMin;
    state.counters["per_handset_ms"] = driver.handsetMs() / driver.handsets();
    state.counters["floor_ms"] = floor.ms;
    state.counters["per_handset_ratio"] = driver.handsetMs() / driver.handsets() / floor.ms;
}
BENCHMARK(BM_ProvisionLanes)
    ->ArgName("lanes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
