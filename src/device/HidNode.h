#pragma once
// What the system tells of a hidraw node beyond what hidapi does: its report
// descriptor, the USB port it hangs on and whether this user may open it.
// Built beside hidapi into tavok_hid_system (see CMakeLists.txt): a test
// binary that serves handsets through a stand-in for hidapi serves these too.
#include <QByteArray>
#include <QString>

namespace tavok {

// The report descriptor the kernel publishes for "/dev/hidrawN"; empty when
// it cannot be read.
QByteArray HidReportDescriptorOf(const QString& hidrawPath);
// The port path of the USB device the node belongs to ("1-2.3": bus 1, port 2
// of the root hub, port 3 of the hub there); empty when it is not on USB.
QString HidUsbPortOf(const QString& hidrawPath);
// Whether this user may open the node for reading and writing.
bool HidMayOpen(const QString& hidrawPath);

}  // namespace tavok
