#pragma once
// Turns a --device value into a transport. It lives above device/ and
// handset/ because it is the one place that knows them all.
#include <QString>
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

// MakeTransport's shape, for whoever needs to hand in a transport of its own.
using TransportMaker = std::function<std::unique_ptr<Transport>(const QString& spec, QString* error)>;

}  // namespace tavok
