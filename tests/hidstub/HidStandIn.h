#pragma once
// A stand-in for hidapi (and for what the kernel tells of a hidraw node),
// linked only into the HID test binary: it defines the hidapi functions the
// HID transport calls with hidapi's own signatures and serves the virtual
// handsets a test plugs in under hidraw paths, with the faults a real host
// unit shows.
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "handset/VirtualHandset.h"

namespace tavok::test {

struct StandInUnit {
    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
    QString port;    // USB port path ("1-2.3"); empty: not on USB
    QString serial;  // USB serial string; empty: none
    // Report lengths the unit's descriptor declares, report ID included.
    int inputLength = 65;
    int outputLength = 65;
    unsigned short productId = 0x1234;
    bool descriptorReadable = true;  // false: the kernel's descriptor cannot be read
    // Faults.
    bool listedTwice = false;       // enumerated once per usage, as hidapi 0.13 does
    bool permissionDenied = false;  // opening fails as without the udev rule
    int unplugAtRead = 0;           // this read (1 = the first after opening) unplugs the unit
    // What the host did.
    std::vector<std::vector<std::uint8_t>> written;  // each hid_write as it came
    std::vector<std::size_t> readSizes;              // the buffer size of each read
    int opens = 0;
    int openHandles = 0;
    int readsSinceOpen = 0;
};

class HidStandIn {
public:
    // Plugs a unit in under `path` ("/dev/hidrawN"); replaces one there.
    static StandInUnit& Plug(const QString& path, StandInUnit unit = {});
    static void Unplug(const QString& path);
    static StandInUnit* Find(const QString& path);
    // Removes every unit (each test starts with none).
    static void Reset();
    static std::map<QString, StandInUnit>& Units();
};

}  // namespace tavok::test
