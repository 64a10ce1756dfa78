#pragma once
// Turns a --device value into a transport. It lives above device/ and
// handset/ because it is the one place that knows them all.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "device/Transport.h"

namespace tavok {

// "hid" (default: the one host unit attached), "hid:SLOT" (the host unit in
// USB port SLOT, e.g. "hid:1-2.3") or "hid:/dev/hidrawN", "virtual" or
// "socket:PATH". Null and `error` set for an unknown spec. A relative PATH is
// taken from the current folder.
std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error = nullptr);

// Why `spec` cannot be used as it stands: plain "hid" while several host
// units are attached (the text lists them). Empty otherwise.
QString HostUnitChoiceError(const QString& spec);

// The spec with a relative socket PATH made absolute against the current
// folder; every other spec as it is. Applied where --device is read, so a
// later change of folder cannot move the socket.
QString AbsoluteDeviceSpec(const QString& spec);

// "hid:all": every host unit attached, followed as they come and go (see
// HostUnitWatcher). It names several devices, so MakeTransport refuses it.
inline constexpr const char* kAllHostUnits = "hid:all";

// Why `spec` is not a --device spec of any kind (hid:all included); empty
// when it is one.
QString DeviceSpecError(const QString& spec);

// The devices --device named, as often as it was given.
struct DeviceList {
    // Every spec but hid:all, in the order given, a socket PATH made
    // absolute; {"hid"} when --device was not given.
    QStringList specs;
    // hid:all was given: every attached host unit besides `specs`.
    bool allHostUnits = false;

    // More than one device (or as many as are attached).
    bool several() const { return allHostUnits || specs.size() > 1; }
    int count() const { return static_cast<int>(specs.size()) + (allHostUnits ? 1 : 0); }
};

// The list of the --device values `values`; `error` set (and the list
// empty) for an unknown spec, a device named twice, or plain "hid" ("the one
// attached") or hid:all beside another hid device.
DeviceList ParseDeviceList(const QStringList& values, QString* error);

// MakeTransport's shape, for whoever needs to hand in a transport of its own.
using TransportMaker = std::function<std::unique_ptr<Transport>(const QString& spec, QString* error)>;

}  // namespace tavok
