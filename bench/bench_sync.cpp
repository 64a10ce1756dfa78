// Re-provisioning a handset: full download, download with verification, and
// sync, on tavok-handset (a child process on a local socket) streaming one
// read-back report per millisecond and taking downloads at the device's pace
// (30 ms after the first packet, 5 ms after each other one). The restaurant
// is generated in a temporary folder: 300 dishes, 40 categories, 20 set
// meals with their contents, the smaller tables, and both pictures of
// 30,000 bytes. All four runs happen in every iteration, in this order:
//   a  download of every table
//   b  download of every table, each verified (read back and compared)
//   c  sync after one line of the short-message table changed
//   d  sync with nothing changed
// Counters (means over the iterations):
//   a_ms ... d_ms        each run's wall time (as tavokctl runs it: no
//                        progress window, no closing second)
//   verify_ratio         b / a   (target <= 1.25)
//   sync_one_ratio       c / a   (target <= 0.30)
//   sync_none_ratio      d / a   (target <= 0.25)
//
//   bench_sync [--benchmark_filter=...]
// The handset program is looked for beside the build's src/ folder; set
// TAVOK_HANDSET to use another one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "HandsetProgram.h"
#include "device/AppPath.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Gbk.h"
#include "device/SocketTransport.h"
#include "frontend/FrontendSession.h"
#include "transfer/Catalogue.h"
#include "transfer/Download.h"
#include "transfer/Transfer.h"
#include "transfer/Verify.h"

using namespace tavok;

namespace {

// The runs go as tavokctl runs them: no progress window, so no closing
// second after a run; each run's whole wall time is measured.
TransferOptions CommandLineRun(bool verify) {
    TransferOptions options;
    options.verify = verify;
    options.closingPause = false;
    return options;
}

using bench::HandsetProgram;

// What tavokctl without -v has: the monitor lines are made and dropped, the
// pump only looks for Ctrl-C.
struct DropLines : MonitorSink {
    void AppendMonitorLine(const QString& line) override { benchmark::DoNotOptimize(line.size()); }
};
struct NoPump : EventPump {
    bool PumpPendingMessages() override { return true; }
};

class Restaurant {
public:
    explicit Restaurant(const QString& folder) : m_folder(folder) {}

    bool write() {
        static const char* const kCooking[] = {"宫保", "红烧", "清蒸", "干煸", "水煮", "麻辣", "糖醋", "鱼香",
                                               "香辣", "蒜蓉", "酱爆", "椒盐", "葱油", "小炒", "干锅"};
        static const char* const kFood[] = {"鸡丁", "牛肉", "鱼片", "豆腐", "排骨", "虾仁", "茄子",
                                            "肥肠", "腰花", "羊肉", "鸭块", "藕片", "牛蛙", "鱿鱼",
                                            "花菜", "猪蹄", "鸡翅", "带鱼", "土豆", "蘑菇"};
        static const char* const kKinds[] = {"凉菜", "热菜", "海鲜", "汤羹", "主食", "甜品", "饮料", "酒水"};
        QStringList dishes, names;
        for (int i = 0; i < 300; ++i) {
            const QString name = QString::fromUtf8(kCooking[i % 15]) + QString::fromUtf8(kFood[i / 15]);
            names << name;
            const int category = i % 40 + 1;
            dishes << QStringLiteral("%1%2%3份%4   %5")
                          .arg(category * 1000 + i / 40 + 1, 5, 10, QLatin1Char('0'))
                          .arg(Padded(name, 20))
                          .arg(category, 2, 10, QLatin1Char('0'))
                          .arg(28.0 + i % 50, 7, 'f', 2)
                          .arg(QStringLiteral("PY%1").arg(i, 3, 10, QLatin1Char('0')));
        }
        QStringList categories;
        for (int i = 0; i < 40; ++i)
            categories << QStringLiteral("%1%2%3")
                              .arg(i + 1, 2, 10, QLatin1Char('0'))
                              .arg(QString::fromUtf8(kKinds[i % 8]))
                              .arg(i / 8 + 1);
        QStringList meals, mealContents;
        for (int i = 0; i < 20; ++i) {
            meals << QStringLiteral("T%1%2%3")
                         .arg(i + 1, 2, 10, QLatin1Char('0'))
                         .arg(QStringLiteral("套餐%1").arg(i + 1), -10)
                         .arg(68.0 + 10 * i, 7, 'f', 2);
            for (int k = 0; k < 5; ++k)
                mealContents << QStringLiteral("T%1%2%3%4")
                                    .arg(i + 1, 2, 10, QLatin1Char('0'))
                                    .arg(k + 1, 3, 10, QLatin1Char('0'))
                                    .arg(Padded(names[(i * 7 + k * 11) % 300], 20))
                                    .arg(1, 2, 10, QLatin1Char('0'));
        }
        QStringList recommended, recommendedContents;
        for (int i = 0; i < 5; ++i) {
            recommended << QStringLiteral("R%1推荐%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
            for (int k = 0; k < 6; ++k)
                recommendedContents << QStringLiteral("R%1%2%3")
                                           .arg(i + 1, 2, 10, QLatin1Char('0'))
                                           .arg(k + 1, 3, 10, QLatin1Char('0'))
                                           .arg(names[(i * 13 + k * 3) % 300]);
        }
        const QStringList requests = Numbered(20, "要求");
        const QStringList reasons = Numbered(10, "退菜理由");
        QStringList newDishes;
        for (int i = 0; i < 10; ++i) newDishes << dishes[i * 30] + QStringLiteral(" 新菜");
        QStringList rooms;
        for (int i = 0; i < 20; ++i)
            rooms << QStringLiteral("V%1包房%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
        const QStringList seats = {QStringLiteral("01大厅散座"), QStringLiteral("02包房"), QStringLiteral("03卡座"),
                                   QStringLiteral("04吧台"), QStringLiteral("05露台")};

        return QDir(m_folder).mkpath(QStringLiteral("TXT")) && text("dishes", dishes) &&
               text("categories", categories) && text("set-meals", meals) && text("set-meal-contents", mealContents) &&
               text("recommended", recommended) && text("recommended-contents", recommendedContents) &&
               text("requests", requests) && text("return-reasons", reasons) && writeMessages(false) &&
               text("new-dishes", newDishes) && text("rooms", rooms) && picture("logo", 1) &&
               picture("start-picture", 2) && text("machine", {"0001", "0016", "0030"}) && text("seat-types", seats);
    }

    // The short-message table, its third line in one of two wordings.
    bool writeMessages(bool changed) {
        QStringList lines = Numbered(12, "短信息");
        lines[2] = QStringLiteral("03%1").arg(changed ? QStringLiteral("请结账谢谢") : QStringLiteral("请结账"));
        return text("messages", lines);
    }

private:
    static QString Padded(const QString& gbkText, int bytes) {
        const int width = static_cast<int>(ToGbk(gbkText).value_or(QByteArray()).size());
        return gbkText + QString(std::max(0, bytes - width), QLatin1Char(' '));
    }
    static QStringList Numbered(int n, const char* word) {
        QStringList lines;
        for (int i = 0; i < n; ++i)
            lines
                << QStringLiteral("%1%2%3").arg(i + 1, 2, 10, QLatin1Char('0')).arg(QString::fromUtf8(word)).arg(i + 1);
        return lines;
    }
    QString path(const char* table) const {
        return m_folder + QLatin1Char('/') +
               QString::fromUtf8(Catalogue()[*TableByCliName(QLatin1String(table))].downloadFile);
    }
    bool save(const char* table, const QByteArray& bytes) const {
        QFile f(path(table));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    bool text(const char* table, const QStringList& lines) const {
        const auto bytes = ToGbk(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        return bytes && save(table, *bytes);
    }
    bool picture(const char* table, int seed) const {
        QByteArray bytes(30000, '\0');
        std::uint32_t x = 2463534242u * static_cast<std::uint32_t>(seed);
        for (char& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<char>(x);
        }
        return save(table, bytes);
    }

    QString m_folder;
};

TableSelection EveryDownload() {
    TableSelection select{};
    for (int i = 0; i < kTableCount; ++i) select[i] = HasDownload(Catalogue()[i]) ? 1 : 0;
    return select;
}

// What went wrong with a run (empty: nothing): every table must come
// through, verified when asked, and sync must send exactly the table
// `onlySent` names (-1: none).
std::string Fault(const std::vector<TableOutcome>& outcomes, std::optional<int> onlySent, bool verified) {
    for (const auto& o : outcomes) {
        const std::string table = Catalogue()[o.entry].cliName;
        if (o.status != TransferStatus::Done) return table + ": " + OutcomeLine(o).toStdString();
        if (verified && !(o.comparison && o.comparison->equal())) return table + ": not verified";
        if (onlySent && o.sent != (o.entry == *onlySent)) return table + (o.sent ? ": sent" : ": not sent");
    }
    const auto select = EveryDownload();
    return outcomes.size() == static_cast<size_t>(select.count()) ? std::string() : "not every table ran";
}

void BM_SyncRestaurant(benchmark::State& state) {
    QTemporaryDir dir;
    Restaurant restaurant(dir.path());
    if (!restaurant.write()) {
        state.SkipWithError("could not write the restaurant");
        return;
    }
    const QString appPath = AppPathOf(dir.path());
    const QString socket = dir.filePath(QStringLiteral("handset.sock"));
    QProcess handset;
    handset.setStandardOutputFile(QProcess::nullDevice());
    handset.start(HandsetProgram(), {QStringLiteral("--listen"), socket, QStringLiteral("--quiet"),
                                     QStringLiteral("--stream-interval-us"), QStringLiteral("1000")});
    if (!handset.waitForStarted(5000)) {
        state.SkipWithError("tavok-handset did not start (set TAVOK_HANDSET)");
        return;
    }
    DropLines monitor;
    NoPump pump;
    Sinks sinks;
    sinks.monitor = &monitor;
    sinks.pump = &pump;
    FrontendSession frontend(std::make_unique<SocketTransport>(socket), sinks);
    DeviceSession& session = frontend.session();
    DeviceLink& link = frontend.link();
    for (int i = 0; i < 250 && !link.FindDevice(); ++i) QThread::msleep(20);
    if (!link.g_bDeviceFound) {
        state.SkipWithError("tavok-handset is not listening");
        handset.kill();
        handset.waitForFinished(5000);
        return;
    }

    const auto select = EveryDownload();
    const int messages = *TableByCliName(QStringLiteral("messages"));
    double ms[4] = {0, 0, 0, 0};
    int runs = 0;
    // A run's outcomes and its wall time.
    struct Timed {
        std::vector<TableOutcome> outcomes;
        double ms;
    };
    const auto timed = [](const std::function<std::vector<TableOutcome>()>& run) {
        QElapsedTimer wall;
        wall.start();
        auto outcomes = run();
        return Timed{std::move(outcomes), static_cast<double>(wall.nsecsElapsed()) / 1e6};
    };
    for (auto _ : state) {
        restaurant.writeMessages(false);
        const Timed a = timed([&] {
            return TransferTables(session, appPath, select, TableDirection::Download, CancelScope::Table,
                                  CommandLineRun(false));
        });
        const Timed b = timed([&] {
            return TransferTables(session, appPath, select, TableDirection::Download, CancelScope::Table,
                                  CommandLineRun(true));
        });
        restaurant.writeMessages(true);
        const Timed c =
            timed([&] { return SyncTables(session, appPath, select, CancelScope::Table, CommandLineRun(false)); });
        const Timed d =
            timed([&] { return SyncTables(session, appPath, select, CancelScope::Table, CommandLineRun(false)); });
        std::string fault;
        for (const auto& [run, what] :
             {std::pair{"a ", Fault(a.outcomes, std::nullopt, false)},
              std::pair{"b ", Fault(b.outcomes, std::nullopt, true)},
              std::pair{"c ", Fault(c.outcomes, messages, false)}, std::pair{"d ", Fault(d.outcomes, -1, false)}})
            if (!what.empty()) fault += run + what + "; ";
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
        state.SetIterationTime((a.ms + b.ms + c.ms + d.ms) / 1e3);
        ms[0] += a.ms;
        ms[1] += b.ms;
        ms[2] += c.ms;
        ms[3] += d.ms;
        ++runs;
    }
    link.CloseDevice();
    handset.terminate();
    handset.waitForFinished(5000);
    if (runs == 0) return;
    for (double& m : ms) m /= runs;
    state.counters["a_ms"] = ms[0];
    state.counters["b_ms"] = ms[1];
    state.counters["c_ms"] = ms[2];
    state.counters["d_ms"] = ms[3];
    state.counters["verify_ratio"] = ms[1] / ms[0];
    state.counters["sync_one_ratio"] = ms[2] / ms[0];
    state.counters["sync_none_ratio"] = ms[3] / ms[0];
}
BENCHMARK(BM_SyncRestaurant)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
