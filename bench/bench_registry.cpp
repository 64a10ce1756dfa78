// The registry at 100,000 registrations: opening the registered-devices
// window (target under 1 s on the offscreen platform) and one duplicate check
// (target under 1 ms).
//   QT_QPA_PLATFORM=offscreen build/bench/bench_registry
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/registry/CListDlg.h"
#include "registry/RegistryStore.h"

using namespace tavok;

namespace {

constexpr int kRegistrations = 100000;

QString SerialOf(int i) {
    return QStringLiteral("KVR%1").arg(i, 7, 10, QChar('0'));
}

// A registry file with kRegistrations rows, made once for all benchmarks.
struct BigRegistry {
    QTemporaryDir dir;
    RegistryConnection connection;
    bool ok = false;

    BigRegistry() {
        connection.file = RegistryFilePath(dir.path());
        connection.password = QStringLiteral("37215");
        QString error;
        if (!CreateRegistry(connection, &error)) {
            std::fprintf(stderr, "cannot create the registry: %s\n", qPrintable(error));
            return;
        }
        // Filled in one transaction beside the store (the system itself
        // registers one device at a time).
        sqlite3* db = nullptr;
        sqlite3_open_v2(connection.file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_key(db, "37215", 5);
        sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, RegistryStatementText(RegistryStatement::Register), -1, &st, nullptr);
        for (int i = 0; i < kRegistrations; ++i) {
            const QByteArray serial = SerialOf(i).toUtf8();
            const QByteArray user = QStringLiteral("用户%1").arg(i % 977).toUtf8();
            sqlite3_bind_text(st, 1, serial.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, user.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, "备注", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, "2012-03-05 08:07:06", -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
    }
};

BigRegistry& Registry() {
    static BigRegistry r;
    return r;
}

// Constructing the window (open the file, run the listing, fill the grid),
// showing it and letting it paint once.
void BM_OpenRegisteredDevicesWindow(benchmark::State& state) {
    if (!Registry().ok) return state.SkipWithError("no registry");
    for (auto _ : state) {
        CListDlg dlg(MakeRegistryStore(RegistryConnection::Backend::File), Registry().connection, nullptr);
        dlg.show();
        QApplication::processEvents();
        if (dlg.model()->rowCount() != kRegistrations) return state.SkipWithError("rows missing");
    }
}
BENCHMARK(BM_OpenRegisteredDevicesWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

// The duplicate check of a serial-number write on an open connection: a
// number not yet registered (the usual case) and one that is.
void BM_DuplicateCheck(benchmark::State& state) {
    if (!Registry().ok) return state.SkipWithError("no registry");
    auto store = MakeRegistryStore(RegistryConnection::Backend::File);
    if (!store->OpenConnection(Registry().connection)) return state.SkipWithError("cannot open");
    const bool registered = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        const QString serial = registered ? SerialOf((i++ * 7919) % kRegistrations) : QStringLiteral("NEW0000001");
        if (!store->OpenQuery(RegistryStatement::DuplicateCheck, {serial})) return state.SkipWithError("query failed");
        if (store->AtEnd() == registered) return state.SkipWithError("wrong answer");
    }
}
BENCHMARK(BM_DuplicateCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Opening the connection itself (the file's key derivation dominates).
void BM_OpenConnection(benchmark::State& state) {
    if (!Registry().ok) return state.SkipWithError("no registry");
    for (auto _ : state) {
        auto store = MakeRegistryStore(RegistryConnection::Backend::File);
        if (!store->OpenConnection(Registry().connection)) return state.SkipWithError("cannot open");
    }
}
BENCHMARK(BM_OpenConnection)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
