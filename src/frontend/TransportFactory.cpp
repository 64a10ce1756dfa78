/*
 * Maps --device strings to transports and validates them. A spec is normalised by
 * AbsoluteDeviceSpec and checked by DeviceSpecError. MakeTransport then turns it into a
 * HidTransport, VirtualTransport or SocketTransport. ParseDeviceList applies the same checks to
 * repeated --device values and adds rules about combining hid specs. HostUnitChoiceError asks the
 * HID layer how many host units are attached.
 */
#include "frontend/TransportFactory.h"

#include <QFileInfo>

#include "device/HidTransport.h"
#include "device/SocketTransport.h"
#include "handset/VirtualTransport.h"

namespace tavok {

namespace {
const QLatin1String kSocketPrefix("socket:");
const QLatin1String kHidPrefix("hid:");
}  // namespace

QString AbsoluteDeviceSpec(const QString& spec) {
    // Every non-socket spec and a bare "socket:" come back unchanged. Run from /tmp,
    // "socket:a.sock" becomes "socket:/tmp/a.sock".
    if (!spec.startsWith(kSocketPrefix) || spec.size() == kSocketPrefix.size()) return spec;
    return kSocketPrefix + QFileInfo(spec.mid(kSocketPrefix.size())).absoluteFilePath();
}

QString DeviceSpecError(const QString& spec) {
    // An empty spec counts as plain hid. A prefix alone ("hid:" or "socket:") is not known.
    // "hid:all" passes because it starts with "hid:" and has more after it.
    const bool known = spec.isEmpty() || spec == QLatin1String("hid") ||
                       (spec.startsWith(kHidPrefix) && spec.size() > kHidPrefix.size()) ||
                       spec == QLatin1String("virtual") ||
                       (spec.startsWith(kSocketPrefix) && spec.size() > kSocketPrefix.size());
    if (known) return {};
    return QStringLiteral("未知的设备: %1 (可用: hid, hid:SLOT, hid:/dev/hidrawN, hid:all, virtual, socket:PATH)")
        .arg(spec);
}

DeviceList ParseDeviceList(const QStringList& values, QString* error) {
    DeviceList list;
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return DeviceList{};
    };
    QStringList hid;
    for (const QString& value : values) {
        const QString spec = AbsoluteDeviceSpec(value);
        if (const QString why = DeviceSpecError(spec); !why.isEmpty()) return fail(why);
        // hid:all is tracked by the flag and every other spec by the list, so a repeated hid:all
        // is caught too.
        if (spec == QLatin1String(kAllHostUnits) ? list.allHostUnits : list.specs.contains(spec))
            return fail(QStringLiteral("--device %1 给了两次").arg(spec));
        // Empty, "hid" and every "hid:..." spec, hid:all included, are collected for the
        // combination rule below.
        if (spec.isEmpty() || spec == QLatin1String("hid") || spec.startsWith(kHidPrefix)) hid << spec;
        if (spec == QLatin1String(kAllHostUnits))
            list.allHostUnits = true;
        else
            list.specs << spec;
    }
    // "hid" and "hid:all" name whichever units are attached: beside another
    // hid device one unit would be served twice.
    if (hid.size() > 1)
        for (const QString& spec : std::as_const(hid))
            if (spec.isEmpty() || spec == QLatin1String("hid") || spec == QLatin1String(kAllHostUnits))
                return fail(QStringLiteral("--device %1 不能和其他 hid 设备一起用 (hid:all 已包括所有连接的主机)")
                                .arg(spec.isEmpty() ? QStringLiteral("hid") : spec));
    // No values means --device was not given, and the default is plain hid. Any error path above
    // returns an empty list instead.
    if (values.isEmpty()) list.specs << QStringLiteral("hid");
    return list;
}

std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error) {
    // hid:all must be refused before DeviceSpecError, which accepts it. It must also come before
    // the hid: branch, which would otherwise hand "all" to HidTransport as a slot.
    if (spec == QLatin1String(kAllHostUnits)) {
        if (error)
            *error = QStringLiteral("--device %1 是所有连接的主机, 不是一个设备 (只有 provision 可以同时用几个设备)")
                         .arg(spec);
        return nullptr;
    }
    if (const QString why = DeviceSpecError(spec); !why.isEmpty()) {
        if (error) *error = why;
        return nullptr;
    }
    if (spec.isEmpty() || spec == QLatin1String("hid")) return std::make_unique<HidTransport>();
    if (spec.startsWith(kHidPrefix) && spec.size() > kHidPrefix.size())
        return std::make_unique<HidTransport>(spec.mid(kHidPrefix.size()));
    if (spec == QLatin1String("virtual")) return std::make_unique<VirtualTransport>();
    // Only socket specs reach this point. The path is made absolute again, so a spec that did not
    // pass through FrontendOptionsFrom still resolves against the current folder.
    return std::make_unique<SocketTransport>(AbsoluteDeviceSpec(spec).mid(kSocketPrefix.size()));
}

QString HostUnitChoiceError(const QString& spec) {
    // Only the empty spec and plain "hid" depend on how many units are attached; with zero or one
    // unit attached the result is empty.
    if (!spec.isEmpty() && spec != QLatin1String("hid")) return {};
    const std::vector<HostUnit> units = HidTransport::ListHostUnits();
    return units.size() > 1 ? SeveralHostUnitsText(units) : QString();
}

}  // namespace tavok
