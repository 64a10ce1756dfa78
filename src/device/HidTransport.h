#pragma once
// The "hid" transport: the real handset through hidapi (hidraw backend).
// All calls on one device stay on the thread that opened it.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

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

// One attached host unit as the system lists it.
struct HostUnit {
    QString path;    // "/dev/hidrawN": changes from one plug-in to the next
    QString port;    // USB port path ("1-2.3"): the station's slot while it stays in its port
    QString serial;  // the USB serial string; empty when it has none
    HidReportLengths lengths;
    bool mayOpen = false;  // this user may open it (if not: the udev rule is missing)
};

// The udev rule that lets the user at the seat open the host unit.
inline constexpr const char* kUdevRuleName = "70-tavok.rules";

// The --device spec that names `unit`: "hid:" and its slot (the USB port
// path), or its hidraw node when it is not on USB.
QString HostUnitDeviceSpec(const HostUnit& unit);
// One line for a host unit, as `tavokctl devices` and the refusal below show it.
QString HostUnitLine(const HostUnit& unit);
// The refusal when several host units are attached and none was chosen: nothing
// goes to any of them.
QString SeveralHostUnitsText(const std::vector<HostUnit>& units);

class HidTransport : public Transport {
public:
    // `choice` binds the transport to one host unit, by its hidraw path or its
    // USB port path; empty: the one attached (it refuses to pick among several).
    explicit HidTransport(QString choice = {});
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
    // The attached host units in enumeration order, each once.
    static std::vector<HostUnit> ListHostUnits();
    // Whether `unit` is the one `choice` names (hidraw path or port path).
    static bool Matches(const HostUnit& unit, const QString& choice);
    // The longest input and output report a HID report descriptor declares,
    // plus the report ID byte.
    static HidReportLengths ParseReportDescriptor(const std::uint8_t* bytes, int n);
    // The lengths of a hidraw node ("/dev/hidrawN") from its descriptor in
    // sysfs; zeros when the descriptor cannot be read.
    static HidReportLengths ReportLengthsOf(const QString& hidrawPath);

private:
    // The paths this transport may open: all, or the chosen unit's.
    QStringList candidatePaths() const;

    QString m_choice;
    hid_device_* m_device = nullptr;
    QString m_path;
    HidReportLengths m_lengths{kReportSize, kReportSize};
    // A handset that cannot be opened is reported once, not at every search
    // (the window's watch searches every second).
    QString m_reportedFailure;
    QString m_openError;
};

}  // namespace tavok
