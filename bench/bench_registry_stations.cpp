// Two stations writing serial numbers into one registry at once, each with
// its own virtual handset: 500 registrations per station, both walking the
// same run of numbers, so every number is contended. Reported per back end:
// throughput per station, numbers refused as taken, other refusals
// (expected 0), numbers registered twice (expected 0) and handset writes
// that did not end as a registration (expected 0).
//   build/bench/bench_registry_stations                       (file only)
//   scripts/postgres-test.sh run build/bench/bench_registry_stations
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Sinks.h"
#include "handset/VirtualTransport.h"
#include "registry/RegistryStore.h"
#include "registry/SerialCommands.h"

using namespace tavok;

namespace {

constexpr int kPerStation = 500;

struct StationResult {
    int written = 0;
    int taken = 0;
    int otherRefusals = 0;
    int deviceWrites = 0;
    double seconds = 0;
};

// One station: writes numbers BEN<middle><sequence> from the start of the
// run, moving on to the next number after each write, taken or not.
StationResult RunStation(const RegistryConnection& connection) {
    auto handset = std::make_shared<VirtualHandset>();
    auto transport = std::make_unique<VirtualTransport>(handset);
    DeviceLink link(std::move(transport));
    DeviceSession session(link);
    session.setSleeper([](int) {});
    auto store = MakeRegistryStore(connection.backend);
    StationResult r;
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; r.written < kPerStation && n < 100000; ++n) {
        SerialFields f{QStringLiteral("BEN"),
                       QString::asprintf("%04d", n / 1000),
                       QString::asprintf("%03d", n % 1000),
                       QStringLiteral("bench"),
                       {}};
        const QByteArray before = handset->serial;
        const WriteSerialResult result = WriteSerial(session, *store, connection, f).status;
        if (handset->serial != before) ++r.deviceWrites;
        if (result == WriteSerialResult::Written)
            ++r.written;
        else if (result == WriteSerialResult::Duplicate)
            ++r.taken;
        else
            ++r.otherRefusals;
    }
    r.seconds = clock.elapsed() / 1000.0;
    return r;
}

// Removes the rows of earlier runs.
bool Clear(const RegistryConnection& c) {
    auto store = MakeRegistryStore(c.backend);
    if (!store->OpenConnection(c)) return false;
    const auto rows = ReadRegistryRows(*store);
    if (!rows) return false;
    for (const RegistryRow& row : *rows)
        if (row.serial.startsWith(QLatin1String("BEN")))
            store->ExecuteStatement(RegistryStatement::Delete, {row.serial});
    return true;
}

void TwoStations(benchmark::State& state, RegistryConnection::Backend backend) {
    QTemporaryDir dir;
    RegistryConnection c;
    c.backend = backend;
    c.file = RegistryFilePath(dir.path());
    c.password = QStringLiteral("37215");
    c.journal = RegistryJournalPath(dir.path());
    if (backend == RegistryConnection::Backend::Postgres) {
        c.postgres = QString::fromUtf8(qgetenv("TAVOK_TEST_PG"));
        if (c.postgres.isEmpty())
            return state.SkipWithError("TAVOK_TEST_PG is not set (scripts/postgres-test.sh run ...)");
    }
    QString error;
    if (!CreateRegistry(c, &error)) {
        std::fprintf(stderr, "cannot create the registry: %s\n", qPrintable(error));
        return state.SkipWithError("cannot create the registry");
    }
    // The shared server's table starts without the numbers of this run.
    if (!Clear(c)) return state.SkipWithError("cannot clear the registry");

    StationResult a, b;
    for (auto _ : state) {
        std::thread ta([&] { a = RunStation(c); });
        std::thread tb([&] { b = RunStation(c); });
        ta.join();
        tb.join();
    }

    // Numbers registered twice, and handset writes without a registration.
    auto store = MakeRegistryStore(backend);
    int rows = 0, twice = 0, reserved = 0;
    if (store->OpenConnection(c)) {
        if (auto list = ReadRegistryRows(*store)) {
            QSet<QString> seen;
            for (const RegistryRow& row : *list) {
                ++rows;
                if (row.isReserved()) ++reserved;
                if (seen.contains(row.serial)) ++twice;
                seen.insert(row.serial);
            }
        }
    }
    store->Close();

    state.counters["station1_per_s"] = a.written / a.seconds;
    state.counters["station2_per_s"] = b.written / b.seconds;
    state.counters["taken"] = a.taken + b.taken;
    state.counters["other_refusals"] = a.otherRefusals + b.otherRefusals;
    state.counters["duplicates"] = twice;
    state.counters["unregistered_writes"] = (a.deviceWrites + b.deviceWrites) - (rows - reserved);
    state.counters["rows"] = rows;
}

void BM_TwoStationsFile(benchmark::State& state) {
    TwoStations(state, RegistryConnection::Backend::File);
}
BENCHMARK(BM_TwoStationsFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TwoStationsPostgres(benchmark::State& state) {
    TwoStations(state, RegistryConnection::Backend::Postgres);
}
BENCHMARK(BM_TwoStationsPostgres)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
