#pragma once
// The "hid" transport: the real handset through hidapi (hidraw backend).
// All calls on one device stay on the thread that opened it.
#include <QString>
#include <cstdint>

#include "device/Transport.h"

struct hid_device_;

namespace tavok {

constexpr unsigned short kVendorId = 0x0483;
constexpr unsigned short kProductId = 0x1234;

// Input and output report lengths of an interface, report ID byte included
// (65 and 65 for the handset); 0 when the interface has no such report.
struct HidReportLengths {
    int input = 0;
    int output = 0;
};

class HidTransport : public Transport {
public:
    HidTransport();
    ~HidTransport() override;

    bool open() override;
    QString openError() const override { return m_openError; }
    void close() override;
    bool isOpen() const override { return m_device != nullptr; }
    bool write(const Report& report, int timeoutMs) override;
    ReadStatus read(Report& report, int timeoutMs) override;
    bool isPresent() override;
    QString describe() const override;

    // Report lengths of the open handset (65/65 when they could not be learnt).
    HidReportLengths reportLengths() const { return m_lengths; }

    // Paths of the attached handsets in enumeration order, each once.
    static QStringList HandsetPaths();
    // The longest input and output report a HID report descriptor declares,
    // plus the report ID byte.
    static HidReportLengths ParseReportDescriptor(const std::uint8_t* bytes, int n);
    // The lengths of a hidraw node ("/dev/hidrawN") from its descriptor in
    // sysfs; zeros when the descriptor cannot be read.
    static HidReportLengths ReportLengthsOf(const QString& hidrawPath);

private:
    hid_device_* m_device = nullptr;
    QString m_path;
    HidReportLengths m_lengths{kReportSize, kReportSize};
    // A handset that cannot be opened is reported once, not at every search
    // (the window's watch searches every second).
    QString m_reportedFailure;
    QString m_openError;
};

}  // namespace tavok
