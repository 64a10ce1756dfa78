#include "device/HostUnitWatcher.h"

#include <algorithm>

namespace tavok {

HostUnitWatcher::HostUnitWatcher(Lister list, QObject* parent) : QObject(parent), m_list(std::move(list)) {
    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &HostUnitWatcher::check);
}

void HostUnitWatcher::start() {
    m_timer.start();
    check();
}

void HostUnitWatcher::stop() {
    m_timer.stop();
}

void HostUnitWatcher::check() {
    std::vector<HostUnit> now = m_list ? m_list() : std::vector<HostUnit>{};
    // The same unit: the same slot and the same node (a node of its own
    // means it was plugged in again).
    auto same = [](const HostUnit& a, const HostUnit& b) {
        return HostUnitDeviceSpec(a) == HostUnitDeviceSpec(b) && a.path == b.path;
    };
    auto in = [&](const std::vector<HostUnit>& list, const HostUnit& unit) {
        return std::any_of(list.begin(), list.end(), [&](const HostUnit& u) { return same(u, unit); });
    };
    const std::vector<HostUnit> before = std::exchange(m_units, now);
    for (const HostUnit& unit : before)
        if (!in(now, unit)) emit removed(HostUnitDeviceSpec(unit));
    for (const HostUnit& unit : now)
        if (!in(before, unit)) emit added(HostUnitDeviceSpec(unit));
}

}  // namespace tavok
