#pragma once
// Tells the window when the handset itself arrives or leaves.
//
// The watcher asks a probe ("is a handset attached now?") and reports only
// changes of that answer. For the real handset the probe enumerates the HID
// interfaces for 0x0483/0x1234; with libudev the watcher re-asks only when
// the kernel announces a hidraw node coming or going (nothing runs while the
// machine is quiet), otherwise it asks once a second. Other devices coming
// and going only cause a fresh look that finds the handset still there (or
// still missing), so they never change the state. The virtual and socket
// transports are asked once a second through Transport::isPresent().
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace tavok {

class Transport;

class PresenceWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 1000;
    enum class Mode { Poll, Udev };

    using Probe = std::function<bool()>;
    // Watches with `probe`, asking it every kPollIntervalMs.
    explicit PresenceWatcher(Probe probe, QObject* parent = nullptr);
    ~PresenceWatcher() override;

    // The watcher that suits a transport: the kernel's hidraw announcements
    // for "hid" when libudev is there, a once-a-second look otherwise. The
    // transport must outlive the watcher.
    static std::unique_ptr<PresenceWatcher> ForTransport(Transport& transport, bool hid, QObject* parent = nullptr);

    // Starts watching; the first look happens as soon as the event loop runs.
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    Mode mode() const { return m_mode; }
    // Last known answer (false before the first look).
    bool isPresent() const { return m_present; }
    int pollInterval() const { return m_timer.interval(); }
    void setPollInterval(int ms) { m_timer.setInterval(ms); }

    // Looks now and reports a change.
    void check();
    // Some device was added or removed (a kernel announcement, or a test
    // standing in for one): look again.
    void onDeviceEvent() { check(); }

signals:
    void arrived();
    void removed();
    void presenceChanged(bool present);

private:
    bool startUdev();
    void stopUdev();
    void drainUdev();

    Probe m_probe;
    QTimer m_timer;
    Mode m_mode = Mode::Poll;
    bool m_running = false;
    bool m_present = false;
    bool m_wantUdev = false;
    struct Udev;
    std::unique_ptr<Udev> m_udev;
};

}  // namespace tavok
