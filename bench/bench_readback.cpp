// Read-back of 10,000 packets that the virtual handset streams one per
// millisecond, with the main window attached (offscreen). The handset models
// the host's input queue as the kernel does (64 reports; a new report is
// dropped while the queue is full), so a slow host shows up as lost packets.
//   lost             packets dropped from the queue (target 0)
//   host_us_packet   host time per packet outside the wait for it (target < 300)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/CTAVOKDlg.h"
#include "device/AppPath.h"
#include "device/CommandCodes.h"
#include "handset/VirtualTransport.h"
#include "transfer/Catalogue.h"

using namespace tavok;

namespace {
// Counts the time the host spends blocked waiting for a report.
class TimedTransport : public VirtualTransport {
public:
    using VirtualTransport::VirtualTransport;
    ReadStatus read(Report& report, int timeoutMs) override {
        QElapsedTimer t;
        t.start();
        const ReadStatus s = VirtualTransport::read(report, timeoutMs);
        waitingNs += static_cast<double>(t.nsecsElapsed());
        return s;
    }
    double waitingNs = 0;
};
}  // namespace

static void BM_ReadBack10000Packets(benchmark::State& state) {
    QTemporaryDir dir;
    constexpr int kPackets = 10000;
    auto handset = std::make_shared<VirtualHandset>();
    QByteArray table;
    for (int i = 0; table.size() < kPackets * 54; ++i) table += QByteArray::number(i).rightJustified(100, '#');
    handset->tables[kDishesDownloadCode] = table.left(kPackets * 54);
    handset->streamInterval = std::chrono::milliseconds(1);
    auto transport = std::make_unique<TimedTransport>(handset);
    TimedTransport* timed = transport.get();
    CTAVOKDlg dlg(std::move(transport), dir.path());
    dlg.show();
    for (const auto& e : Catalogue())
        if (auto* box = dlg.control<QCheckBox>(e.checkBoxId)) box->setChecked(e.checkBoxId == 1004);
    QApplication::processEvents();
    double sleptNs = 0;
    dlg.session().setSleeper([&](int ms) { sleptNs += ms * 1e6; });  // the closing pauses are not under test

    double lostSum = 0, hostSum = 0, readFailures = 0;
    int runs = 0;
    for (auto _ : state) {
        handset->reportsDropped = 0;
        timed->waitingNs = 0;
        sleptNs = 0;
        QFile::remove(ReadBackPath(dlg.appPath(), Catalogue()[0]));
        QElapsedTimer wall;
        wall.start();
        dlg.OnReadBackParameters();
        const double ns = static_cast<double>(wall.nsecsElapsed());
        state.SetIterationTime(ns / 1e9);
        QFile out(ReadBackPath(dlg.appPath(), Catalogue()[0]));
        if (!out.exists()) readFailures += 1;
        lostSum += static_cast<double>(handset->reportsDropped);
        hostSum += (ns - timed->waitingNs) / kPackets / 1e3;
        ++runs;
    }
    state.counters["lost"] = lostSum / runs;
    state.counters["host_us_packet"] = hostSum / runs;
    state.counters["packets"] = kPackets;
    state.counters["failed_runs"] = readFailures;  // a lost packet fails the table
}
BENCHMARK(BM_ReadBack10000Packets)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
