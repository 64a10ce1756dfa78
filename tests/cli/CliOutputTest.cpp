// tavokctl --json and --quiet: what a production script reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli/Cli.h"
#include "transfer/Catalogue.h"

using namespace tavok;
using namespace tavok::cli;

namespace {

// Exit status and the full text RunCli wrote to each stream during one run. The text is captured
// in memory so the tests can search it.
struct Output {
    int rc;
    QString out;
    QString err;
};

// A working folder holding the sample restaurant.
struct SampleFolder : ::testing::Test {
    // The temporary folder is deleted with the fixture. Each test therefore gets its own copy of
    // the sample files, and a test that removes a TXT file leaves every other test unaffected.
    QTemporaryDir dir;
    void SetUp() override {
        // TAVOK_SOURCE_DIR is joined to the literal at compile time. The sample tables are
        // therefore read from the source tree, not from the build folder.
        const QDir sample(QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("TXT"));
        // Only regular files are copied, and the names are kept. A failed copy stops the test
        // before any run can start on a half-filled folder.
        for (const QString& name : sample.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample.filePath(name), dir.filePath("TXT/" + name)));
    }
    // Puts the global options that pick the virtual device and this folder in front of the
    // arguments, so each test passes only its command. Both streams are flushed before returning;
    // otherwise buffered text could be missing from the captured strings.
    Output Run(const QStringList& args) {
        QString out, err;
        QTextStream o(&out), e(&err);
        const int rc = RunCli(QStringList{"--device", "virtual", "--folder", dir.path()} + args, o, e);
        o.flush();
        e.flush();
        return {rc, out, err};
    }
};

// Parses each non-empty line of standard output as its own JSON document. A bad line is reported
// with its text but still pushed, as the empty object doc.object() gives, so a size check made
// afterwards still counts it.
std::vector<QJsonObject> JsonLines(const QString& out) {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

}  // namespace

// A single run sends every table that has a download and then reads back every table. The records
// must come in that order: all download records first, then all readback records.
TEST_F(SampleFolder, JsonGivesOneObjectPerTable) {
    const Output r = Run({"--json", "download", "all", "readback", "all"});
    EXPECT_EQ(r.rc, 0) << r.err.toStdString();
    const auto objects = JsonLines(r.out);
    int downloads = 0;
    // Counts the catalogue entries that HasDownload accepts. Records with an index below this
    // count must be downloads. For example, if 10 entries qualify and kTableCount is 12, the run
    // must print 22 lines, and indices 0 to 9 are downloads.
    for (const auto& e : Catalogue()) downloads += HasDownload(e) ? 1 : 0;
    ASSERT_EQ(objects.size(), static_cast<size_t>(downloads + kTableCount)) << r.out.toStdString();
    for (size_t i = 0; i < objects.size(); ++i) {
        const QJsonObject& o = objects[i];
        const std::string what = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(o["command"].toString(), i < static_cast<size_t>(downloads) ? "download" : "readback") << what;
        EXPECT_TRUE(TableByCliName(o["table"].toString()).has_value()) << what;
        // toInt(-1) makes a missing code fail the check. Without the default, a missing code would
        // read as 0 and pass.
        EXPECT_EQ(o["code"].toInt(-1), 0) << what;
        EXPECT_EQ(o["status"].toString(), "done") << what;
        EXPECT_GE(o["packets"].toInt(), 1) << what;
        // In Qt JSON, isDouble is true for any JSON number. Whole byte counts pass, and strings or
        // missing fields fail.
        EXPECT_TRUE(o["bytes"].isDouble() && o["seconds"].isDouble()) << what;
        EXPECT_TRUE(o["message"].toString().contains("成功")) << what;
        // Only what sent packets tells the pace it sent them at.
        if (o["command"].toString() == "download")
            EXPECT_EQ(o["pacing"].toObject(), (QJsonObject{{"firstPacketPauseMs", 30}, {"packetPauseMs", 5}})) << what;
        else
            EXPECT_FALSE(o.contains("pacing")) << what;
    }
    // What went down came back: the dishes table's byte counts agree.
    EXPECT_EQ(objects.front()["table"].toString(), "dishes");
    // Index `downloads` is the first readback record. toInteger compares the two byte counts as
    // whole numbers.
    EXPECT_EQ(objects.front()["bytes"].toInteger(), objects[static_cast<size_t>(downloads)]["bytes"].toInteger());
}

// The registry is created once. The cases then run in order on the same folder: the fourth case
// repeats the third case's write and fails because the third one registered the number.
TEST_F(SampleFolder, JsonGivesOneObjectForASingleCommandWithTheSerialAsAField) {
    ASSERT_EQ(Run({"registry", "init"}).rc, 0);
    struct Case {
        QStringList args;
        int code;
        QString status;
        QString serial;  // empty: no such field
    } cases[] = {
        {{"version"}, 0, "ok", {}},
        {{"serial", "read"}, 0, "ok", "KVR0001001"},
        {{"serial", "write", "KVR", "12", "7"}, 0, "ok", "KVR1200700"},
        {{"serial", "write", "KVR", "12", "7"}, 1, "failed", {}},  // already registered
        {{"company", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1"}, 2, "usage", {}},
    };
    // Each case must print exactly one record, whether it succeeds, fails at run time, or is
    // refused as a usage error.
    for (const auto& c : cases) {
        const Output r = Run(QStringList{"--json"} + c.args);
        const std::string what = c.args.join(' ').toStdString() + "\n" + r.out.toStdString();
        EXPECT_EQ(r.rc, c.code) << what;
        const auto objects = JsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << what;
        // The expected command is one word for version and company, and two words otherwise. For
        // example, {"serial","write","KVR","12","7"} gives "serial write".
        EXPECT_EQ(objects[0]["command"].toString(),
                  c.args.mid(0, c.args[0] == "version" || c.args[0] == "company" ? 1 : 2).join(' '))
            << what;
        EXPECT_EQ(objects[0]["code"].toInt(-1), c.code) << what;
        EXPECT_EQ(objects[0]["status"].toString(), c.status) << what;
        // toString on a missing field gives an empty QString. This matches the empty serial in the
        // cases that must not carry the field.
        EXPECT_EQ(objects[0]["serial"].toString(), c.serial) << what;
    }
}

// The pace of a run: tavok.ini's pauses, --packet-pause over them for one
// run, never below the device's own; every result that sent packets says
// which pace it went at.
TEST_F(SampleFolder, PacketPausesComeFromTheSettingsOrTheOptionAndShowInTheJson) {
    // Worked cases: an ini with 45 and 7 plus the option "9" replaces only the later pause, giving
    // 45 and 9. With no ini, "40,6" sets both pauses. "29,5" is refused because 29 is under the 30
    // that the first case shows as the default.
    struct Case {
        QByteArray ini;  // empty: no tavok.ini
        QStringList options;
        int rc;
        int first, rest;
    } cases[] = {
        {{}, {}, 0, 30, 5},
        {"PacketPauseMs=7\n", {}, 0, 30, 7},
        {"FirstPacketPauseMs=45\nPacketPauseMs=7\n", {"--packet-pause", "9"}, 0, 45, 9},
        {{}, {"--packet-pause", "40,6"}, 0, 40, 6},
        {{}, {"--packet-pause", "4"}, 2, 0, 0},
        {{}, {"--packet-pause", "29,5"}, 2, 0, 0},
        {{}, {"--packet-pause", "30,5,5"}, 2, 0, 0},
        {{}, {"--packet-pause", "x"}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string what = c.ini.toStdString() + c.options.join(' ').toStdString();
        // Any tavok.ini left by the previous case is removed first, so each case sees only its own
        // settings. The remove just fails when there is no file.
        QFile::remove(dir.filePath("tavok.ini"));
        if (!c.ini.isEmpty()) {
            QFile f(dir.filePath("tavok.ini"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        // All three commands send packets. firmware is given the machine table's text file as its
        // image, so it has something to send without a real firmware file.
        for (const QString command : {"download", "sync", "firmware"}) {
            const QStringList args = command == QLatin1String("firmware")
                                         ? QStringList{"firmware", dir.filePath("TXT/机器表.TXT")}
                                         : QStringList{command, "machine"};
            const Output r = Run(c.options + QStringList{"--json"} + args);
            ASSERT_EQ(r.rc, c.rc) << what << r.out.toStdString() << r.err.toStdString();
            // A refused case must fail identically for every command, and none of them may print a
            // record.
            if (c.rc != 0) {
                EXPECT_TRUE(r.out.isEmpty()) << what;  // refused before anything ran
                EXPECT_TRUE(r.err.contains("--packet-pause")) << what << r.err.toStdString();
                continue;
            }
            const auto objects = JsonLines(r.out);
            ASSERT_EQ(objects.size(), 1u) << what << r.out.toStdString();
            EXPECT_EQ(objects[0]["pacing"].toObject(),
                      (QJsonObject{{"firstPacketPauseMs", c.first}, {"packetPauseMs", c.rest}}))
                << what << r.out.toStdString();
        }
    }
}

TEST_F(SampleFolder, QuietPrintsNothingOnSuccessAndTheFailureOnFailure) {
    // Two tables are downloaded and one is read back in a single quiet run. A success must leave
    // both streams empty.
    const Output ok = Run({"--quiet", "download", "dishes", "machine", "readback", "dishes"});
    EXPECT_EQ(ok.rc, 0) << ok.err.toStdString();
    EXPECT_TRUE(ok.out.isEmpty()) << ok.out.toStdString();
    EXPECT_TRUE(ok.err.isEmpty()) << ok.err.toStdString();

    // A table whose file is gone fails; the other one is not reported.
    ASSERT_TRUE(QFile::remove(dir.filePath("TXT/机器表.TXT")));
    // The machine file is now gone. Standard error must name the machine table's failure, and the
    // dishes table, which succeeded, must not appear.
    const Output bad = Run({"--quiet", "download", "dishes", "machine"});
    EXPECT_EQ(bad.rc, 1);
    EXPECT_TRUE(bad.out.isEmpty()) << bad.out.toStdString();
    EXPECT_TRUE(bad.err.contains("机器参数")) << bad.err.toStdString();
    EXPECT_FALSE(bad.err.contains("菜品参数")) << bad.err.toStdString();

    // --quiet and --json together are a usage error, with status 2.
    EXPECT_EQ(Run({"--quiet", "--json", "version"}).rc, 2);
}

// After a run of more than one table: one line that sums it up, on standard
// output when every table succeeded and on standard error otherwise; --json
// carries it in the run's last record, --quiet only when something failed.
TEST_F(SampleFolder, TableRunsEndWithOneSummaryLine) {
    // These are the two summary texts the cases expect. A table count of 2 comes from naming
    // dishes and machine.
    const QString allDone = QStringLiteral("2 个表：2 成功");
    const QString oneFailed = QStringLiteral("2 个表：1 成功，1 失败");
    struct Case {
        QStringList args;
        bool removeMachine;  // 机器表 gone: that table fails
        QString out, err;    // the summary on each stream; empty: none there
    } cases[] = {
        {{"download", "dishes", "machine"}, false, allDone, {}},
        {{"--quiet", "download", "dishes", "machine"}, false, {}, {}},
        {{"download", "dishes"}, false, {}, {}},
        {{"download", "dishes", "machine"}, true, {}, oneFailed},
        {{"--quiet", "download", "dishes", "machine"}, true, {}, oneFailed},
    };
    // The cases share one folder and run in order. Once a case removes the machine file it stays
    // gone, so every case that needs both tables to succeed comes before the first removal.
    for (const auto& c : cases) {
        if (c.removeMachine) QFile::remove(dir.filePath("TXT/机器表.TXT"));
        const Output r = Run(c.args);
        const std::string what = c.args.join(' ').toStdString() + "\n" + r.out.toStdString() + r.err.toStdString();
        // The marker must appear zero or one times on each stream. This rules out a summary
        // printed twice or on both streams.
        EXPECT_EQ(r.out.count(QStringLiteral("个表：")), c.out.isEmpty() ? 0 : 1) << what;
        EXPECT_EQ(r.err.count(QStringLiteral("个表：")), c.err.isEmpty() ? 0 : 1) << what;
        // The trailing '\n' requires the summary to end its own line.
        EXPECT_TRUE(c.out.isEmpty() || r.out.contains(c.out + '\n')) << what;
        EXPECT_TRUE(c.err.isEmpty() || r.err.contains(c.err + '\n')) << what;
    }

    // The machine file is still missing after the loop, so this run has one failure. The summary
    // must appear only in the second and last record.
    const auto objects = JsonLines(Run({"--json", "download", "dishes", "machine"}).out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_FALSE(objects[0].contains("summary"));
    EXPECT_EQ(objects[1]["summary"].toString(), oneFailed);
}
