#include "app/AppOptions.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "app/CTAVOKDlg.h"
#include "app/DialogUnits.h"
#include "device/AppPath.h"
#include "frontend/TransportFactory.h"
#include "frontend/WorkingFolder.h"
#include "transfer/CProgressDlg.h"

namespace tavok {

int RunTavokApp(QApplication& app) {
    QString device = QStringLiteral("hid");
    QString folder;  // empty: the default working folder
    bool progressDemo = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--device" && i + 1 < args.size())
            device = args[++i];
        else if (args[i] == "--folder" && i + 1 < args.size())
            folder = args[++i];
        else if (args[i].startsWith("--device="))
            device = args[i].mid(9);
        else if (args[i].startsWith("--folder="))
            folder = args[i].mid(9);
        else if (args[i] == "--show-progress-demo")  // for the screenshots of the documentation
            progressDemo = true;
    }
    app.setFont(DialogFont(9));
    const WorkingFolder working = ChooseWorkingFolder(folder);
    if (working.status != WorkingFolder::Status::Ready) {
        QMessageBox::critical(nullptr, QStringLiteral("TAVOK"), working.message);
        return working.status == WorkingFolder::Status::Missing ? 2 : 1;
    }
    SetAppPath(working.path);
    QString error;
    auto transport = MakeTransport(device, &error);
    if (!transport) {
        QMessageBox::critical(nullptr, QStringLiteral("TAVOK"), error);
        return 2;
    }
    CTAVOKDlg dlg(std::move(transport));
    if (progressDemo) {
        QTimer::singleShot(500, &dlg, [&dlg] {
            CProgressDlg& p = dlg.progressDlg();
            p.ShowProgress(100);
            p.SetProgressStatus(QStringLiteral("菜品参数正在下载....."));
            p.SetProgressResult(QStringLiteral("菜品类别参数发送成功"));
            p.SetProgressPos(60);
        });
    }
    dlg.exec();
    return 0;
}

}  // namespace tavok
