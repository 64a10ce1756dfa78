// The HID transport as it runs with a host unit: hidapi's calls served by the
// stand-in over virtual handsets, through the transport, the link and the
// session.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "HidStandIn.h"
#include "RecordingSinks.h"
#include "device/AppPath.h"
#include "device/CommandCodes.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "device/HidTransport.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

using namespace tavok;
using namespace tavok::test;

namespace {

const QString kFirst = QStringLiteral("/dev/hidraw3");
const QString kSecond = QStringLiteral("/dev/hidraw7");

class HidStandInTest : public ::testing::Test {
protected:
    void SetUp() override { HidStandIn::Reset(); }
    void TearDown() override { HidStandIn::Reset(); }

    // The version request, as a whole report.
    static Report VersionRequest() { return MakeReport(BuildRequest(kReadVersionCode)); }
};

// Report lengths: what goes to hid_write (the report ID byte first), what
// hid_read_timeout is asked for (without it) and what the link gets.
TEST_F(HidStandInTest, ReportsKeepTheIdByteOnWriteAndGetItBackOnRead) {
    struct Case {
        const char* name;
        int input, output;     // the unit's report lengths
        std::size_t writes;    // bytes handed to hid_write
        std::size_t readSize;  // the buffer hid_read_timeout gets
        std::size_t comes;     // data bytes of the answer that come (the rest stays zero)
    };
    const Case cases[] = {
        {"65/65 (the handset)", 65, 65, 65, 64, 64}, {"long input 129", 129, 65, 65, 128, 64},
        {"long output 97", 65, 97, 97, 64, 64},      {"short output 33: cut after the frame", 65, 33, 33, 64, 64},
        {"short input 33", 33, 65, 65, 64, 32},      {"descriptor unreadable: 65/65", -1, -1, 65, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidStandIn::Reset();
        StandInUnit unit;
        unit.descriptorReadable = c.input >= 0;
        unit.inputLength = c.input >= 0 ? c.input : 65;
        unit.outputLength = c.output >= 0 ? c.output : 65;
        StandInUnit& u = HidStandIn::Plug(kFirst, unit);
        HidTransport t;
        ASSERT_TRUE(t.open());
        const Report request = VersionRequest();
        ASSERT_TRUE(t.write(request, 100));
        ASSERT_EQ(u.written.size(), 1u);
        EXPECT_EQ(u.written[0].size(), c.writes);
        EXPECT_EQ(u.written[0][0], 0x00);  // unnumbered: report ID 0 first
        const std::size_t common = std::min<std::size_t>(c.writes, request.size());
        EXPECT_TRUE(std::equal(request.begin(), request.begin() + common, u.written[0].begin()));
        for (std::size_t i = common; i < u.written[0].size(); ++i) EXPECT_EQ(u.written[0][i], 0) << i;

        Report in{};
        ASSERT_EQ(t.read(in, 500), ReadStatus::Report);
        EXPECT_EQ(u.readSizes.back(), c.readSize);
        EXPECT_EQ(in[0], 0x00);  // the ID byte is put back in front
        EXPECT_EQ(in[1], 0x55);
        EXPECT_EQ(in[2], 0xAA);
        EXPECT_EQ(in[4], kReadVersionCode);
        EXPECT_TRUE(HasValidChecksum(in));
        for (std::size_t i = c.comes + 1; i < in.size(); ++i) EXPECT_EQ(in[i], 0) << i;
        EXPECT_NE(in[64], 0xEE);  // nothing past the handset's 64 bytes is kept
    }
}

TEST_F(HidStandInTest, TimeoutsUnplugListingAndPermission) {
    // No answer pending: a time-out, not a lost link.
    StandInUnit& u = HidStandIn::Plug(kFirst);
    HidTransport t;
    ASSERT_TRUE(t.open());
    Report in{};
    EXPECT_EQ(t.read(in, 20), ReadStatus::Timeout);
    EXPECT_EQ(t.read(in, 0), ReadStatus::Timeout);

    // Unplugged while a read waits: hidapi's -1 is a lost link.
    u.unplugAtRead = u.readsSinceOpen + 1;
    EXPECT_EQ(t.read(in, 200), ReadStatus::Gone);
    EXPECT_FALSE(t.isPresent());
    EXPECT_FALSE(t.write(VersionRequest(), 100));
    t.close();
    EXPECT_EQ(u.openHandles, 0);
    EXPECT_FALSE(t.open());
    EXPECT_TRUE(t.openError().isEmpty());  // simply none attached

    // Listed once per usage: one unit, opened once.
    HidStandIn::Reset();
    StandInUnit twice;
    twice.listedTwice = true;
    twice.port = "1-4";
    HidStandIn::Plug(kFirst, twice);
    EXPECT_EQ(HidTransport::HandsetPaths(), QStringList{kFirst});
    ASSERT_EQ(HidTransport::ListHostUnits().size(), 1u);
    EXPECT_TRUE(t.open());
    t.close();

    // Permission denied: said once, not at every search; the listing names the rule.
    HidStandIn::Reset();
    StandInUnit denied;
    denied.permissionDenied = true;
    denied.port = "1-2";
    HidStandIn::Plug(kFirst, denied);
    EXPECT_FALSE(t.open());
    EXPECT_EQ(t.openError(), QStringLiteral("无法打开通信端口"));
    EXPECT_FALSE(t.open());
    EXPECT_TRUE(t.openError().isEmpty());
    const auto units = HidTransport::ListHostUnits();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_FALSE(units[0].mayOpen);
    EXPECT_TRUE(HostUnitLine(units[0]).contains("70-tavok.rules"));
}

TEST_F(HidStandInTest, SeveralUnitsAreNeverGuessedAmong) {
    StandInUnit a, b;
    a.port = "1-2.3";
    a.serial = "HU-0001";
    b.port = "1-2.4";
    b.handset->serial = "KVR0002002";
    StandInUnit& ua = HidStandIn::Plug(kFirst, a);
    StandInUnit& ub = HidStandIn::Plug(kSecond, b);

    // Unbound: refused with the list, nothing opened or written.
    HidTransport any;
    EXPECT_FALSE(any.open());
    EXPECT_TRUE(any.openError().contains("hid:1-2.3")) << any.openError().toStdString();
    EXPECT_TRUE(any.openError().contains("hid:1-2.4"));
    EXPECT_EQ(ua.opens + ub.opens, 0);

    // Bound by slot or by path: that unit only, whatever else is attached.
    struct Case {
        QString choice;
        StandInUnit* unit;
    };
    for (const Case& c : {Case{"1-2.4", &ub}, Case{kFirst, &ua}, Case{"1-2.3", &ua}}) {
        SCOPED_TRACE(c.choice.toStdString());
        HidTransport t(c.choice);
        const int before = c.unit->opens;
        ASSERT_TRUE(t.open());
        EXPECT_EQ(c.unit->opens, before + 1);
        EXPECT_TRUE(t.write(VersionRequest(), 100));
        EXPECT_EQ(c.unit->written.size(), 1u);
        c.unit->written.clear();
        t.close();
    }
    EXPECT_TRUE(ua.written.empty() && ub.written.empty());
    // A slot nothing is plugged into is a handset not attached.
    HidTransport none(QStringLiteral("1-9"));
    EXPECT_FALSE(none.isPresent());
    EXPECT_FALSE(none.open());
    EXPECT_TRUE(none.openError().isEmpty());
}

// The link and the session over the stand-in: a command and its answer, a
// table download and its read-back, and a unit that goes away mid-way.
class HidSessionTest : public HidStandInTest {
protected:
    void SetUp() override {
        HidStandInTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath("TXT");
        QDir(m_dir.path()).mkpath("TXT1");
        appPath = AppPathOf(m_dir.path());
        StandInUnit unit;
        unit.port = "3-1";
        unit.inputLength = 129;  // the transport keeps the first 64 data bytes
        handset = HidStandIn::Plug(kSecond, unit).handset;
        link = std::make_unique<DeviceLink>(std::make_unique<HidTransport>(QStringLiteral("3-1")));
        Sinks s;
        s.monitor = &sinks;
        s.status = &sinks;
        s.progress = &sinks;
        s.pump = &sinks;
        session = std::make_unique<DeviceSession>(*link, s);
        session->setSleeper([](int) {});
    }
    QTemporaryDir m_dir;
    QString appPath;
    std::shared_ptr<VirtualHandset> handset;
    RecordingSinks sinks;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<DeviceSession> session;
};

TEST_F(HidSessionTest, ExchangeDownloadAndReadBack) {
    const ExchangeResult version = session->ExchangeCommand(BuildRequest(kReadVersionCode), true);
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version.replyText, QStringLiteral("TAVOK 点菜机 V2.3.5"));

    QByteArray lines;
    for (int i = 0; i < 40; ++i) lines += QByteArray::number(1000 + i) + "\r\n";
    QFile f(appPath + "TXT/机器表.TXT");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
    f.close();
    const TransferResult down =
        SendFileInPackets(*session, kMachineDownloadCode, appPath + "TXT/机器表.TXT", "机器参数", 4);
    ASSERT_EQ(down.status, TransferStatus::Done) << down.resultLine.toStdString();
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray(lines).replace("\r\n", ""));

    const TransferResult back =
        ReceiveFileInPackets(*session, kMachineReadBackCode, appPath + "TXT1/机器表.TXT", "机器参数", 4);
    ASSERT_EQ(back.status, TransferStatus::Done) << back.resultLine.toStdString();
    QFile r(appPath + "TXT1/机器表.TXT");
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    EXPECT_EQ(r.readAll(), lines);
}

TEST_F(HidSessionTest, AUnitUnpluggedMidStreamIsALostLinkNotASuccess) {
    QByteArray lines;
    for (int i = 0; i < 400; ++i) lines += QByteArray::number(1000 + i % 9000) + "\r\n";
    handset->tables[kMachineDownloadCode] = QByteArray(lines).replace("\r\n", "");
    HidStandIn::Find(kSecond)->unplugAtRead = 5;
    const TransferResult back =
        ReceiveFileInPackets(*session, kMachineReadBackCode, appPath + "TXT1/机器表.TXT", "机器参数", 4);
    EXPECT_NE(back.status, TransferStatus::Done);
    EXPECT_FALSE(QFile::exists(appPath + "TXT1/机器表.TXT"));
}

}  // namespace
