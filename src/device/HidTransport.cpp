#include "device/HidTransport.h"

#include <hidapi/hidapi.h>

#include <QStringList>
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "device/HidNode.h"
#include "device/Sinks.h"

namespace tavok {

namespace {
// hidapi keeps process-wide state (its initialisation, the text of its last
// error) that its enumeration and open change: with one worker thread per
// host unit those calls take turns. Reads and writes on an open device touch
// only that device and run freely.
std::mutex& HidApiMutex() {
    static std::mutex mutex;
    return mutex;
}

bool EnsureHidInit() {
    static const bool ok = [] {
        std::lock_guard lock(HidApiMutex());
        return hid_init() == 0;
    }();
    return ok;
}
}  // namespace

QString HostUnitDeviceSpec(const HostUnit& unit) {
    return QStringLiteral("hid:") + (unit.port.isEmpty() ? unit.path : unit.port);
}

QString HostUnitLine(const HostUnit& unit) {
    const QString access = unit.mayOpen
                               ? QStringLiteral("可以打开")
                               : QStringLiteral("无权打开 (请安装 udev 规则 %1)").arg(QLatin1String(kUdevRuleName));
    return QStringLiteral("hid:%1  %2  序列号 %3  报告 %4/%5  %6")
        .arg(unit.port.isEmpty() ? QStringLiteral("-") : unit.port, unit.path,
             unit.serial.isEmpty() ? QStringLiteral("-") : unit.serial)
        .arg(unit.lengths.input)
        .arg(unit.lengths.output)
        .arg(access);
}

QString SeveralHostUnitsText(const std::vector<HostUnit>& units) {
    QStringList lines{QStringLiteral("连接了 %1 个主机, 请用 --device hid:SLOT 选一个:").arg(units.size())};
    for (const HostUnit& unit : units) lines << QStringLiteral("  ") + HostUnitLine(unit);
    return lines.join('\n');
}

HidTransport::HidTransport(QString choice) : m_choice(std::move(choice)) {}

HidTransport::~HidTransport() {
    close();
}

HidReportLengths HidTransport::ParseReportDescriptor(const std::uint8_t* bytes, int n) {
    struct Globals {
        std::uint32_t reportSize = 0;
        std::uint32_t reportCount = 0;
        std::uint32_t reportId = 0;
    };
    Globals g;
    std::vector<Globals> stack;
    // Bits per report ID, for input (tag 8) and output (tag 9) main items.
    std::map<std::uint32_t, std::uint64_t> inputBits, outputBits;

    int i = 0;
    while (i < n) {
        const std::uint8_t prefix = bytes[i];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i + 1 >= n) break;
            i += 3 + bytes[i + 1];
            continue;
        }
        const int size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (i + 1 + size > n) break;
        std::uint32_t value = 0;
        for (int k = 0; k < size; ++k) value |= static_cast<std::uint32_t>(bytes[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 0x03;
        const int tag = prefix >> 4;
        if (type == 0) {  // main
            const std::uint64_t bits = static_cast<std::uint64_t>(g.reportSize) * g.reportCount;
            if (tag == 0x8) inputBits[g.reportId] += bits;
            if (tag == 0x9) outputBits[g.reportId] += bits;
        } else if (type == 1) {  // global
            switch (tag) {
                case 0x7:
                    g.reportSize = value;
                    break;
                case 0x8:
                    g.reportId = value;
                    break;
                case 0x9:
                    g.reportCount = value;
                    break;
                case 0xA:
                    stack.push_back(g);
                    break;
                case 0xB:
                    if (!stack.empty()) {
                        g = stack.back();
                        stack.pop_back();
                    }
                    break;
                default:
                    break;
            }
        }
        i += 1 + size;
    }
    // Numbered or not, the first byte of a report as the host sees it is its
    // ID (0x00 when the interface does not number its reports).
    auto longest = [](const std::map<std::uint32_t, std::uint64_t>& bits) {
        std::uint64_t most = 0;
        for (const auto& [id, b] : bits) most = std::max(most, b);
        if (most == 0) return 0;
        return static_cast<int>(std::min<std::uint64_t>((most + 7) / 8 + 1, 1 << 16));
    };
    return {longest(inputBits), longest(outputBits)};
}

HidReportLengths HidTransport::ReportLengthsOf(const QString& hidrawPath) {
    const QByteArray d = HidReportDescriptorOf(hidrawPath);
    if (d.isEmpty()) return {};
    return ParseReportDescriptor(reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<int>(d.size()));
}

QStringList HidTransport::HandsetPaths() {
    QStringList paths;
    if (!EnsureHidInit()) return paths;
    std::lock_guard lock(HidApiMutex());
    hid_device_info* list = hid_enumerate(kVendorId, kProductId);
    for (hid_device_info* d = list; d; d = d->next) {
        // hidapi 0.13 may list one hidraw node once per usage.
        const QString path = QString::fromLocal8Bit(d->path);
        if (d->vendor_id == kVendorId && d->product_id == kProductId && !paths.contains(path)) paths << path;
    }
    hid_free_enumeration(list);
    return paths;
}

std::vector<HostUnit> HidTransport::ListHostUnits() {
    std::vector<HostUnit> units;
    if (!EnsureHidInit()) return units;
    std::lock_guard lock(HidApiMutex());
    hid_device_info* list = hid_enumerate(kVendorId, kProductId);
    for (hid_device_info* d = list; d; d = d->next) {
        if (d->vendor_id != kVendorId || d->product_id != kProductId) continue;
        const QString path = QString::fromLocal8Bit(d->path);
        if (std::any_of(units.begin(), units.end(), [&](const HostUnit& u) { return u.path == path; })) continue;
        HostUnit unit;
        unit.path = path;
        unit.port = HidUsbPortOf(path);
        if (d->serial_number) unit.serial = QString::fromWCharArray(d->serial_number).trimmed();
        unit.lengths = ReportLengthsOf(path);
        unit.mayOpen = HidMayOpen(path);
        units.push_back(unit);
    }
    hid_free_enumeration(list);
    return units;
}

bool HidTransport::Matches(const HostUnit& unit, const QString& choice) {
    return !choice.isEmpty() && (unit.path == choice || unit.port == choice);
}

QStringList HidTransport::candidatePaths() const {
    if (m_choice.isEmpty()) return HandsetPaths();
    // A port path names the unit whatever hidraw number it has now.
    if (m_choice.startsWith('/')) return HandsetPaths().contains(m_choice) ? QStringList{m_choice} : QStringList{};
    for (const HostUnit& unit : ListHostUnits())
        if (Matches(unit, m_choice)) return {unit.path};
    return {};
}

bool HidTransport::open() {
    close();
    m_openError.clear();
    const QStringList paths = candidatePaths();
    if (paths.isEmpty()) {
        m_reportedFailure.clear();
        return false;
    }
    // Never a guess among several: whichever it took, the operator could not
    // tell which handset got the data.
    if (paths.size() > 1) {
        const QString key = paths.join('\n');
        if (m_reportedFailure != key) m_openError = SeveralHostUnitsText(ListHostUnits());
        m_reportedFailure = key;
        return false;
    }
    // Only the handset's own interface is ever opened: the enumeration is
    // filtered by vendor and product id, so nothing else is left open.
    const QByteArray path = paths.first().toLocal8Bit();
    {
        std::lock_guard lock(HidApiMutex());
        m_device = hid_open_path(path.constData());
    }
    if (!m_device) {
        if (m_reportedFailure != paths.first()) m_openError = QStringLiteral("无法打开通信端口");
        m_reportedFailure = paths.first();
        return false;
    }
    m_reportedFailure.clear();
    m_path = paths.first();
    const HidReportLengths learnt = ReportLengthsOf(m_path);
    m_lengths.input = learnt.input > 0 ? learnt.input : kReportSize;
    m_lengths.output = learnt.output > 0 ? learnt.output : kReportSize;
    return true;
}

void HidTransport::close() {
    if (m_device) hid_close(m_device);
    m_device = nullptr;
}

bool HidTransport::write(const Report& report, int) {
    if (!m_device) return false;
    // An unnumbered report goes out with 0x00 first; the kernel drops the ID.
    // The handset's output report is 65 bytes; an interface with another
    // length gets the report cut to it or padded with zeros.
    if (m_lengths.output == kReportSize) return hid_write(m_device, report.data(), kReportSize) >= 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(m_lengths.output), 0);
    std::copy_n(report.begin(), std::min<std::size_t>(buffer.size(), report.size()), buffer.begin());
    return hid_write(m_device, buffer.data(), buffer.size()) >= 0;
}

ReadStatus HidTransport::read(Report& report, int timeoutMs) {
    if (!m_device) return ReadStatus::Gone;
    // hid_read returns the frame bytes without the report ID: put it back.
    // A longer input report is read whole and its first 64 bytes kept.
    std::uint8_t buffer[kReportSize - 1];
    std::vector<std::uint8_t> longer;
    std::uint8_t* into = buffer;
    std::size_t size = sizeof buffer;
    if (m_lengths.input > kReportSize) {
        longer.resize(static_cast<std::size_t>(m_lengths.input - 1));
        into = longer.data();
        size = longer.size();
    }
    const int n = hid_read_timeout(m_device, into, size, timeoutMs);
    if (n < 0) return ReadStatus::Gone;
    if (n == 0) return ReadStatus::Timeout;
    report.fill(0);
    std::copy_n(into, std::min<int>(n, kReportSize - 1), report.begin() + 1);
    return ReadStatus::Report;
}

bool HidTransport::isPresent() {
    return !candidatePaths().isEmpty();
}

QString HidTransport::describe() const {
    if (!m_path.isEmpty()) return QStringLiteral("hid:") + m_path;
    return m_choice.isEmpty() ? QStringLiteral("hid") : QStringLiteral("hid:") + m_choice;
}

}  // namespace tavok
