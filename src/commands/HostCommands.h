#pragma once
// Single commands that service the host unit: initialisation and the device
// program's version. Both return what happened; nothing is shown here.
#include "device/DeviceSession.h"

namespace tavok {

// "初始化": the empty kInitHostCode request and the device's answer; ok with
// "成功初始化主机！", or "初始化主机失败！". The window's progress window
// and its bar steps after the answer belong to the window.
CommandResult InitHost(DeviceSession& session);
// "读取程序版本号": the empty kReadVersionCode request. The version text is
// the result's text and its first notice (the window shows it in a box of its
// own), then "成功获取软件版本号！"; or "获取软件版本号失败！".
CommandResult ReadVersion(DeviceSession& session);

}  // namespace tavok
