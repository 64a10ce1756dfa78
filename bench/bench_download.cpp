// Download of a 100,000-byte table (1,852 packets) into the virtual handset
// with the main window attached (offscreen). The protocol's own floor is the
// pauses between packets: 30 ms after the first, 5 ms after each other one.
//   ratio            wall time of the transfer / that floor (target <= 1.03)
//   host_us_packet   host time per packet outside the pauses (target < 100)
//   pacing_faults    packets the handset got sooner than 30 ms / 5 ms (target 0)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <ctime>

#include "app/CTAVOKDlg.h"
#include "device/AppPath.h"
#include "device/CommandCodes.h"
#include "frontend/FrontendSession.h"
#include "handset/VirtualTransport.h"
#include "transfer/Catalogue.h"
#include "transfer/Download.h"

using namespace tavok;

namespace {
constexpr int kPackets = 1852;
constexpr double kFloorMs = 30.0 + (kPackets - 1) * 5.0;

// 1,000 lines of the dish table's 100-byte records: 100,000 bytes.
void MakeTable(const QTemporaryDir& dir) {
    QDir(dir.path()).mkpath("TXT");
    QFile f(dir.path() + "/TXT/菜品表.TXT");
    f.open(QIODevice::WriteOnly);
    for (int i = 0; i < 1000; ++i) f.write(QByteArray::number(i).rightJustified(100, '*') + "\r\n");
}

// Runs `download` per iteration with the real pauses (each measured from its
// packet's write, as the sender does); only the closing second of the run is
// taken out of the wall time.
template <class Download>
void Measure(benchmark::State& state, DeviceSession& session, VirtualHandset& handset, Download download) {
    double closingNs = 0;
    session.setSleeper({});
    double ratioSum = 0, hostSum = 0, cpuSum = 0, beyondSum = 0;
    int runs = 0;
    handset.pacingFaults.clear();
    for (auto _ : state) {
        handset.tables.clear();
        QElapsedTimer wall;
        wall.start();
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const auto paused0 = session.pausedTime();
        download();
        const double pausedNs = static_cast<double>((session.pausedTime() - paused0).count());
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        closingNs = 1000.0 * 1e6;
        const double transferNs = static_cast<double>(wall.nsecsElapsed()) - closingNs;
        state.SetIterationTime(transferNs / 1e9);
        if (handset.tables[kDishesDownloadCode].size() != 100000) state.SkipWithError("the table did not arrive");
        ratioSum += transferNs / 1e6 / kFloorMs;
        beyondSum += (transferNs - kFloorMs * 1e6) / kPackets / 1e3;
        hostSum += (transferNs - pausedNs) / kPackets / 1e3;
        cpuSum += ((cpu1.tv_sec - cpu0.tv_sec) * 1e9 + (cpu1.tv_nsec - cpu0.tv_nsec)) / kPackets / 1e3;
        ++runs;
    }
    state.counters["ratio"] = ratioSum / runs;
    // Host time per packet outside the pauses (the thread not sleeping).
    state.counters["host_us_packet"] = hostSum / runs;
    // Time each packet adds to the protocol floor (host time outside the
    // pause plus the kernel's wake-up latency).
    state.counters["beyond_floor_us_packet"] = beyondSum / runs;
    // All the host's work per packet (pump, log line, bar), most of it inside the pause.
    state.counters["cpu_us_packet"] = cpuSum / runs;
    state.counters["packets"] = kPackets;
    // Packets that came sooner than the device's pace allows (target 0).
    state.counters["pacing_faults"] = static_cast<double>(handset.pacingFaults.size());
}
}  // namespace

// The main window attached: monitor pane, progress window, message pump.
static void BM_DownloadTable100k(benchmark::State& state) {
    QTemporaryDir dir;
    MakeTable(dir);
    auto handset = std::make_shared<VirtualHandset>();
    CTAVOKDlg dlg(std::make_unique<VirtualTransport>(handset), dir.path());
    dlg.show();
    for (const auto& e : Catalogue())
        if (auto* box = dlg.control<QCheckBox>(e.checkBoxId)) box->setChecked(e.checkBoxId == 1004);
    QApplication::processEvents();
    Measure(state, dlg.session(), *handset, [&] { dlg.OnDownloadParameters(); });
}
BENCHMARK(BM_DownloadTable100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The core alone (no window, no sinks): what the transfer itself costs.
static void BM_DownloadTable100k_Core(benchmark::State& state) {
    QTemporaryDir dir;
    MakeTable(dir);
    auto handset = std::make_shared<VirtualHandset>();
    FrontendSession frontend(std::make_unique<VirtualTransport>(handset), Sinks{}, dir.path());
    DeviceSession& session = frontend.session();
    const auto select = TableSelection::Of({0});
    Measure(state, session, *handset, [&] { DownloadParameters(session, frontend.appPath(), select); });
}
BENCHMARK(BM_DownloadTable100k_Core)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
