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
#include <vector>

#include "device/Report.h"

namespace tavok {

class VirtualHandset {
public:
    using Clock = std::chrono::steady_clock;

    // What becomes of the answer to one command.
    enum class Answer {
        Normal,
        Dropped,      // none comes
        BadChecksum,  // its checksum is off by one
        Late,         // it comes answerLateMs late
        OtherCode,    // only an answer under another code comes
    };

    struct Faults {
        bool silent = false;          // answers nothing at all
        bool badChecksum = false;     // every reply's checksum is off by one
        bool otherCodeFirst = false;  // each single-command reply is preceded by one for another command
        int dropStreamPacket = 0;     // this read-back packet number never comes
        int lateStreamPacket = 0;     // this read-back packet comes lateMs late
        int lateMs = 300;
        int wrongHeaderPacket = 0;        // this read-back packet carries another command code
        int unplugAfterReports = -1;      // unplugged once this many reports have arrived
        int streamCountOverride = -1;     // announce this count in read-back packets (N)
        int streamLengthOverride = -1;    // length byte of read-back packets
        bool noFinalReply = false;        // packet streams are not acknowledged
        std::uint8_t hangUpCode = 0;      // unplugged once packet hangUpAfterPacket of this code
        int hangUpAfterPacket = 0;        // has arrived (once; the fault then clears)
        int slowAckMs = 0;                // every reply comes this much later
        std::uint8_t corruptCode = 0;     // what arrives under this code is kept with
        int corruptOffset = -1;           // the byte at this offset changed
        bool wrongSerial = false;         // the serial number is kept with its last byte changed
        int badChecksumStreamPacket = 0;  // this read-back packet's checksum is off by one
        int swappedStreamPacket = 0;      // this read-back packet and the next go out in the other order
        // The command under answerCode (a single command, or the final reply
        // of a download) is carried out, but its answer goes astray.
        std::uint8_t answerCode = 0;
        Answer answer = Answer::Normal;
        int answerLateMs = 0;  // Answer::Late: this much later than usual
    };

    // A packet of a download that came sooner than the device's pace allows:
    // under 30 ms after the first packet, under 5 ms after any later one.
    struct PacingFault {
        std::uint8_t code;
        int number;  // the packet that came too soon
        std::chrono::microseconds gap;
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
    // model (the server keeps its own); nextDueTime() tells when the next one
    // will be ready.
    bool takeDue(Report& out, Clock::time_point now);
    std::optional<Clock::time_point> nextDueTime();

    // The host closed or opened its channel: reports that reached it by now
    // and were not read are lost, as the kernel's queue goes with the file.
    void discardArrived();

    bool plugged() const { return m_plugged; }
    void setPlugged(bool plugged);

    // Whether a read-back stream is still going out.
    bool streaming() const { return !m_streams.empty(); }

    // --- switches ----------------------------------------------------------
    Faults faults;
    std::chrono::microseconds streamInterval{1000};  // between read-back packets
    int hostQueueCapacity = 64;

    // --- device state --------------------------------------------------------
    // Tables by download code; company text under kCompanyInfoCode (40
    // bytes: name then telephone, space padded).
    std::map<std::uint8_t, QByteArray> tables;
    QByteArray firmware;
    QByteArray fontArea;
    bool fontErased = false;
    QByteArray serial = "KVR0001001";
    QByteArray versionText;                        // GBK
    std::function<void(const Report&)> onReceive;  // each report the host wrote

    // Counters.
    std::uint64_t reportsReceived = 0;
    std::uint64_t reportsDropped = 0;
    std::uint64_t brokenStreams = 0;  // downloads ended without being kept
    std::uint64_t streamsCut = 0;     // streams a new read-back request ended early
    std::vector<PacingFault> pacingFaults;

private:
    struct Pending {
        Clock::time_point due;
        Report report;
    };
    // A table going back to the host, made packet by packet as each falls due
    // (packet k at start + (k - 1) x streamInterval).
    struct Stream {
        std::uint8_t code = 0;
        QByteArray image;
        int count = 0;      // packets the image makes
        int announced = 0;  // the count the packets carry
        int next = 1;       // the next packet to go out
        Clock::time_point start;
        Faults faults;
    };
    // A download coming in.
    struct Inbound {
        std::uint8_t code = 0;
        int count = 0;
        int next = 0;  // 0: none open
        bool broken = false;
        qsizetype length = 0;
        QByteArray image;  // count x 54 bytes; packet i lands at (i - 1) x 54
        Clock::time_point last;
    };
    // A reply due at `due`; `damaged`: with its checksum off by one.
    void reply(std::uint8_t code, const QByteArray& data, Clock::time_point due, bool damaged = false);
    void insertPending(Pending p);
    void replyNow(std::uint8_t code, const QByteArray& data = {});
    // The answer to the command under `code`, as the answer switches make it.
    void answer(std::uint8_t code, const QByteArray& data, Clock::time_point now);
    // Packet `slot` of the stream in the order it goes out: its number and
    // the report that carries it.
    int packetInSlot(const Stream& s, int slot) const;
    Report streamPacket(const Stream& s, int number) const;
    void handlePacket(std::uint8_t code, const Report& r);
    void streamTable(std::uint8_t readCode);
    // The earliest report due by `now` (a reply or a stream packet), taken.
    bool popDue(Clock::time_point now, Report& out);
    std::optional<Clock::time_point> streamDue();
    void admitArrivals(Clock::time_point now);
    void store(std::uint8_t code, QByteArray image);

    bool m_plugged = true;
    std::deque<Pending> m_pending;   // replies not yet arrived at the host, by due time
    std::deque<Stream> m_streams;    // the stream going out (one at most)
    std::deque<Report> m_hostQueue;  // arrived, not yet read
    Inbound m_in;
};

}  // namespace tavok
