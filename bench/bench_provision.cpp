// Production: one handset provisioned after another on the socket transport,
// against tavok-handset running as a child process at the device's pace
// (downloads paced by the host, read-back streamed at one report per
// millisecond). Each handset is a fresh tavok-handset ("plugging it in"),
// started outside the measured time. The steps are those of a typical
// recipe: the handset identified (its number and program version read before
// anything is written), serial number (reserved, written, read back, registered), company
// information, every table of the sample restaurant downloaded and verified
// (verify:1, the recipe's default) or only downloaded (verify:0).
//
// The protocol's floor for the same steps is the time the device's pace
// alone takes: per table 30 ms after the first packet and 5 ms after each
// further one (download), plus one millisecond per further packet streamed
// back (verify). The single commands (serial, company) cost a round trip
// each and count zero in the floor.
//   ratio        wall time per handset / that floor (target <= 1.05)
//   floor_ms     the floor
//   packets      packets sent per handset (read back as many again)
//   *_ms         each step's share of a handset's time
// Run: build/bench/bench_provision (configure with -DTAVOK_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <map>

#include "HandsetProgram.h"
#include "ProvisionFloor.h"
#include "device/AppPath.h"
#include "device/DeviceLink.h"
#include "device/Frame.h"
#include "device/SocketTransport.h"
#include "frontend/FrontendSession.h"
#include "frontend/WorkingFolder.h"
#include "production/ProductionRun.h"
#include "transfer/Catalogue.h"
#include "transfer/Verify.h"

using namespace tavok;

namespace {

using bench::Floor;
using bench::HandsetProgram;
using bench::ProtocolFloor;

void BM_ProvisionHandset(benchmark::State& state) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const SampleCopy copy = CopySampleRestaurant(QStringLiteral(TAVOK_SAMPLE_TXT), folder, true);
    if (!copy.ok) {
        state.SkipWithError("the sample restaurant could not be copied");
        return;
    }
    const QString appPath = AppPathOf(folder);
    if (!EnsureRegistry(folder).ok) {
        state.SkipWithError("no registry");
        return;
    }
    const RegistryConnection connection = RegistryConnectionFor(folder);
    auto store = MakeRegistryStore(connection.backend);

    Recipe recipe;
    recipe.prefix = QStringLiteral("BEN");
    recipe.middle = QStringLiteral("2026");
    recipe.nextSequence = 1;
    recipe.userName = QStringLiteral("bench");
    recipe.companyName = QStringLiteral("演示餐厅");
    recipe.companyTel = QStringLiteral("010-12345678");
    recipe.verify = state.range(0) != 0;
    const RecipeCheck check = CheckRecipe(appPath, recipe, *store, connection);
    if (!check.ok()) {
        state.SkipWithError(check.errors.join(QLatin1Char(' ')).toLocal8Bit().constData());
        return;
    }
    const Floor floor = ProtocolFloor(appPath, recipe.verify);

    const QString socketPath = dir.filePath(QStringLiteral("handset.sock"));
    FrontendSession frontend(std::make_unique<SocketTransport>(socketPath));
    DeviceLink& link = frontend.link();
    ProductionRun run(frontend.session(), appPath, recipe, QString(), *store, connection,
                      dir.filePath("production-log.csv"), QStringLiteral("bench"));

    double wallMs = 0;
    int handsets = 0;
    std::map<QString, double> stepMs;
    double identifyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Plugging in a fresh handset.
        QProcess handset;
        handset.setStandardOutputFile(QProcess::nullDevice());
        handset.start(HandsetProgram(), {QStringLiteral("--listen"), socketPath, QStringLiteral("--quiet")});
        if (!handset.waitForStarted(5000)) {
            state.SkipWithError("tavok-handset did not start (set TAVOK_HANDSET)");
            break;
        }
        link.Forget();
        bool listening = false;
        for (int i = 0; i < 250 && !(listening = link.isPresent()); ++i) QThread::msleep(20);
        if (!listening) {
            state.SkipWithError("tavok-handset is not listening");
            break;
        }
        state.ResumeTiming();

        QElapsedTimer wall;
        wall.start();
        const HandsetResult result = run.ProvisionNext(nullptr);
        const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        link.Forget();
        handset.terminate();
        handset.waitForFinished(5000);
        QFile::remove(socketPath);
        state.ResumeTiming();
        if (!result.ok) {
            const StepResult* failed = result.failedStep();
            state.SkipWithError(failed ? failed->text.toLocal8Bit().constData() : "the handset failed");
            break;
        }
        wallMs += ms;
        ++handsets;
        double steps = 0;
        for (const StepResult& step : result.steps) {
            stepMs[StepKey(step.step)] += step.seconds * 1000;
            steps += step.seconds * 1000;
        }
        // Before the first step: the device opened, the number and the
        // program version read.
        identifyMs += ms - steps;
    }
    if (handsets == 0) return;
    state.counters["ratio"] = wallMs / handsets / floor.ms;
    state.counters["per_handset_ms"] = wallMs / handsets;
    state.counters["floor_ms"] = floor.ms;
    state.counters["packets"] = floor.packets;
    // Where the time goes, per handset.
    for (const auto& [key, total] : stepMs)
        state.counters[(key + QStringLiteral("_ms")).toStdString()] = total / handsets;
    state.counters["identify_ms"] = identifyMs / handsets;
}
BENCHMARK(BM_ProvisionHandset)->Arg(1)->Arg(0)->ArgName("verify")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
