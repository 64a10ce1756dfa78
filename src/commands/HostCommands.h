#pragma once
// Single commands that service the host unit: initialisation and the device
// program's version. Both tell the outcome through the session's sinks.
#include "device/DeviceSession.h"

namespace tavok {

// "初始化": progress window, the empty kInitHostCode request, then the bar
// steps 20..100 a second apart and "成功初始化主机！", or "初始化主机失败！".
bool InitHost(DeviceSession& session);
// "读取程序版本号": the empty kReadVersionCode request; the version text in its
// own box, then "成功获取软件版本号！" or "获取软件版本号失败！".
bool ReadVersion(DeviceSession& session);

}  // namespace tavok
