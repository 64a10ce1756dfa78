// The monitor's decoded view: one report line in words, the same text for the
// window and tavokctl -v --decode.
#include <gtest/gtest.h>

#include "device/Frame.h"
#include "device/Gbk.h"
#include "transfer/MonitorDecode.h"

using namespace tavok;

namespace {

std::vector<std::uint8_t> Bytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}

QString Line(const char* prefix, const std::vector<std::uint8_t>& payload) {
    return FormatReportLine(prefix, MakeReport(payload));
}

QString Packet(const char* prefix, std::uint8_t direction, std::uint8_t code, int count, int number,
               const QByteArray& data) {
    return Line(prefix, BuildNumberedPacket(direction, code, count, number,
                                            reinterpret_cast<const std::uint8_t*>(data.constData()),
                                            static_cast<int>(data.size())));
}

QByteArray Gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8)).value();
}

}  // namespace

TEST(MonitorDecode, ReportsBecomeReadableLines) {
    const QByteArray version = Gbk("V2.0 点菜机") + QByteArray(6, '\0');
    std::vector<std::uint8_t> badSum = BuildRequest(kInitHostCode);
    badSum.back() ^= 0xFF;
    Report zeros{};
    Report noFrame{};
    noFrame[1] = 0x12;
    struct Case {
        QString line;
        QString decoded;
    } cases[] = {
        {Line("Write:", BuildRequest(kInitHostCode)), "Write: 主机→设备 C0 初始化"},
        {Line("Read :", BuildPayload(kDeviceToHost, kInitHostCode, nullptr, 0)), "Read : 设备→主机 C0 初始化 应答"},
        // A text table: its title, the packet, the records as text.
        {Packet("Write:", kHostToDevice, kDishesDownloadCode, 3, 1, Gbk("01口水鸡  28.00")),
         "Write: 主机→设备 C1 下载参数 菜品参数 包 1/3 \"01口水鸡  28.00\""},
        // The read-back stream; a character cut at the packet's edge.
        {Packet("Read002:", kDeviceToHost, kCategoriesReadBackCode, 2, 2, "ab" + Gbk("凉").left(1)),
         "Read002: 设备→主机 D2 回读参数 菜品类别参数 包 2/2 \"ab\\xC1\""},
        {Line("Write:", BuildRequest(kNewDishesReadBackCode)), "Write: 主机→设备 DB 回读参数 新改菜品参数"},
        // Pictures and firmware are not text.
        {Packet("Write:", kHostToDevice, kLogoDownloadCode, 2, 1, QByteArray(54, '\x81')),
         "Write: 主机→设备 CC 下载参数 LOGO图片参数 包 1/2 54字节"},
        {Packet("Write:", kHostToDevice, kFirmwareCode, 10, 3, QByteArray(54, 'x')),
         "Write: 主机→设备 E0 下载升级程序 包 3/10 54字节"},
        {Packet("Write:", kHostToDevice, kCompanyInfoCode, 1, 1, Gbk("老王餐厅") + "010-1\r"),
         "Write: 主机→设备 CF 写入公司信息 包 1/1 \"老王餐厅010-1\\x0D\""},
        {Line("Write:",
              BuildPayload(kHostToDevice, kWriteSerialCode, reinterpret_cast<const std::uint8_t*>("KVR0001001"), 10)),
         "Write: 主机→设备 E8 写入串号 \"KVR0001001\""},
        // Zero padding after a reply's text is left out.
        {Line("Stale:",
              BuildPayload(kDeviceToHost, kReadVersionCode, Bytes(version).data(), static_cast<int>(version.size()))),
         "Stale: 设备→主机 E1 读取程序版本号 \"V2.0 点菜机\""},
        {Line("Write:", BuildRequest(0x77)), "Write: 主机→设备 77 未知命令"},
        {Line("Read :", badSum), "Read : 主机→设备 C0 初始化 校验和错误"},
        {FormatReportLine("Read :", zeros), "Read : 无数据"},
        {FormatReportLine("Read :", noFrame), "Read : 不是命令帧"},
        // Anything else stays as it is.
        {"Write:0055\r\n", "Write:0055"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeMonitorLine(c.line), c.decoded) << c.line.toStdString();
}
