// The communication monitor under the largest transfer: a firmware image of
// 3,000,000 bytes logs 55,556 report lines. Each line must cost the same
// however many are already shown, and memory must stay bounded.
//
//   build/bench/bench_monitor --benchmark_counters_tabular=true
//
// Counters: first_ns / last_ns are the mean CPU time per line over the first
// and the last 1000 lines; rss_growth_MB is the resident memory one run adds (the
// largest over the iterations; run one benchmark per process with
// --benchmark_filter for a clean figure, as later runs reuse freed memory);
// peak_rss_MB is the process's high-water mark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <ctime>

#include "app/CTAVOKDlg.h"
#include "app/MonitorPane.h"
#include "device/Frame.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

constexpr int kLines = 55556;
constexpr int kWindow = 1000;

double StatusMB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// CPU time of this thread: the machine may be shared, and the wall clock
// then measures the neighbours.
qint64 ThreadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<QString> SampleLines() {
    // Real report lines: one packet of a firmware download each.
    std::vector<QString> lines;
    lines.reserve(256);
    std::vector<std::uint8_t> image(54 * 256, 0x5A);
    for (int i = 1; i <= 256; ++i) {
        const Report r =
            MakeReport(BuildPacket(kHostToDevice, 0xE0, image.data(), static_cast<std::int64_t>(image.size()), i));
        lines.push_back(FormatReportLine("Write:", r));
    }
    return lines;
}

// Appends kLines lines; `pump` runs the event loop after every line, as the
// transfers do after each packet (so every line is also painted).
void RunAppend(benchmark::State& state, bool pump) {
    const std::vector<QString> lines = SampleLines();
    double first = 0, last = 0, growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CTAVOKDlg dlg(std::make_unique<VirtualTransport>());
        dlg.show();
        QApplication::processEvents();
        const double rssBefore = StatusMB("VmRSS:");
        state.ResumeTiming();

        const qint64 start = ThreadNs();
        qint64 firstEnd = 0, lastStart = 0;
        for (int i = 0; i < kLines; ++i) {
            if (i == kLines - kWindow) lastStart = ThreadNs();
            dlg.AppendMonitorLine(lines[static_cast<std::size_t>(i) % lines.size()]);
            if (pump) QApplication::processEvents();
            if (i == kWindow - 1) firstEnd = ThreadNs();
        }
        const qint64 end = ThreadNs();

        state.PauseTiming();
        first = static_cast<double>(firstEnd - start) / kWindow;
        last = static_cast<double>(end - lastStart) / kWindow;
        growth = std::max(growth, StatusMB("VmRSS:") - rssBefore);
        benchmark::DoNotOptimize(dlg.monitorPane()->lineCount());
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
    state.counters["kept"] = MonitorPane::kLineCap;
    state.counters["first_ns"] = first;
    state.counters["last_ns"] = last;
    state.counters["rss_growth_MB"] = growth;
    state.counters["peak_rss_MB"] = StatusMB("VmHWM:");
}

void BM_MonitorAppend(benchmark::State& state) {
    RunAppend(state, false);
}
void BM_MonitorAppendAndPump(benchmark::State& state) {
    RunAppend(state, true);
}

}  // namespace

BENCHMARK(BM_MonitorAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MonitorAppendAndPump)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
