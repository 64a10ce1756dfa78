// tavokctl provision: a recipe checked before any handset hears a report;
// handset after handset on the socket handset with one JSON object each.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <csignal>
#include <set>

#include "InProcessCtl.h"
#include "cli/Cli.h"
#include "device/CommandCodes.h"
#include "device/SocketTransport.h"
#include "handset/VirtualTransport.h"

using namespace tavok;
using namespace tavok::cli;

namespace {

using CtlResult = tavok::test::CtlOutput;

class ProvisionCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir folder(dir.path());
        folder.mkpath("TXT");
        const QDir sample(QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT"));
        for (const QString& name : sample.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample.filePath(name), folder.filePath("TXT/" + name)));
        ASSERT_EQ(Run({"registry", "init"}).rc, 0);
        WriteRecipe(R"({"prefix": "KVR", "middle": "0003", "nextSequence": 1, "tables": ["categories", "rooms"]})");
    }

    void WriteRecipe(const QByteArray& json) {
        QFile f(dir.filePath("recipe.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

    // tavokctl in this process, on a virtual handset the test keeps.
    CtlResult Run(const QStringList& args) { return tavok::test::RunCtlOn(handset, dir.path(), args); }

    QTemporaryDir dir;
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
};

TEST_F(ProvisionCli, ARecipeThatDoesNotPassItsCheckTouchesNoHandset) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString err;  // part of standard error
    } cases[] = {
        {"lint error",
         [&] {
             QFile f(dir.filePath("TXT/包房名称表.TXT"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(
                 "\xEF\xBB\xBF"
                 "A01\r\n");
         },
         QStringLiteral("包房名称表")},
        {"unknown key", [&] { WriteRecipe(R"({"prefix": "KVR", "speed": 2})"); }, QStringLiteral("\"speed\"")},
        {"unknown table", [&] { WriteRecipe(R"({"tables": ["menus"]})"); }, QStringLiteral("menus")},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto before = handset->reportsReceived;
        const CtlResult r = Run({"provision", "recipe.json"});
        EXPECT_EQ(r.rc, 1) << c.what;
        EXPECT_TRUE(r.err.contains(c.err)) << c.what << "\n" << r.err.toStdString();
        EXPECT_EQ(handset->reportsReceived, before) << c.what;
        // A script reading --json gets the same reason.
        const CtlResult json = Run({"--json", "provision", "recipe.json"});
        EXPECT_EQ(json.rc, 1) << c.what;
        const QString message = QJsonDocument::fromJson(json.out.toUtf8()).object().value("message").toString();
        EXPECT_TRUE(message.contains(c.err)) << c.what << "\n" << json.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("production-log.csv")));
}

// A handset that holds a registered number is refused (its registration
// printed) unless --reprovision, which keeps its number; a number taken
// elsewhere is passed over.
TEST_F(ProvisionCli, ARegisteredHandsetIsRefusedUnlessReprovisioned) {
    ASSERT_EQ(Run({"serial", "write", "KVR", "0003", "001"}).rc, 0);
    const CtlResult refused = Run({"provision", "recipe.json"});
    EXPECT_EQ(refused.rc, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("点菜机已登记: 串号 KVR0003001"))) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains("skipped")) << refused.out.toStdString();
    EXPECT_TRUE(refused.err.contains("--reprovision")) << refused.err.toStdString();
    EXPECT_EQ(handset->serial, QByteArray("KVR0003001"));

    const CtlResult again = Run({"--json", "provision", "recipe.json", "--reprovision"});
    EXPECT_EQ(again.rc, 0) << again.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(again.out.toUtf8()).object();
    EXPECT_EQ(o["serial"].toString(), "KVR0003001");
    EXPECT_EQ(o["status"].toString(), "ok");
    EXPECT_FALSE(o["tables"].toString().isEmpty());

    // Another handset: KVR0003001 is taken, it gets the next free number.
    handset->serial.clear();
    const CtlResult fresh = Run({"provision", "recipe.json"});
    EXPECT_EQ(fresh.rc, 0) << fresh.err.toStdString();
    EXPECT_EQ(handset->serial, QByteArray("KVR0003002"));
    const CtlResult list = Run({"registry", "list"});
    EXPECT_EQ(list.out.count("KVR0003001"), 1) << list.out.toStdString();
}

TEST_F(ProvisionCli, StrictArguments) {
    for (const QStringList& args :
         {QStringList{"provision"}, QStringList{"provision", "recipe.json", "--count", "0"},
          QStringList{"provision", "recipe.json", "--count", "x"}, QStringList{"provision", "recipe.json", "--fast"},
          // Several devices run handset after handset: they need --loop or --count.
          QStringList{"--device", "socket:/nowhere.sock", "provision", "recipe.json"}}) {
        const CtlResult r = Run(args);
        EXPECT_EQ(r.rc, 2) << args.join(' ').toStdString() << r.err.toStdString();
    }
    EXPECT_EQ(handset->reportsReceived, 0u);
}

// Two handsets, one after the other, through the tavokctl program itself:
// the test plugs the second in once the first is reported and removed.
TEST_F(ProvisionCli, LoopWithCountProvisionsHandsetAfterHandsetOneJsonObjectEach) {
    const QString socket = dir.filePath("handset.sock");
    QProcess handsetProcess;
    const auto plug = [&] {
        handsetProcess.setStandardOutputFile(QProcess::nullDevice());
        handsetProcess.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), {"--listen", socket, "--quiet"});
        ASSERT_TRUE(handsetProcess.waitForStarted(5000));
    };
    plug();

    QProcess ctl;
    ctl.start(QStringLiteral(TAVOK_CTL_PROGRAM), {"--device", "socket:" + socket, "--folder", dir.path(), "--json",
                                                  "provision", "recipe.json", "--count", "2"});
    ASSERT_TRUE(ctl.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (!ctl.canReadLine() && ctl.state() == QProcess::Running && clock.elapsed() < 60000) ctl.waitForReadyRead(100);
    ASSERT_TRUE(ctl.canReadLine()) << ctl.readAllStandardError().toStdString();
    const QJsonObject first = QJsonDocument::fromJson(ctl.readLine()).object();
    EXPECT_EQ(first["status"].toString(), "ok") << QJsonDocument(first).toJson().toStdString();
    EXPECT_EQ(first["serial"].toString(), "KVR0003001");

    // Removed, and the next one plugged in.
    handsetProcess.terminate();
    ASSERT_TRUE(handsetProcess.waitForFinished(5000));
    QThread::msleep(1500);  // long enough for the loop to see it gone
    plug();
    ASSERT_TRUE(ctl.waitForFinished(60000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    const QJsonObject second = QJsonDocument::fromJson(ctl.readLine()).object();
    EXPECT_EQ(second["status"].toString(), "ok") << QJsonDocument(second).toJson().toStdString();
    EXPECT_EQ(second["serial"].toString(), "KVR0003002");
    EXPECT_EQ(second["run"], first["run"]);
    handsetProcess.terminate();
    handsetProcess.waitForFinished(5000);

    // The registry knows which numbers came from the run.
    const CtlResult list = Run({"registry", "list", "--run", first["run"].toString()});
    EXPECT_EQ(list.rc, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains("KVR0003001") && list.out.contains("KVR0003002")) << list.out.toStdString();
    EXPECT_FALSE(Run({"registry", "list", "--run", "other"}).out.contains("KVR0003001"));
    // The recipe moved on.
    QFile recipe(dir.filePath("recipe.json"));
    ASSERT_TRUE(recipe.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(recipe.readAll()).object()["nextSequence"].toInt(), 3);
}

// The fields of one CSV line (quotes as the log writes them).
QStringList CsvFields(const QString& line) {
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line[i];
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += ch;
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            fields << QString();
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

// The production log's lines after its header, each checked to have the
// header's columns.
QStringList LogLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty()) return {};
    const qsizetype columns = CsvFields(lines.takeFirst()).size();
    for (const QString& line : lines) EXPECT_EQ(CsvFields(line).size(), columns) << line.toStdString();
    return lines;
}

QList<QJsonObject> JsonLines(const QString& text) {
    QList<QJsonObject> objects;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

// Four host units, one lane each, in parallel: every handset gets a number
// of its own; the handset pulled in the middle of a table fails its lane
// alone, and --count counts the handsets of all lanes.
TEST_F(ProvisionCli, FourLanesProvisionInParallelAndAPulledHandsetFailsOnlyItsLane) {
    std::vector<std::shared_ptr<VirtualHandset>> handsets;
    for (int i = 0; i < 4; ++i) {
        handsets.push_back(std::make_shared<VirtualHandset>());
        handsets.back()->serial.clear();
    }
    handsets[2]->faults.hangUpCode = kCategoriesDownloadCode;
    handsets[2]->faults.hangUpAfterPacket = 2;
    QStringList args;
    for (int i = 0; i < 4; ++i) args << "--device" << QStringLiteral("socket:/lane%1.sock").arg(i);
    args << "--folder" << dir.path() << "--json"
         << "provision"
         << "recipe.json"
         << "--count"
         << "3";
    QString out, err;
    QTextStream o(&out), e(&err);
    const int rc = RunCli(args, o, e, [&handsets](const QString& spec, QString*) -> std::unique_ptr<Transport> {
        const int lane = spec.mid(spec.indexOf("lane") + 4, 1).toInt();
        return std::make_unique<VirtualTransport>(handsets[static_cast<std::size_t>(lane)]);
    });
    o.flush();
    e.flush();
    // The pulled handset's lane ended in a failure.
    EXPECT_EQ(rc, 1) << err.toStdString();

    const QList<QJsonObject> results = JsonLines(out);
    ASSERT_EQ(results.size(), 4) << out.toStdString() << err.toStdString();
    std::set<QString> serials;
    QString run;
    for (const QJsonObject& r : results) {
        const QString device = r["device"].toString();
        if (device.endsWith("lane2.sock")) {
            EXPECT_EQ(r["status"].toString(), "failed");
        } else {
            EXPECT_EQ(r["status"].toString(), "ok") << device.toStdString();
        }
        serials.insert(r["serial"].toString());
        EXPECT_TRUE(run.isEmpty() || r["run"].toString() == run);
        run = r["run"].toString();
    }
    EXPECT_EQ(serials.size(), 4u) << out.toStdString();
    for (int i : {0, 1, 3}) {
        EXPECT_TRUE(serials.count(QString::fromLatin1(handsets[static_cast<std::size_t>(i)]->serial))) << i;
        EXPECT_FALSE(handsets[static_cast<std::size_t>(i)]->tables.empty()) << i;
    }
    // Every handset's line in the log, each whole; the registry holds the
    // three that went through.
    EXPECT_EQ(LogLines(dir.filePath("production-log.csv")).size(), 4);
    const CtlResult list = Run({"registry", "list", "--run", run});
    for (int i : {0, 1, 3})
        EXPECT_TRUE(list.out.contains(QString::fromLatin1(handsets[static_cast<std::size_t>(i)]->serial)))
            << list.out.toStdString();
}

// The lanes of tavokctl itself on socket handsets: Ctrl-C stops every lane
// after the step it is in, and says so for each handset.
TEST_F(ProvisionCli, CtrlCStopsEveryLaneAfterItsStep) {
    QProcess handsets;
    // Each handset prints the reports it receives, under its socket's name.
    QStringList handsetArgs{"--slow-ack", "400"};
    QStringList ctlArgs{"--folder", dir.path(), "--json"};
    QStringList sockets;
    for (int i = 0; i < 4; ++i) {
        sockets << dir.filePath(QStringLiteral("h%1.sock").arg(i));
        handsetArgs << "--listen" << sockets.back();
        ctlArgs << "--device"
                << "socket:" + sockets.back();
    }
    handsets.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), handsetArgs);
    ASSERT_TRUE(handsets.waitForStarted(5000));
    QThread::msleep(300);
    QProcess ctl;
    ctl.start(QStringLiteral(TAVOK_CTL_PROGRAM), ctlArgs + QStringList{"provision", "recipe.json", "--loop"});
    ASSERT_TRUE(ctl.waitForStarted(5000));
    // Ctrl-C once every lane's handset is under way (each has heard a
    // report; with every answer 400 ms late, none is near its end).
    QString heard;
    QElapsedTimer clock;
    clock.start();
    const auto allUnderWay = [&] {
        for (const QString& socket : sockets)
            if (!heard.contains(socket + QStringLiteral(": Recv"))) return false;
        return true;
    };
    while (!allUnderWay() && clock.elapsed() < 30000) {
        handsets.waitForReadyRead(100);
        heard += QString::fromUtf8(handsets.readAllStandardOutput());
    }
    ASSERT_TRUE(allUnderWay()) << heard.toStdString();
    ASSERT_EQ(ctl.state(), QProcess::Running) << ctl.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(ctl.processId()), SIGINT);
    ASSERT_TRUE(ctl.waitForFinished(30000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.readAllStandardError().toStdString();
    const QList<QJsonObject> results = JsonLines(QString::fromUtf8(ctl.readAllStandardOutput()));
    ASSERT_EQ(results.size(), 4);
    std::set<QString> devices;
    for (const QJsonObject& r : results) {
        devices.insert(r["device"].toString());
        EXPECT_EQ(r["status"].toString(), "stopped") << QJsonDocument(r).toJson().toStdString();
    }
    EXPECT_EQ(devices.size(), 4u);
    EXPECT_EQ(LogLines(dir.filePath("production-log.csv")).size(), 4);
    handsets.terminate();
    handsets.waitForFinished(5000);
}

// Two stations with two lanes each on one registry: four handsets, four
// numbers.
TEST_F(ProvisionCli, TwoStationsOfTwoLanesShareTheRegistryWithoutADuplicate) {
    QProcess handsets;
    QStringList handsetArgs{"--quiet"};
    QStringList sockets;
    for (int i = 0; i < 4; ++i) {
        sockets << dir.filePath(QStringLiteral("h%1.sock").arg(i));
        handsetArgs << "--listen" << sockets.back();
    }
    handsets.setStandardOutputFile(QProcess::nullDevice());
    handsets.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), handsetArgs);
    ASSERT_TRUE(handsets.waitForStarted(5000));
    QThread::msleep(300);
    QProcess stations[2];
    for (int s = 0; s < 2; ++s)
        stations[s].start(QStringLiteral(TAVOK_CTL_PROGRAM),
                          {"--folder", dir.path(), "--json", "--device", "socket:" + sockets[2 * s], "--device",
                           "socket:" + sockets[2 * s + 1], "provision", "recipe.json", "--count", "2"});
    std::set<QString> serials, runs;
    for (QProcess& station : stations) {
        ASSERT_TRUE(station.waitForFinished(60000));
        EXPECT_EQ(station.exitCode(), 0) << station.readAllStandardError().toStdString();
        for (const QJsonObject& r : JsonLines(QString::fromUtf8(station.readAllStandardOutput()))) {
            EXPECT_EQ(r["status"].toString(), "ok");
            serials.insert(r["serial"].toString());
            runs.insert(r["run"].toString());
        }
    }
    EXPECT_EQ(serials.size(), 4u);
    EXPECT_EQ(runs.size(), 2u);
    const CtlResult list = Run({"registry", "list"});
    for (const QString& serial : serials) EXPECT_EQ(list.out.count(serial), 1) << list.out.toStdString();
    EXPECT_EQ(LogLines(dir.filePath("production-log.csv")).size(), 4);
    handsets.terminate();
    handsets.waitForFinished(5000);
}

}  // namespace
