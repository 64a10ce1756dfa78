#include "app/AppOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

#include "app/CHostUnitDlg.h"
#include "app/CTAVOKDlg.h"
#include "app/base/DialogUnits.h"
#include "app/production/CProductionDlg.h"
#include "app/transfer/CProgressDlg.h"
#include "device/AppPath.h"
#include "device/HidTransport.h"
#include "frontend/FrontendSession.h"
#include "frontend/TransportFactory.h"
#include "handset/VirtualTransport.h"

namespace tavok {

namespace {

void PrintStartError(const QString& text) {
    QTextStream(stderr) << "tavok: " << text << '\n';
}

// Whoever starts the window from a terminal reads the reason there; whoever
// started it from a desktop sees the box.
int StartError(const QString& text) {
    PrintStartError(text);
    QMessageBox::critical(nullptr, QStringLiteral("TAVOK"), text);
    return 2;
}

// The documentation's screenshots want a progress window with something in
// it; scripts/screenshots.sh asks for one through the environment.
void ShowProgressDemoLater(CTAVOKDlg& dlg) {
    QTimer::singleShot(500, &dlg, [&dlg] {
        CProgressDlg& p = dlg.progressDlg();
        p.ShowProgress(100);
        p.SetProgressStatus(QStringLiteral("菜品参数正在下载....."));
        p.SetProgressResult(QStringLiteral("菜品类别参数发送成功"));
        p.SetProgressPos(60);
    });
}

// The production window in the middle of a batch: three handsets on the
// virtual handset, one press of "下一台" each (TAVOK_SCREENSHOT_DEMO=2).
void ShowProductionDemoLater(CTAVOKDlg& dlg, bool lanes) {
    QTimer::singleShot(500, &dlg, [&dlg, lanes] {
        QTimer::singleShot(300, &dlg, [&dlg, lanes] {
            auto* production = qobject_cast<CProductionDlg*>(QApplication::activeModalWidget());
            if (!production) return;
            Recipe recipe;
            recipe.prefix = QStringLiteral("KVR");
            recipe.middle = QStringLiteral("0203");
            recipe.userName = QStringLiteral("好吃餐厅");
            recipe.remark = QStringLiteral("一楼大厅");
            recipe.companyName = QStringLiteral("好吃餐厅");
            recipe.companyTel = QStringLiteral("010-62345678");
            production->showRecipe(recipe);
            if (lanes) {
                // Every host unit's handset starts as it is found attached.
                production->setTrigger(CProductionDlg::Trigger::Arrival);
                production->OnStart();
                return;
            }
            production->setTrigger(CProductionDlg::Trigger::NextButton);
            production->OnStart();
            auto* bench = dynamic_cast<VirtualTransport*>(&dlg.link().transport());
            for (int i = 0; i < 3; ++i) {
                // The next handset put in: it holds no number yet.
                if (bench) bench->handset().serial.clear();
                production->OnNextHandset();
            }
        });
        dlg.OnProduction();
    });
}

// Qt's own texts (standard buttons, file dialogs) in Chinese, like the rest
// of the window.
void LoadQtTranslations(QApplication& app) {
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

// The first start of a new per-user folder: its "TXT" is empty. The sample
// restaurant is copied in only when the operator says so, so nobody sends a
// sample menu to a real handset by accident.
void OfferSampleRestaurant(CTAVOKDlg& dlg, const QString& folder) {
    dlg.OfferSampleRestaurant(QStringLiteral("新建了工作文件夹 %1，其中的 TXT 为空。\n是否复制示例餐厅的参数表？")
                                  .arg(QDir::toNativeSeparators(folder)));
}

QCommandLineOption HelpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示帮助"));
}

void SetUpParser(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("点菜器管理软件: 下载和回读点菜机的参数, 写入串号并登记。"));
    parser.addOption(HelpOption());
    AddFrontendOptions(parser);
}

}  // namespace

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--") break;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

int PrintTavokHelp() {
    QCommandLineParser parser;
    SetUpParser(parser);
    // QCommandLineParser names the program by its full path on its first line.
    QString text = parser.helpText();
    text = text.mid(text.indexOf('\n') + 1);
    QTextStream(stdout) << "用法: tavok [--device hid|virtual|socket:PATH] [--folder DIR]\n" << text;
    return 0;
}

namespace {

// The platforms Qt tries, in its order: -platform NAME (or --platform) on the
// command line, else QT_QPA_PLATFORM, else the session's own (X11 or
// Wayland). A list is separated by ';', a platform's options follow a ':'.
QStringList PlatformCandidates(int argc, char** argv) {
    QString spec;
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-platform" || a == "--platform") spec = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (spec.isEmpty()) spec = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (spec.isEmpty()) return {QStringLiteral("xcb"), QStringLiteral("wayland")};
    QStringList names;
    for (const QString& part : spec.split(';', Qt::SkipEmptyParts)) names << part.section(':', 0, 0);
    return names;
}

// The variable naming the display server a platform connects to; none for
// the platforms that draw without one.
const char* DisplayVariable(const QString& platform) {
    if (platform.startsWith(QLatin1String("xcb"))) return "DISPLAY";
    if (platform.startsWith(QLatin1String("wayland"))) return "WAYLAND_DISPLAY";
    return nullptr;
}

}  // namespace

bool CanOpenWindow(int argc, char** argv) {
    QStringList missing;
    for (const QString& platform : PlatformCandidates(argc, argv)) {
        const char* variable = DisplayVariable(platform);
        if (!variable || !qEnvironmentVariableIsEmpty(variable)) return true;
        if (!missing.contains(QLatin1String(variable))) missing << QLatin1String(variable);
    }
    if (missing.isEmpty()) return true;  // an empty list: Qt's own default
    PrintStartError(QStringLiteral("没有图形显示 (%1 未设置)，无法打开窗口；命令行请用 tavokctl")
                        .arg(missing.join(QStringLiteral(" / "))));
    return false;
}

int RunTavokApp(QApplication& app) {
    QCommandLineParser parser;
    SetUpParser(parser);
    if (!parser.parse(app.arguments())) return StartError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return StartError(QStringLiteral("多余的参数: %1").arg(parser.positionalArguments().join(' ')));

    // Several --device (or hid:all): production serves them all at once,
    // one lane each; the window's own commands go to the first.
    QString deviceError;
    const DeviceList devices = ParseDeviceList(parser.values(QStringLiteral("device")), &deviceError);
    if (!deviceError.isEmpty()) return StartError(deviceError);
    FrontendOptions options = FrontendOptionsFrom(parser);
    options.device = devices.specs.value(0, QStringLiteral("hid"));
    // The window starts with several host units attached too: it asks which
    // one it works on when none was named (a command on the unchosen `hid`
    // would only say which are there).
    options.oneHostUnit = false;
    app.setFont(DialogFont(9));
    LoadQtTranslations(app);
    QString deviceName = options.device == QLatin1String("hid") ? QString() : options.device;
    if (options.device == QLatin1String("hid") && !devices.several()) {
        const std::vector<HostUnit> units = HidTransport::ListHostUnits();
        if (units.size() > 1) {
            const QString chosen = CHostUnitDlg::Choose(units);
            if (chosen.isEmpty()) return 0;
            options.device = chosen;
            deviceName = chosen;
        }
    }
    FrontendBuild build = BuildFrontendSession(options);
    if (!build) {
        const int status = StartError(build.error);
        return build.usageError ? status : 1;
    }
    CTAVOKDlg dlg(std::move(build.session));
    dlg.setDeviceName(devices.several() ? QString() : deviceName);
    if (devices.several()) dlg.setLaneDevices(devices.specs, devices.allHostUnits);
    dlg.ShowWorkingFolder(build.working.path);
    if (QScreen* screen = dlg.screen()) dlg.FitToScreen(screen->availableGeometry());
    if (qEnvironmentVariableIntValue("TAVOK_SCREENSHOT_DEMO") == 1) ShowProgressDemoLater(dlg);
    if (qEnvironmentVariableIntValue("TAVOK_SCREENSHOT_DEMO") == 2) ShowProductionDemoLater(dlg, false);
    if (qEnvironmentVariableIntValue("TAVOK_SCREENSHOT_DEMO") == 3) ShowProductionDemoLater(dlg, true);
    // A top-level window run by the application's own loop (not a modal
    // dialog's): ending it ends the program.
    QObject::connect(&dlg, &QDialog::finished, &app, &QCoreApplication::quit);
    dlg.show();
    if (build.working.created && !build.working.portable)
        QTimer::singleShot(0, &dlg, [&dlg, folder = build.working.path] { OfferSampleRestaurant(dlg, folder); });
    app.exec();
    return 0;
}

}  // namespace tavok
