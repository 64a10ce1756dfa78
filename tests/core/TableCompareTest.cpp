/*
 * Tests CompareTableImages, which sets a sent image against one read back from the handset record
 * by record and lists each difference with its 1-based record, its length and which sides hold it.
 * Width 0 compares pictures as runs of differing bytes. The same comparison drives the verify
 * text, the detail lines, the CLI diff lines and the JSON. A round trip through the simulated
 * handset shows that a downloaded file reads back equal and that a single flipped byte lands in
 * its record.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "TransferFixture.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/TableCompare.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

namespace {

QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}

// Mirrors the comparable fields of a difference; the sent/received flags show whether the record
// exists on each side.
struct Diff {
    qsizetype record;
    qsizetype length;
    bool inSent, inReceived;
    friend bool operator==(const Diff&, const Diff&) = default;
};

std::ostream& operator<<(std::ostream& os, const Diff& d) {
    return os << "#" << d.record << "+" << d.length << (d.inSent ? " S" : " -") << (d.inReceived ? "R" : "-");
}

std::vector<Diff> Diffs(const TableComparison& c) {
    std::vector<Diff> v;
    for (const auto& d : c.differences) v.push_back({d.record, d.length, d.inSent, d.inReceived});
    return v;
}

}  // namespace

// With width 0 the record is the 1-based offset of a run and the length is its byte count:
// "0123456789" against "0x2345yy89" gives {2,1} and {7,2}. A short last record still counts as
// present on both sides; a picture cut after 5 bytes gives one sent-only run {6,5}.
TEST(TableCompare, RecordByRecord) {
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray received;
        int width;
        std::vector<Diff> expected;
    } cases[] = {
        {"equal", "AAAABBBBCCCC", "AAAABBBBCCCC", 4, {}},
        {"padded record equal", TextToImage("ABC\r\nDEFGHIJ\r\n", 5), "ABC  DEFGH", 5, {}},
        {"one record differs", "AAAABBBBCCCC", "AAAABxBBCCCC", 4, {{2, 4, true, true}}},
        {"every differing record", "AAAABBBBCCCC", "xAAABBBBCCCx", 4, {{1, 4, true, true}, {3, 4, true, true}}},
        {"handset holds fewer", "AAAABBBBCCCC", "AAAABBBB", 4, {{3, 4, true, false}}},
        {"handset holds more", "AAAA", "AAAABBBB", 4, {{2, 4, false, true}}},
        {"short last record", "AAAABBBB", "AAAABB", 4, {{2, 4, true, true}}},
        {"handset empty", "AAAABBBB", "", 4, {{1, 4, true, false}, {2, 4, true, false}}},
        {"picture equal", QByteArray("\x00\xFF\r\n", 4), QByteArray("\x00\xFF\r\n", 4), 0, {}},
        {"picture runs", "0123456789", "0x2345yy89", 0, {{2, 1, true, true}, {7, 2, true, true}}},
        {"picture cut short", "0123456789", "01234", 0, {{6, 5, true, false}}},
    };
    for (const auto& c : cases) {
        const TableComparison all = CompareTableImages(c.sent, c.received, c.width);
        EXPECT_EQ(Diffs(all), c.expected) << c.name;
        EXPECT_EQ(all.equal(), c.expected.empty()) << c.name;
        // FirstDifference stops at the first difference, so it lists at most the first entry of
        // the full result.
        const TableComparison first = CompareTableImages(c.sent, c.received, c.width, CompareScope::FirstDifference);
        const auto firstExpected = c.expected.empty() ? std::vector<Diff>{} : std::vector<Diff>{c.expected.front()};
        EXPECT_EQ(Diffs(first), firstExpected) << c.name;
    }
}

TEST(TableCompare, ResultLinesNameTheRecordWithBothTexts) {
    const int width = 8;
    const QByteArray sent = TextToImage(Gbk("宫保鸡丁\r\n鱼香肉丝\r\n红烧肉\r\n"), width);
    QByteArray received = sent;
    // Bytes 8–15 are record 2 at width 8.
    received.replace(8, 8, Gbk("鱼香茄子"));
    const TableComparison c = CompareTableImages(sent, received, width);
    ASSERT_EQ(c.differences.size(), 1u);

    // The verify text names the first differing record; the detail line shows both texts decoded
    // from GBK.
    EXPECT_EQ(VerifyResultText(QString::fromUtf8("菜品参数"), c), QString::fromUtf8("菜品参数校验失败,第2条记录不同"));
    EXPECT_EQ(VerifyDetailLines(c), QStringList{QString::fromUtf8("第2条记录 发送: \"鱼香肉丝\" 回读: \"鱼香茄子\"")});
    EXPECT_EQ(VerifyResultText(QString::fromUtf8("菜品参数"), CompareTableImages(sent, sent, width)),
              QString::fromUtf8("菜品参数校验通过"));

    const int dishes = *TableByCliName("dishes");
    EXPECT_EQ(DiffLines(dishes, c),
              (QStringList{QString::fromUtf8("菜品参数: 1条记录不同"),
                           QString::fromUtf8("  第2条记录 文件: \"鱼香肉丝\" 手持机: \"鱼香茄子\"")}));
    EXPECT_EQ(DiffLines(dishes, CompareTableImages(sent, sent, width)),
              QStringList{QString::fromUtf8("菜品参数: 相同")});

    // A record the handset lacks is null in JSON and "(无)" for a person.
    const TableComparison shorter = CompareTableImages(sent, sent.left(16), width);
    const QJsonObject o = DiffJson(dishes, shorter);
    EXPECT_EQ(o.value("table").toString(), "dishes");
    EXPECT_FALSE(o.value("equal").toBool());
    const QJsonObject d = o.value("differences").toArray().first().toObject();
    EXPECT_EQ(d.value("record").toInt(), 3);
    EXPECT_EQ(d.value("file").toString(), QString::fromUtf8("红烧肉  "));
    EXPECT_TRUE(d.value("handset").isNull());
    EXPECT_TRUE(VerifyDetailLines(shorter).first().endsWith(QString::fromUtf8("回读: (无)")));
}

class TableCompareRoundTrip : public TransferFixture {};

// What the handset streams back for a table is the image the download made
// of the file: a downloaded file compares equal, a changed byte on the
// handset is found in its record.
TEST_F(TableCompareRoundTrip, DownloadedTableReadsBackEqual) {
    const TableEntry& e = Catalogue()[*TableByCliName("messages")];
    const QByteArray file = Gbk("请稍等\r\n今天的特价菜是宫保鸡丁还有鱼香肉丝\n\n欢迎光临");
    writeFile(e.downloadFile, file);
    ASSERT_EQ(
        SendFileInPackets(*session, e.downloadCode, DownloadPath(appPath, e), TableTitle(e), e.recordWidth).status,
        TransferStatus::Done);

    // Receives the table from the handset into its read-back file, expecting a result of 1, and
    // turns that file back into an image by the same line rules.
    auto readBack = [&] {
        EXPECT_EQ(
            ReceivePacketisedFile(*session, e.readBackCode, ReadBackPath(appPath, e), TableTitle(e), e.recordWidth), 1);
        return TextToImage(readFile(e.readBackFile), e.recordWidth);
    };
    const QByteArray sent = TextToImage(file, e.recordWidth);
    EXPECT_TRUE(CompareTableImages(sent, readBack(), e.recordWidth).equal());

    // Byte 2 × width + 1 is the second byte of the third record, so flipping its low bit must show
    // up as record 3.
    handset->tables[static_cast<std::uint8_t>(e.downloadCode)][2 * e.recordWidth + 1] ^= 0x01;
    const TableComparison c = CompareTableImages(sent, readBack(), e.recordWidth);
    ASSERT_EQ(c.differences.size(), 1u);
    EXPECT_EQ(c.differences[0].record, 3);
}
