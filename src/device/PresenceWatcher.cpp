/*
 * Reports changes in whether a handset is attached by calling a probe and emitting signals only
 * when its answer flips. start uses libudev announcements when they are wanted and can be set up,
 * and otherwise a repeating timer. Both paths end in check, which compares the probe's answer with
 * the last one. stop clears the running flag, stops the timer and releases the libudev handles;
 * the destructor calls stop.
 */
#include "device/PresenceWatcher.h"

#include <QSocketNotifier>

#include "device/HidTransport.h"
#include "device/Transport.h"

#ifdef TAVOK_HAVE_LIBUDEV
#include <libudev.h>
#include <unistd.h>
#endif

namespace tavok {

// Without libudev only the notifier remains, and it is never created.
struct PresenceWatcher::Udev {
#ifdef TAVOK_HAVE_LIBUDEV
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
#endif
    std::unique_ptr<QSocketNotifier> notifier;
};

PresenceWatcher::PresenceWatcher(Probe probe, QObject* parent) : QObject(parent), m_probe(std::move(probe)) {
    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PresenceWatcher::check);
}

PresenceWatcher::~PresenceWatcher() {
    stop();
}

// The hid probe ignores the transport and lists handset paths; the other probe keeps a reference
// to the transport.
std::unique_ptr<PresenceWatcher> PresenceWatcher::ForTransport(Transport& transport, bool hid, QObject* parent) {
    std::unique_ptr<PresenceWatcher> watcher;
    if (hid)
        watcher = std::make_unique<PresenceWatcher>([] { return !HidTransport::HandsetPaths().isEmpty(); }, parent);
    else
        watcher = std::make_unique<PresenceWatcher>([&transport] { return transport.isPresent(); }, parent);
    watcher->m_wantUdev = hid;
    return watcher;
}

void PresenceWatcher::start() {
    if (m_running) return;
    m_running = true;
    // libudev is tried only when wanted; if it cannot be set up, the watcher falls back to
    // polling.
    m_mode = m_wantUdev && startUdev() ? Mode::Udev : Mode::Poll;
    if (m_mode == Mode::Poll) m_timer.start();
    // m_running is tested again because stop may run before the event loop reaches this call.
    QTimer::singleShot(0, this, [this] {
        if (m_running) check();
    });
}

void PresenceWatcher::stop() {
    m_running = false;
    m_timer.stop();
    stopUdev();
}

void PresenceWatcher::check() {
    // m_present starts false, so a first look that finds a handset emits presenceChanged(true) and
    // arrived.
    if (!m_running || !m_probe) return;
    const bool now = m_probe();
    if (now == m_present) return;
    m_present = now;
    emit presenceChanged(now);
    if (now)
        emit arrived();
    else
        emit removed();
}

bool PresenceWatcher::startUdev() {
#ifdef TAVOK_HAVE_LIBUDEV
    auto u = std::make_unique<Udev>();
    u->context = udev_new();
    if (!u->context) return false;
    // Announcements from udevd come once the node is set up; without a
    // running udevd (a container, an initramfs) only the kernel's own come.
    const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    // Only hidraw nodes are announced, so other devices never wake the watcher.
    u->monitor = udev_monitor_new_from_netlink(u->context, source);
    if (!u->monitor || udev_monitor_filter_add_match_subsystem_devtype(u->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(u->monitor) < 0) {
        // The unique_ptr frees the Udev struct itself; only the libudev handles need releasing
        // here.
        if (u->monitor) udev_monitor_unref(u->monitor);
        udev_unref(u->context);
        return false;
    }
    const int fd = udev_monitor_get_fd(u->monitor);
    if (fd < 0) {
        udev_monitor_unref(u->monitor);
        udev_unref(u->context);
        return false;
    }
    u->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // Each wake-up discards the queued announcements and then asks the probe afresh.
    connect(u->notifier.get(), &QSocketNotifier::activated, this, [this] {
        drainUdev();
        check();
    });
    m_udev = std::move(u);
    return true;
#else
    return false;
#endif
}

void PresenceWatcher::drainUdev() {
#ifdef TAVOK_HAVE_LIBUDEV
    // Whatever the node was, the answer comes from a fresh look at the
    // handsets; the announcements only say when to look.
    if (!m_udev) return;
    while (udev_device* d = udev_monitor_receive_device(m_udev->monitor)) udev_device_unref(d);
#endif
}

void PresenceWatcher::stopUdev() {
    if (!m_udev) return;
    // The notifier goes first, so it stops watching the descriptor before the monitor that owns it
    // is released.
    m_udev->notifier.reset();
#ifdef TAVOK_HAVE_LIBUDEV
    udev_monitor_unref(m_udev->monitor);
    udev_unref(m_udev->context);
#endif
    m_udev.reset();
}

}  // namespace tavok
