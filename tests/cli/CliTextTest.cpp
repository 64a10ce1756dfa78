// What tavokctl says: help of the command groups, the command meant after a
// slip of the keyboard, Chinese throughout (the option parser's texts too),
// records a script reads, and a progress line that fits its columns.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include "InProcessCtl.h"
#include "cli/Cli.h"
#include "handset/VirtualTransport.h"

using namespace tavok;
using namespace tavok::cli;
using tavok::test::CtlOutput;

namespace {

struct CliTexts : ::testing::Test {
    // Translations are loaded once for the whole suite, on the application instance. Every Chinese
    // text checked below, including the option parser's own texts, relies on this running before
    // any test.
    static void SetUpTestSuite() { LoadTranslations(*QCoreApplication::instance()); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir folder(dir.path());
        folder.mkpath("TXT");
        const QDir sample(QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT"));
        // Every sample file is copied into the temporary TXT folder. A failed copy stops the test
        // here through ASSERT_TRUE. An empty sample folder would leave TXT empty without failing.
        for (const QString& name : sample.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample.filePath(name), folder.filePath("TXT/" + name)));
    }

    // With --device virtual --folder DIR before the arguments.
    CtlOutput Run(const QStringList& args) { return tavok::test::RunCtlOn(handset, dir.path(), args); }

    // Exactly these arguments (help stands alone), on the same handset.
    CtlOutput RunBare(const QStringList& args) {
        // Both streams write into plain strings. The flushes below are needed because QTextStream
        // buffers, and reading the strings before flushing could miss text.
        QString out, err;
        QTextStream o(&out), e(&err);
        // The transport factory ignores both of its arguments and always builds a VirtualTransport
        // over this fixture's handset.
        const int rc = RunCli(args, o, e,
                              [this](const QString&, QString*) { return std::make_unique<VirtualTransport>(handset); });
        o.flush();
        e.flush();
        return {rc, out, err};
    }

    // The output is read as one JSON document per line, skipping empty lines. A line that is not a
    // JSON object gives an empty QJsonObject instead of an error, so callers check the count and
    // the fields.
    std::vector<QJsonObject> JsonLines(const QString& out) {
        std::vector<QJsonObject> objects;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return objects;
    }

    QTemporaryDir dir;
    // The handset is shared between the fixture and every transport made from it. This lets a test
    // read its state, such as reportsReceived, after the runs.
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
};

}  // namespace

// Each case names the stream it checks. The same arguments can pass or fail depending on the form:
// {"serial","--help"} run bare exits 0 and prints "read " on standard output. With the global
// options placed before it, it exits 2 with the "help must stand alone" text on standard error.
TEST_F(CliTexts, GroupHelpListsSubcommandsAndASlipNamesTheCommandMeant) {
    struct Case {
        QStringList args;
        bool bare;  // without the global options
        int rc;
        QString text;     // part of standard output (status 0) or standard error
        QString notText;  // must not be there
    } cases[] = {
        {{"help", "serial"}, true, 0, "write PREFIX MIDDLE SEQUENCE", "registry"},
        {{"serial", "--help"}, true, 0, "read ", "registry"},
        {{"help", "registry"}, true, 0, "resolve [NUMBER]", "serial"},
        {{"registry", "-h"}, true, 0, "set-remark SERIAL TEXT", "serial"},
        {{"serial", "--help"}, false, 2, "帮助要单独使用", {}},
        {{"serail", "read"}, false, 2, "(是不是要用 serial?)", {}},
        {{"serial", "wirte", "KVR", "0003", "001"}, false, 2, "(是不是要用 serial write?)", {}},
        {{"help", "registy"}, true, 2, "(是不是要用 registry?)", {}},
        {{"frobnicate"}, false, 2, "未知命令 frobnicate", "是不是"},
        {{"sync", "--verfy"}, false, 2, "(是不是要用 --verify?)", {}},
        {{"--jsno", "version"}, false, 2, "(是不是要用 --json?)", {}},
        {{"registry", "list", "--cvs"}, false, 2, "(是不是要用 --csv?)", {}},
        // The option parser's own texts are Chinese.
        {{"init", "--force"}, false, 2, "选项", "Unknown option"},
        {{"init", "--help"}, true, 0, "选项", "Options:"},
        {{"--folder"}, true, 2, "--folder", "Missing value"},
    };
    for (const auto& c : cases) {
        // Bare cases pass exactly their arguments. The others get --device virtual --folder DIR
        // placed in front by Run.
        const CtlOutput r = c.bare ? RunBare(c.args) : Run(c.args);
        const std::string what = c.args.join(' ').toStdString() + "\n" + r.what();
        EXPECT_EQ(r.rc, c.rc) << what;
        // When the expected status is 0 the check reads standard output; for any other status it
        // reads standard error.
        const QString& text = c.rc == 0 ? r.out : r.err;
        EXPECT_TRUE(text.contains(c.text)) << what;
        // An empty notText skips the negative check.
        if (!c.notText.isEmpty()) {
            EXPECT_FALSE(text.contains(c.notText)) << what;
        }
    }
    // None of these help and usage cases may reach the handset: its report counter stays at zero
    // across all of them.
    EXPECT_EQ(handset->reportsReceived, 0u);
}

TEST_F(CliTexts, JsonListsOneRecordPerRegistrationAndAFailureCarriesItsMessage) {
    ASSERT_EQ(Run({"registry", "init"}).rc, 0);
    const CtlOutput written = Run({"serial", "write", "KVR", "0003", "007", "--user", "东门店"});
    ASSERT_EQ(written.rc, 0) << written.what();
    EXPECT_TRUE(written.out.contains("下一个序号: 008")) << written.what();
    ASSERT_EQ(Run({"serial", "write", "KVR", "0003", "008"}).rc, 0);

    const CtlOutput list = Run({"--json", "registry", "list"});
    ASSERT_EQ(list.rc, 0) << list.what();
    const auto rows = JsonLines(list.out);
    ASSERT_EQ(rows.size(), 2u) << list.what();
    EXPECT_EQ(rows[0]["command"].toString(), "registry list");
    EXPECT_EQ(rows[0]["serial"].toString(), "KVR0003007");
    EXPECT_EQ(rows[0]["user"].toString(), "东门店");
    EXPECT_FALSE(rows[0]["time"].toString().isEmpty());
    EXPECT_FALSE(rows[0]["reserved"].toBool(true));
    EXPECT_EQ(rows[1]["serial"].toString(), "KVR0003008");

    const CtlOutput version = Run({"--json", "version"});
    ASSERT_EQ(version.rc, 0) << version.what();
    EXPECT_FALSE(JsonLines(version.out).at(0)["version"].toString().isEmpty()) << version.what();

    struct Case {
        QStringList args;
        QString message;
    } failures[] = {
        {{"registry", "set-user", "KVR9999999", "x"}, "KVR9999999 未登记"},
        {{"registry", "delete", "KVR9999999", "--password-file", dir.filePath("none")}, "无法读取文件"},
        {{"registry", "find", "ZZZ"}, "没有串号中含有 ZZZ 的登记"},
    };
    for (const auto& c : failures) {
        const CtlOutput r = Run(QStringList{"--json"} + c.args);
        const std::string what = c.args.join(' ').toStdString() + "\n" + r.what();
        EXPECT_EQ(r.rc, 1) << what;
        const auto objects = JsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << what;
        EXPECT_EQ(objects[0]["status"].toString(), "failed") << what;
        EXPECT_TRUE(objects[0]["message"].toString().contains(c.message)) << what;
    }
}

TEST_F(CliTexts, DiffAndSyncOnTheInProcessHandsetSayItStartsEmpty) {
    const QString note = QStringLiteral("每次运行都从空白开始");
    struct Case {
        QStringList args;
        bool noted;
    } cases[] = {
        {{"diff", "rooms"}, true},
        {{"sync", "rooms"}, true},
        {{"readback", "rooms"}, false},
    };
    // diff and sync must print the note exactly once. readback must not print it at all.
    for (const auto& c : cases) {
        const CtlOutput r = Run(c.args);
        EXPECT_EQ(r.err.count(note), c.noted ? 1 : 0) << c.args.join(' ').toStdString() << r.what();
    }
    // Another device: no such note.
    const CtlOutput socket = RunBare({"--device", "socket:" + dir.filePath("s"), "--folder", dir.path(), "diff"});
    EXPECT_FALSE(socket.err.contains(note)) << socket.what();
}

// Worked case: "菜品参数  50%  1/2 包" has four CJK characters (8 columns), then "  50%  1/2 " (11
// columns), then 包 (2 columns), giving 21.
TEST(DisplayWidth, AChineseCharacterTakesTwoColumns) {
    struct Case {
        QString text;
        int width;
    } cases[] = {
        {"", 0},
        {"rooms  50%", 10},
        {"菜品参数", 8},
        {"菜品参数  50%  1/2 包", 21},
        {"ＡＢ", 4},                            // fullwidth Latin
        {"e\u0301", 1},                         // a combining accent takes no column
        {QString::fromUcs4(U"\U00020000"), 2},  // beyond the first plane
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text.toStdString();
}

TEST(DisplayWidth, AShorterProgressLineWipesTheLongerOneBeforeIt) {
    QString out, err;
    QTextStream o(&out), e(&err);
    // The progress output goes to the error stream, so only err is inspected below.
    TerminalSinks sinks(o, e, false, true);
    sinks.ShowProgress(100);
    sinks.SetProgressStatus(QStringLiteral("推荐菜品内容参数,共有100包数据,当前第100包"));
    e.flush();
    // Only the text after the last carriage return counts, because that is what a terminal shows
    // once the line is redrawn.
    const int first = DisplayWidth(err.mid(err.lastIndexOf('\r') + 1));
    sinks.SetProgressStatus(QStringLiteral("logo,共有9包数据,当前第1包"));
    e.flush();
    const QString second = err.mid(err.lastIndexOf('\r') + 1);
    // Exactly as wide as the line before: all of it covered, nothing beyond.
    EXPECT_EQ(DisplayWidth(second), first) << second.toStdString();
    EXPECT_TRUE(second.startsWith("logo")) << second.toStdString();
}
