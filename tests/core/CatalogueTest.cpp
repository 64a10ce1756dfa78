/*
 * Pins the fixed table catalogue entry by entry: checkbox id, title, download and read-back codes,
 * record width, and the file each entry uses under an application path. It also checks that each
 * read-back code maps back to the code its table is written under, and that other command codes
 * are neither kind. Finally it checks the initial selection, the command-line names, and the
 * select-all toggle that works from the button's text. Rows are compared by position, so the
 * catalogue's order is fixed as well.
 */
#include <gtest/gtest.h>

#include "device/AppPath.h"
#include "device/CommandCodes.h"
#include "transfer/Catalogue.h"

using namespace tavok;

TEST(Catalogue, CodesWidthsAndFilesOfEveryTable) {
    struct Row {
        int box;
        const char* title;
        const char* down;
        int downCode;
        const char* back;
        int backCode;
        // The company row has no download: a null path and code -1, and DownloadPath returns an
        // empty string for it.
        int width;
    } rows[] = {
        {1004, "菜品参数", "TXT/菜品表.TXT", 0xC1, "TXT1/菜品表.TXT", 0xD1, 100},
        {1005, "菜品类别参数", "TXT/菜品类别表.txt", 0xC2, "TXT1/菜品类别表.txt", 0xD2, 12},
        {1006, "菜品套餐参数", "TXT/菜品套餐表.TXT", 0xC3, "TXT1/菜品套餐表.TXT", 0xD3, 22},
        {1007, "菜品套餐内容参数", "TXT/菜品套餐内容表.TXT", 0xC4, "TXT1/菜品套餐内容表.TXT", 0xD4, 32},
        {1008, "推荐菜品参数", "TXT/推荐菜品表.TXT", 0xC5, "TXT1/推荐菜品表.TXT", 0xD5, 22},
        {1009, "推荐菜品内容参数", "TXT/推荐菜品内容表.TXT", 0xC6, "TXT1/推荐菜品内容表.TXT", 0xD6, 29},
        {1010, "客户要求参数", "TXT/客户要求表.TXT", 0xC7, "TXT1/客户要求表.TXT", 0xD7, 23},
        {1011, "退菜理由参数", "TXT/退菜理由表.TXT", 0xC8, "TXT1/退菜理由表.TXT", 0xD8, 22},
        {1012, "短信息参数", "TXT/短信息表.TXT", 0xC9, "TXT1/短信息表.TXT", 0xD9, 22},
        {1013, "新改菜品参数", "TXT/新改菜品表.TXT", 0xCA, "TXT1/新改菜品表.TXT", 0xDB, 100},
        {1014, "包房名称参数", "TXT/包房名称表.TXT", 0xCB, "TXT1/包房名称表.TXT", 0xDA, 14},
        {1015, "LOGO图片参数", "TXT/LOGO图片.bin", 0xCC, "TXT1/LOGO图片.bin", 0xDC, 0},
        {1016, "STAR图片参数", "TXT/STAR图片.bin", 0xCD, "TXT1/STAR图片.bin", 0xDD, 0},
        {1017, "机器参数", "TXT/机器表.TXT", 0xCE, "TXT1/机器表.TXT", 0xDE, 4},
        {1018, "公司信息参数", nullptr, -1, "TXT1/公司信息表.TXT", 0xDF, 20},
        {1038, "座位类型", "TXT/座位类型表.TXT", 0xEA, "TXT1/座位类型表.TXT", 0xEB, 23},
    };
    // Each expected path is /opt/tavok/ followed by the row's relative path, for example
    // /opt/tavok/TXT1/机器表.TXT for the machine read-back.
    const QString appPath = AppPathOf("/opt/tavok");
    const auto& cat = Catalogue();
    for (int i = 0; i < kTableCount; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        const TableEntry& e = cat[i];
        EXPECT_EQ(e.checkBoxId, r.box);
        EXPECT_EQ(TableTitle(e), QString::fromUtf8(r.title));
        EXPECT_EQ(e.downloadCode, r.downCode);
        EXPECT_EQ(e.readBackCode, r.backCode);
        EXPECT_EQ(e.recordWidth, r.width);
        EXPECT_EQ(DownloadPath(appPath, e), r.down ? "/opt/tavok/" + QString::fromUtf8(r.down) : QString());
        EXPECT_EQ(ReadBackPath(appPath, e), "/opt/tavok/" + QString::fromUtf8(r.back));
    }
    // Box texts that differ from the titles.
    EXPECT_EQ(CheckBoxText(cat[0]), QStringLiteral("菜品表参数"));
    EXPECT_EQ(CheckBoxText(cat[15]), QStringLiteral("座位类型参数"));
}

// The virtual handset answers a read-back with what it stored under the
// matching download code: the code table and the catalogue must agree.
TEST(Catalogue, EveryReadBackCodeLeadsToTheCodeItsTableIsWrittenUnder) {
    for (const TableEntry& e : Catalogue()) {
        SCOPED_TRACE(e.cliName);
        EXPECT_TRUE(IsTableReadBackCode(e.readBackCode));
        // For the company entry, which has no download, the read-back maps to kCompanyInfoCode
        // instead.
        const auto written = WrittenCodeForReadBack(e.readBackCode);
        ASSERT_TRUE(written.has_value());
        if (HasDownload(e)) {
            EXPECT_EQ(*written, e.downloadCode);
            EXPECT_TRUE(IsTableDownloadCode(static_cast<std::uint8_t>(e.downloadCode)));
        } else {
            EXPECT_EQ(*written, kCompanyInfoCode);
        }
    }
    for (std::uint8_t code : {kInitHostCode, kReadVersionCode, kFontEraseCode, kWriteSerialCode, kReadSerialCode,
                              kFirmwareCode, kFontWriteCode, kCompanyInfoCode}) {
        EXPECT_FALSE(IsTableReadBackCode(code)) << int(code);
        EXPECT_FALSE(IsTableDownloadCode(code)) << int(code);
    }
}

TEST(Catalogue, InitialSelectionAndCliNames) {
    const auto select = TableSelection::Initial();
    // Entries 10 to 14, rooms through company, start clear, so 11 of the 16 start selected.
    const int expected[kTableCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(select[i], expected[i]) << i;
    EXPECT_EQ(select.count(), 11);

    const char* names[] = {
        "dishes",        "categories",     "set-meals", "set-meal-contents", "recommended", "recommended-contents",
        "requests",      "return-reasons", "messages",  "new-dishes",        "rooms",       "logo",
        "start-picture", "machine",        "company",   "seat-types"};
    for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(TableByCliName(names[i]), i) << names[i];
    // Names match case-sensitively, and "all" is not an alias for every table.
    EXPECT_FALSE(TableByCliName("Dishes"));
    EXPECT_FALSE(TableByCliName("all"));
}

TEST(Catalogue, ToggleDecidesByButtonTextAndLeavesCompanyAlone) {
    auto select = TableSelection::Initial();
    // Set by hand so the toggle can be seen leaving the company entry as it is, on or off.
    select[kCompanyEntry] = 1;  // the hidden box, set by hand

    // First press after start-up clears everything visible, although 11-14
    // were clear already.
    QString text = ToggleSelectAll(select, QStringLiteral("取消全部"));
    EXPECT_EQ(text, QStringLiteral("选择全部"));
    for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(select[i], i == kCompanyEntry ? 1 : 0) << i;

    text = ToggleSelectAll(select, text);
    EXPECT_EQ(text, QStringLiteral("取消全部"));
    for (int i = 0; i < kTableCount; ++i) EXPECT_EQ(select[i], 1) << i;

    select[kCompanyEntry] = 0;
    // With company clear, selecting all sets the other 15 boxes and leaves company at 0.
    ToggleSelectAll(select, QStringLiteral("选择全部"));
    EXPECT_EQ(select[kCompanyEntry], 0);
    EXPECT_EQ(select.count(), 15);
}
