#pragma once
// Reading the handset's serial number (writing it belongs with the registry).
#include "device/DeviceSession.h"

namespace tavok {

// Fresh search, 01 E9 00 15; the label shows "当前点菜机串号: ..." and
// "成功获取点菜机串号！", or "获取点菜机串号失败！".
bool OnReadSerial(DeviceSession& session);

} // namespace tavok
