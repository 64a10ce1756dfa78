// Company name and telephone number: GBK byte limits, the 48-byte 0xCF frame
// and what reaches the handset.
#include <gtest/gtest.h>

#include <QStringList>

#include "commands/CompanyInfo.h"
#include "device/Frame.h"
#include "device/Gbk.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

// Builds the expected contents of one text field: the GBK bytes of the text followed by spaces up
// to kCompanyFieldBytes. The 20-byte comparisons below show that the field is 20 bytes, so
// "0571-88886666", at 13 bytes, gains 7 spaces.
QByteArray Padded(const QString& text) {
    QByteArray b = ToGbk(text).value();
    b.append(QByteArray(kCompanyFieldBytes - b.size(), ' '));
    return b;
}

// Ten hanzi take 20 GBK bytes and fill the name field exactly; eleven take 22 bytes, which is two
// over the limit.
const QString kTenHanzi = QStringLiteral("北京烤鸭大酒店分店一");       // 20 bytes
const QString kElevenHanzi = QStringLiteral("北京烤鸭大酒店分店一二");  // 22 bytes
const QString kNameTooLongMsg = QStringLiteral("公司名称太长，最多只能输入10个汉字！");
const QString kTelTooLongMsg = QStringLiteral("电话号码信息太长，最多只能输入20字节！");

}  // namespace

TEST(CompanyInfoFrame, BothEmptyIsFortySpacesAndChecksumOne) {
    const auto p = BuildCompanyInfoPayload({}, {});
    ASSERT_EQ(p.size(), 48u);
    // With both fields empty, the header bytes sum to 0xFE and the 40 spaces sum to 1280, which is
    // 0 mod 256. The last byte is therefore 0x01, which brings the frame total to 0xFF.
    const std::vector<std::uint8_t> head = {0x01, 0xCF, 0x2C, 0x00, 0x01, 0x00, 0x01};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), p.begin()));
    // Offsets 7..26 hold the name field and 27..46 the telephone field, so every one of these 40
    // bytes is padding.
    for (int i = 7; i < 47; ++i) EXPECT_EQ(p[i], 0x20) << "offset " << i;
    EXPECT_EQ(p[47], 0x01);
}

TEST(CompanyInfoFrame, TextsSitAtTheirOffsetsAndTheSumIsFF) {
    const QByteArray name = ToGbk(kTenHanzi).value();
    const QByteArray tel = "010-12345678   ";  // trailing spaces go as typed
    const auto p = BuildCompanyInfoPayload(name, tel);
    ASSERT_EQ(p.size(), 48u);
    EXPECT_EQ(p[2], 0x2C);
    // The name is already 20 bytes, so it takes the whole field unchanged.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&p[7]), 20), name);  // no padding left
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&p[27]), 20), Padded(QString::fromLatin1(tel)));
    std::uint8_t sum = 0;
    // The cast wraps the running sum mod 256. The checksum byte is chosen so that all 48 bytes add
    // up to 0xFF.
    for (std::uint8_t b : p) sum = static_cast<std::uint8_t>(sum + b);
    EXPECT_EQ(sum, 0xFF);
}

// Limits are counted in GBK bytes, not characters. Twenty 'A's (20 bytes) pass, while ten hanzi
// plus one 'A' (21 bytes) fail. A telephone of 11 hanzi fails at 22 bytes even though it is only
// 11 characters long.
TEST(CompanyInfoCheck, LimitsCountGbkBytesNameFirst) {
    struct Case {
        QString name;
        QString tel;
        CompanyInfoResult expected;
        QString message;
    };
    const Case cases[] = {
        {QString(), QString(), CompanyInfoResult::Written, {}},
        {kTenHanzi, QStringLiteral("13800138000"), CompanyInfoResult::Written, {}},
        {kTenHanzi + "A", QString(), CompanyInfoResult::NameTooLong, kNameTooLongMsg},  // 21 bytes
        {QString(20, 'A'), QString(20, '9'), CompanyInfoResult::Written, {}},
        {kElevenHanzi, QString(), CompanyInfoResult::NameTooLong, kNameTooLongMsg},
        {QString(), QString(21, '9'), CompanyInfoResult::TelTooLong, kTelTooLongMsg},
        {QStringLiteral("电话"), QStringLiteral("一二三四五六七八九十一"), CompanyInfoResult::TelTooLong,
         kTelTooLongMsg},
        // both too long: only the name is told
        {kElevenHanzi, QString(30, '9'), CompanyInfoResult::NameTooLong, kNameTooLongMsg},
    };
    for (const Case& c : cases) {
        CompanyInfoBytes bytes;
        QString message;
        // Bytes and message are fresh for each case, so an accepted case must leave the message
        // empty on its own.
        EXPECT_EQ(CheckCompanyInfo(c.name, c.tel, &bytes, &message), c.expected) << c.name.toStdString();
        EXPECT_EQ(message, c.message) << c.name.toStdString();
    }
}

TEST(CompanyInfoCheck, CharacterWithoutGbkFormIsNamedNotReplaced) {
    CompanyInfoBytes bytes;
    QString message;
    // An emoji has no GBK form; it must not travel as '?'.
    EXPECT_EQ(CheckCompanyInfo(QStringLiteral("饭店😀"), QString(), &bytes, &message), CompanyInfoResult::NameNotGbk);
    EXPECT_TRUE(message.contains(QStringLiteral("公司名称"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("😀"))) << message.toStdString();
    // A refused name leaves no encoded bytes behind for the caller to send.
    EXPECT_TRUE(bytes.name.isEmpty());

    EXPECT_EQ(CheckCompanyInfo(QStringLiteral("饭店"), QStringLiteral("☎😀"), &bytes, &message),
              CompanyInfoResult::TelNotGbk);
    EXPECT_TRUE(message.contains(QStringLiteral("电话号码"))) << message.toStdString();
    // A name that is both too long and not encodable is told about its
    // character first: its length cannot be counted.
    EXPECT_EQ(CheckCompanyInfo(kElevenHanzi + QStringLiteral("😀"), QString(), &bytes, &message),
              CompanyInfoResult::NameNotGbk);
}

// The test and the VirtualTransport share the handset, so the test can read its tables and
// counters. Members initialise in declaration order, so link exists before session is built on it.
class CompanyInfoSessionTest : public ::testing::Test {
protected:
    CompanyInfoSessionTest()
        : handset(std::make_shared<VirtualHandset>()),
          link(std::make_unique<VirtualTransport>(handset)),
          session(link) {}
    std::shared_ptr<VirtualHandset> handset;
    DeviceLink link;
    DeviceSession session;
};

TEST_F(CompanyInfoSessionTest, WrittenTextsReachTheHandset) {
    const CompanyInfoOutcome r = WriteCompanyInfo(session, kTenHanzi, QStringLiteral("0571-88886666"));
    EXPECT_EQ(r.status, CompanyInfoResult::Written);
    // The handset stores only the two padded 20-byte fields under kCompanyInfoCode, not the frame
    // header or the checksum.
    EXPECT_EQ(handset->tables[kCompanyInfoCode], Padded(kTenHanzi) + Padded(QStringLiteral("0571-88886666")));
    EXPECT_EQ(NoticeTexts(r.notices), QStringList{QStringLiteral("成功写入公司信息和电话号码！")});
}

TEST_F(CompanyInfoSessionTest, RefusedTextsSendNothing) {
    for (const auto& [name, tel] : {std::pair{kElevenHanzi, QString()}, std::pair{QStringLiteral("😀"), QString()},
                                    std::pair{QString(), QString(21, '1')}}) {
        const CompanyInfoOutcome r = WriteCompanyInfo(session, name, tel);
        EXPECT_NE(r.status, CompanyInfoResult::Written);
        ASSERT_EQ(r.notices.size(), 1);
        EXPECT_TRUE(r.notices[0].isFailure());
    }
    // No report reached the handset, so each refusal happened before anything was written to the
    // link.
    EXPECT_EQ(handset->reportsReceived, 0u);
}

TEST_F(CompanyInfoSessionTest, BadReplyIsAFailure) {
    // A reply with a bad checksum counts as a device failure even though the frame was sent.
    handset->faults.badChecksum = true;
    const CompanyInfoOutcome r = WriteCompanyInfo(session, QStringLiteral("饭店"), QStringLiteral("1"));
    EXPECT_EQ(r.status, CompanyInfoResult::DeviceFailed);
    EXPECT_EQ(NoticeTexts(r.notices), QStringList{QStringLiteral("写入公司信息和电话号码失败！")});
}
