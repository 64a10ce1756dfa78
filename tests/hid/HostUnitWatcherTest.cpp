// hid:all follows the host units as they come and go: each poll reports the
// units added and removed since the one before, by their device spec.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "HidStandIn.h"
#include "device/HostUnitWatcher.h"

using namespace tavok;
using namespace tavok::test;

namespace {

struct Seen {
    QStringList added, removed;
};

Seen Changes(HostUnitWatcher& watcher) {
    QSignalSpy added(&watcher, &HostUnitWatcher::added);
    QSignalSpy removed(&watcher, &HostUnitWatcher::removed);
    watcher.check();
    Seen seen;
    for (const auto& args : added) seen.added << args.at(0).toString();
    for (const auto& args : removed) seen.removed << args.at(0).toString();
    return seen;
}

StandInUnit InPort(const QString& port) {
    StandInUnit unit;
    unit.port = port;
    return unit;
}

TEST(HostUnitWatcherTest, ReportsTheUnitsThatCameAndWentSinceTheLastLook) {
    HidStandIn::Reset();
    HidStandIn::Plug("/dev/hidraw3", InPort("1-2.3"));
    HostUnitWatcher watcher;
    EXPECT_EQ(watcher.pollInterval(), HostUnitWatcher::kPollIntervalMs);

    // The units already there are new to the first look.
    QSignalSpy added(&watcher, &HostUnitWatcher::added);
    watcher.start();
    EXPECT_TRUE(watcher.isRunning());
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].at(0).toString(), "hid:1-2.3");

    Seen seen = Changes(watcher);
    EXPECT_TRUE(seen.added.isEmpty() && seen.removed.isEmpty());

    HidStandIn::Plug("/dev/hidraw7", InPort("1-2.4"));
    HidStandIn::Plug("/dev/hidraw9", InPort(""));  // not on USB: named by its node
    seen = Changes(watcher);
    EXPECT_EQ(seen.added, (QStringList{"hid:1-2.4", "hid:/dev/hidraw9"}));
    EXPECT_TRUE(seen.removed.isEmpty());
    EXPECT_EQ(watcher.units().size(), 3u);

    HidStandIn::Unplug("/dev/hidraw3");
    seen = Changes(watcher);
    EXPECT_EQ(seen.removed, QStringList{"hid:1-2.3"});
    EXPECT_TRUE(seen.added.isEmpty());

    // Out of its port and back in between two looks: a new node, so the
    // unit in that slot is another plug-in.
    HidStandIn::Unplug("/dev/hidraw7");
    HidStandIn::Plug("/dev/hidraw8", InPort("1-2.4"));
    seen = Changes(watcher);
    EXPECT_EQ(seen.removed, QStringList{"hid:1-2.4"});
    EXPECT_EQ(seen.added, QStringList{"hid:1-2.4"});

    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
    HidStandIn::Reset();
}

TEST(HostUnitWatcherTest, PollsByItself) {
    std::vector<HostUnit> attached;
    HostUnitWatcher watcher([&attached] { return attached; });
    watcher.setPollInterval(10);
    QSignalSpy added(&watcher, &HostUnitWatcher::added);
    QSignalSpy removed(&watcher, &HostUnitWatcher::removed);
    watcher.start();
    HostUnit unit;
    unit.path = "/dev/hidraw1";
    unit.port = "3-1";
    attached.push_back(unit);
    ASSERT_TRUE(added.wait(5000));
    EXPECT_EQ(added[0].at(0).toString(), "hid:3-1");
    attached.clear();
    ASSERT_TRUE(removed.wait(5000));
    EXPECT_EQ(removed[0].at(0).toString(), "hid:3-1");
}

}  // namespace
