// Several lanes at once: N DeviceWorkers, each on its own handset of one
// tavok-handset process (N sockets), each downloading the same 200-packet
// table at the device's pace (30 ms after the first packet, 5 ms after each
// other one) at the same moment. One iteration is one such round.
// Counters (means over the iterations):
//   round_ms        the round's wall time, until the last lane is done
//   pace_ms         the protocol's own pauses for one table (30 + 199 x 5)
//   overhead_ratio  round_ms / pace_ms   (target <= 1.15 up to 8 lanes: the
//                   lanes do not wait for each other)
//
//   bench_lanes [--benchmark_filter=...]
// The handset program is looked for beside the build's src/ folder; set
// TAVOK_HANDSET to use another one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <memory>
#include <vector>

#include "HandsetProgram.h"
#include "device/CommandCodes.h"
#include "frontend/DeviceWorker.h"
#include "transfer/Download.h"

using namespace tavok;

namespace {

using bench::WaitForSocket;

constexpr int kPackets = 200;

void BM_Lanes(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    QStringList paths, args{"--quiet"};
    for (int i = 0; i < lanes; ++i) {
        paths << dir.filePath(QStringLiteral("lane%1.sock").arg(i));
        args << "--listen" << paths.back();
    }
    QProcess program;
    program.start(bench::HandsetProgram(), args);
    if (!program.waitForStarted(5000)) {
        state.SkipWithError("tavok-handset did not start");
        return;
    }
    for (const QString& p : paths)
        if (!WaitForSocket(p)) {
            state.SkipWithError("tavok-handset did not come up");
            return;
        }
    const QString file = dir.filePath("table.bin");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(kPackets * 54, 'd'));
    }
    std::vector<std::unique_ptr<DeviceWorker>> workers;
    for (const QString& p : paths) {
        workers.push_back(std::make_unique<DeviceWorker>("socket:" + p, dir.path() + '/', kDevicePacing));
        if (!workers.back()->isReady()) {
            state.SkipWithError("a worker could not be made");
            return;
        }
    }

    double roundMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::future<TransferStatus>> done;
        for (auto& w : workers)
            done.push_back(w->submit([&file](FrontendSession& s) {
                return SendFileInPackets(s.session(), kDishesDownloadCode, file, QStringLiteral("菜品参数"), 0).status;
            }));
        for (auto& d : done)
            if (d.get() != TransferStatus::Done) state.SkipWithError("a lane's download failed");
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        roundMs += ms;
    }
    workers.clear();
    program.terminate();
    program.waitForFinished(5000);
    const double paceMs = kDevicePacing.firstPauseMs + (kPackets - 1) * kDevicePacing.pauseMs;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["round_ms"] = roundMs / iterations;
    state.counters["pace_ms"] = paceMs;
    state.counters["overhead_ratio"] = roundMs / iterations / paceMs;
}
BENCHMARK(BM_Lanes)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
