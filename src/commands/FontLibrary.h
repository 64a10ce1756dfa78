#pragma once
// The handset's font library: erase its area (kFontEraseCode) or write a
// font file into it (kFontWriteCode). Both are unlocked by the authorisation code, which the
// settings keep only as a salted hash.
#include <QString>

#include "device/CommandCodes.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;
class Settings;

// The authorisation code as first typed correctly in this run; never cleared
// before the program ends, so the font-library window opens unlocked once it
// has been given.
extern QString g_strAcceptedAuthCode;

// True when `candidate` is the authorisation code (exact, letter case
// significant).
bool IsFontLibraryAuthCode(const Settings& settings, const QString& candidate);

enum class EraseResult { Declined, Erased, Failed };

// Asks "确定要删除点菜器中的字库？" (caption "提示", OK/Cancel); on OK shows
// the progress window with "正在擦除字库区.....", sends the empty
// kFontEraseCode request and waits for its reply. On success the bar steps 20..100, 600 ms each, then
// "成功擦除字库区！"; otherwise "擦除字库区失败！".
EraseResult EraseFontLibrary(DeviceSession& session);

// Sends the font file under kFontWriteCode ("下载字库文件") with a progress
// window of its own, as the firmware goes.
TransferResult WriteFontLibrary(DeviceSession& session, const QString& path);

}  // namespace tavok
