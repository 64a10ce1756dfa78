// The communication monitor under the largest transfer: a firmware image of
// 3,000,000 bytes logs 55,556 report lines. Each line must cost the same
// however many are already shown, and memory must stay bounded.
//
//   build/bench/bench_monitor --benchmark_counters_tabular=true
//
// Counters: first_ns / last_ns are the mean CPU time per line over the first
// and the last 1000 lines (the lines come in frames: a window that takes in a
// frame's lines pays for all of them); rss_growth_MB is the resident memory one run adds (the
// largest over the iterations; run one benchmark per process with
// --benchmark_filter for a clean figure, as later runs reuse freed memory);
// peak_rss_MB is the process's high-water mark.
//
// BM_MonitorEightLanes: several devices at once, each on a worker thread of
// its own, all feeding the one window (offscreen) for a few seconds: every
// lane delivers one read-back report a millisecond (its monitor line, the bar
// position and the status text). Counters: lines (delivered), lost (lines
// that never reached the monitor: must be 0), out_of_order (lines of a lane
// shown out of its order: must be 0), gui_cpu_cores (CPU time of the
// window's thread over the wall time: the target is under 0.5), frames (how
// often the screen was brought up to date), caller_ns (mean CPU time a lane
// spends per report in the window's sinks). The second argument 1 runs it
// with "解码" ticked (every painted line decoded).
//
//   build/bench/bench_monitor --benchmark_filter=EightLanes --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/CTAVOKDlg.h"
#include "app/FrameBatcher.h"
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

// A read-back packet of `lane`'s table, numbered `n`, as the monitor logs it.
QString LaneLine(int lane, int n) {
    std::vector<std::uint8_t> image(54 * 1000, static_cast<std::uint8_t>('a' + lane));
    const Report r = MakeReport(
        BuildPacket(kDeviceToHost, 0xD1, image.data(), static_cast<std::int64_t>(image.size()), n % 999 + 1));
    return FormatReportLine(QStringLiteral("Read%1:").arg(n % 999 + 1, 3, 10, QLatin1Char('0')), r);
}

void BM_MonitorEightLanes(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    constexpr auto kRun = std::chrono::seconds(3);
    double lost = 0, disorder = 0, cores = 0, frames = 0, callerNs = 0, delivered = 0;
    for (auto _ : state) {
        CTAVOKDlg dlg(std::make_unique<VirtualTransport>(), QString());
        dlg.decodeBox()->setChecked(state.range(1) != 0);
        dlg.show();
        QApplication::processEvents();
        dlg.ShowProgress(1000);
        FrameBatcher& feed = dlg.screenFeed();
        const quint64 before = dlg.monitorPane()->totalAppended();
        const quint64 framesBefore = feed.flushes();

        std::atomic<long long> sent{0}, callerTime{0};
        std::atomic<int> running{lanes};
        std::vector<std::thread> threads;
        for (int lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane] {
                DeviceMonitorSink monitor(feed, QStringLiteral("设备%1").arg(lane + 1));
                // A table of 999 packets, read back again and again.
                std::vector<QString> lines, texts;
                for (int n = 0; n < 999; ++n) {
                    lines.push_back(LaneLine(lane, n));
                    texts.push_back(QStringLiteral("菜品参数 第%1/999包").arg(n + 1));
                }
                const auto start = std::chrono::steady_clock::now();
                long long n = 0, spent = 0;
                for (auto next = start; next - start < kRun; next += std::chrono::milliseconds(1), ++n) {
                    std::this_thread::sleep_until(next);
                    const qint64 t0 = ThreadNs();
                    const auto k = static_cast<std::size_t>(n % 999);
                    monitor.AppendMonitorLine(lines[k]);
                    feed.SetProgressPos(static_cast<int>(k) + 1);
                    feed.SetProgressStatus(texts[k]);
                    spent += ThreadNs() - t0;
                }
                sent += n;
                callerTime += spent;
                if (--running == 0)
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            });

        // The window's thread runs its event loop as it does while devices
        // work, until the last lane is done.
        const qint64 cpu0 = ThreadNs();
        const auto wall0 = std::chrono::steady_clock::now();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (running == 0) loop.quit();
        });
        poll.start(50);
        loop.exec();
        for (auto& t : threads) t.join();
        dlg.FlushScreen();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const qint64 cpu = ThreadNs() - cpu0;

        // Each lane's lines in the order it sent them (newest first).
        MonitorPane* pane = dlg.monitorPane();
        std::vector<int> last(static_cast<std::size_t>(lanes), -1);
        int outOfOrder = 0;
        for (int i = pane->lineCount() - 1; i >= 0; --i) {
            const QString line = pane->line(i);
            const int lane = line.mid(3, line.indexOf(']') - 3).toInt() - 1;
            const int n = line.mid(line.indexOf("Read") + 4, 3).toInt();  // the prefix stays when decoded
            int& prev = last[static_cast<std::size_t>(lane)];
            if (prev >= 0 && n != prev % 999 + 1) ++outOfOrder;
            prev = n;
        }
        delivered = static_cast<double>(sent.load());
        lost = delivered - static_cast<double>(pane->totalAppended() - before);
        disorder = outOfOrder;
        cores = static_cast<double>(cpu) / 1e9 / wall;
        frames = static_cast<double>(feed.flushes() - framesBefore);
        callerNs = static_cast<double>(callerTime.load()) / std::max(1.0, delivered);
        dlg.CloseProgress();
    }
    state.counters["lines"] = delivered;
    state.counters["lost"] = lost;
    state.counters["out_of_order"] = disorder;
    state.counters["gui_cpu_cores"] = cores;
    state.counters["frames"] = frames;
    state.counters["caller_ns"] = callerNs;
}

}  // namespace

BENCHMARK(BM_MonitorEightLanes)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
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
