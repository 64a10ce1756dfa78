#include "device/HidTransport.h"

#include <hidapi/hidapi.h>

#include <QStringList>

#include "device/Sinks.h"

namespace tavok {

namespace {
bool EnsureHidInit() {
    static const bool ok = hid_init() == 0;
    return ok;
}
} // namespace

HidTransport::HidTransport() = default;

HidTransport::~HidTransport() { close(); }

QStringList HidTransport::HandsetPaths() {
    QStringList paths;
    if (!EnsureHidInit()) return paths;
    hid_device_info* list = hid_enumerate(kVendorId, kProductId);
    for (hid_device_info* d = list; d; d = d->next) {
        // hidapi 0.13 may list one hidraw node once per usage.
        const QString path = QString::fromLocal8Bit(d->path);
        if (d->vendor_id == kVendorId && d->product_id == kProductId && !paths.contains(path)) paths << path;
    }
    hid_free_enumeration(list);
    return paths;
}

bool HidTransport::open(MessageSink* message) {
    close();
    const QStringList paths = HandsetPaths();
    if (paths.isEmpty()) return false;
    const QByteArray path = paths.first().toLocal8Bit();
    m_device = hid_open_path(path.constData());
    if (!m_device) {
        if (message) message->ShowMessage(QStringLiteral("无法打开通信端口"));
        return false;
    }
    m_path = paths.first();
    return true;
}

void HidTransport::close() {
    if (m_device) hid_close(m_device);
    m_device = nullptr;
}

bool HidTransport::write(const Report& report, int) {
    if (!m_device) return false;
    // An unnumbered report goes out as 65 bytes with 0x00 first; the kernel
    // drops the ID and sends 64.
    return hid_write(m_device, report.data(), kReportSize) >= 0;
}

ReadStatus HidTransport::read(Report& report, int timeoutMs) {
    if (!m_device) return ReadStatus::Gone;
    // hid_read returns the 64 frame bytes without the report ID: put it back.
    const int n = hid_read_timeout(m_device, report.data() + 1, kReportSize - 1, timeoutMs);
    if (n < 0) return ReadStatus::Gone;
    if (n == 0) return ReadStatus::Timeout;
    report[0] = 0x00;
    return ReadStatus::Report;
}

bool HidTransport::isPresent() { return !HandsetPaths().isEmpty(); }

QString HidTransport::describe() const { return m_path.isEmpty() ? QStringLiteral("hid") : QStringLiteral("hid:") + m_path; }

} // namespace tavok
