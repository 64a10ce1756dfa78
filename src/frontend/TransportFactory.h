#pragma once
// Turns a --device value into a transport. It lives above device/ and
// handset/ because it is the one place that knows them all.
#include <QString>
#include <memory>

#include "device/Transport.h"

namespace tavok {

// "hid" (default), "virtual" or "socket:PATH". Null and `error` set for an
// unknown spec.
std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error = nullptr);

} // namespace tavok
