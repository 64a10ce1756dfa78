#pragma once
// A device-side model of the handset and its host unit: it answers every
// command the host sends the way the real device does, keeps what it is given
// (tables, firmware, font area, company text, serial number) and streams
// tables back. Switches inject the faults a real link shows.
#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "device/Report.h"

namespace tavok {

class VirtualHandset {
public:
    using Clock = std::chrono::steady_clock;

    struct Faults {
        bool silent = false;          // answers nothing at all
        bool badChecksum = false;     // every reply's checksum is off by one
        bool otherCodeFirst = false;  // each single-command reply is preceded by one for another command
        int dropStreamPacket = 0;     // this read-back packet number never comes
        int lateStreamPacket = 0;     // this read-back packet comes lateMs late
        int lateMs = 300;
        int wrongHeaderPacket = 0;    // this read-back packet carries another command code
        int unplugAfterReports = -1;  // unplugged once this many reports have arrived
        int streamCountOverride = -1; // announce this count in read-back packets (N)
        int streamLengthOverride = -1;// length byte of read-back packets
        bool noFinalReply = false;    // packet streams are not acknowledged
    };

    VirtualHandset();

    // --- host side -------------------------------------------------------
    // The host wrote one report. False when the device is unplugged.
    bool receive(const Report& report);
    // In-process reading: waits up to timeoutMs for the next input report the
    // host's queue holds. Models the kernel's queue of 64 reports: a report
    // arriving while it is full is dropped.
    enum class Take { Report, Timeout, Gone };
    Take take(Report& out, int timeoutMs);
    // Socket serving: the next report whose time has come, without the queue
    // model; nextDueTime() tells when the next one will be ready.
    bool takeDue(Report& out, Clock::time_point now);
    std::optional<Clock::time_point> nextDueTime() const;

    // The host closed or opened its channel: reports that reached it by now
    // and were not read are lost, as the kernel's queue goes with the file.
    void discardArrived();

    bool plugged() const { return m_plugged; }
    void setPlugged(bool plugged);

    // --- switches ----------------------------------------------------------
    Faults faults;
    std::chrono::microseconds streamInterval{0};  // between read-back packets
    int hostQueueCapacity = 64;

    // --- device state --------------------------------------------------------
    // Tables by download code; company text under kCompanyInfoCode (40
    // bytes: name then telephone, space padded).
    std::map<std::uint8_t, QByteArray> tables;
    QByteArray firmware;
    QByteArray fontArea;
    bool fontErased = false;
    QByteArray serial = "KVR0001001";
    QByteArray versionText;  // GBK
    std::function<void(const Report&)> onReceive;  // each report the host wrote

    // Counters.
    std::uint64_t reportsReceived = 0;
    std::uint64_t reportsDropped = 0;

private:
    struct Pending {
        Clock::time_point due;
        Report report;
    };
    void reply(std::uint8_t code, const QByteArray& data, Clock::time_point due);
    void replyNow(std::uint8_t code, const QByteArray& data = {});
    void handlePacket(std::uint8_t code, const Report& r);
    void streamTable(std::uint8_t readCode);
    void admitArrivals(Clock::time_point now);
    void store(std::uint8_t code, const QByteArray& image);

    bool m_plugged = true;
    std::deque<Pending> m_pending;  // not yet arrived at the host, by due time
    std::deque<Report> m_hostQueue; // arrived, not yet read
    std::uint8_t m_streamCode = 0;
    int m_streamCount = 0;
    int m_streamNext = 1;
    bool m_streamBroken = false;
    QByteArray m_streamImage;
};

} // namespace tavok
