// One awaited exchange round trip (write the request, read and test the
// reply, log both lines) on the virtual handset and on the socket transport
// against tavok-handset running as a child process.
//
//   bench_exchange [--benchmark_filter=...]
// The handset program is looked for beside the build's src/ folder; set
// TAVOK_HANDSET to use another one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "HandsetProgram.h"
#include "device/CommandCodes.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "device/SocketTransport.h"
#include "frontend/FrontendSession.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

// The monitor pane's cost without the widget: the line is built, then kept.
struct LastLine : MonitorSink {
    QString line;
    void AppendMonitorLine(const QString& l) override { line = l; }
};

struct NoPump : EventPump {
    bool PumpPendingMessages() override { return true; }
};

void RunExchanges(benchmark::State& state, FrontendSession& frontend, bool withPump) {
    LastLine monitor;
    NoPump pump;
    Sinks sinks;
    sinks.monitor = &monitor;
    if (withPump) sinks.pump = &pump;
    DeviceSession& session = frontend.session();
    session.setSinks(sinks);
    const auto request = BuildRequest(kInitHostCode);
    for (auto _ : state) {
        if (!session.ExchangeCommand(request, true)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(monitor.line.size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ExchangeVirtual(benchmark::State& state) {
    FrontendSession frontend(std::make_unique<VirtualTransport>());
    RunExchanges(state, frontend, state.range(0) != 0);
}
BENCHMARK(BM_ExchangeVirtual)->Arg(0)->Arg(1)->ArgName("pump");

using bench::HandsetProgram;

void BM_ExchangeSocket(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("handset.sock"));
    QProcess handset;
    handset.setStandardOutputFile(QProcess::nullDevice());
    handset.start(HandsetProgram(), {QStringLiteral("--listen"), path, QStringLiteral("--quiet")});
    if (!handset.waitForStarted(5000)) {
        state.SkipWithError("tavok-handset did not start (set TAVOK_HANDSET)");
        return;
    }
    FrontendSession frontend(std::make_unique<SocketTransport>(path));
    DeviceLink& link = frontend.link();
    for (int i = 0; i < 250 && !link.FindDevice(); ++i) QThread::msleep(20);
    if (!link.g_bDeviceFound) {
        state.SkipWithError("tavok-handset is not listening");
    } else {
        RunExchanges(state, frontend, state.range(0) != 0);
    }
    link.CloseDevice();
    handset.terminate();
    handset.waitForFinished(5000);
}
BENCHMARK(BM_ExchangeSocket)->Arg(0)->Arg(1)->ArgName("pump")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
