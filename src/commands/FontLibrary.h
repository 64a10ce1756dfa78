#pragma once
// The handset's font library: erase its area (kFontEraseCode) or write a
// font file into it (kFontWriteCode). Both are unlocked by the authorisation code, which the
// settings keep only as a salted hash.
#include <QString>

#include "device/CommandCodes.h"
#include "device/Notice.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;
class Settings;

// True when `candidate` is the authorisation code (exact, letter case
// significant).
bool IsFontLibraryAuthCode(const Settings& settings, const QString& candidate);

enum class EraseResult { Erased, Failed };

struct EraseOutcome {
    EraseResult status = EraseResult::Failed;
    Notices notices;
};

// The front end asks "确定要删除点菜器中的字库？" (caption "提示", OK/Cancel)
// before it calls this. Shows the progress window with "正在擦除字库区.....",
// sends the empty kFontEraseCode request and waits for its reply. On success
// the bar steps 20..100, 600 ms each (the device clears the area meanwhile),
// with "成功擦除字库区！"; otherwise "擦除字库区失败！". The progress window
// is left open: the window shows the outcome over it (success) or after
// closing it (failure).
EraseOutcome EraseFontLibrary(DeviceSession& session);

// The question the front end asks before an erase, and its caption.
QString EraseQuestion();
QString EraseQuestionCaption();

// Sends the font file under kFontWriteCode ("下载字库文件") with a progress
// window of its own, as the firmware goes.
TransferResult WriteFontLibrary(DeviceSession& session, const QString& path);

}  // namespace tavok
