// Peak memory of the largest firmware download the sender accepts:
// 3,000,000 bytes, 55,556 packets. The device end is a stand-in that keeps
// nothing (so only the host's memory is measured) and acknowledges the last
// packet. The pauses between packets are skipped: they do not change memory.
//   peak_host_mib    peak resident memory during the download minus the
//                    resident memory before it (VmHWM after clear_refs)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <fstream>
#include <string>

#include "app/CTAVOKDlg.h"
#include "commands/Firmware.h"
#include "device/AppPath.h"
#include "device/Frame.h"
#include "frontend/FrontendSession.h"
#include "transfer/TableFile.h"

using namespace tavok;

namespace {

class AcknowledgingTransport : public Transport {
public:
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const Report& r, int) override {
        ++written;
        const int count = GetBigEndian16(&r[6]);
        const int number = GetBigEndian16(&r[8]);
        if (r[5] >= 4 && number == count)
            m_replies.push_back(MakeReport(BuildPayload(kDeviceToHost, r[4], nullptr, 0)));
        return true;
    }
    ReadStatus read(Report& r, int) override {
        if (m_replies.empty()) return ReadStatus::Timeout;
        r = m_replies.front();
        m_replies.pop_front();
        return ReadStatus::Report;
    }
    bool isPresent() override { return true; }
    QString describe() const override { return QStringLiteral("acknowledging"); }
    long written = 0;

private:
    bool m_open = false;
    std::deque<Report> m_replies;
};

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

QString MakeImage(QTemporaryDir& dir) {
    const QString path = dir.path() + "/fw.bin";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1000, '\0');
    for (int i = 0; i < kMaxImageBytes / 1000; ++i) {
        block.fill(static_cast<char>(i));
        f.write(block);
    }
    return path;
}

template <class Run>
void Measure(benchmark::State& state, Run run) {
    double peakSum = 0;
    int runs = 0;
    for (auto _ : state) {
        const long before = StatusKiB("VmRSS:");
        ResetPeak();
        const TransferStatus status = run();
        const long peak = StatusKiB("VmHWM:");
        if (status != TransferStatus::Done) state.SkipWithError("the download failed");
        peakSum += static_cast<double>(peak - before) / 1024.0;
        ++runs;
    }
    state.counters["peak_host_mib"] = peakSum / runs;
    state.counters["packets"] = 55556;
}

}  // namespace

// The core alone, as the command line runs it (no sinks).
static void BM_FirmwareMax_Core(benchmark::State& state) {
    QTemporaryDir dir;
    const QString image = MakeImage(dir);
    auto* transport = new AcknowledgingTransport;
    FrontendSession frontend{std::unique_ptr<Transport>(transport)};
    DeviceSession& session = frontend.session();
    session.setSleeper([](int) {});
    Measure(state, [&] { return DownloadUpgrade(session, image).status; });
}
BENCHMARK(BM_FirmwareMax_Core)->Iterations(2)->Unit(benchmark::kMillisecond);

// With the main window attached (offscreen): monitor pane, progress window.
static void BM_FirmwareMax_Window(benchmark::State& state) {
    QTemporaryDir dir;
    const QString image = MakeImage(dir);
    auto owned = std::make_unique<AcknowledgingTransport>();
    AcknowledgingTransport* transport = owned.get();
    CTAVOKDlg dlg(std::move(owned), dir.path());
    dlg.show();
    QApplication::processEvents();
    dlg.session().setSleeper([](int) {});
    dlg.setFileChooser([&](const QString&) { return image; });
    Measure(state, [&] {
        transport->written = 0;
        dlg.OnDownloadUpgrade();
        return transport->written == 55556 ? TransferStatus::Done : TransferStatus::Failed;
    });
}
BENCHMARK(BM_FirmwareMax_Window)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
