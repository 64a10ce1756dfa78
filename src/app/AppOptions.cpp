#include "app/AppOptions.h"

#include <QFileInfo>
#include <QMessageBox>

#include "app/CTAVOKDlg.h"
#include "device/AppPath.h"

namespace tavok {

int RunTavokApp(QApplication& app) {
    QString device = QStringLiteral("hid");
    QString folder = ProgramFolder();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--device" && i + 1 < args.size())
            device = args[++i];
        else if (args[i] == "--folder" && i + 1 < args.size())
            folder = args[++i];
    }
    SetAppPath(folder);
    QString error;
    auto transport = MakeTransport(device, &error);
    if (!transport) {
        QMessageBox::critical(nullptr, QStringLiteral("TAVOK"), error);
        return 2;
    }
    CTAVOKDlg dlg(std::move(transport));
    dlg.exec();
    return 0;
}

} // namespace tavok
