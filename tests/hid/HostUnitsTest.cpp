// Several host units at once: `tavokctl devices`, --device hid:SLOT and the
// refusal to pick one when none was chosen, over the stand-in for hidapi.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <set>
#include <thread>

#include "HidStandIn.h"
#include "cli/Cli.h"
#include "frontend/FrontendSession.h"

using namespace tavok;
using namespace tavok::test;

namespace {

struct Ctl {
    int rc;
    QString out, err;
};

// Each test starts with two units: /dev/hidraw3 on port 1-2.3 with USB serial HU-0001, and
// /dev/hidraw7 on port 1-2.4 with no USB serial. Their handsets carry different serials, so a test
// can tell which one answered.
class HostUnits : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first keeps units left behind by another test from showing up as a third unit.
        HidStandIn::Reset();
        ASSERT_TRUE(folder.isValid());
        StandInUnit a, b;
        a.port = "1-2.3";
        a.serial = "HU-0001";
        a.handset->serial = "KVR0001001";
        b.port = "1-2.4";
        b.outputLength = 65;
        b.handset->serial = "KVR0002002";
        // The pointers refer to entries in HidStandIn's map. They stay valid until Unplug or Reset
        // erases that path, which TearDown does.
        first = &HidStandIn::Plug("/dev/hidraw3", a);
        second = &HidStandIn::Plug("/dev/hidraw7", b);
    }
    void TearDown() override { HidStandIn::Reset(); }

    // tavokctl in this process with the ordinary transports.
    Ctl run(QStringList args) {
        QString out, err;
        QTextStream o(&out), e(&err);
        // Every run is given the temporary folder. No transport factory is passed, so the HID
        // transport reaches the units through the hidapi functions in HidStandIn.cpp.
        const int rc = cli::RunCli(QStringList{"--folder", folder.path()} + args, o, e);
        // Flushing puts everything written to the streams into out and err before they are copied
        // into the result.
        o.flush();
        e.flush();
        return {rc, out, err};
    }

    QTemporaryDir folder;
    StandInUnit* first = nullptr;
    StandInUnit* second = nullptr;
};

TEST_F(HostUnits, DevicesListsEveryUnitWithItsSlot) {
    // Only the second unit refuses to open, so the two rows differ in the open column and in the
    // udev rule hint.
    second->permissionDenied = true;
    const Ctl text = run({"devices"});
    ASSERT_EQ(text.rc, 0) << text.err.toStdString();
    const QStringList lines = text.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << text.out.toStdString();
    // The row holds the slot name, the node, the USB serial, the input/output report lengths and
    // whether the node may be opened. The second row shows "-" because that unit has no USB
    // serial.
    EXPECT_EQ(lines[0], QStringLiteral("hid:1-2.3  /dev/hidraw3  序列号 HU-0001  报告 65/65  可以打开"));
    EXPECT_EQ(
        lines[1],
        QStringLiteral("hid:1-2.4  /dev/hidraw7  序列号 -  报告 65/65  无权打开 (请安装 udev 规则 70-tavok.rules)"));
    // Only hid_open_path counts opens, so zero means listing never opened a node.
    EXPECT_EQ(first->opens + second->opens, 0);  // listing opens nothing

    const Ctl json = run({"devices", "--json"});
    ASSERT_EQ(json.rc, 0) << json.err.toStdString();
    // The JSON form lists the same units in the same order as the text, one object each.
    const QJsonArray units = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(units.size(), 2) << json.out.toStdString();
    EXPECT_EQ(units[0]["slot"].toString(), "1-2.3");
    EXPECT_EQ(units[0]["device"].toString(), "hid:1-2.3");
    EXPECT_EQ(units[0]["path"].toString(), "/dev/hidraw3");
    EXPECT_EQ(units[0]["serial"].toString(), "HU-0001");
    EXPECT_EQ(units[0]["inputReport"].toInt(), 65);
    EXPECT_TRUE(units[0]["mayOpen"].toBool());
    EXPECT_FALSE(units[1]["mayOpen"].toBool());
    EXPECT_EQ(units[1]["udevRule"].toString(), "70-tavok.rules");
}

TEST_F(HostUnits, AChosenSlotIsTheOneTalkedTo) {
    struct Case {
        const char* device;
        const char* serial;
        StandInUnit** talked;
        StandInUnit** idle;
    };
    // The slot can be chosen by USB port or by hidraw node. Each case names the unit that must
    // receive writes and the unit that must receive none.
    const Case cases[] = {
        {"hid:1-2.4", "KVR0002002", &second, &first},
        {"hid:1-2.3", "KVR0001001", &first, &second},
        {"hid:/dev/hidraw7", "KVR0002002", &second, &first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The write logs are cleared before each case, so each case sees only its own traffic.
        first->written.clear();
        second->written.clear();
        const Ctl r = run({"--device", c.device, "serial", "read"});
        EXPECT_EQ(r.rc, 0) << r.err.toStdString();
        // The serial read back is the handset's own, not the USB serial, so it shows which handset
        // answered.
        EXPECT_TRUE(r.out.contains(c.serial)) << r.out.toStdString();
        EXPECT_FALSE((*c.talked)->written.empty());
        EXPECT_TRUE((*c.idle)->written.empty());
    }
}

TEST_F(HostUnits, SeveralUnitsAndNoChoiceIsRefusedWithTheList) {
    // Giving no --device and giving plain "hid" both count as no choice while two units are
    // attached.
    for (const QStringList& device : {QStringList{}, QStringList{"--device", "hid"}}) {
        const Ctl r = run(device + QStringList{"serial", "read"});
        EXPECT_EQ(r.rc, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("连接了 2 个主机, 请用 --device hid:SLOT 选一个:")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("hid:1-2.3  /dev/hidraw3"));
        EXPECT_TRUE(r.err.contains("hid:1-2.4  /dev/hidraw7"));
        // The refusal comes before either node is opened.
        EXPECT_EQ(first->opens + second->opens, 0);  // nothing sent
    }
    // A command that talks to no handset is not held up by the choice.
    const Ctl offline = run({"check", "machine"});
    // Only the refusal status 2 is ruled out here: this command may still fail for other reasons.
    EXPECT_NE(offline.rc, 2) << offline.err.toStdString();
    EXPECT_FALSE(offline.err.contains(QStringLiteral("请用 --device hid:SLOT")));
    // The front end's own build refuses the same way, as a usage error.
    FrontendOptions options;
    options.folder = folder.path();
    // With no device in the options, the front end's build meets the same two units and must fail
    // with usageError set.
    const FrontendBuild build = BuildFrontendSession(options);
    EXPECT_FALSE(build);
    EXPECT_TRUE(build.usageError);

    // With one left, plain "hid" is that one.
    HidStandIn::Unplug("/dev/hidraw3");
    // With only /dev/hidraw7 left, the read reaches the second handset.
    const Ctl one = run({"serial", "read"});
    EXPECT_EQ(one.rc, 0) << one.err.toStdString();
    EXPECT_TRUE(one.out.contains("KVR0002002"));
}

// --device hid:all: a lane for every host unit attached, and one for a unit
// plugged in while the run goes on; --count counts the handsets of all
// lanes.
TEST_F(HostUnits, AllHostUnitsAreFollowedAsTheyCome) {
    // Registry init reads these two tables from the program folder's TXT directory.
    QDir(folder.path()).mkpath("TXT");
    for (const char* name : {"菜品类别表.txt", "包房名称表.TXT"}) {
        const QString file = QStringLiteral("TXT/") + QString::fromUtf8(name);
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVOK_SOURCE_DIR "/data/") + file, folder.filePath(file)));
    }
    ASSERT_EQ(run({"registry", "init"}).rc, 0);
    {
        QFile recipe(folder.filePath("recipe.json"));
        ASSERT_TRUE(recipe.open(QIODevice::WriteOnly));
        recipe.write(R"({"prefix": "KVR", "middle": "0009", "tables": ["categories", "rooms"]})");
    }
    // Blank handsets, so every serial checked below must come from this provisioning run.
    first->handset->serial.clear();
    second->handset->serial.clear();
    Ctl result{};
    // The run blocks until three handsets are done, but only two are attached, so it runs on its
    // own thread while this thread plugs in the third.
    std::thread ctl([&] {
        result = run({"--device", "hid:all", "--json", "provision", "recipe.json", "--count", "3"});
    });
    // The delay lets the run start before the third unit appears, so that unit has to be picked up
    // while the run goes on.
    QThread::msleep(300);
    StandInUnit third;
    third.port = "1-2.5";
    third.handset->serial.clear();
    StandInUnit& later = HidStandIn::Plug("/dev/hidraw9", third);
    ctl.join();
    EXPECT_EQ(result.rc, 0) << result.err.toStdString();
    std::set<QString> devices, serials;
    // With --json each provisioned handset is one JSON object on its own line.
    for (const QString& line : result.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject r = QJsonDocument::fromJson(line.toUtf8()).object();
        EXPECT_EQ(r["status"].toString(), "ok") << line.toStdString();
        devices.insert(r["device"].toString());
        serials.insert(r["serial"].toString());
    }
    EXPECT_EQ(devices, std::set<QString>({"hid:1-2.3", "hid:1-2.4", "hid:1-2.5"})) << result.out.toStdString();
    // Three distinct serials: no serial was given to two handsets.
    EXPECT_EQ(serials.size(), 3u);
    for (const StandInUnit* unit : {first, second, &later})
        EXPECT_TRUE(serials.count(QString::fromLatin1(unit->handset->serial)));
}

}  // namespace
