/*
 * Simulates a handset. The host hands in reports through receive(), which checks them, updates the
 * simulated memory (tables, serial, firmware, font area) and schedules answers. The host collects
 * what the device sends through take(). Outgoing traffic has two time-ordered sources: m_pending
 * holds single replies sorted by due time, and m_streams holds table read-backs sent one packet
 * every streamInterval. popDue merges the two, and admitArrivals moves due reports into a bounded
 * host queue. The faults fields inject errors at each stage.
 */
#include "handset/VirtualHandset.h"

#include <algorithm>
#include <thread>

#include "device/Frame.h"
#include "device/Gbk.h"
#include "device/Pacing.h"

namespace tavok {

namespace {
// A code other than `code`, for the answers that come under the wrong one.
std::uint8_t AnotherCode(std::uint8_t code) {
    // Any code other than kInitHostCode maps to kInitHostCode, and kInitHostCode maps to
    // kReadVersionCode, so the result never equals the input.
    return code == kInitHostCode ? kReadVersionCode : kInitHostCode;
}
}  // namespace

VirtualHandset::VirtualHandset() {
    // If the text cannot be encoded to GBK, a fixed ASCII text is used.
    versionText = ToGbk(QStringLiteral("TAVOK 点菜机 V2.3.5")).value_or("TAVOK V2.3.5");
}

void VirtualHandset::setPlugged(bool plugged) {
    // Stored tables, serial, firmware and font area are kept across an unplug; take() reports Gone
    // on its next pass.
    m_plugged = plugged;
    if (!plugged) {
        // A device that goes away forgets what it was sending and receiving.
        m_pending.clear();
        m_streams.clear();
        m_hostQueue.clear();
        m_in = Inbound{};
    }
}

// Everything due by now, replies and stream packets alike, is drained without being delivered;
// packets due later still come.
void VirtualHandset::discardArrived() {
    const auto now = Clock::now();
    m_hostQueue.clear();
    Report lost;
    while (popDue(now, lost)) {
    }
}

void VirtualHandset::insertPending(Pending p) {
    // Keep the pending list ordered by due time.
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), p.due,
                               [](Clock::time_point t, const Pending& q) { return t < q.due; });
    // upper_bound places p after any entry with an equal due time, so replies due together leave
    // in the order they were made.
    m_pending.insert(at, std::move(p));
}

void VirtualHandset::reply(std::uint8_t code, const QByteArray& data, Clock::time_point due, bool damaged) {
    // Data beyond kMaxFrameData is cut off. A damaged reply has its last payload byte raised by
    // one, wrapping at 255.
    auto payload = BuildPayload(kDeviceToHost, code, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                static_cast<int>(std::min<qsizetype>(data.size(), kMaxFrameData)));
    if (faults.badChecksum || damaged) payload.back() = static_cast<std::uint8_t>(payload.back() + 1);
    // slowAckMs delays every reply on top of its own due time.
    insertPending({due + std::chrono::milliseconds(faults.slowAckMs), MakeReport(payload)});
}

void VirtualHandset::answer(std::uint8_t code, const QByteArray& data, Clock::time_point now) {
    // Only the code named in faults.answerCode gets faults.answer; every other code is answered
    // normally.
    const Answer fault = code == faults.answerCode ? faults.answer : Answer::Normal;
    switch (fault) {
        case Answer::Normal:
            reply(code, data, now);
            break;
        case Answer::Dropped:
            break;
        case Answer::BadChecksum:
            reply(code, data, now, true);
            break;
        case Answer::Late:
            reply(code, data, now + std::chrono::milliseconds(faults.answerLateMs));
            break;
        case Answer::OtherCode:
            // The real answer is not sent; only an empty reply under another code goes out.
            reply(AnotherCode(code), {}, now);
            break;
    }
}

void VirtualHandset::replyNow(std::uint8_t code, const QByteArray& data) {
    const auto now = Clock::now();
    // Both replies share `now`, and insertPending keeps equal times in order, so the wrong-code
    // reply always comes first.
    if (faults.otherCodeFirst) reply(AnotherCode(code), {}, now);
    answer(code, data, now);
}

bool VirtualHandset::receive(const Report& r) {
    if (!m_plugged) return false;
    ++reportsReceived;
    if (onReceive) onReceive(r);
    // The count includes the report that reaches the limit, and a negative value turns this off.
    // With a limit of 3, the third report is accepted (true) but unplugs the device, so it gets no
    // answer.
    if (faults.unplugAfterReports >= 0 && reportsReceived >= static_cast<std::uint64_t>(faults.unplugAfterReports)) {
        setPlugged(false);
        return true;  // this report still went out
    }
    if (faults.silent) {
        // Fallen silent: nothing more comes, not even the rest of a stream.
        m_pending.clear();
        m_streams.clear();
        return true;
    }
    if (!IsValidRequest(r)) return true;  // garbled: ignored
    const std::uint8_t code = r[4];
    const int len = r[5];
    const QByteArray data(reinterpret_cast<const char*>(&r[6]), len);

    // Stream codes write data in numbered packets, read-back codes start a table stream, and the
    // rest are single commands answered at once.
    if (IsPacketStreamCode(code)) {
        handlePacket(code, r);
    } else if (IsTableReadBackCode(code)) {
        streamTable(code);
    } else {
        switch (code) {
            case kInitHostCode:
                replyNow(code);
                break;
            case kReadVersionCode:
                replyNow(code, versionText);
                break;
            case kFontEraseCode:
                fontArea.clear();
                fontErased = true;
                replyNow(code);
                break;
            case kWriteSerialCode:
                // Only the first 10 data bytes are kept as the serial.
                store(code, data.left(10));
                replyNow(code);
                break;
            case kReadSerialCode:
                replyNow(code, serial);
                break;
            case kCompanyInfoCode:
                // The packet header is dropped before storing. A report shorter than the header
                // stores nothing but is still answered.
                if (len >= kPacketHeader) store(code, data.mid(kPacketHeader));
                replyNow(code);
                break;
            default:
                break;  // unknown commands get no answer
        }
    }
    return true;
}

void VirtualHandset::store(std::uint8_t code, QByteArray image) {
    // The corrupt fault alters one byte, only for corruptCode and only when corruptOffset lies
    // inside the image.
    if (code == faults.corruptCode && faults.corruptOffset >= 0 && faults.corruptOffset < image.size())
        image[faults.corruptOffset] = static_cast<char>(image[faults.corruptOffset] ^ 0x5A);
    // Serial, firmware and font writes have stores of their own. Every other code goes into tables
    // under its own code, where streamTable finds it through WrittenCodeForReadBack.
    if (code == kWriteSerialCode) {
        // The lowest bit of the last byte: a digit stays a digit, so the
        // number still looks like one.
        if (faults.wrongSerial && !image.isEmpty()) image.back() = static_cast<char>(image.back() ^ 0x01);
        serial = image;
    } else if (code == kFirmwareCode)
        firmware = image;
    else if (code == kFontWriteCode)
        fontArea = image, fontErased = false;
    else
        tables[code] = image;
}

void VirtualHandset::handlePacket(std::uint8_t code, const Report& r) {
    // A report too short for the packet header is ignored entirely and leaves the inbound stream
    // as it was.
    if (r[5] < kPacketHeader) return;
    const auto now = Clock::now();
    const int count = PacketCountOf(r);
    const int number = PacketNumberOf(r);
    const int m = PacketDataLength(r);
    // Packet 1 always starts a new inbound stream, and one still open is counted as broken. The
    // image is pre-filled with 0xFF for count full packets and cut to the received length at the
    // end.
    if (number == 1) {
        if (m_in.next != 0) ++brokenStreams;  // the one before never ended
        m_in = Inbound{};
        m_in.code = code;
        m_in.count = count;
        m_in.next = 1;
        if (count >= 1) m_in.image = QByteArray(static_cast<qsizetype>(count) * kPacketData, '\xFF');
    } else if (m_in.next != 0 && !m_in.broken) {
        // The device needs its pause after each packet (a longer one after
        // the first); a packet sooner than that is noted (what a device would
        // miss).
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - m_in.last);
        // The limit is the pause due after the packet before this one, so packet 2 is measured
        // against the pause after the first. A packet that comes too soon is only recorded and is
        // still processed.
        if (gap < std::chrono::milliseconds(kDevicePacing.pauseAfter(number - 1)))
            pacingFaults.push_back({code, number, gap});
    }
    if (m_in.next == 0) return;  // no packet 1 seen: nothing to add to
    // last is updated for broken streams too, so each gap is measured from the packet just before
    // it.
    m_in.last = now;
    // Every packet carries the same count and the next number; only the last
    // may be short.
    const bool fits = code == m_in.code && count == m_in.count && number == m_in.next && count >= 1 &&
                      (number == count ? m >= 1 : m == kPacketData);
    // With count 3, packets 1 and 2 must each hold kPacketData bytes, and packet 3 may hold 1 to
    // kPacketData. A repeated, skipped or re-counted packet, or one under another code, breaks the
    // stream.
    if (!fits) m_in.broken = true;
    if (m_in.broken) {
        // A broken stream is dropped and counted once a packet claims to be the last, by its own
        // count or the stream's. Packets before that are swallowed without a count.
        if (number == count || number == m_in.count) {
            ++brokenStreams;
            m_in = Inbound{};
        }
        return;
    }
    // Packet n lands at offset (n-1)*kPacketData; length tracks the end of the packet written
    // last.
    std::copy_n(reinterpret_cast<const char*>(&r[kPacketDataOffset]), m,
                m_in.image.data() + static_cast<qsizetype>(number - 1) * kPacketData);
    m_in.length = static_cast<qsizetype>(number - 1) * kPacketData + m;
    m_in.next = number + 1;
    // hangUpCode is cleared first, so the hang-up happens once. setPlugged then discards the
    // partly received image.
    if (code == faults.hangUpCode && number == faults.hangUpAfterPacket) {
        faults.hangUpCode = 0;
        setPlugged(false);
        return;
    }
    // The image is cut to the bytes received before storing. The answer goes through answer(), so
    // answer faults apply, unless noFinalReply suppresses it.
    if (number == count) {
        m_in.image.truncate(m_in.length);
        store(code, m_in.image);
        if (!faults.noFinalReply) answer(code, {}, now);
        m_in = Inbound{};
    }
}

void VirtualHandset::streamTable(std::uint8_t readCode) {
    // The device streams one table at a time: a new read-back request ends
    // the one still going out, and the new table starts at once. Other
    // commands leave a stream running.
    if (streamDue()) ++streamsCut;
    m_streams.clear();
    const auto source = WrittenCodeForReadBack(readCode);
    Stream s;
    s.code = readCode;
    // A table never written, or a read code with no written counterpart, streams an empty image,
    // still as one packet, since count is at least 1.
    s.image = source && tables.count(*source) ? tables[*source] : QByteArray();
    s.count = std::max(1, PacketCount(s.image.size()));
    // announced is the count written into each packet, which streamCountOverride can make differ
    // from the number actually sent.
    s.announced = faults.streamCountOverride >= 0 ? faults.streamCountOverride : s.count;
    s.faults = faults;  // a stream keeps the faults it started with
    // Nothing is sent from here: packets fall due at start, start + streamInterval and so on, as
    // popDue asks for them.
    s.start = Clock::now() + std::chrono::milliseconds(faults.slowAckMs);
    m_streams.push_back(std::move(s));
}

std::optional<VirtualHandset::Clock::time_point> VirtualHandset::streamDue() {
    while (!m_streams.empty()) {
        Stream& s = m_streams.front();
        // next counts slots from 1; once it passes count the stream is finished and removed.
        if (s.next > s.count) {
            m_streams.pop_front();
            continue;
        }
        // With a streamInterval of 5 ms, slot 3 is due 10 ms after start.
        const auto due = s.start + (s.next - 1) * streamInterval;
        const int number = packetInSlot(s, s.next);
        // Drop and late faults are checked against the packet number placed in the slot, after any
        // swap.
        if (number == s.faults.dropStreamPacket) {
            ++s.next;  // this one never comes
            continue;
        }
        if (number == s.faults.lateStreamPacket) {
            // Made now and held back: the packets after it overtake it.
            ++s.next;
            // The late packet now lives in m_pending with its own due time, so it can go out after
            // the rest of the stream, or even after the stream ends.
            insertPending({due + std::chrono::milliseconds(s.faults.lateMs), streamPacket(s, number)});
            continue;
        }
        return due;
    }
    return std::nullopt;
}

bool VirtualHandset::popDue(Clock::time_point now, Report& out) {
    const auto streamAt = streamDue();
    // A reply goes first when it is due no later than the next stream packet (ties go to the
    // reply). Only the earlier of the two is considered: if it is not due yet, nothing is handed
    // out.
    const bool replyFirst = !m_pending.empty() && (!streamAt || m_pending.front().due <= *streamAt);
    if (replyFirst) {
        if (m_pending.front().due > now) return false;
        out = m_pending.front().report;
        m_pending.pop_front();
        return true;
    }
    if (!streamAt || *streamAt > now) return false;
    Stream& s = m_streams.front();
    // next advances only when a packet is actually handed out.
    out = streamPacket(s, packetInSlot(s, s.next++));
    return true;
}

int VirtualHandset::packetInSlot(const Stream& s, int slot) const {
    const int k = s.faults.swappedStreamPacket;
    // Slot k and k+1 are swapped only when packet k+1 exists, so k must be below count; k=2 sends
    // packets 1, 3, 2, 4.
    if (k >= 1 && k < s.count) {
        if (slot == k) return k + 1;
        if (slot == k + 1) return k;
    }
    return slot;
}

Report VirtualHandset::streamPacket(const Stream& s, int number) const {
    const qsizetype offset = static_cast<qsizetype>(number - 1) * kPacketData;
    // The last packet carries the remainder. A number past the image end gives an empty packet, so
    // an empty image still yields one packet with no data.
    const int m = static_cast<int>(std::clamp<qsizetype>(s.image.size() - offset, 0, kPacketData));
    // wrongHeaderPacket flips the lowest bit of the code for that one packet only.
    const std::uint8_t code = number == s.faults.wrongHeaderPacket ? static_cast<std::uint8_t>(s.code ^ 0x01) : s.code;
    auto payload = BuildNumberedPacket(kDeviceToHost, code, s.announced, number,
                                       reinterpret_cast<const std::uint8_t*>(s.image.constData()) + offset, m);
    // streamLengthOverride overwrites payload byte 2 after the packet has been built.
    if (s.faults.streamLengthOverride >= 0) payload[2] = static_cast<std::uint8_t>(s.faults.streamLengthOverride);
    if (s.faults.badChecksum || number == s.faults.badChecksumStreamPacket)
        payload.back() = static_cast<std::uint8_t>(payload.back() + 1);
    return MakeReport(payload);
}

void VirtualHandset::admitArrivals(Clock::time_point now) {
    Report r;
    while (popDue(now, r)) {
        // A report due while hostQueueCapacity reports are queued is lost and counted, not held
        // back.
        if (static_cast<int>(m_hostQueue.size()) < hostQueueCapacity)
            m_hostQueue.push_back(r);
        else
            ++reportsDropped;  // the kernel drops a new report while its queue is full
    }
}

VirtualHandset::Take VirtualHandset::take(Report& out, int timeoutMs) {
    // A negative timeout acts as 0: one pass, then Timeout if nothing is queued.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (!m_plugged) return Take::Gone;
        const auto now = Clock::now();
        admitArrivals(now);
        if (!m_hostQueue.empty()) {
            out = m_hostQueue.front();
            m_hostQueue.pop_front();
            return Take::Report;
        }
        if (now >= deadline) return Take::Timeout;
        auto wake = deadline;
        // Sleeps until the deadline or the next due report, whichever comes first, then loops to
        // admit it and check again.
        if (const auto next = nextDueTime()) wake = std::min(wake, *next);
        std::this_thread::sleep_until(wake);
    }
}

// Unlike take, this skips the host queue and its capacity and never waits.
bool VirtualHandset::takeDue(Report& out, Clock::time_point now) {
    return popDue(now, out);
}

// streamDue runs first and may move late stream packets into m_pending before m_pending is looked
// at. Returns the earlier of the two due times, or nothing when both sources are empty.
std::optional<VirtualHandset::Clock::time_point> VirtualHandset::nextDueTime() {
    const auto streamAt = streamDue();
    if (m_pending.empty()) return streamAt;
    if (!streamAt) return m_pending.front().due;
    return std::min(*streamAt, m_pending.front().due);
}

}  // namespace tavok
