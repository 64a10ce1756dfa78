/*
 * Builds a front end's device session from command-line options. The --device, --folder and
 * --packet-pause options are declared and read back here. BuildFrontendSession checks the folder
 * and the device, makes the transport, chooses the working folder, and only then constructs the
 * FrontendSession and sets its pacing. A FrontendSession owns a DeviceLink over the transport and
 * a DeviceSession that refers to that link, so the session must go first on destruction. Pacing
 * comes from the working folder's settings, with any --packet-pause values laid over them.
 */
#include "frontend/FrontendSession.h"

#include <QDir>
#include <QFileInfo>

#include "device/AppPath.h"
#include "frontend/WorkingFolder.h"
#include "registry/Settings.h"

namespace tavok {

// m_link is declared before m_session, so it is initialised first; the session is built on
// *m_link, and this order is what makes that reference valid.
FrontendSession::FrontendSession(std::unique_ptr<Transport> transport, Sinks sinks, const QString& folder)
    : m_link(std::make_unique<DeviceLink>(std::move(transport))),
      m_session(std::make_unique<DeviceSession>(*m_link, sinks)) {
    // An empty folder leaves appPath() empty until setAppPath is called; otherwise AppPathOf gives
    // the stored form.
    if (!folder.isEmpty()) setAppPath(folder);
}

void FrontendSession::setAppPath(const QString& folder) {
    m_appPath = AppPathOf(folder);
}

FrontendSession::~FrontendSession() {
    // Reverse declaration order would already destroy m_session first; the explicit reset keeps
    // that true even if the members are reordered.
    m_session.reset();  // before the link it refers to
}

QCommandLineOption DeviceOption() {
    return QCommandLineOption(QStringLiteral("device"),
                              QStringLiteral("设备: hid (USB 点菜机, 默认), virtual (本进程内的虚拟点菜机) 或 "
                                             "socket:PATH (tavok-handset)"),
                              QStringLiteral("SPEC"), QStringLiteral("hid"));
}

QCommandLineOption FolderOption() {
    return QCommandLineOption(
        QStringLiteral("folder"),
        QStringLiteral("放 TXT, TXT1, Database 和设置的文件夹 (默认: 程序所在文件夹可写并含有 TXT 时用它 "
                       "(构建目录或解压的副本), 否则用每个用户的 ~/.local/share/tavok)"),
        QStringLiteral("DIR"));
}

QCommandLineOption PacketPauseOption() {
    return QCommandLineOption(
        QStringLiteral("packet-pause"),
        QStringLiteral("下载时每包之间的停顿 (毫秒): MS 为第一包以后每包的停顿, FIRST,REST 同时给出第一包后的停顿; "
                       "只用于这一次运行, 不能低于设备的最低要求 (30,5)"),
        QStringLiteral("MS|FIRST,REST"));
}

// Options change only when every part passes, so a refused value leaves earlier ones untouched.
// "12" sets only pauseMs. "40,12" checks 12 with Pacing::kDevicePauseMs as the limit and 40 with
// Pacing::kDeviceFirstPauseMs, then sets both.
QString ParsePacketPause(const QString& text, FrontendOptions& options, const QString& name) {
    const QStringList parts = text.split(QLatin1Char(','));
    int first = 0, rest = 0;
    // More than two parts: refused with the whole value named.
    if (parts.size() > 2) return ParsePauseMs(name, text, Pacing::kDevicePauseMs, &rest);
    // The last part is always the rest pause, so it is checked first; the first part is looked at
    // only when the last one passed.
    QString why = ParsePauseMs(name, parts.last(), Pacing::kDevicePauseMs, &rest);
    if (why.isEmpty() && parts.size() == 2)
        why = ParsePauseMs(name, parts.first(), Pacing::kDeviceFirstPauseMs, &first);
    if (!why.isEmpty()) return why;
    options.pauseMs = rest;
    if (parts.size() == 2) options.firstPauseMs = first;
    return {};
}

// Unset options keep the settings' values: settings of first 50, rest 10 with --packet-pause 8
// give first 50, rest 8.
Pacing PacingFor(const FrontendOptions& options, const QString& folder) {
    Pacing pacing = Settings(folder).pacing();
    if (options.firstPauseMs) pacing.firstPauseMs = *options.firstPauseMs;
    if (options.pauseMs) pacing.pauseMs = *options.pauseMs;
    return pacing;
}

// --packet-pause is not added here; a caller that wants it adds PacketPauseOption() itself.
void AddFrontendOptions(QCommandLineParser& parser) {
    parser.addOption(DeviceOption());
    parser.addOption(FolderOption());
}

FrontendOptions FrontendOptionsFrom(const QCommandLineParser& parser) {
    FrontendOptions options;
    // The socket path is made absolute against the current folder at the moment of parsing.
    options.device = AbsoluteDeviceSpec(parser.value(QStringLiteral("device")));
    options.folder = parser.value(QStringLiteral("folder"));
    return options;
}

// The checks that create nothing run first: folder existence, several host units, then transport
// construction. Only after they pass does ChooseWorkingFolder run, which may create the per-user
// folder and its registry. So a bad device never leaves a new folder behind.
FrontendBuild BuildFrontendSession(const FrontendOptions& options, Sinks sinks, const TransportMaker& makeTransport) {
    FrontendBuild build;
    // A named folder must exist; nothing is made before the device is known.
    if (!options.folder.isEmpty() && !QFileInfo(options.folder).isDir()) {
        build.error = QStringLiteral("文件夹不存在: %1").arg(QDir::toNativeSeparators(options.folder));
        return build;
    }
    if (options.oneHostUnit) {
        build.error = HostUnitChoiceError(options.device);
        if (!build.error.isEmpty()) return build;
    }
    auto transport = makeTransport(options.device, &build.error);
    if (!transport) {
        // A maker that returns null without giving a reason still yields an error naming the spec.
        if (build.error.isEmpty()) build.error = QStringLiteral("未知的设备: %1").arg(options.device);
        return build;
    }
    const WorkingFolder working = ChooseWorkingFolder(options.folder);
    if (working.status != WorkingFolder::Status::Ready) {
        build.error = working.message;
        build.usageError = working.status == WorkingFolder::Status::Missing;
        return build;
    }
    build.working = working;
    build.session = std::make_unique<FrontendSession>(std::move(transport), sinks, working.path);
    // Pacing is read from the chosen working folder's settings, not from options.folder, so it can
    // only be set once the folder is known.
    build.session->session().setPacing(PacingFor(options, working.path));
    return build;
}

}  // namespace tavok
