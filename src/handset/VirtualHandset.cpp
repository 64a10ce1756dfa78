#include "handset/VirtualHandset.h"

#include <algorithm>
#include <thread>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

namespace {
bool IsDownloadCode(std::uint8_t c) { return (c >= 0xC1 && c <= 0xCE) || c == 0xEA || c == 0xE0 || c == 0xE5; }
bool IsReadBackCode(std::uint8_t c) { return (c >= 0xD1 && c <= 0xDF) || c == 0xEB; }
} // namespace

VirtualHandset::VirtualHandset() {
    versionText = ToGbk(QStringLiteral("TAVOK 点菜机 V2.3.5")).value_or("TAVOK V2.3.5");
}

std::optional<std::uint8_t> VirtualHandset::DownloadCodeForReadBack(std::uint8_t readCode) {
    switch (readCode) {
    case 0xDA: return 0xCB;  // private rooms travel back under 0xDA
    case 0xDB: return 0xCA;  // new or changed dishes under 0xDB
    case 0xDF: return 0xCF;  // company text
    case 0xEB: return 0xEA;  // seat types
    default:
        if (readCode >= 0xD1 && readCode <= 0xDE) return static_cast<std::uint8_t>(readCode - 0x10);
        return std::nullopt;
    }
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
    if (faults.otherCodeFirst) reply(code == 0xC0 ? 0xE1 : 0xC0, {}, now);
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
    if (r[1] != kLead0 || r[2] != kLead1 || r[3] != kHostToDevice) return true;
    const std::uint8_t code = r[4];
    const int len = r[5];
    if (len > kMaxFrameData || Checksum(&r[3], len + 3) != r[6 + len]) return true;  // garbled: ignored
    const QByteArray data(reinterpret_cast<const char*>(&r[6]), len);

    if (IsDownloadCode(code)) {
        handlePacket(code, r);
    } else if (IsReadBackCode(code)) {
        streamTable(code);
    } else {
        switch (code) {
        case 0xC0: replyNow(code); break;
        case 0xE1: replyNow(code, versionText); break;
        case 0xE4:
            fontArea.clear();
            fontErased = true;
            replyNow(code);
            break;
        case 0xE8:
            serial = data.left(10);
            replyNow(code);
            break;
        case 0xE9: replyNow(code, serial); break;
        case 0xCF:
            if (len >= 4) store(0xCF, data.mid(4));
            replyNow(code);
            break;
        default: break;  // unknown commands get no answer
        }
    }
    return true;
}

void VirtualHandset::store(std::uint8_t code, const QByteArray& image) {
    if (code == 0xE0)
        firmware = image;
    else if (code == 0xE5)
        fontArea = image, fontErased = false;
    else
        tables[code] = image;
}

void VirtualHandset::handlePacket(std::uint8_t code, const Report& r) {
    const int len = r[5];
    if (len < kPacketHeader) return;
    const int count = GetBigEndian16(&r[6]);
    const int number = GetBigEndian16(&r[8]);
    const int m = len - kPacketHeader;
    if (number == 1) {
        m_streamCode = code;
        m_streamCount = count;
        m_streamNext = 1;
        m_streamBroken = false;
        m_streamImage.clear();
    }
    if (code != m_streamCode || number != m_streamNext || count != m_streamCount) m_streamBroken = true;
    m_streamNext = number + 1;
    m_streamImage.append(reinterpret_cast<const char*>(&r[10]), m);
    if (number == count) {
        if (!m_streamBroken) store(code, m_streamImage);
        if (!m_streamBroken && !faults.noFinalReply) reply(code, {}, Clock::now());
        m_streamImage.clear();
        m_streamCode = 0;
    }
}

void VirtualHandset::streamTable(std::uint8_t readCode) {
    const auto source = DownloadCodeForReadBack(readCode);
    const QByteArray image = source && tables.count(*source) ? tables[*source] : QByteArray();
    const int count = std::max(1, PacketCount(image.size()));
    const int announced = faults.streamCountOverride >= 0 ? faults.streamCountOverride : count;
    auto due = Clock::now();
    for (int i = 1; i <= count; ++i) {
        if (i > 1) due += streamInterval;
        if (i == faults.dropStreamPacket) continue;
        const qsizetype offset = static_cast<qsizetype>(i - 1) * kPacketData;
        const int m = static_cast<int>(std::clamp<qsizetype>(image.size() - offset, 0, kPacketData));
        std::uint8_t data[kPacketHeader + kPacketData];
        PutBigEndian16(data, announced);
        PutBigEndian16(data + 2, i);
        std::copy(image.constData() + offset, image.constData() + offset + m, data + kPacketHeader);
        const std::uint8_t code = i == faults.wrongHeaderPacket ? static_cast<std::uint8_t>(readCode ^ 0x01) : readCode;
        auto payload = BuildPayload(kDeviceToHost, code, data, m + kPacketHeader);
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
