#pragma once
// Every command code the host sends, by name. A reply echoes the code of its
// request, so the same names serve both directions. Nowhere else in the
// program is a command code written as a number.
#include <cstdint>
#include <optional>

namespace tavok {

// --- single commands ---------------------------------------------------------
constexpr std::uint8_t kInitHostCode = 0xC0;     // initialise the host unit; empty reply
constexpr std::uint8_t kReadVersionCode = 0xE1;  // read the device program's version; reply data: the text
constexpr std::uint8_t kCompanyInfoCode = 0xCF;  // write company name and telephone (packet 1 of 1); empty reply
constexpr std::uint8_t kFontEraseCode = 0xE4;    // erase the font-library area; empty reply
constexpr std::uint8_t kWriteSerialCode = 0xE8;  // write the ten-byte serial number; empty reply
constexpr std::uint8_t kReadSerialCode = 0xE9;   // read the serial number; reply data: the ten bytes

// --- packet streams to the device, answered by one empty final frame -----------
constexpr std::uint8_t kFirmwareCode = 0xE0;   // download a firmware image
constexpr std::uint8_t kFontWriteCode = 0xE5;  // download a font-library file

// --- parameter tables: download code (packets to the device) and read-back
// code (one empty request, answered by a packet stream) ---------------------------
constexpr std::uint8_t kDishesDownloadCode = 0xC1;  // dishes
constexpr std::uint8_t kDishesReadBackCode = 0xD1;
constexpr std::uint8_t kCategoriesDownloadCode = 0xC2;  // dish categories
constexpr std::uint8_t kCategoriesReadBackCode = 0xD2;
constexpr std::uint8_t kSetMealsDownloadCode = 0xC3;  // set meals
constexpr std::uint8_t kSetMealsReadBackCode = 0xD3;
constexpr std::uint8_t kSetMealContentsDownloadCode = 0xC4;  // contents of the set meals
constexpr std::uint8_t kSetMealContentsReadBackCode = 0xD4;
constexpr std::uint8_t kRecommendedDownloadCode = 0xC5;  // recommended dishes
constexpr std::uint8_t kRecommendedReadBackCode = 0xD5;
constexpr std::uint8_t kRecommendedContentsDownloadCode = 0xC6;  // contents of the recommendations
constexpr std::uint8_t kRecommendedContentsReadBackCode = 0xD6;
constexpr std::uint8_t kRequestsDownloadCode = 0xC7;  // customer requests
constexpr std::uint8_t kRequestsReadBackCode = 0xD7;
constexpr std::uint8_t kReturnReasonsDownloadCode = 0xC8;  // reasons for returning a dish
constexpr std::uint8_t kReturnReasonsReadBackCode = 0xD8;
constexpr std::uint8_t kMessagesDownloadCode = 0xC9;  // short messages
constexpr std::uint8_t kMessagesReadBackCode = 0xD9;
constexpr std::uint8_t kNewDishesDownloadCode = 0xCA;  // new or changed dishes: back under 0xDB
constexpr std::uint8_t kNewDishesReadBackCode = 0xDB;
constexpr std::uint8_t kRoomsDownloadCode = 0xCB;  // private-room names: back under 0xDA
constexpr std::uint8_t kRoomsReadBackCode = 0xDA;
constexpr std::uint8_t kLogoDownloadCode = 0xCC;  // logo picture
constexpr std::uint8_t kLogoReadBackCode = 0xDC;
constexpr std::uint8_t kStartPictureDownloadCode = 0xCD;  // start-up picture
constexpr std::uint8_t kStartPictureReadBackCode = 0xDD;
constexpr std::uint8_t kMachineDownloadCode = 0xCE;  // machine parameters
constexpr std::uint8_t kMachineReadBackCode = 0xDE;
constexpr std::uint8_t kCompanyReadBackCode = 0xDF;    // company text (written with kCompanyInfoCode)
constexpr std::uint8_t kSeatTypesDownloadCode = 0xEA;  // seat types
constexpr std::uint8_t kSeatTypesReadBackCode = 0xEB;

// A code under which a parameter table is downloaded in packets.
constexpr bool IsTableDownloadCode(std::uint8_t c) {
    return (c >= kDishesDownloadCode && c <= kMachineDownloadCode) || c == kSeatTypesDownloadCode;
}
// A code under which the device streams a table back.
constexpr bool IsTableReadBackCode(std::uint8_t c) {
    return (c >= kDishesReadBackCode && c <= kCompanyReadBackCode) || c == kSeatTypesReadBackCode;
}
// Any code whose data travel to the device as numbered packets.
constexpr bool IsPacketStreamCode(std::uint8_t c) {
    return IsTableDownloadCode(c) || c == kFirmwareCode || c == kFontWriteCode;
}

// The command's name as the communication monitor's decoded view shows it
// (UTF-8), the same for a request and its reply; null for a code the host
// never sends. A table's own title comes from the catalogue.
constexpr const char* CommandName(std::uint8_t c) {
    switch (c) {
        case kInitHostCode:
            return "初始化";
        case kReadVersionCode:
            return "读取程序版本号";
        case kCompanyInfoCode:
            return "写入公司信息";
        case kFontEraseCode:
            return "擦除字库";
        case kWriteSerialCode:
            return "写入串号";
        case kReadSerialCode:
            return "读取串号";
        case kFirmwareCode:
            return "下载升级程序";
        case kFontWriteCode:
            return "写入字库";
        default:
            break;
    }
    if (IsTableDownloadCode(c)) return "下载参数";
    if (IsTableReadBackCode(c)) return "回读参数";
    return nullptr;
}

// The code under which the table that travels back under `readCode` was
// written: the company text under kCompanyInfoCode, the rest under their
// download code.
constexpr std::optional<std::uint8_t> WrittenCodeForReadBack(std::uint8_t readCode) {
    switch (readCode) {
        case kDishesReadBackCode:
            return kDishesDownloadCode;
        case kCategoriesReadBackCode:
            return kCategoriesDownloadCode;
        case kSetMealsReadBackCode:
            return kSetMealsDownloadCode;
        case kSetMealContentsReadBackCode:
            return kSetMealContentsDownloadCode;
        case kRecommendedReadBackCode:
            return kRecommendedDownloadCode;
        case kRecommendedContentsReadBackCode:
            return kRecommendedContentsDownloadCode;
        case kRequestsReadBackCode:
            return kRequestsDownloadCode;
        case kReturnReasonsReadBackCode:
            return kReturnReasonsDownloadCode;
        case kMessagesReadBackCode:
            return kMessagesDownloadCode;
        case kNewDishesReadBackCode:
            return kNewDishesDownloadCode;
        case kRoomsReadBackCode:
            return kRoomsDownloadCode;
        case kLogoReadBackCode:
            return kLogoDownloadCode;
        case kStartPictureReadBackCode:
            return kStartPictureDownloadCode;
        case kMachineReadBackCode:
            return kMachineDownloadCode;
        case kCompanyReadBackCode:
            return kCompanyInfoCode;
        case kSeatTypesReadBackCode:
            return kSeatTypesDownloadCode;
        default:
            return std::nullopt;
    }
}

}  // namespace tavok
