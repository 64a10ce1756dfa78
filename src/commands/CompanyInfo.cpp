/*
 * Checks the company name and telephone number, turns them into GBK bytes and sends them to the
 * handset as one command. CheckCompanyInfo encodes and measures each text. BuildCompanyInfoPayload
 * lays the bytes into a space-padded packet. WriteCompanyInfo runs the check, then the exchange,
 * and gathers the notices shown to the operator.
 */
#include "commands/CompanyInfo.h"

#include <algorithm>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

namespace {

// The first character (a whole code point) GBK cannot hold, or empty.
QString FirstNonGbkCharacter(const QString& text) {
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken whole, so the reported character is a full code point; a high
        // surrogate at the very end is taken alone.
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, n);
        if (!ToGbk(ch)) return ch;
        i += n;
    }
    return {};
}

QString NotGbkMessage(const QString& field, const QString& text) {
    QString ch = FirstNonGbkCharacter(text);
    // If no single character fails on its own, the message shows a question mark.
    if (ch.isEmpty()) ch = QStringLiteral("?");
    return QStringLiteral("%1中含有点菜机无法显示的字符“%2”，请修改后再写入！").arg(field, ch);
}

}  // namespace

CompanyInfoResult CheckCompanyInfo(const QString& name, const QString& tel, CompanyInfoBytes* bytes, QString* message) {
    // Every refusal also clears `bytes`, so a caller never keeps half-checked texts.
    auto refuse = [&](CompanyInfoResult r, const QString& text) {
        if (message) *message = text;
        if (bytes) *bytes = {};
        return r;
    };
    const auto nameBytes = ToGbk(name);
    if (!nameBytes) return refuse(CompanyInfoResult::NameNotGbk, NotGbkMessage(QStringLiteral("公司名称"), name));
    // The limit counts GBK bytes: a Chinese character takes two, so 20 bytes hold the 10
    // characters the message speaks of.
    if (nameBytes->size() > kCompanyFieldBytes)
        return refuse(CompanyInfoResult::NameTooLong, QStringLiteral("公司名称太长，最多只能输入10个汉字！"));
    const auto telBytes = ToGbk(tel);
    if (!telBytes) return refuse(CompanyInfoResult::TelNotGbk, NotGbkMessage(QStringLiteral("电话号码"), tel));
    if (telBytes->size() > kCompanyFieldBytes)
        return refuse(CompanyInfoResult::TelTooLong, QStringLiteral("电话号码信息太长，最多只能输入20字节！"));
    if (bytes) *bytes = {*nameBytes, *telBytes};
    if (message) message->clear();
    return CompanyInfoResult::Written;
}

std::vector<std::uint8_t> BuildCompanyInfoPayload(const QByteArray& name, const QByteArray& tel) {
    // Packet header (1 of 1) and the two space-padded texts.
    std::vector<std::uint8_t> data(kPacketHeader + 2 * kCompanyFieldBytes, 0x20);
    PutBigEndian16(&data[0], 1);
    PutBigEndian16(&data[2], 1);
    auto put = [&](const QByteArray& text, int at) {
        // Each text is cut to the field width, so a long name cannot run into the telephone field.
        const int n = std::min<int>(static_cast<int>(text.size()), kCompanyFieldBytes);
        std::copy(text.constData(), text.constData() + n, data.begin() + at);
    };
    put(name, kPacketHeader);
    put(tel, kPacketHeader + kCompanyFieldBytes);
    return BuildPayload(kHostToDevice, kCompanyInfoCode, data.data(), static_cast<int>(data.size()));
}

CompanyInfoOutcome WriteCompanyInfo(DeviceSession& session, const QString& name, const QString& tel) {
    CompanyInfoBytes bytes;
    QString message;
    CompanyInfoOutcome outcome;
    outcome.status = CheckCompanyInfo(name, tel, &bytes, &message);
    if (outcome.status != CompanyInfoResult::Written) {
        outcome.notices << FailureNotice(message);
        return outcome;
    }
    const ExchangeResult answer = session.ExchangeCommand(BuildCompanyInfoPayload(bytes.name, bytes.tel), true);
    // The exchange's own notices come first; the failure or success line is appended after them.
    outcome.notices = answer.notices;
    if (!answer) {
        outcome.status = CompanyInfoResult::DeviceFailed;
        outcome.notices << FailureNotice(QStringLiteral("写入公司信息和电话号码失败！"));
        return outcome;
    }
    outcome.notices << ResultNotice(QStringLiteral("成功写入公司信息和电话号码！"));
    return outcome;
}

}  // namespace tavok
