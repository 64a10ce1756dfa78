#pragma once
// Turns a --device value into a transport. It lives above device/ and
// handset/ because it is the one place that knows them all.
#include <QString>
#include <functional>
#include <memory>

#include "device/Transport.h"

namespace tavok {

// "hid" (default), "virtual" or "socket:PATH". Null and `error` set for an
// unknown spec.
std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error = nullptr);

// MakeTransport's shape, for whoever needs to hand in a transport of its own.
using TransportMaker = std::function<std::unique_ptr<Transport>(const QString& spec, QString* error)>;

}  // namespace tavok
