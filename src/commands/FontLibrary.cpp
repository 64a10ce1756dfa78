/*
 * Font library commands. The authorisation check defers to Settings. The erase sends one request
 * and then waits out the device's clearing time. The write is an ordinary file transfer under
 * kFontWriteCode.
 */
#include "commands/FontLibrary.h"

#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "registry/Settings.h"
#include "transfer/Download.h"

namespace tavok {

bool IsFontLibraryAuthCode(const Settings& settings, const QString& candidate) {
    return settings.checkFontLibraryAuthCode(candidate);
}

QString EraseQuestion() {
    return QStringLiteral("确定要删除点菜器中的字库？");
}

QString EraseQuestionCaption() {
    return QStringLiteral("提示");
}

EraseOutcome EraseFontLibrary(DeviceSession& session) {
    ProgressSink* progress = session.sinks().progress;
    // With no progress sink the erase still runs, only without a window.
    if (progress) {
        progress->ShowProgress(100);
        progress->SetProgressStatus(QStringLiteral("正在擦除字库区....."));
    }
    EraseOutcome outcome;
    const ExchangeResult answer = session.ExchangeCommand(BuildRequest(kFontEraseCode), true);
    outcome.notices = answer.notices;
    // A failed exchange leaves the status at its default Failed and skips the wait.
    if (!answer) {
        outcome.notices << FailureNotice(QStringLiteral("擦除字库区失败！"));
        return outcome;
    }
    // The device needs its time to clear the area: five steps of 600 ms.
    for (int pos = 20; pos <= 100; pos += 20) {
        if (progress) progress->SetProgressPos(pos);
        session.Sleep(600);
    }
    outcome.status = EraseResult::Erased;
    outcome.notices << ResultNotice(QStringLiteral("成功擦除字库区！"));
    return outcome;
}

TransferResult WriteFontLibrary(DeviceSession& session, const QString& path) {
    return SendFileWithProgress(session, kFontWriteCode, path, QStringLiteral("下载字库文件"));
}

}  // namespace tavok
