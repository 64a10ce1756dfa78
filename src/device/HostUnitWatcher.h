#pragma once
// Follows the host units attached to the station, for "--device hid:all":
// every poll lists them and reports each unit that came (added) or went
// (removed), by its device spec ("hid:1-2.3", see HostUnitDeviceSpec). A
// unit taken out and put back into the same port between two polls shows a
// new hidraw node: it is reported as removed, then added.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "device/HidTransport.h"

namespace tavok {

class HostUnitWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 500;
    using Lister = std::function<std::vector<HostUnit>()>;

    // Watches with `list` (the attached host units), every kPollIntervalMs.
    explicit HostUnitWatcher(Lister list = &HidTransport::ListHostUnits, QObject* parent = nullptr);

    // Looks at once (the units already attached are reported as added) and
    // then at every poll.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    int pollInterval() const { return m_timer.interval(); }
    void setPollInterval(int ms) { m_timer.setInterval(ms); }

    // Looks now and reports the changes since the last look.
    void check();
    // The units as the last look found them, in enumeration order.
    const std::vector<HostUnit>& units() const { return m_units; }

signals:
    void added(const QString& device);
    void removed(const QString& device);

private:
    Lister m_list;
    QTimer m_timer;
    std::vector<HostUnit> m_units;
};

}  // namespace tavok
