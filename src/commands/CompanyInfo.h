#pragma once
// "写入" in the group "公司信息及电话号码设置": the company name and telephone
// number shown by the handset, sent as one kCompanyInfoCode command (packet 1
// of 1) of 48 bytes: direction, code, length 44, count 1, number 1, 20 bytes
// name, 20 bytes telephone (both right-padded with spaces), checksum.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "device/CommandCodes.h"
#include "device/DeviceSession.h"

namespace tavok {

constexpr int kCompanyFieldBytes = 20;  // each text, in GBK bytes
constexpr int kCompanyInfoPayloadSize = 48;

enum class CompanyInfoResult {
    Written,       // "成功写入公司信息和电话号码！"
    NameNotGbk,    // a character of the name has no GBK form; nothing sent
    NameTooLong,   // "公司名称太长，最多只能输入10个汉字！"; nothing sent
    TelNotGbk,     // a character of the number has no GBK form; nothing sent
    TelTooLong,    // "电话号码信息太长，最多只能输入20字节！"; nothing sent
    DeviceFailed,  // "写入公司信息和电话号码失败！"
};

// The two texts as GBK bytes, checked in the operator's order: the name
// first (encoding, then length), then the number. On a refusal `message`
// gets the text to show and the bytes are left empty.
struct CompanyInfoBytes {
    QByteArray name;
    QByteArray tel;
};
CompanyInfoResult CheckCompanyInfo(const QString& name, const QString& tel, CompanyInfoBytes* bytes, QString* message);

// The 48-byte payload for ExchangeCommand. Texts longer than 20 bytes are a
// caller's error and are cut.
std::vector<std::uint8_t> BuildCompanyInfoPayload(const QByteArray& name, const QByteArray& tel);

// What the write came to, with what the operator is told.
struct CompanyInfoOutcome {
    CompanyInfoResult status = CompanyInfoResult::DeviceFailed;
    Notices notices;
};

// Checks both texts, sends the frame and waits for the device's reply.
CompanyInfoOutcome WriteCompanyInfo(DeviceSession& session, const QString& name, const QString& tel);

}  // namespace tavok
