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
    if (!spec.startsWith(kSocketPrefix) || spec.size() == kSocketPrefix.size()) return spec;
    return kSocketPrefix + QFileInfo(spec.mid(kSocketPrefix.size())).absoluteFilePath();
}

std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error) {
    if (spec.isEmpty() || spec == QLatin1String("hid")) return std::make_unique<HidTransport>();
    if (spec.startsWith(kHidPrefix) && spec.size() > kHidPrefix.size())
        return std::make_unique<HidTransport>(spec.mid(kHidPrefix.size()));
    if (spec == QLatin1String("virtual")) return std::make_unique<VirtualTransport>();
    if (spec.startsWith(kSocketPrefix) && spec.size() > kSocketPrefix.size())
        return std::make_unique<SocketTransport>(AbsoluteDeviceSpec(spec).mid(kSocketPrefix.size()));
    if (error)
        *error =
            QStringLiteral("未知的设备: %1 (可用: hid, hid:SLOT, hid:/dev/hidrawN, virtual, socket:PATH)").arg(spec);
    return nullptr;
}

QString HostUnitChoiceError(const QString& spec) {
    if (!spec.isEmpty() && spec != QLatin1String("hid")) return {};
    const std::vector<HostUnit> units = HidTransport::ListHostUnits();
    return units.size() > 1 ? SeveralHostUnitsText(units) : QString();
}

}  // namespace tavok
