#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "TransferFixture.h"
#include "transfer/TableCheck.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

namespace {

QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}
QByteArray Utf8(const char* utf8) {
    return QByteArray(utf8);
}

struct Expected {
    CheckRule rule;
    int line;
    CheckSeverity severity;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << RuleName(e.rule).toStdString() << "@" << e.line << " " << SeverityName(e.severity).toStdString();
}

std::vector<Expected> Found(const std::vector<CheckFinding>& findings) {
    std::vector<Expected> v;
    for (const auto& f : findings) v.push_back({f.rule, f.line, f.severity});
    return v;
}

constexpr auto W = CheckSeverity::Warning;
constexpr auto E = CheckSeverity::Error;

}  // namespace

// The checker must see the same lines the download's reader makes records of.
TEST(TableCheck, LinesAreTheRecordsTheReaderMakes) {
    const QByteArray contents[] = {
        "A\r\nB\r\n",
        "A\nB",
        "A\n\nB\n",
        "A\rB\r\n",
        "AB\r",
        "ABCDE\r\nF",
        "ABCD\r\r\nE",
        "AB\r\nCD\x1A"
        "EF",
        "\x1A"
        "AB",
        "",
        "\r\n",
        "\n\n",
        Gbk("宫保鸡丁\r\n"),
        QByteArray("A\0B\n", 4),
    };
    for (const QByteArray& content : contents) {
        for (int width : {1, 4, 5}) {
            QByteArray image;
            for (const TableLine& line : SplitTableLines(content).lines)
                image += line.bytes.left(width).leftJustified(width, ' ');
            EXPECT_EQ(image, TextToImage(content, width)) << content.toHex().toStdString() << " width " << width;
        }
    }
}

TEST(TableCheck, EachRuleOnASmallFile) {
    struct Case {
        const char* name;
        QByteArray content;
        int width;
        std::vector<Expected> expected;
        std::int64_t limit = kMaxImageBytes;
    } cases[] = {
        {"clean GBK, CR LF", Gbk("宫保鸡丁\r\n鱼香肉丝\r\n"), 8, {}},
        {"clean GBK, LF, empty line, no last line end", Gbk("宫保鸡丁\n\n鱼香肉丝"), 8, {}},
        {"0x1A as the last byte ends nothing early", Gbk("宫保鸡丁\r\n\x1A"), 8, {}},
        {"line longer than the width", "ABCDEFGHIJ\r\nAB\r\n", 8, {{CheckRule::LineTooLong, 1, W}}},
        {"cut between two characters", Gbk("宫保鸡丁炒"), 8, {{CheckRule::LineTooLong, 1, W}}},
        {"cut inside a character", Gbk("AB\r\nA宫保鸡丁"), 8, {{CheckRule::SplitCharacter, 2, E}}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "AB\r\nCD\r\n",
         8,
         {{CheckRule::Utf8Bom, 1, E}}},
        {"UTF-8 text", Utf8("AB\r\n宫保鸡丁\r\n"), 8, {{CheckRule::Utf8Text, 2, E}}},
        {"UTF-8 text with a mark",
         Utf8("\xEF\xBB\xBF宫保\r\n"),
         8,
         {{CheckRule::Utf8Bom, 1, E}, {CheckRule::Utf8Text, 1, E}}},
        {"byte 0xFF",
         "AB\r\nC\xFF"
         "D\r\n",
         8,
         {{CheckRule::NotGbk, 2, E}}},
        {"lead byte without trail", "AB\x81\r\n", 8, {{CheckRule::NotGbk, 1, E}}},
        {"lead byte before a digit", "\x81\x30\x81\x30\r\n", 8, {{CheckRule::NotGbk, 1, E}}},
        {"CR-only line ends", "ABCDEF\rGHIJKL\rMNOPQR\r", 8, {{CheckRule::CrLineEnds, 1, E}}},
        {"mixed line ends", "AB\r\nCD\rEF\r\nGH\r\n", 8, {{CheckRule::CrLineEnds, 2, E}}},
        {"0x1A ends the file early",
         "AB\r\nCD\x1A"
         "EF\r\nGH\r\n",
         8,
         {{CheckRule::EndOfText, 2, W}}},
        {"0x1A at the start of a line",
         "AB\r\n\x1A"
         "CD",
         8,
         {{CheckRule::EndOfText, 2, W}}},
        {"NUL byte", QByteArray("AB\r\nC\0D\r\n", 9), 8, {{CheckRule::NulByte, 2, W}}},
        {"empty file", "", 8, {{CheckRule::EmptyFile, 0, W}}},
        {"image over the limit", "1\n2\n3\n", 4, {{CheckRule::TooLarge, 0, E}}, 11},
        {"image at the limit", "1\n2\n3\n", 4, {}, 12},
        {"picture over the limit", "12345", 0, {{CheckRule::TooLarge, 0, E}}, 4},
        {"picture: any bytes at the limit", QByteArray("\xEF\xBB\xBF\r\0", 5), 0, {}, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Found(CheckTableContent(c.content, c.width, -1, {}, c.limit)), c.expected) << c.name;
}

TEST(TableCheck, FindingsShowTheLineAsWrittenAndWhatIsCut) {
    auto only = [](const QByteArray& content, int width) {
        const auto found = CheckTableContent(content, width);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? CheckFinding{} : found.front();
    };
    CheckFinding f = only(Gbk("A宫保鸡丁"), 8);
    EXPECT_EQ(f.text, QString::fromUtf8("A宫保鸡丁"));
    EXPECT_TRUE(f.message.contains(QString::fromUtf8("“丁”"))) << f.message.toStdString();

    f = only("ABCDEFGHIJ", 8);
    EXPECT_TRUE(f.message.contains(QString::fromUtf8("“IJ”"))) << f.message.toStdString();

    // UTF-8 is shown as the operator wrote it, not as GBK garbage.
    f = only(Utf8("红烧肉\r\n"), 8);
    EXPECT_EQ(f.text, QString::fromUtf8("红烧肉"));

    f = only(QByteArray("C\0D", 3), 8);
    EXPECT_EQ(f.text, "C\\x00D");
}

class TableCheckFiles : public TransferFixture {};

TEST_F(TableCheckFiles, SelectedTablesOnlyMissingFilesAndOversizedPictures) {
    TableSelection select{};
    const int dishes = *TableByCliName("dishes");
    const int messages = *TableByCliName("messages");
    const int logo = *TableByCliName("logo");
    select[dishes] = select[messages] = select[logo] = 1;
    writeFile("TXT/菜品表.TXT", Gbk("宫保鸡丁\r\n"));
    writeFile("TXT/LOGO图片.bin", QByteArray(kMaxImageBytes + 1, '\x55'));
    writeFile("TXT/包房名称表.TXT", "");  // not selected: not looked at

    const auto found = CheckTables(appPath, select);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].entry, messages);
    EXPECT_EQ(found[0].rule, CheckRule::MissingFile);
    EXPECT_EQ(found[0].file, DownloadPath(appPath, Catalogue()[messages]));
    EXPECT_EQ(found[1].entry, logo);
    EXPECT_EQ(found[1].rule, CheckRule::TooLarge);
    EXPECT_TRUE(HasErrors(found));
    EXPECT_FALSE(HasErrors({found[0]}));

    writeFile("TXT/LOGO图片.bin", QByteArray(kMaxImageBytes, '\x55'));
    EXPECT_EQ(CheckTables(appPath, select).size(), 1u);
}

TEST_F(TableCheckFiles, HumanAndJsonRenderings) {
    writeFile("TXT/短信息表.TXT", Gbk("请稍等\r\nA今天的特价菜是宫保鸡丁\r\n"));
    const int messages = *TableByCliName("messages");
    TableSelection select{};
    select[messages] = 1;
    const auto found = CheckTables(appPath, select);
    ASSERT_EQ(found.size(), 1u);
    const CheckFinding& f = found.front();
    EXPECT_EQ(f.rule, CheckRule::SplitCharacter);

    const QString line = FindingLine(f);
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("短信息参数 TXT/短信息表.TXT:2: 错误: "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QString::fromUtf8(": \"A今天的特价菜是宫保鸡丁\""))) << line.toStdString();

    const QJsonObject o = FindingJson(f);
    EXPECT_EQ(o.value("table").toString(), "messages");
    EXPECT_EQ(o.value("file").toString(), path("TXT/短信息表.TXT"));
    EXPECT_EQ(o.value("line").toInt(), 2);
    EXPECT_EQ(o.value("severity").toString(), "error");
    EXPECT_EQ(o.value("rule").toString(), "split-character");
    EXPECT_EQ(o.value("text").toString(), QString::fromUtf8("A今天的特价菜是宫保鸡丁"));
    EXPECT_EQ(o.value("message").toString(), f.message);
}

// --- fixing ---------------------------------------------------------------

TEST(TableFix, RewritesOnlyWhatIsSafe) {
    struct Case {
        const char* name;
        QByteArray content;
        FixStatus status;
        QByteArray result;  // for Fixed
        std::vector<CheckRule> fixed;
    } cases[] = {
        {"UTF-8 to GBK",
         Utf8("宫保鸡丁\r\n鱼香肉丝\r\n"),
         FixStatus::Fixed,
         Gbk("宫保鸡丁\r\n鱼香肉丝\r\n"),
         {CheckRule::Utf8Text}},
        {"mark removed",
         "\xEF\xBB\xBF"
         "AB\r\n",
         FixStatus::Fixed,
         "AB\r\n",
         {CheckRule::Utf8Bom}},
        {"mark and UTF-8",
         Utf8("\xEF\xBB\xBF红烧肉\n"),
         FixStatus::Fixed,
         Gbk("红烧肉\n"),
         {CheckRule::Utf8Bom, CheckRule::Utf8Text}},
        {"CR only", "AB\rCD\rEF", FixStatus::Fixed, "AB\r\nCD\r\nEF", {CheckRule::CrLineEnds}},
        {"mixed", "AB\rCD\nEF\r\nGH\r", FixStatus::Fixed, "AB\r\nCD\r\nEF\r\nGH\r\n", {CheckRule::CrLineEnds}},
        {"UTF-8 with CR only",
         Utf8("红烧肉\r鱼\r"),
         FixStatus::Fixed,
         Gbk("红烧肉\r\n鱼\r\n"),
         {CheckRule::Utf8Text, CheckRule::CrLineEnds}},
        {"what follows 0x1A is kept as it is",
         Utf8("红烧肉\r鱼\x1A\r\xFF"),
         FixStatus::Fixed,
         Gbk("红烧肉\r\n鱼") + "\x1A\r\xFF",
         {CheckRule::Utf8Text, CheckRule::CrLineEnds}},
        {"nothing wrong before 0x1A", "AB\r\n\x1A\r\xE5\xAE\xAB", FixStatus::Unchanged, {}, {}},
        {"clean GBK", Gbk("宫保鸡丁\r\n"), FixStatus::Unchanged, {}, {}},
        {"LF and CR LF alike to the reader", "AB\nCD\r\n", FixStatus::Unchanged, {}, {}},
        {"long lines, NUL, 0x1A, bad bytes are left",
         QByteArray("ABCDEFGHIJKLMNOP\0\xFF\x1A", 19),
         FixStatus::Unchanged,
         {},
         {}},
    };
    for (const auto& c : cases) {
        const FixResult r = FixTableContent(c.content);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.content, c.result) << c.name;
        EXPECT_EQ(r.fixed, c.fixed) << c.name;
    }
}

class TableFixFiles : public TransferFixture {};

TEST_F(TableFixFiles, FixedFileIsGbkWithTheOriginalKeptAndChecksClean) {
    const QByteArray original = Utf8("\xEF\xBB\xBF宫保鸡丁\r鱼香肉丝\r");
    writeFile("TXT/菜品表.TXT", original);
    const FixResult r = FixTableFile(path("TXT/菜品表.TXT"), 100);
    ASSERT_EQ(r.status, FixStatus::Fixed) << r.message.toStdString();
    EXPECT_EQ(readFile("TXT/菜品表.TXT"), Gbk("宫保鸡丁\r\n鱼香肉丝\r\n"));
    EXPECT_EQ(r.backupPath, path("TXT/菜品表.TXT.bak"));
    EXPECT_EQ(readFile("TXT/菜品表.TXT.bak"), original);
    EXPECT_TRUE(CheckTableFile(path("TXT/菜品表.TXT"), 100).empty());

    // Fixing again finds nothing to do and makes no second backup; a later
    // fix never overwrites an earlier original.
    EXPECT_EQ(FixTableFile(path("TXT/菜品表.TXT"), 100).status, FixStatus::Unchanged);
    EXPECT_FALSE(QFile::exists(path("TXT/菜品表.TXT.bak2")));
    writeFile("TXT/菜品表.TXT", "A\rB\r");
    const FixResult again = FixTableFile(path("TXT/菜品表.TXT"), 100);
    EXPECT_EQ(again.backupPath, path("TXT/菜品表.TXT.bak2"));
    EXPECT_EQ(readFile("TXT/菜品表.TXT.bak"), original);
    EXPECT_EQ(readFile("TXT/菜品表.TXT.bak2"), "A\rB\r");
}

TEST_F(TableFixFiles, CharacterWithoutGbkFormIsNamedAndTheFileLeftAlone) {
    const QByteArray original = Utf8("红烧肉\r\n今日推荐😀\r\n");
    writeFile("TXT/短信息表.TXT", original);
    const TableFix fix{*TableByCliName("messages"), path("TXT/短信息表.TXT"),
                       FixTableFile(path("TXT/短信息表.TXT"), 22)};
    const FixResult& r = fix.result;
    EXPECT_EQ(r.status, FixStatus::Refused);
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.character, QString::fromUtf8("😀"));
    EXPECT_TRUE(r.message.contains("U+1F600")) << r.message.toStdString();
    EXPECT_EQ(readFile("TXT/短信息表.TXT"), original);
    EXPECT_EQ(QDir(path("TXT")).entryList(QDir::Files), QStringList{QString::fromUtf8("短信息表.TXT")});

    EXPECT_TRUE(FixLine(fix).contains(QString::fromUtf8("😀")));
    const QJsonObject o = FixJson(fix);
    EXPECT_EQ(o.value("status").toString(), "refused");
    EXPECT_EQ(o.value("line").toInt(), 2);
    EXPECT_EQ(o.value("character").toString(), QString::fromUtf8("😀"));
}

TEST_F(TableFixFiles, PicturesAndMissingFilesAreNotTouched) {
    TableSelection select{};
    select[*TableByCliName("logo")] = select[*TableByCliName("messages")] = select[*TableByCliName("dishes")] = 1;
    const QByteArray picture("\xEF\xBB\xBF\r\xE4\xBD\xA0", 7);  // would look like UTF-8 with a CR
    writeFile("TXT/LOGO图片.bin", picture);
    writeFile("TXT/菜品表.TXT", "A\rB");

    const auto fixes = FixTables(appPath, select);
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_EQ(fixes[0].result.status, FixStatus::Fixed);   // dishes
    EXPECT_EQ(fixes[1].result.status, FixStatus::Failed);  // messages: no file
    EXPECT_EQ(fixes[2].result.status, FixStatus::Unchanged);
    EXPECT_EQ(readFile("TXT/LOGO图片.bin"), picture);
    EXPECT_FALSE(QFile::exists(path("TXT/LOGO图片.bin.bak")));

    EXPECT_TRUE(FixLine(fixes[0]).contains(QStringLiteral("TXT/菜品表.TXT.bak")));
    EXPECT_EQ(FixJson(fixes[0]).value("fixed").toArray().first().toString(), "cr-line-ends");
    EXPECT_TRUE(FixLine(fixes[2]).isEmpty());
}
