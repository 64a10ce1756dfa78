#pragma once
// "下载升级程序": a firmware image sent byte for byte under kFirmwareCode.
#include <QByteArray>
#include <QString>

#include "device/CommandCodes.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;

// Progress window, the packets (the bar runs over the packet count), the
// result line, one second, progress window closed. No message box: the
// outcome shows in the result line. The returned result is for callers that
// report it elsewhere (the command line).
// Without `closingPause` the window closes as soon as the result is in.
TransferResult DownloadUpgrade(DeviceSession& session, const QString& path, bool closingPause = true);
// The same for a firmware image read earlier (a frozen production batch).
TransferResult DownloadUpgradeImage(DeviceSession& session, const QByteArray& image, bool closingPause = true);

}  // namespace tavok
