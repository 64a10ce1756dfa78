#include "device/DeviceLink.h"

#include <QElapsedTimer>
#include <algorithm>
#include <utility>

#include "device/Sinks.h"

namespace tavok {

DeviceLink::DeviceLink(std::unique_ptr<Transport> transport) : m_transport(std::move(transport)) {}

DeviceLink::~DeviceLink() {
    CloseDevice();
}

bool DeviceLink::FindDevice() {
    // The search replaces whatever was open: nothing stays open for an
    // interface that is not the handset.
    m_transport->close();
    g_bDeviceFound = m_transport->open();
    if (g_bDeviceFound)
        ++m_generation;
    else if (const QString why = m_transport->openError(); !why.isEmpty())
        m_searchErrors << why;
    return g_bDeviceFound;
}

void DeviceLink::CloseDevice() {
    m_transport->close();
}

bool DeviceLink::Reopen() {
    g_bDeviceFound = false;
    return FindDevice();
}

void DeviceLink::Forget() {
    CloseDevice();
    g_bDeviceFound = false;
}

QStringList DeviceLink::TakeSearchErrors() {
    return std::exchange(m_searchErrors, {});
}

bool DeviceLink::PumpPendingMessages() {
    return m_pump ? m_pump->PumpPendingMessages() : true;
}

int DeviceLink::DiscardPending(Report& in, const std::function<void(const Report&)>& seen) {
    // Only an open link can hold anything: a search opens a fresh device.
    if (!g_bDeviceFound || !m_transport->isOpen()) return 0;
    constexpr int kMaxReports = 4096;
    constexpr int kMaxMs = 250;
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    while (taken < kMaxReports && clock.elapsed() < kMaxMs) {
        in.fill(0);
        const ReadStatus status = m_transport->read(in, 0);
        if (status == ReadStatus::Timeout) break;
        if (status == ReadStatus::Gone) {
            Forget();
            break;
        }
        ++taken;
        if (seen) seen(in);
    }
    in.fill(0);
    return taken;
}

bool DeviceLink::ReadReport(Report& in, int timeoutMs) {
    // Whatever happens, nothing left from an earlier report can pass for the
    // one this read was waiting for.
    in.fill(0);
    if (!g_bDeviceFound && !FindDevice()) return false;
    if (!m_transport->isOpen()) {
        g_bDeviceFound = false;
        return false;
    }
    PumpPendingMessages();
    // Without a pump, one wait; with one, short slices so the window stays
    // live. A pump may close the link under us (removal): that fails the read.
    QElapsedTimer clock;
    clock.start();
    ReadStatus status = ReadStatus::Timeout;
    for (;;) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        const int slice = m_pump ? std::clamp(left, 0, kPumpSliceMs) : std::max(left, 0);
        status = m_transport->read(in, slice);
        if (status != ReadStatus::Timeout || left <= slice) break;
        PumpPendingMessages();
        if (!m_transport->isOpen()) {
            status = ReadStatus::Gone;
            break;
        }
    }
    PumpPendingMessages();
    if (status != ReadStatus::Report) {
        in.fill(0);
        Forget();
    }
    return g_bDeviceFound;
}

bool DeviceLink::WriteReport(Report& out, Report& in) {
    if (!g_bDeviceFound && !FindDevice()) return false;
    out[0] = 0x00;
    PumpPendingMessages();
    if (!m_transport->isOpen()) {
        g_bDeviceFound = false;
        return false;
    }
    in.fill(0);
    if (!m_transport->write(out, kWriteTimeoutMs)) Forget();
    return g_bDeviceFound;
}

}  // namespace tavok
