// The presence watch reports the handset's own arrivals and removals, and
// nothing for other devices coming and going.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "device/HidTransport.h"
#include "device/PresenceWatcher.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

// The probe counts its calls and returns present. Both fields are declared before watcher, so they
// are initialised before its lambda can run.
class PresenceWatcherTest : public ::testing::Test {
protected:
    bool present = false;
    int probes = 0;
    PresenceWatcher watcher{[this] {
        ++probes;
        return present;
    }};
};

}  // namespace

// start() does not probe at once (the probe count stays at zero); the first look runs only when
// the event loop processes events.
TEST_F(PresenceWatcherTest, FirstLookComesFromTheEventLoopAndOnlyChangesAreReported) {
    present = true;
    QSignalSpy arrived(&watcher, &PresenceWatcher::arrived);
    QSignalSpy removed(&watcher, &PresenceWatcher::removed);
    watcher.start();
    EXPECT_EQ(probes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_TRUE(watcher.isPresent());

    // Another device came or went: a fresh look finds the handset still there.
    watcher.onDeviceEvent();
    watcher.onDeviceEvent();
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_EQ(removed.count(), 0);

    present = false;
    watcher.onDeviceEvent();
    EXPECT_EQ(removed.count(), 1);
    // Still watching after the removal: re-plugging is seen.
    present = true;
    // check() probes directly, and the watcher is still running after a removal.
    watcher.check();
    EXPECT_EQ(arrived.count(), 2);
}

TEST_F(PresenceWatcherTest, PollNoticesChangesOnItsOwn) {
    // A 5 ms interval lets the poll notice each change well inside the one-second waits. The
    // signal's first argument is the new presence.
    watcher.setPollInterval(5);
    QSignalSpy changed(&watcher, &PresenceWatcher::presenceChanged);
    watcher.start();
    EXPECT_EQ(watcher.mode(), PresenceWatcher::Mode::Poll);
    present = true;
    ASSERT_TRUE(changed.wait(1000));
    EXPECT_TRUE(changed.takeFirst().at(0).toBool());
    present = false;
    ASSERT_TRUE(changed.wait(1000));
    EXPECT_FALSE(changed.takeFirst().at(0).toBool());
}

TEST_F(PresenceWatcherTest, StoppedWatcherNeitherLooksNorReports) {
    QSignalSpy changed(&watcher, &PresenceWatcher::presenceChanged);
    watcher.start();
    // Stopped before the event loop ran the first look. The 20 ms wait gives any queued look time
    // to run, and the probe count still stays at zero.
    watcher.stop();
    present = true;
    watcher.check();
    QTest::qWait(20);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(watcher.isRunning());
}

TEST(PresenceWatcherTransport, VirtualHandsetPlugAndUnplug) {
    auto handset = std::make_shared<VirtualHandset>();
    VirtualTransport transport(handset);
    // The transport's watcher starts with the default poll interval. It reports three changes: the
    // first arrival, the unplug and the re-plug.
    auto watcher = PresenceWatcher::ForTransport(transport, false);
    QSignalSpy changed(watcher.get(), &PresenceWatcher::presenceChanged);
    watcher->start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watcher->isPresent());
    EXPECT_EQ(watcher->pollInterval(), PresenceWatcher::kPollIntervalMs);
    handset->setPlugged(false);
    watcher->check();
    EXPECT_FALSE(watcher->isPresent());
    handset->setPlugged(true);
    watcher->check();
    EXPECT_TRUE(watcher->isPresent());
    EXPECT_EQ(changed.count(), 3);
}

TEST(PresenceWatcherTransport, HidWatchStartsAndStopsWithoutHardware) {
    HidTransport transport;
    // Nothing is asserted about presence, since no hardware may be attached; only start, stop and
    // a second start are checked.
    auto watcher = PresenceWatcher::ForTransport(transport, true);
    watcher->start();
    QCoreApplication::processEvents();  // the first look: an enumeration
    EXPECT_TRUE(watcher->isRunning());
    watcher->onDeviceEvent();
    watcher->stop();
    EXPECT_FALSE(watcher->isRunning());
    // Started again after a stop, it still watches.
    watcher->start();
    EXPECT_TRUE(watcher->isRunning());
}
