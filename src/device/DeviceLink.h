#pragma once
// The process-wide device link: finds and opens the handset on demand, moves
// one report at a time, and treats a transfer that does not complete in time
// as a lost connection (the link is closed and the next transfer searches
// again).
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "device/Report.h"
#include "device/Transport.h"

namespace tavok {

class EventPump;

class DeviceLink {
public:
    static constexpr int kWriteTimeoutMs = 300;
    // Long waits are cut into slices of this length with the pump in between,
    // so the window never freezes.
    static constexpr int kPumpSliceMs = 10;

    explicit DeviceLink(std::unique_ptr<Transport> transport);
    ~DeviceLink();

    // Searches for the handset and opens it; sets and returns g_bDeviceFound.
    bool FindDevice();
    // Closes the link; safe when nothing is open.
    void CloseDevice();
    // Drops whatever is open and searches afresh: each read-back table and
    // the serial read start on a newly opened device. Returns g_bDeviceFound.
    bool Reopen();
    // The handset has gone (or the program ends): closes the link, so the
    // next transfer searches again.
    void Forget();

    // Reads one input report into `in` within timeoutMs. Searches first when
    // no device is open. Zeroes `in` before reading. False when no device, or
    // nothing came in time (the link is then closed).
    bool ReadReport(Report& in, int timeoutMs);
    // Writes `out` (byte 0 forced to 0x00); zeroes `in` first so nothing left
    // from an earlier reply can pass for the answer to this report.
    bool WriteReport(Report& out, Report& in);
    bool PumpPendingMessages();
    // Takes the reports already waiting for the host, without waiting for
    // more, and hands each to `seen`: a device that went on answering an
    // earlier command (or streaming a table nobody reads any more) leaves
    // them behind. Bounded in count and time, so a device that keeps
    // streaming cannot hold the host here. Returns how many were taken.
    int DiscardPending(Report& in, const std::function<void(const Report&)>& seen);

    // Counts the devices opened so far. A transfer notes it when its stream
    // starts; a different value later means the link was lost and a device
    // (perhaps the same one after a reset) was found again meanwhile, so the
    // stream went partly to a connection that no longer exists.
    std::uint64_t generation() const { return m_generation; }

    bool isPresent() { return m_transport->isPresent(); }
    Transport& transport() { return *m_transport; }
    void setPump(EventPump* pump) { m_pump = pump; }
    // What the searches since the last call met that the operator should
    // hear of ("无法打开通信端口"); cleared.
    QStringList TakeSearchErrors();

    // The handset was found and its channels are open. Only the link's own
    // methods change it; everybody else reads it.
    bool g_bDeviceFound = false;

private:
    std::unique_ptr<Transport> m_transport;
    EventPump* m_pump = nullptr;
    QStringList m_searchErrors;
    std::uint64_t m_generation = 0;
};

}  // namespace tavok
