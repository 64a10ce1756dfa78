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

#include "InProcessCtl.h"
#include "cli/Cli.h"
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
          QStringList{"provision", "recipe.json", "--count", "x"}, QStringList{"provision", "recipe.json", "--fast"}}) {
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

}  // namespace
