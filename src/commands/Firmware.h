#pragma once
// "下载升级程序": a firmware image sent byte for byte under 0xE0.
#include <QString>

#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;

constexpr unsigned char kFirmwareCode = 0xE0;

// Progress window, the packets (the bar runs over the packet count), the
// result line, one second, progress window closed. No message box: the
// outcome shows in the result line. The returned status is for callers that
// report it elsewhere (the command line).
TransferStatus DownloadUpgrade(DeviceSession& session, const QString& path);

} // namespace tavok
