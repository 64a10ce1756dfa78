/*
 * Holds the fixed list of sixteen tables in one file-scope array and answers every question about
 * a table by index into it. The accessors turn the entry's UTF-8 fields into QString and build
 * full paths by putting the working folder in front. TableSelection keeps one flag per array index
 * and starts from each entry's initiallySelected. ToggleSelectAll changes those flags but never
 * the company entry at kCompanyEntry, which has no download file and a download code of -1.
 */
#include "transfer/Catalogue.h"

#include "device/CommandCodes.h"

namespace tavok {

namespace {
// Each table travels under its own pair of codes; new or changed dishes and
// private rooms come back under each other's neighbouring code.
const std::array<TableEntry, kTableCount> kCatalogue = {{
    {1004, "菜品表参数", true, "菜品参数", "TXT/菜品表.TXT", kDishesDownloadCode, "TXT1/菜品表.TXT",
     kDishesReadBackCode, 100, "dishes"},
    {1005, "菜品类别表参数", true, "菜品类别参数", "TXT/菜品类别表.txt", kCategoriesDownloadCode, "TXT1/菜品类别表.txt",
     kCategoriesReadBackCode, 12, "categories"},
    {1006, "菜品套餐表参数", true, "菜品套餐参数", "TXT/菜品套餐表.TXT", kSetMealsDownloadCode, "TXT1/菜品套餐表.TXT",
     kSetMealsReadBackCode, 22, "set-meals"},
    {1007, "菜品套餐内容表参数", true, "菜品套餐内容参数", "TXT/菜品套餐内容表.TXT", kSetMealContentsDownloadCode,
     "TXT1/菜品套餐内容表.TXT", kSetMealContentsReadBackCode, 32, "set-meal-contents"},
    {1008, "推荐菜品表参数", true, "推荐菜品参数", "TXT/推荐菜品表.TXT", kRecommendedDownloadCode,
     "TXT1/推荐菜品表.TXT", kRecommendedReadBackCode, 22, "recommended"},
    {1009, "推荐菜品内容表参数", true, "推荐菜品内容参数", "TXT/推荐菜品内容表.TXT", kRecommendedContentsDownloadCode,
     "TXT1/推荐菜品内容表.TXT", kRecommendedContentsReadBackCode, 29, "recommended-contents"},
    {1010, "客户要求参数", true, "客户要求参数", "TXT/客户要求表.TXT", kRequestsDownloadCode, "TXT1/客户要求表.TXT",
     kRequestsReadBackCode, 23, "requests"},
    {1011, "退菜理由表参数", true, "退菜理由参数", "TXT/退菜理由表.TXT", kReturnReasonsDownloadCode,
     "TXT1/退菜理由表.TXT", kReturnReasonsReadBackCode, 22, "return-reasons"},
    {1012, "短信息表参数", true, "短信息参数", "TXT/短信息表.TXT", kMessagesDownloadCode, "TXT1/短信息表.TXT",
     kMessagesReadBackCode, 22, "messages"},
    {1013, "新改菜品表参数", true, "新改菜品参数", "TXT/新改菜品表.TXT", kNewDishesDownloadCode, "TXT1/新改菜品表.TXT",
     kNewDishesReadBackCode, 100, "new-dishes"},
    {1014, "包房名称参数", false, "包房名称参数", "TXT/包房名称表.TXT", kRoomsDownloadCode, "TXT1/包房名称表.TXT",
     kRoomsReadBackCode, 14, "rooms"},
    {1015, "LOGO图片参数", false, "LOGO图片参数", "TXT/LOGO图片.bin", kLogoDownloadCode, "TXT1/LOGO图片.bin",
     kLogoReadBackCode, 0, "logo"},
    {1016, "STAR图片参数", false, "STAR图片参数", "TXT/STAR图片.bin", kStartPictureDownloadCode, "TXT1/STAR图片.bin",
     kStartPictureReadBackCode, 0, "start-picture"},
    {1017, "机器参数", false, "机器参数", "TXT/机器表.TXT", kMachineDownloadCode, "TXT1/机器表.TXT",
     kMachineReadBackCode, 4, "machine"},
    {1018, "公司信息参数", false, "公司信息参数", nullptr, -1, "TXT1/公司信息表.TXT", kCompanyReadBackCode, 20,
     "company"},
    {1038, "座位类型参数", true, "座位类型", "TXT/座位类型表.TXT", kSeatTypesDownloadCode, "TXT1/座位类型表.TXT",
     kSeatTypesReadBackCode, 23, "seat-types"},
}};
}  // namespace

const std::array<TableEntry, kTableCount>& Catalogue() {
    return kCatalogue;
}

QString TableTitle(const TableEntry& e) {
    return QString::fromUtf8(e.title);
}
QString CheckBoxText(const TableEntry& e) {
    return QString::fromUtf8(e.checkBoxText);
}

QString DownloadPath(const QString& appPath, const TableEntry& e) {
    // The company entry is the only one with a null downloadFile, so its path is an empty QString.
    // No separator is added: "/opt/t/" + "TXT/…" works, but a folder without its trailing '/' runs
    // into the name.
    return e.downloadFile ? appPath + QString::fromUtf8(e.downloadFile) : QString();
}

QString ReadBackPath(const QString& appPath, const TableEntry& e) {
    // Every entry has a readBackFile, so no null check is needed here.
    return appPath + QString::fromUtf8(e.readBackFile);
}

std::optional<int> TableByCliName(const QString& name) {
    // A linear scan that returns the index of the first exact match, not the entry. All cliName
    // values are ASCII, so QLatin1String compares them correctly.
    for (int i = 0; i < kTableCount; ++i)
        if (name == QLatin1String(kCatalogue[i].cliName)) return i;
    return std::nullopt;
}

TableSelection TableSelection::Initial() {
    TableSelection select;
    // Copies each entry's flag in catalogue order: indices 0–9 and 15 are set, and 10–14 start
    // cleared.
    for (int i = 0; i < kTableCount; ++i) select[i] = kCatalogue[i].initiallySelected;
    return select;
}

TableSelection TableSelection::Of(std::initializer_list<int> entries) {
    TableSelection select;
    // Listing an index twice just sets the same flag again. operator[] does no bounds check, so
    // every index must lie in 0..15.
    for (int entry : entries) select[entry] = true;
    return select;
}

int TableSelection::count() const {
    int k = 0;
    // Counts all sixteen flags, including the hidden company entry if something set it.
    for (bool flag : m_flags)
        if (flag) ++k;
    return k;
}

QString ToggleSelectAll(TableSelection& select, const QString& buttonText) {
    // Only an exact match with "取消全部" clears the flags. Any other text, including an empty one,
    // sets them.
    const bool clear = buttonText == QStringLiteral("取消全部");
    for (int i = 0; i < kTableCount; ++i)
        if (i != kCompanyEntry) select[i] = !clear;
    return clear ? QStringLiteral("选择全部") : QStringLiteral("取消全部");
}

}  // namespace tavok
