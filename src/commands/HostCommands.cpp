#include "commands/HostCommands.h"

#include "device/Frame.h"

namespace tavok {

bool InitHost(DeviceSession& session) {
    const auto payload = BuildRequest(kInitHostCode);
    ProgressSink* progress = session.sinks().progress;
    if (progress) {
        progress->ShowProgress(100);
        progress->SetProgressStatus(QStringLiteral("正在初始化设备....."));
    }
    if (session.ExchangeCommand(payload, true)) {
        for (int pos = 20; pos <= 100; pos += 20) {
            if (progress) progress->SetProgressPos(pos);
            session.Sleep(1000);
        }
        session.ShowMessage(QStringLiteral("成功初始化主机！"));
        if (progress) progress->CloseProgress();
        return true;
    }
    if (progress) progress->CloseProgress();
    session.ShowMessage(QStringLiteral("初始化主机失败！"));
    return false;
}

bool ReadVersion(DeviceSession& session) {
    const bool ok = session.ExchangeCommand(BuildRequest(kReadVersionCode), true);
    session.ShowMessage(ok ? QStringLiteral("成功获取软件版本号！") : QStringLiteral("获取软件版本号失败！"));
    return ok;
}

}  // namespace tavok
