/*
 * Sends a firmware image under kFirmwareCode, from a file path or from bytes already read, through
 * the shared progress-window transfer.
 */
#include "commands/Firmware.h"

#include "transfer/Download.h"

namespace tavok {

TransferResult DownloadUpgrade(DeviceSession& session, const QString& path, bool closingPause) {
    return SendFileWithProgress(session, kFirmwareCode, path, QStringLiteral("下载升级程序"), closingPause);
}

TransferResult DownloadUpgradeImage(DeviceSession& session, const QByteArray& image, bool closingPause) {
    return SendImageWithProgress(session, kFirmwareCode, image, QStringLiteral("下载升级程序"), closingPause);
}

}  // namespace tavok
