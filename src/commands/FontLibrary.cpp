#include "commands/FontLibrary.h"

#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "registry/Settings.h"
#include "transfer/Download.h"

namespace tavok {

QString g_strAcceptedAuthCode;

bool IsFontLibraryAuthCode(const Settings& settings, const QString& candidate) {
    return settings.checkFontLibraryAuthCode(candidate);
}

EraseResult EraseFontLibrary(DeviceSession& session) {
    if (session.ShowMessage(QStringLiteral("确定要删除点菜器中的字库？"), QStringLiteral("提示"),
                            MsgButtons::OkCancel) != MsgResult::Ok)
        return EraseResult::Declined;
    ProgressSink* progress = session.sinks().progress;
    if (progress) {
        progress->ShowProgress(100);
        progress->SetProgressStatus(QStringLiteral("正在擦除字库区....."));
    }
    if (!session.ExchangeCommand(BuildRequest(kFontEraseCode), true)) {
        if (progress) progress->CloseProgress();
        session.ShowMessage(QStringLiteral("擦除字库区失败！"));
        return EraseResult::Failed;
    }
    // The device needs its time to clear the area: five steps of 600 ms.
    for (int pos = 20; pos <= 100; pos += 20) {
        if (progress) progress->SetProgressPos(pos);
        session.Sleep(600);
    }
    session.ShowMessage(QStringLiteral("成功擦除字库区！"));
    if (progress) progress->CloseProgress();
    return EraseResult::Erased;
}

TransferResult WriteFontLibrary(DeviceSession& session, const QString& path) {
    return SendFileWithProgress(session, kFontWriteCode, path, QStringLiteral("下载字库文件"));
}

}  // namespace tavok
