#include "frontend/TransportFactory.h"

#include "device/HidTransport.h"
#include "device/SocketTransport.h"
#include "handset/VirtualTransport.h"

namespace tavok {

std::unique_ptr<Transport> MakeTransport(const QString& spec, QString* error) {
    if (spec.isEmpty() || spec == QLatin1String("hid")) return std::make_unique<HidTransport>();
    if (spec == QLatin1String("virtual")) return std::make_unique<VirtualTransport>();
    if (spec.startsWith(QLatin1String("socket:")) && spec.size() > 7)
        return std::make_unique<SocketTransport>(spec.mid(7));
    if (error) *error = QStringLiteral("未知的设备: %1 (可用: hid, virtual, socket:PATH)").arg(spec);
    return nullptr;
}

}  // namespace tavok
