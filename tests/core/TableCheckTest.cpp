/*
 * Tests the table checker and fixer against the same line rules the download's reader uses.
 * CheckTableContent and CheckTables turn file bytes into findings, each with a rule, a 1-based
 * line (0 for the whole file), a severity and the line's text. FixTableContent and FixTableFile
 * rewrite only byte-order marks, UTF-8 text and CR line ends, and refuse or leave alone everything
 * else. Findings are cut down to Expected triples so whole vectors compare in the order they are
 * returned. Randomised GBK and UTF-8 files show that genuine GBK is never flagged or rewritten and
 * that its UTF-8 form converts back to exactly the same bytes, once.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <random>

#include "TransferFixture.h"
#include "transfer/TableCheck.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// Converts a UTF-8 literal to GBK bytes; value() assumes every character has a GBK form, so test
// literals must stay within GBK's repertoire.
QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}
// Copies the literal's bytes up to the first NUL, so the text stays UTF-8; bytes holding an
// embedded NUL need the length-taking QByteArray constructor, as the NUL cases below use.
QByteArray Utf8(const char* utf8) {
    return QByteArray(utf8);
}

// The part of a finding that the case tables compare; the defaulted == lets EXPECT_EQ compare
// whole vectors, and operator<< below prints each one as "rule@line severity" when they differ.
struct Expected {
    CheckRule rule;
    int line;
    CheckSeverity severity;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << RuleName(e.rule).toStdString() << "@" << e.line << " " << SeverityName(e.severity).toStdString();
}

// Drops text and message and keeps the finding order, so an expected list must name the findings
// in the order the checker reports them.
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
    // Line-end edge cases: CR LF, bare LF, no final line end, an empty line, a lone CR, a CR LF
    // just past the width, CR CR LF, 0x1A in the middle and at the start, empty input, GBK and an
    // embedded NUL.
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
    // For each width, each split line is cut or space-padded to width and the pieces are joined;
    // that must equal TextToImage, so the checker and the reader split identically. Example:
    // "A\n\nB\n" at width 4 gives "A   " + "    " + "B   ".
    for (const QByteArray& content : contents) {
        for (int width : {1, 4, 5}) {
            QByteArray image;
            for (const TableLine& line : SplitTableLines(content).lines)
                image += line.bytes.left(width).leftJustified(width, ' ');
            EXPECT_EQ(image, TextToImage(content, width)) << content.toHex().toStdString() << " width " << width;
        }
    }
}

// Width 0 means a picture, checked only against the size limit. Limit examples: "1\n2\n3\n" at
// width 4 makes 3 records × 4 = 12 bytes, so a limit of 11 gives TooLarge and 12 gives none. The
// five picture bytes of mark, CR and NUL draw no text finding.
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
    // Cut examples at width 8: GBK "宫保鸡丁炒" is 10 bytes and the cut falls between characters
    // (LineTooLong warning), while "A宫保鸡丁" is 9 bytes and the cut falls after 丁's lead byte
    // (SplitCharacter error).
    for (const auto& c : cases)
        EXPECT_EQ(Found(CheckTableContent(c.content, c.width, -1, {}, c.limit)), c.expected) << c.name;
}

TEST(TableCheck, FindingsShowTheLineAsWrittenAndWhatIsCut) {
    // Expects exactly one finding; on any other count it returns a default finding, so the checks
    // after it fail instead of indexing an empty vector.
    auto only = [](const QByteArray& content, int width) {
        const auto found = CheckTableContent(content, width);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? CheckFinding{} : found.front();
    };
    // "A宫保鸡丁" is 9 bytes and width 8 keeps A, three characters and the lead byte of 丁, yet the
    // message quotes 丁 whole rather than half a byte pair.
    CheckFinding f = only(Gbk("A宫保鸡丁"), 8);
    EXPECT_EQ(f.text, QString::fromUtf8("A宫保鸡丁"));
    EXPECT_TRUE(f.message.contains(QString::fromUtf8("“丁”"))) << f.message.toStdString();

    // With ten ASCII bytes at width 8 the last two, "IJ", are what the message names as cut.
    f = only("ABCDEFGHIJ", 8);
    EXPECT_TRUE(f.message.contains(QString::fromUtf8("“IJ”"))) << f.message.toStdString();

    // UTF-8 is shown as the operator wrote it, not as GBK garbage.
    f = only(Utf8("红烧肉\r\n"), 8);
    EXPECT_EQ(f.text, QString::fromUtf8("红烧肉"));

    // A NUL shows as the escape \x00 in the text, so the finding stays printable.
    f = only(QByteArray("C\0D", 3), 8);
    EXPECT_EQ(f.text, "C\\x00D");
}

class TableCheckFiles : public TransferFixture {};

// Three tables are selected: dishes has a clean file, messages has none and the logo picture is
// one byte over kMaxImageBytes; the unselected room-name file is empty but draws nothing.
// HasErrors is true because of TooLarge, while a missing file alone is not an error.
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

    // At exactly kMaxImageBytes the picture passes, so only the missing messages file is left.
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

    // The human line is "<table title> <path under the app>:<line>: 错误: <message>: \"<text>\"",
    // with the text decoded from GBK.
    const QString line = FindingLine(f);
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("短信息参数 TXT/短信息表.TXT:2: 错误: "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QString::fromUtf8(": \"A今天的特价菜是宫保鸡丁\""))) << line.toStdString();

    // The JSON names the table by its CLI name and gives the full file path, the line, the
    // severity and the rule as lower-case names, plus the same text and message.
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
    // result is compared only for Fixed (empty otherwise); fixed lists the repaired rules in the
    // order Utf8Bom, Utf8Text, CrLineEnds.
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
    // Cases show that once a CR ends a line, every line end, bare LF included, becomes CR LF, but
    // a file of only LF and CR LF is left alone. Bytes from 0x1A on are copied as they are and
    // never examined, and long lines, NUL and 0xFF are never touched.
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
    // The 100 is the record width passed through to the check.
    const FixResult r = FixTableFile(path("TXT/菜品表.TXT"), 100);
    ASSERT_EQ(r.status, FixStatus::Fixed) << r.message.toStdString();
    // The mark is dropped, the text becomes GBK and both CRs become CR LF; the untouched original
    // goes to ".bak".
    EXPECT_EQ(readFile("TXT/菜品表.TXT"), Gbk("宫保鸡丁\r\n鱼香肉丝\r\n"));
    EXPECT_EQ(r.backupPath, path("TXT/菜品表.TXT.bak"));
    EXPECT_EQ(readFile("TXT/菜品表.TXT.bak"), original);
    EXPECT_TRUE(CheckTableFile(path("TXT/菜品表.TXT"), 100).empty());

    // Fixing again finds nothing to do and makes no second backup; a later
    // fix never overwrites an earlier original.
    EXPECT_EQ(FixTableFile(path("TXT/菜品表.TXT"), 100).status, FixStatus::Unchanged);
    // An Unchanged run writes no backup, so the next real fix takes ".bak2" and leaves the first
    // original as it was.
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
    // TableFix bundles the table entry, the path and the result, which is the form FixLine and
    // FixJson render.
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

// The picture's bytes would pass for UTF-8 text with a mark and a CR, but a width-0 entry is
// reported Unchanged and gets no backup; the missing messages file is Failed. The results come
// back in the order the asserts index them: dishes, messages, logo.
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

    // FixLine names the backup path, FixJson lists the repaired rules by name, and an Unchanged
    // fix renders as an empty line.
    EXPECT_TRUE(FixLine(fixes[0]).contains(QStringLiteral("TXT/菜品表.TXT.bak")));
    EXPECT_EQ(FixJson(fixes[0]).value("fixed").toArray().first().toString(), "cr-line-ends");
    EXPECT_TRUE(FixLine(fixes[2]).isEmpty());
}

// --- GBK first ---------------------------------------------------------------

namespace {

// The rules that claim the bytes are in the wrong encoding; GbkOrUtf8 is deliberately absent,
// since it is only a warning.
bool IsEncodingFinding(const CheckFinding& f) {
    return f.rule == CheckRule::Utf8Bom || f.rule == CheckRule::Utf8Text || f.rule == CheckRule::NotGbk ||
           f.rule == CheckRule::SplitCharacter;
}

// Text as an editor saves it in GBK: printable ASCII and the assigned
// two-byte characters (codes left to the user or unassigned never occur).
// One file in three uses only the characters whose two bytes are also a
// UTF-8 character (卤 味 路 位 ...), so the whole file reads both ways.
class RandomGbk {
public:
    // Tries every pair in lead 0x81–0xFE and trail 0x40–0xFE except 0x7F. It keeps a pair only if
    // it decodes to one character that is neither the replacement character nor private use and
    // encodes back to the same two bytes. Lead 0xC2–0xDF with trail 0x80–0xBF is also the shape of
    // a two-byte UTF-8 sequence, so those pairs go into the lookalike list as well.
    explicit RandomGbk(std::uint32_t seed) : m_rng(seed) {
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                const char bytes[] = {char(lead), char(trail)};
                const QByteArray pair(bytes, 2);
                const QString text = FromGbk(pair);
                if (text.size() != 1 || text[0] == QChar::ReplacementCharacter ||
                    text[0].category() == QChar::Other_PrivateUse || ToGbk(text) != pair)
                    continue;
                m_all.push_back(pair);
                if (lead >= 0xC2 && lead <= 0xDF && trail >= 0x80 && trail <= 0xBF) m_lookalike.push_back(pair);
            }
        }
    }

    // A few lines of at most `width` bytes each (so nothing is cut), CR LF
    // or LF.
    QByteArray file(int width) {
        // One file in three draws only lookalike characters.
        const auto& characters = pick(0, 2) == 0 ? m_lookalike : m_all;
        QByteArray out;
        // One to six lines, each filled to a length of 1..width bytes.
        const int lines = pick(1, 6);
        for (int k = 0; k < lines; ++k) {
            const int length = pick(1, width);
            QByteArray line;
            while (line.size() < length) {
                // A two-byte character is added only if it still fits, with chance 7 in 10;
                // otherwise one printable ASCII byte goes in, so a line hits its length exactly
                // and no character is ever split.
                if (line.size() + 2 <= length && pick(0, 9) < 7)
                    line += characters[std::size_t(pick(0, int(characters.size()) - 1))];
                else
                    line += char(pick(0x20, 0x7E));
            }
            // Three lines in four end in CR LF, the rest in LF.
            out += line + (pick(0, 3) ? "\r\n" : "\n");
        }
        return out;
    }
    std::size_t characterCount() const { return m_all.size(); }
    std::size_t lookalikeCount() const { return m_lookalike.size(); }

private:
    // Both bounds are inclusive, as with std::uniform_int_distribution.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    std::mt19937 m_rng;
    std::vector<QByteArray> m_all, m_lookalike;
};

// The distinct record widths of tables that have a download; pictures (width 0) are left out by
// the > 0 test.
std::vector<int> RecordWidths() {
    std::vector<int> widths;
    for (const TableEntry& e : Catalogue())
        if (HasDownload(e) && e.recordWidth > 0 &&
            std::find(widths.begin(), widths.end(), e.recordWidth) == widths.end())
            widths.push_back(e.recordWidth);
    return widths;
}

}  // namespace

// A file that reads as GBK is never taken for something else: no encoding
// finding, and the fix leaves it byte for byte.
TEST(TableEncoding, RandomGbkTextOfEveryWidthIsNeitherFlaggedNorRewritten) {
    // The fixed seed makes every round repeatable; the two counts make sure the constructor really
    // found the GBK set and its lookalikes.
    RandomGbk random(20261214);
    ASSERT_GT(random.characterCount(), 20000u);
    ASSERT_GT(random.lookalikeCount(), 100u);
    for (const int width : RecordWidths()) {
        for (int round = 0; round < 300; ++round) {
            const QByteArray content = random.file(width);
            // Warnings such as LineTooLong or GbkOrUtf8 on lookalike files are allowed; only
            // encoding findings and errors fail.
            const auto found = CheckTableContent(content, width);
            for (const auto& f : found)
                EXPECT_FALSE(IsEncodingFinding(f) || f.severity == CheckSeverity::Error)
                    << "width " << width << ": " << FindingLine(f).toStdString() << " in "
                    << content.toHex(' ').toStdString();
            const FixResult r = FixTableContent(content);
            EXPECT_EQ(r.status, FixStatus::Unchanged) << "width " << width << ": " << content.toHex(' ').toStdString();
        }
    }
}

// The same text saved in UTF-8: the check and the fix agree on it, the fix
// (from UTF-8 when the file reads both ways) gives back the GBK bytes, which
// check clean, and a second fix changes nothing.
TEST(TableEncoding, RandomUtf8TextIsConvertedOnceToExactlyItsGbk) {
    // Each GBK file is saved again as UTF-8; a file of only ASCII is byte-identical in both and is
    // skipped.
    RandomGbk random(4711);
    int converted = 0, cases = 0;
    for (const int width : RecordWidths()) {
        for (int round = 0; round < 100; ++round) {
            const QByteArray gbk = random.file(width);
            const QByteArray content = FromGbk(gbk).toUtf8();
            if (content == gbk) continue;  // ASCII only
            ++cases;
            SCOPED_TRACE("width " + std::to_string(width) + ": " + content.toHex(' ').toStdString());
            const auto found = CheckTableContent(content, width);
            const bool flagged = std::any_of(found.begin(), found.end(),
                                             [](const CheckFinding& f) { return f.rule == CheckRule::Utf8Text; });
            const bool ambiguous = std::any_of(found.begin(), found.end(),
                                               [](const CheckFinding& f) { return f.rule == CheckRule::GbkOrUtf8; });
            // A UTF-8 file is either plainly UTF-8 (Utf8Text) or also valid GBK (the GbkOrUtf8
            // warning), never both and never neither.
            EXPECT_NE(flagged, ambiguous);
            FixResult r = FixTableContent(content);
            EXPECT_EQ(r.status, flagged ? FixStatus::Fixed : FixStatus::Unchanged);
            // Detection converts only a flagged file; an ambiguous one converts only when told the
            // source is UTF-8, and either way it must give back the original GBK bytes.
            if (!flagged) r = FixTableContent(content, SourceEncoding::Utf8);
            converted += flagged;
            ASSERT_EQ(r.status, FixStatus::Fixed);
            EXPECT_EQ(r.content, gbk);
            for (const auto& f : CheckTableContent(r.content, width))
                EXPECT_FALSE(IsEncodingFinding(f) || f.severity == CheckSeverity::Error)
                    << FindingLine(f).toStdString();
            // The converted bytes need no second fix.
            EXPECT_EQ(FixTableContent(r.content).status, FixStatus::Unchanged);
        }
    }
    // Real UTF-8 Chinese text is recognised by itself, short files that read
    // both ways aside.
    EXPECT_GT(converted, cases / 2);
}

TEST(TableEncoding, FixTwiceIsFixOnce) {
    // Includes bytes that read as both GBK and UTF-8, doubled and tripled marks, a GBK file with a
    // lone CR, and text after 0x1A; each is fixed under Detect and under Utf8.
    const QByteArray contents[] = {
        Utf8("01卤味\r\n"),  // its GBK bytes read as UTF-8 again
        Utf8("01卤味\r\n02路边\r\n"),
        "01\xC2\xB1\xCE\xB6\r\n",
        Utf8("\xEF\xBB\xBF\xEF\xBB\xBF宫保鸡丁\r鱼\r"),
        "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
        "AB\r\n",
        Gbk("红烧肉\r鱼\n"),
        Utf8("红烧肉\r鱼\x1A\r\xFF"),
    };
    for (const QByteArray& content : contents) {
        for (const SourceEncoding from : {SourceEncoding::Detect, SourceEncoding::Utf8}) {
            const FixResult once = FixTableContent(content, from);
            // A Refused result changed nothing, so there is no second pass to check.
            if (once.status == FixStatus::Refused) continue;  // not UTF-8 as named: left as it is
            // Unchanged content is checked again as it stands.
            const QByteArray fixed = once.status == FixStatus::Fixed ? once.content : content;
            const FixResult twice = FixTableContent(fixed);
            EXPECT_EQ(twice.status, FixStatus::Unchanged) << content.toHex(' ').toStdString();
        }
    }
}

class TableEncodingFiles : public TransferFixture {};

// GBK "01卤味" is also valid UTF-8 ("01±ζ"): a warning that shows both
// readings, no error, and the fix leaves the file alone unless told the
// file is UTF-8.
TEST_F(TableEncodingFiles, AFileThatReadsBothWaysIsSentAsGbkAndConvertedOnlyWhenTold) {
    // These bytes are GBK for "01卤味" (the assert proves it) and also valid UTF-8 for "01±ζ".
    const QByteArray original("01\xC2\xB1\xCE\xB6\r\n");
    ASSERT_EQ(original, Gbk("01卤味\r\n"));
    const QString file = path("TXT/菜品类别表.txt");
    writeFile("TXT/菜品类别表.txt", original);

    // 12 is the record width used in every call here.
    const auto found = CheckTableFile(file, 12);
    ASSERT_EQ(Found(found), (std::vector<Expected>{{CheckRule::GbkOrUtf8, 1, W}}));
    EXPECT_EQ(found[0].text, QString::fromUtf8("01卤味"));
    EXPECT_TRUE(found[0].message.contains(QString::fromUtf8("“01卤味”"))) << found[0].message.toStdString();
    EXPECT_TRUE(found[0].message.contains(QString::fromUtf8("“01±ζ”"))) << found[0].message.toStdString();
    EXPECT_EQ(RuleName(CheckRule::GbkOrUtf8), "gbk-or-utf8");

    // Detect and Gbk both keep the GBK reading: no rewrite and no backup.
    for (const SourceEncoding from : {SourceEncoding::Detect, SourceEncoding::Gbk}) {
        EXPECT_EQ(FixTableFile(file, 12, from).status, FixStatus::Unchanged);
        EXPECT_EQ(readFile("TXT/菜品类别表.txt"), original);
        EXPECT_FALSE(QFile::exists(file + ".bak"));
    }

    // Told the file is UTF-8, the fix rewrites it as the GBK of "01±ζ", keeps the original in
    // ".bak", and afterwards the file checks clean and needs no second fix.
    const FixResult r = FixTableFile(file, 12, SourceEncoding::Utf8);
    ASSERT_EQ(r.status, FixStatus::Fixed);
    EXPECT_EQ(readFile("TXT/菜品类别表.txt"), Gbk("01±ζ\r\n"));
    EXPECT_EQ(readFile("TXT/菜品类别表.txt.bak"), original);
    EXPECT_TRUE(CheckTableFile(file, 12).empty());
    EXPECT_EQ(FixTableFile(file, 12).status, FixStatus::Unchanged);

    // Named UTF-8, a file that is not: refused, left alone.
    writeFile("TXT/菜品类别表.txt", Gbk("01宫保鸡丁\r\n"));
    // GBK 宫保鸡丁 is not valid UTF-8, so a fix that is told UTF-8 refuses and leaves the bytes.
    const FixResult refused = FixTableFile(file, 12, SourceEncoding::Utf8);
    EXPECT_EQ(refused.status, FixStatus::Refused);
    EXPECT_EQ(readFile("TXT/菜品类别表.txt"), Gbk("01宫保鸡丁\r\n"));
}

TEST(TableEncoding, EveryLeadingByteOrderMarkGoes) {
    const QByteArray twice("\xEF\xBB\xBF\xEF\xBB\xBF");
    // Two marks make one Utf8Bom finding, and the line text excludes both.
    const auto found = CheckTableContent(twice + Utf8("宫保\r\n"), 8);
    EXPECT_EQ(Found(found), (std::vector<Expected>{{CheckRule::Utf8Bom, 1, E}, {CheckRule::Utf8Text, 1, E}}));
    EXPECT_EQ(found[0].text, QString::fromUtf8("宫保"));

    const FixResult r = FixTableContent(twice + Utf8("宫保\r\n"));
    EXPECT_EQ(r.content, Gbk("宫保\r\n"));
    EXPECT_EQ(r.fixed, (std::vector<CheckRule>{CheckRule::Utf8Bom, CheckRule::Utf8Text}));
    // With ASCII after the marks only the marks are dropped.
    EXPECT_EQ(FixTableContent(twice + "AB\r\n").content, "AB\r\n");
    EXPECT_TRUE(CheckTableContent(r.content, 8).empty());
}

TEST(TableEncoding, SourceEncodingNames) {
    // Names match in any letter case with or without the hyphen; any other name, or an empty one,
    // gives nullopt.
    EXPECT_EQ(ParseSourceEncoding("utf-8"), SourceEncoding::Utf8);
    EXPECT_EQ(ParseSourceEncoding("UTF8"), SourceEncoding::Utf8);
    EXPECT_EQ(ParseSourceEncoding("gbk"), SourceEncoding::Gbk);
    EXPECT_EQ(ParseSourceEncoding("latin1"), std::nullopt);
    EXPECT_EQ(ParseSourceEncoding(""), std::nullopt);
}
