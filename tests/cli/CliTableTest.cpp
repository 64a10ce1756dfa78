// tavokctl check, diff, sync and download --verify end to end, on one
// in-process handset that keeps its tables from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

#include "InProcessCtl.h"
#include "cli/Cli.h"
#include "device/Gbk.h"
#include "handset/VirtualTransport.h"
#include "transfer/Catalogue.h"

using namespace tavok;
using namespace tavok::cli;

namespace {

using Output = tavok::test::CtlOutput;

const TableEntry& Table(const char* name) {
    return Catalogue()[*TableByCliName(QLatin1String(name))];
}

QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}

std::vector<QJsonObject> JsonLines(const QString& out) {
    std::vector<QJsonObject> objects;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

// The JSON object of `table` among a run's objects (an empty one if none).
QJsonObject Find(const std::vector<QJsonObject>& objects, const char* table) {
    for (const auto& o : objects)
        if (o["table"].toString() == QLatin1String(table)) return o;
    return {};
}

class TableCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath("TXT"));
        write("messages", Gbk("01请稍等\r\n02欢迎光临\r\n03谢谢\r\n"));
        write("rooms", Gbk("V01牡丹厅\r\nV02芙蓉厅\r\n"));
        handset->onReceive = [this](const Report& r) { codes.push_back(r[4]); };
    }
    QString file(const char* table) const { return dir.filePath(QString::fromUtf8(Table(table).downloadFile)); }
    void write(const char* table, const QByteArray& bytes) {
        QFile f(file(table));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Every run talks to the same handset, whatever --device says.
    Output Run(const QStringList& args) {
        codes.clear();
        return tavok::test::RunCtlOn(handset, dir.path(), args);
    }
    // Download packets of `table` the handset got in the last run.
    int sentPackets(const char* table) const {
        return static_cast<int>(std::count(codes.begin(), codes.end(), Table(table).downloadCode));
    }
    QByteArray& stored(const char* table) {
        return handset->tables[static_cast<std::uint8_t>(Table(table).downloadCode)];
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
    std::vector<std::uint8_t> codes;  // the command code of every report the handset got
};

}  // namespace

// The checker reads files only: it never reaches the handset, and its status
// tells whether the handset would hold something other than intended.
TEST_F(TableCommands, CheckPrintsFindingsAndFailsOnErrors) {
    struct Case {
        const char* name;
        QByteArray content;
        int rc;
        QString text;  // part of standard output
        QString rule;  // the finding's rule in --json; empty: none
    } cases[] = {
        {"clean GBK", Gbk("01请稍等\r\n"), 0, QString::fromUtf8("没有发现问题"), {}},
        {"a line longer than its record", Gbk("01请稍等请稍等请稍等请稍等\r\n"), 0, QString::fromUtf8("警告"),
         "line-too-long"},
        {"UTF-8 text", QByteArray("01请稍等\r\n"), 1, QString::fromUtf8("错误"), "utf8-text"},
        {"CR-only line ends", Gbk("01请稍等\r02谢谢\r"), 1, QString::fromUtf8("错误"), "cr-line-ends"},
    };
    for (const auto& c : cases) {
        write("messages", c.content);
        const Output text = Run({"check", "messages"});
        EXPECT_EQ(text.rc, c.rc) << c.name << text.what();
        EXPECT_TRUE(text.out.contains(c.text)) << c.name << text.what();
        EXPECT_TRUE(c.rule.isEmpty() || text.out.contains(QString::fromUtf8("短信息参数 TXT/短信息表.TXT:1")))
            << c.name << text.what();

        const Output json = Run({"check", "--json", "messages"});
        EXPECT_EQ(json.rc, c.rc) << c.name << json.what();
        const QJsonArray findings = QJsonDocument::fromJson(json.out.toUtf8()).array();
        ASSERT_EQ(findings.size(), c.rule.isEmpty() ? 0 : 1) << c.name << json.what();

        // The global --json: one record per line, like every other command.
        const Output lines = Run({"--json", "check", "messages"});
        EXPECT_EQ(lines.rc, c.rc) << c.name << lines.what();
        const auto records = JsonLines(lines.out);
        ASSERT_EQ(records.size(), 1u) << c.name << lines.what();
        EXPECT_EQ(records[0]["command"].toString(), "check") << c.name;
        EXPECT_EQ(records[0]["status"].toString(), c.rule.isEmpty() ? "ok" : c.rc ? "error" : "warning") << c.name;
        EXPECT_EQ(records[0]["rule"].toString(), c.rule) << c.name;
        if (c.rule.isEmpty()) continue;
        const QJsonObject f = findings[0].toObject();
        EXPECT_EQ(f["rule"].toString(), c.rule) << c.name;
        EXPECT_EQ(f["severity"].toString(), c.rc ? "error" : "warning") << c.name;
        EXPECT_EQ(f["table"].toString(), "messages") << c.name;
        EXPECT_EQ(f["line"].toInt(), 1) << c.name;
    }
    EXPECT_EQ(handset->reportsReceived, 0u);
}

TEST_F(TableCommands, CheckFixConvertsUtf8AndRefusesWhatGbkCannotHold) {
    const QByteArray utf8("01请稍等\r02谢谢\r\n");  // UTF-8 with a CR-only line end
    write("messages", utf8);
    const Output fixed = Run({"check", "--fix", "messages"});
    EXPECT_EQ(fixed.rc, 0) << fixed.what();
    EXPECT_TRUE(fixed.out.contains(QString::fromUtf8("已修正"))) << fixed.what();
    EXPECT_EQ(read(file("messages")), Gbk("01请稍等\r\n02谢谢\r\n"));
    EXPECT_EQ(read(file("messages") + ".bak"), utf8);
    EXPECT_EQ(Run({"check", "messages"}).rc, 0);

    // 😀 has no GBK form: the file stays as it was, and no backup is made.
    const QByteArray emoji("01请稍等😀\r\n");
    write("rooms", emoji);
    const Output refused = Run({"check", "--fix", "rooms"});
    EXPECT_EQ(refused.rc, 1) << refused.what();
    EXPECT_TRUE(refused.err.contains(QString::fromUtf8("😀"))) << refused.what();
    EXPECT_EQ(read(file("rooms")), emoji);
    EXPECT_FALSE(QFile::exists(file("rooms") + ".bak"));
    EXPECT_EQ(handset->reportsReceived, 0u);
}

// GBK "01卤味" reads as UTF-8 "01±ζ" too: a warning with both readings, sent
// and kept as GBK; only --from utf-8 converts it, and an unknown --from
// changes nothing. A FIFO at a table's name is refused, not waited on.
TEST_F(TableCommands, CheckKeepsAFileThatReadsBothWaysUnlessTheEncodingIsNamed) {
    const QByteArray original("01\xC2\xB1\xCE\xB6\r\n");
    write("categories", original);
    const Output checked = Run({"check", "categories"});
    EXPECT_EQ(checked.rc, 0) << checked.what();
    EXPECT_TRUE(checked.out.contains(QString::fromUtf8("01±ζ"))) << checked.what();
    const Output kept = Run({"check", "--fix", "categories"});
    EXPECT_EQ(kept.rc, 0) << kept.what();
    EXPECT_EQ(read(file("categories")), original);
    EXPECT_FALSE(QFile::exists(file("categories") + ".bak"));

    for (const QStringList& args : {QStringList{"check", "--fix", "--from", "latin1", "categories"},
                                    QStringList{"check", "--from", "utf-8", "categories"}}) {
        const Output refused = Run(args);
        EXPECT_EQ(refused.rc, 2) << args.join(' ').toStdString() << refused.what();
        EXPECT_TRUE(refused.err.contains("--from")) << refused.what();
        EXPECT_EQ(read(file("categories")), original);
        EXPECT_FALSE(QFile::exists(file("categories") + ".bak"));
    }

    const Output converted = Run({"check", "--fix", "--from", "utf-8", "categories"});
    EXPECT_EQ(converted.rc, 0) << converted.what();
    EXPECT_EQ(read(file("categories")), Gbk("01±ζ\r\n"));
    EXPECT_EQ(read(file("categories") + ".bak"), original);

    QFile::remove(file("rooms"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("rooms")).constData(), 0600), 0);
    const Output fifo = Run({"check", "rooms"});
    EXPECT_EQ(fifo.rc, 1) << fifo.what();
    EXPECT_TRUE(fifo.out.contains(QString::fromUtf8("不是普通文件(命名管道)"))) << fifo.what();
    EXPECT_EQ(handset->reportsReceived, 0u);
}

// Diff reads back and sends nothing; a one-record change is named with both
// texts, in words and in --json.
TEST_F(TableCommands, DiffNamesTheChangedRecordAndExits1) {
    ASSERT_EQ(Run({"download", "messages", "rooms"}).rc, 0);
    const Output equal = Run({"diff", "messages", "rooms"});
    EXPECT_EQ(equal.rc, 0) << equal.what();
    EXPECT_TRUE(equal.out.contains(QString::fromUtf8("短信息参数: 相同"))) << equal.what();
    EXPECT_TRUE(equal.out.contains(QString::fromUtf8("包房名称参数: 相同"))) << equal.what();

    write("messages", Gbk("01请稍等\r\n02欢迎再来\r\n03谢谢\r\n"));
    const Output text = Run({"diff", "messages", "rooms"});
    EXPECT_EQ(text.rc, 1) << text.what();
    EXPECT_TRUE(text.out.contains(QString::fromUtf8("短信息参数: 1条记录不同"))) << text.what();
    EXPECT_TRUE(text.out.contains(QString::fromUtf8("第2条记录 文件: \"02欢迎再来"))) << text.what();
    EXPECT_TRUE(text.out.contains(QString::fromUtf8("手持机: \"02欢迎光临"))) << text.what();
    EXPECT_TRUE(text.out.contains(QString::fromUtf8("包房名称参数: 相同"))) << text.what();
    EXPECT_EQ(sentPackets("messages") + sentPackets("rooms"), 0);

    const Output json = Run({"--json", "diff", "messages", "rooms"});
    EXPECT_EQ(json.rc, 1) << json.what();
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 2u) << json.what();
    const QJsonObject messages = Find(objects, "messages");
    EXPECT_EQ(messages["command"].toString(), "diff");
    EXPECT_EQ(messages["status"].toString(), "different");
    EXPECT_EQ(messages["code"].toInt(), 1);
    const QJsonArray differences = messages["differences"].toArray();
    ASSERT_EQ(differences.size(), 1) << json.what();
    EXPECT_EQ(differences[0]["record"].toInt(), 2);
    EXPECT_TRUE(differences[0]["file"].toString().startsWith(QString::fromUtf8("02欢迎再来"))) << json.what();
    EXPECT_TRUE(differences[0]["handset"].toString().startsWith(QString::fromUtf8("02欢迎光临"))) << json.what();
    const QJsonObject rooms = Find(objects, "rooms");
    EXPECT_EQ(rooms["status"].toString(), "equal");
    EXPECT_EQ(rooms["code"].toInt(), 0);
    EXPECT_TRUE(rooms["differences"].toArray().isEmpty());
}

// Sync sends the table that differs and only that one; when nothing
// differs it sends nothing at all.
TEST_F(TableCommands, SyncSendsOnlyTheChangedTable) {
    ASSERT_EQ(Run({"download", "messages", "rooms"}).rc, 0);
    write("messages", Gbk("01请稍等\r\n02欢迎再来\r\n03谢谢\r\n"));
    struct Step {
        const char* name;
        bool messagesSent;
    } steps[] = {{"after a change", true}, {"nothing changed", false}};
    for (const auto& s : steps) {
        const Output r = Run({"sync", "messages", "rooms"});
        EXPECT_EQ(r.rc, 0) << s.name << r.what();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(s.messagesSent ? "短信息参数: 已发送" : "短信息参数: 未改动")))
            << s.name << r.what();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8("包房名称参数: 未改动"))) << s.name << r.what();
        EXPECT_EQ(sentPackets("messages") > 0, s.messagesSent) << s.name;
        EXPECT_EQ(sentPackets("rooms"), 0) << s.name;
    }
    EXPECT_TRUE(stored("messages").contains(Gbk("02欢迎再来")));

    write("messages", Gbk("01请稍等\r\n02欢迎光临\r\n03谢谢\r\n"));
    const Output json = Run({"--json", "sync", "--verify", "messages", "rooms"});
    EXPECT_EQ(json.rc, 0) << json.what();
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 2u) << json.what();
    const QJsonObject messages = Find(objects, "messages");
    EXPECT_EQ(messages["command"].toString(), "sync");
    EXPECT_EQ(messages["status"].toString(), "sent");
    EXPECT_TRUE(messages["sent"].toBool());
    EXPECT_EQ(messages["verify"].toString(), "passed");
    const QJsonObject rooms = Find(objects, "rooms");
    EXPECT_EQ(rooms["status"].toString(), "unchanged");
    EXPECT_FALSE(rooms["sent"].toBool(true));
    EXPECT_FALSE(rooms.contains("verify"));
    EXPECT_EQ(sentPackets("rooms"), 0);
}

// A handset that keeps one byte other than it was sent acknowledges the
// download all the same; only the read-back finds it, and names the record
// that holds the byte. Nothing of it goes into TXT1.
TEST_F(TableCommands, VerifyFailsNamingTheRecordTheHandsetStoredDifferently) {
    const int width = Table("messages").recordWidth;
    struct Case {
        QStringList args;
        bool corrupt;
        int rc;
        const char* result;
    } cases[] = {
        {{"download", "--verify", "messages"}, false, 0, "短信息参数校验通过"},
        {{"download", "--verify", "messages"}, true, 1, "短信息参数校验失败,第2条记录不同"},
        {{"sync", "--verify", "messages"}, false, 0, "短信息参数: 已发送, 短信息参数校验通过"},
        {{"sync", "--verify", "messages"}, true, 1, "短信息参数校验失败,第2条记录不同"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(' ').toStdString() + (c.corrupt ? " (stored differently)" : "");
        handset->tables.clear();
        handset->faults.corruptCode = c.corrupt ? static_cast<std::uint8_t>(Table("messages").downloadCode) : 0;
        handset->faults.corruptOffset = width + 3;
        const Output r = Run(c.args);
        EXPECT_EQ(r.rc, c.rc) << name << r.what();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.result))) << name << r.what();
        // The status pane's line: what was sent and what came back.
        EXPECT_EQ(r.out.contains(QString::fromUtf8("第2条记录 发送: \"02欢迎光临")), c.corrupt) << name << r.what();
        EXPECT_GT(sentPackets("messages"), 0) << name;
    }

    handset->tables.clear();
    const Output json = Run({"--json", "sync", "--verify", "messages"});
    EXPECT_EQ(json.rc, 1) << json.what();
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u) << json.what();
    EXPECT_EQ(objects[0]["status"].toString(), "failed");
    EXPECT_EQ(objects[0]["code"].toInt(), 1);
    EXPECT_TRUE(objects[0]["sent"].toBool());
    EXPECT_EQ(objects[0]["verify"].toString(), "failed");
    EXPECT_EQ(objects[0]["differences"].toArray().at(0)["record"].toInt(), 2) << json.what();
    EXPECT_FALSE(QFile::exists(dir.filePath("TXT1/短信息表.TXT")));
}

// A read-back packet that comes damaged: readback keeps the old file, and
// diff, sync and download --verify say the table could not be read, never
// that it is equal, different or sent on that account.
TEST_F(TableCommands, ADamagedReadBackPacketMeansTheTableCouldNotBeRead) {
    ASSERT_EQ(Run({"download", "messages"}).rc, 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath("TXT1"));
    const QString old = dir.filePath(QString::fromUtf8(Table("messages").readBackFile));
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    handset->faults.badChecksumStreamPacket = 2;
    const QString failed = QString::fromUtf8("短信息参数  数据包错误");
    struct Case {
        QStringList args;
        bool sends;  // download --verify sends before it reads back
    } cases[] = {
        {{"readback", "messages"}, false},
        {{"diff", "messages"}, false},
        {{"sync", "messages"}, false},
        {{"download", "--verify", "messages"}, true},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        const Output r = Run(c.args);
        EXPECT_EQ(r.rc, 1) << name << r.what();
        EXPECT_TRUE(r.out.contains(failed)) << name << r.what();
        for (const char* word : {"相同", "不同", "未改动", "已发送", "校验", "短信息参数: 短信息参数"})
            EXPECT_FALSE(r.out.contains(QString::fromUtf8(word))) << name << ' ' << word << r.what();
        EXPECT_EQ(sentPackets("messages") > 0, c.sends) << name;
    }
    EXPECT_EQ(read(old), "old\r\n");

    const Output json = Run({"--json", "diff", "messages"});
    EXPECT_EQ(json.rc, 1) << json.what();
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u) << json.what();
    EXPECT_EQ(objects[0]["status"].toString(), "failed");
    EXPECT_EQ(objects[0]["message"].toString(), failed);
}
