/*
 * Serves hidapi's C entry points and three kernel queries (descriptor, USB port, open permission)
 * from one process-wide map of units keyed by hidraw path. Tests change the map with Plug, Unplug
 * and Reset. Enumeration lists the plugged units, and hid_open_path returns a handle that holds
 * only the path. Each write, read and close looks the unit up again by that path, so an unplug or
 * replacement in between is seen at once. One recursive mutex guards the map and the unit
 * counters, but a read releases it before waiting for a report.
 */
#include "HidStandIn.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "device/HidNode.h"

// An open handle: the unit it was opened on.
struct hid_device_ {
    // Only the path is kept, because the map entry it names may be erased or replaced while the
    // handle is open.
    QString path;
    std::wstring error;
};

namespace tavok::test {

namespace {
// Error text of the calls that have no handle to hold it, such as a failed open; Reset clears it.
std::wstring g_error;

// Several host units are served from several threads at once (one lane
// each) while a test plugs units in: the list of units and each call's own
// look at it go one at a time. A read waits for its report without it.
std::recursive_mutex& Lock() {
    // The lock is recursive because Find takes it and is also called by Unplug, the kernel queries
    // and hid_open_path while they already hold it.
    static std::recursive_mutex lock;
    return lock;
}
using Guard = std::lock_guard<std::recursive_mutex>;

// calloc zeroes the extra element, which ends the string. The buffer comes from calloc because
// hid_free_enumeration releases it with free.
wchar_t* CopyWide(const QString& text) {
    const std::wstring w = text.toStdWString();
    auto* copy = static_cast<wchar_t*>(std::calloc(w.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, w.data(), w.size());
    return copy;
}

// A vendor-defined collection with one unnumbered input and one output
// report of the unit's lengths (a zero length: no such report).
QByteArray DescriptorOf(const StandInUnit& unit) {
    // Fixed leading bytes, then one item group per report and a closing byte.
    QByteArray d = QByteArray::fromHex("0600ff0901a1017508");
    auto report = [&d](int length, char mainItem) {
        // A length of 0 or 1 leaves nothing beyond the report ID, so no items are written for that
        // report.
        if (length <= 1) return;
        // The report ID is not counted, and the count is written low byte first: 65 gives 64, as
        // 0x40 0x00; 300 gives 299, as 0x2b 0x01.
        const int count = length - 1;
        d.append(char(0x96)).append(char(count & 0xff)).append(char(count >> 8));
        d.append(mainItem).append(char(0x02));
    };
    report(unit.inputLength, char(0x81));
    report(unit.outputLength, char(0x91));
    d.append(char(0xc0));
    return d;
}
}  // namespace

std::map<QString, StandInUnit>& HidStandIn::Units() {
    static std::map<QString, StandInUnit> units;
    return units;
}

// operator[] creates the entry or reuses the one at that path, so plugging a taken path replaces
// its unit. The returned reference lives until the path is erased.
StandInUnit& HidStandIn::Plug(const QString& path, StandInUnit unit) {
    const Guard guard(Lock());
    return Units()[path] = std::move(unit);
}

void HidStandIn::Unplug(const QString& path) {
    const Guard guard(Lock());
    // The handset is marked unplugged before its entry goes, so anything still sharing that
    // handset sees it gone.
    if (StandInUnit* unit = Find(path)) unit->handset->setPlugged(false);
    Units().erase(path);
}

StandInUnit* HidStandIn::Find(const QString& path) {
    const Guard guard(Lock());
    auto it = Units().find(path);
    return it == Units().end() ? nullptr : &it->second;
}

// Unlike Unplug, this does not mark the handsets unplugged.
void HidStandIn::Reset() {
    const Guard guard(Lock());
    Units().clear();
    g_error.clear();
}

}  // namespace tavok::test

using tavok::test::HidStandIn;
using tavok::test::StandInUnit;

namespace tavok {

QByteArray HidReportDescriptorOf(const QString& hidrawPath) {
    const tavok::test::Guard guard(tavok::test::Lock());
    const StandInUnit* unit = HidStandIn::Find(hidrawPath);
    // No descriptor, as an empty array, for an unknown path or when descriptorReadable is false.
    return unit && unit->descriptorReadable ? test::DescriptorOf(*unit) : QByteArray();
}

QString HidUsbPortOf(const QString& hidrawPath) {
    const tavok::test::Guard guard(tavok::test::Lock());
    const StandInUnit* unit = HidStandIn::Find(hidrawPath);
    // An empty port means the path is unknown or the unit is not on USB.
    return unit ? unit->port : QString();
}

bool HidMayOpen(const QString& hidrawPath) {
    const tavok::test::Guard guard(tavok::test::Lock());
    const StandInUnit* unit = HidStandIn::Find(hidrawPath);
    return unit && !unit->permissionDenied;
}

}  // namespace tavok

extern "C" {

int hid_init(void) {
    return 0;
}

int hid_exit(void) {
    return 0;
}

// A zero vendor or product id matches any unit. Entries come out in map order, that is, path
// string order: "/dev/hidraw10" comes before "/dev/hidraw3".
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    const tavok::test::Guard guard(tavok::test::Lock());
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const auto& [path, unit] : HidStandIn::Units()) {
        // A unit still in the map whose handset was unplugged, for example by unplugAtRead, is not
        // listed.
        if (!unit.handset->plugged()) continue;
        if ((vendor_id && vendor_id != 0x0483) || (product_id && product_id != unit.productId)) continue;
        // listedTwice yields two entries with the same path, with usages 1 and 2.
        for (int usage = 1; usage <= (unit.listedTwice ? 2 : 1); ++usage) {
            auto* d = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
            d->path = strdup(path.toLocal8Bit().constData());
            d->vendor_id = 0x0483;
            d->product_id = unit.productId;
            // An empty serial is given as a null pointer, not as an empty string.
            d->serial_number = unit.serial.isEmpty() ? nullptr : tavok::test::CopyWide(unit.serial);
            d->manufacturer_string = tavok::test::CopyWide(QStringLiteral("Host unit"));
            d->product_string = tavok::test::CopyWide(QStringLiteral("Host unit"));
            d->usage_page = 0xff00;
            d->usage = static_cast<unsigned short>(usage);
            d->bus_type = HID_API_BUS_USB;
            *tail = d;
            tail = &d->next;
        }
    }
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    const tavok::test::Guard guard(tavok::test::Lock());
    const QString p = QString::fromLocal8Bit(path);
    StandInUnit* unit = HidStandIn::Find(p);
    // A missing or unplugged unit fails first, so it reports "No such device" even when
    // permissionDenied is also set.
    if (!unit || !unit->handset->plugged()) {
        tavok::test::g_error = L"No such device";
        return nullptr;
    }
    if (unit->permissionDenied) {
        tavok::test::g_error = L"Permission denied";
        return nullptr;
    }
    // opens counts every successful open, while openHandles counts the handles not yet closed.
    // readsSinceOpen restarts so that unplugAtRead counts from this open.
    ++unit->opens;
    ++unit->openHandles;
    unit->readsSinceOpen = 0;
    unit->handset->discardArrived();  // a fresh file starts with an empty queue
    return new hid_device_{p, {}};
}

void hid_close(hid_device* dev) {
    const tavok::test::Guard guard(tavok::test::Lock());
    if (!dev) return;
    // A handle whose unit has left the map is just freed.
    if (StandInUnit* unit = HidStandIn::Find(dev->path)) --unit->openHandles;
    delete dev;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    const tavok::test::Guard guard(tavok::test::Lock());
    StandInUnit* unit = HidStandIn::Find(dev->path);
    if (!unit || !unit->handset->plugged()) {
        dev->error = L"No such device";
        return -1;
    }
    // The bytes are logged exactly as the host sent them, before the truncation and padding below.
    unit->written.emplace_back(data, data + length);
    // The first byte is the report ID (0x00: the kernel drops it); the device
    // gets the report as long as its output report, zeros after the data.
    tavok::Report report{};
    // The report starts zeroed, so a shorter write is padded with zeros and a longer one is cut to
    // the report's size.
    std::copy_n(data, std::min<std::size_t>(length, report.size()), report.begin());
    // Whatever report ID the host wrote, the handset sees 0x00.
    report[0] = 0x00;
    if (!unit->handset->receive(report)) return -1;
    // On success the caller's length is returned, not the report size.
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    StandInUnit* unit = nullptr;
    {
        const tavok::test::Guard guard(tavok::test::Lock());
        unit = HidStandIn::Find(dev->path);
        if (!unit) {
            dev->error = L"device disconnected";
            return -1;
        }
        // The buffer size is logged even if the read then times out.
        unit->readSizes.push_back(length);
        // With unplugAtRead 2, the second read after an open unplugs the handset before that same
        // read waits on it.
        if (unit->unplugAtRead > 0 && ++unit->readsSinceOpen == unit->unplugAtRead) unit->handset->setPlugged(false);
    }
    tavok::Report report{};
    // The wait runs without the lock, so other lanes and the test's Plug calls go on during a
    // blocking read.
    switch (unit->handset->take(report, milliseconds)) {
        case tavok::VirtualHandset::Take::Timeout:
            return 0;
        case tavok::VirtualHandset::Take::Gone:
            dev->error = L"device disconnected";
            return -1;
        case tavok::VirtualHandset::Take::Report:
            break;
    }
    // Without the report ID; an input report longer than 65 bytes carries
    // 0xEE after the 64 bytes the handset sends.
    std::vector<std::uint8_t> payload(report.begin() + 1, report.end());
    // The payload is inputLength minus 1 bytes: inputLength 70 gives 69 bytes ending in 0xEE
    // padding, and inputLength 0 or 1 gives an empty read.
    payload.resize(static_cast<std::size_t>(std::max(unit->inputLength - 1, 0)), 0xEE);
    // A caller buffer shorter than the payload receives only its first length bytes.
    const std::size_t n = std::min(length, payload.size());
    std::copy_n(payload.begin(), n, data);
    return static_cast<int>(n);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    // hidapi's untimed read is the timed read called with -1.
    return hid_read_timeout(dev, data, length, -1);
}

const wchar_t* hid_error(hid_device* dev) {
    // A handle's own error text comes first; without a handle, the text of the last failed
    // handle-less call is returned.
    return dev ? dev->error.c_str() : tavok::test::g_error.c_str();
}

}  // extern "C"
