#include "commands/Firmware.h"

#include "device/DeviceSession.h"
#include "transfer/Download.h"

namespace tavok {

TransferStatus DownloadUpgrade(DeviceSession& session, const QString& path) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(100);
    TransferStatus status = TransferStatus::Failed;
    SendPacketisedFile(session, kFirmwareCode, path, QStringLiteral("下载升级程序"), 0, &status);
    session.Sleep(1000);
    if (progress) progress->CloseProgress();
    return status;
}

} // namespace tavok
