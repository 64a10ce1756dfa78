#include "handset/VirtualHandset.h"

#include <algorithm>
#include <thread>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

VirtualHandset::VirtualHandset() {
    versionText = ToGbk(QStringLiteral("TAVOK 点菜机 V2.3.5")).value_or("TAVOK V2.3.5");
}

void VirtualHandset::setPlugged(bool plugged) {
    m_plugged = plugged;
    if (!plugged) {
        m_pending.clear();
        m_hostQueue.clear();
    }
}

void VirtualHandset::discardArrived() {
    const auto now = Clock::now();
    m_hostQueue.clear();
    while (!m_pending.empty() && m_pending.front().due <= now) m_pending.pop_front();
}

void VirtualHandset::reply(std::uint8_t code, const QByteArray& data, Clock::time_point due) {
    auto payload = BuildPayload(kDeviceToHost, code, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                static_cast<int>(std::min<qsizetype>(data.size(), kMaxFrameData)));
    if (faults.badChecksum) payload.back() = static_cast<std::uint8_t>(payload.back() + 1);
    Pending p{due, MakeReport(payload)};
    // Keep the pending list ordered by due time.
    auto at = std::upper_bound(m_pending.begin(), m_pending.end(), due,
                               [](Clock::time_point t, const Pending& q) { return t < q.due; });
    m_pending.insert(at, std::move(p));
}

void VirtualHandset::replyNow(std::uint8_t code, const QByteArray& data) {
    const auto now = Clock::now();
    if (faults.otherCodeFirst) reply(code == kInitHostCode ? kReadVersionCode : kInitHostCode, {}, now);
    reply(code, data, now);
}

bool VirtualHandset::receive(const Report& r) {
    if (!m_plugged) return false;
    ++reportsReceived;
    if (onReceive) onReceive(r);
    if (faults.unplugAfterReports >= 0 && reportsReceived >= static_cast<std::uint64_t>(faults.unplugAfterReports)) {
        setPlugged(false);
        return true;  // this report still went out
    }
    if (faults.silent) return true;
    if (!IsValidRequest(r)) return true;  // garbled: ignored
    const std::uint8_t code = r[4];
    const int len = r[5];
    const QByteArray data(reinterpret_cast<const char*>(&r[6]), len);

    if (IsPacketStreamCode(code)) {
        handlePacket(code, r);
    } else if (IsTableReadBackCode(code)) {
        streamTable(code);
    } else {
        switch (code) {
        case kInitHostCode: replyNow(code); break;
        case kReadVersionCode: replyNow(code, versionText); break;
        case kFontEraseCode:
            fontArea.clear();
            fontErased = true;
            replyNow(code);
            break;
        case kWriteSerialCode:
            serial = data.left(10);
            replyNow(code);
            break;
        case kReadSerialCode: replyNow(code, serial); break;
        case kCompanyInfoCode:
            if (len >= kPacketHeader) store(code, data.mid(kPacketHeader));
            replyNow(code);
            break;
        default: break;  // unknown commands get no answer
        }
    }
    return true;
}

void VirtualHandset::store(std::uint8_t code, const QByteArray& image) {
    if (code == kFirmwareCode)
        firmware = image;
    else if (code == kFontWriteCode)
        fontArea = image, fontErased = false;
    else
        tables[code] = image;
}

void VirtualHandset::handlePacket(std::uint8_t code, const Report& r) {
    if (r[5] < kPacketHeader) return;
    const int count = PacketCountOf(r);
    const int number = PacketNumberOf(r);
    const int m = PacketDataLength(r);
    if (number == 1) {
        m_streamCode = code;
        m_streamCount = count;
        m_streamNext = 1;
        m_streamBroken = false;
        m_streamImage.clear();
    }
    if (code != m_streamCode || number != m_streamNext || count != m_streamCount) m_streamBroken = true;
    m_streamNext = number + 1;
    m_streamImage.append(reinterpret_cast<const char*>(&r[kPacketDataOffset]), m);
    if (number == count) {
        if (!m_streamBroken) store(code, m_streamImage);
        if (!m_streamBroken && !faults.noFinalReply) reply(code, {}, Clock::now());
        m_streamImage.clear();
        m_streamCode = 0;
    }
}

void VirtualHandset::streamTable(std::uint8_t readCode) {
    const auto source = WrittenCodeForReadBack(readCode);
    const QByteArray image = source && tables.count(*source) ? tables[*source] : QByteArray();
    const int count = std::max(1, PacketCount(image.size()));
    const int announced = faults.streamCountOverride >= 0 ? faults.streamCountOverride : count;
    auto due = Clock::now();
    for (int i = 1; i <= count; ++i) {
        if (i > 1) due += streamInterval;
        if (i == faults.dropStreamPacket) continue;
        const qsizetype offset = static_cast<qsizetype>(i - 1) * kPacketData;
        const int m = static_cast<int>(std::clamp<qsizetype>(image.size() - offset, 0, kPacketData));
        const std::uint8_t code = i == faults.wrongHeaderPacket ? static_cast<std::uint8_t>(readCode ^ 0x01) : readCode;
        auto payload = BuildNumberedPacket(kDeviceToHost, code, announced, i,
                                           reinterpret_cast<const std::uint8_t*>(image.constData()) + offset, m);
        if (faults.streamLengthOverride >= 0) payload[2] = static_cast<std::uint8_t>(faults.streamLengthOverride);
        if (faults.badChecksum) payload.back() = static_cast<std::uint8_t>(payload.back() + 1);
        auto when = due;
        if (i == faults.lateStreamPacket) when += std::chrono::milliseconds(faults.lateMs);
        Pending p{when, MakeReport(payload)};
        auto at = std::upper_bound(m_pending.begin(), m_pending.end(), when,
                                   [](Clock::time_point t, const Pending& q) { return t < q.due; });
        m_pending.insert(at, std::move(p));
    }
}

void VirtualHandset::admitArrivals(Clock::time_point now) {
    while (!m_pending.empty() && m_pending.front().due <= now) {
        if (static_cast<int>(m_hostQueue.size()) < hostQueueCapacity)
            m_hostQueue.push_back(m_pending.front().report);
        else
            ++reportsDropped;  // the kernel drops a new report while its queue is full
        m_pending.pop_front();
    }
}

VirtualHandset::Take VirtualHandset::take(Report& out, int timeoutMs) {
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
        if (!m_pending.empty()) wake = std::min(wake, m_pending.front().due);
        std::this_thread::sleep_until(wake);
    }
}

bool VirtualHandset::takeDue(Report& out, Clock::time_point now) {
    if (m_pending.empty() || m_pending.front().due > now) return false;
    out = m_pending.front().report;
    m_pending.pop_front();
    return true;
}

std::optional<VirtualHandset::Clock::time_point> VirtualHandset::nextDueTime() const {
    if (m_pending.empty()) return std::nullopt;
    return m_pending.front().due;
}

} // namespace tavok
