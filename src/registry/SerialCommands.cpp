#include "registry/SerialCommands.h"

#include "device/Frame.h"

namespace tavok {

bool OnReadSerial(DeviceSession& session) {
    session.link().g_bDeviceFound = false;
    if (!session.link().FindDevice()) {
        session.ShowMessage(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
        return false;
    }
    const bool ok = session.ExchangeCommand(BuildRequest(0xE9), true);
    session.ShowMessage(ok ? QStringLiteral("成功获取点菜机串号！") : QStringLiteral("获取点菜机串号失败！"));
    return ok;
}

} // namespace tavok
