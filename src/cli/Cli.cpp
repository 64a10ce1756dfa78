#include "cli/Cli.h"

#include <QFileInfo>
#include <unistd.h>

#include "device/AppPath.h"
#include "frontend/TransportFactory.h"
#include "frontend/WorkingFolder.h"
#include "device/DeviceLink.h"

namespace tavok::cli {

namespace {
std::vector<CliEntry>& Registry() {
    static std::vector<CliEntry> entries;
    return entries;
}
} // namespace

CliCommand::CliCommand(const char* name, const char* usage, CliHandler handler) {
    Registry().push_back({QString::fromUtf8(name), QString::fromUtf8(usage), std::move(handler)});
}

const std::vector<CliEntry>& CliCommands() { return Registry(); }

TerminalSinks::TerminalSinks(QTextStream& out, QTextStream& err, bool verbose, bool progressBar)
    : m_out(out), m_err(err), m_verbose(verbose), m_progressBar(progressBar) {}

void TerminalSinks::AppendMonitorLine(const QString& line) {
    if (!m_verbose) return;
    m_err << QStringView(line).trimmed() << '\n';
    m_err.flush();
}

void TerminalSinks::AppendStatusLine(const QString& line) {
    m_out << QStringView(line).trimmed() << '\n';
    m_out.flush();
}

MsgResult TerminalSinks::ShowMessage(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon) {
    m_messages << text;
    if (m_barShown) {
        m_err << '\n';
        m_barShown = false;
    }
    if (!caption.isEmpty() && buttons == MsgButtons::Ok)
        m_out << caption << ": ";
    m_out << text << '\n';
    m_out.flush();
    if (buttons == MsgButtons::Ok) return MsgResult::Ok;
    if (buttons == MsgButtons::OkCancel) return m_assumeYes ? MsgResult::Ok : MsgResult::Cancel;
    return m_assumeYes ? MsgResult::Yes : MsgResult::No;
}

void TerminalSinks::ShowProgress(int range) {
    m_range = range;
    m_pos = 0;
}

void TerminalSinks::CloseProgress() {
    if (m_barShown) {
        m_err << '\n';
        m_err.flush();
        m_barShown = false;
    }
}

void TerminalSinks::SetProgressPos(int pos) {
    m_pos = pos;
    drawBar();
}

void TerminalSinks::drawBar() {
    if (!m_progressBar || m_range <= 0) return;
    const int width = 40;
    const int pos = std::clamp(m_pos, 0, m_range);
    const int filled = static_cast<int>(static_cast<long long>(pos) * width / m_range);
    m_err << '\r' << '[' << QString(filled, '#') << QString(width - filled, '.') << "] " << pos << '/' << m_range;
    m_err.flush();
    m_barShown = true;
}

void TerminalSinks::SetProgressStatus(const QString&) {}

void TerminalSinks::SetProgressResult(const QString& text) {
    if (m_barShown) {
        m_err << '\n';
        m_err.flush();
        m_barShown = false;
    }
    m_results << text;
    m_out << text << '\n';
    m_out.flush();
}

void TerminalSinks::SetSerialLabel(const QString& text) { m_serialLabel = text; }

namespace {

void PrintUsage(QTextStream& s) {
    s << "usage: tavokctl [--device hid|virtual|socket:PATH] [--folder DIR] [-v] [--yes] COMMAND [ARGS]\n"
         "commands:\n";
    for (const auto& e : CliCommands()) s << "  " << e.usage << '\n';
    s.flush();
}

} // namespace

int RunCli(const QStringList& argsIn, QTextStream& out, QTextStream& err) {
    QString device = QStringLiteral("hid");
    QString folder;  // empty: the default working folder
    bool verbose = false;
    bool assumeYes = false;
    QStringList rest;
    for (int i = 0; i < argsIn.size(); ++i) {
        const QString& a = argsIn[i];
        if (!rest.isEmpty()) {
            rest << a;
        } else if ((a == "--device" || a == "--folder") && i + 1 < argsIn.size()) {
            (a == "--device" ? device : folder) = argsIn[++i];
        } else if (a.startsWith("--device=")) {
            device = a.mid(9);
        } else if (a.startsWith("--folder=")) {
            folder = a.mid(9);
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "--yes" || a == "-y") {
            assumeYes = true;
        } else if (a == "-h" || a == "--help") {
            PrintUsage(out);
            return 0;
        } else if (a.startsWith('-')) {
            err << "tavokctl: 未知选项 " << a << '\n';
            PrintUsage(err);
            return 2;
        } else {
            rest << a;
        }
    }
    if (rest.isEmpty()) {
        PrintUsage(err);
        return 2;
    }
    const WorkingFolder working = ChooseWorkingFolder(folder);
    if (working.status != WorkingFolder::Status::Ready) {
        err << "tavokctl: " << working.message << '\n';
        return working.status == WorkingFolder::Status::Missing ? 2 : 1;
    }
    SetAppPath(working.path);

    // The longest registered name that the arguments start with.
    const CliEntry* found = nullptr;
    int words = 0;
    for (const auto& e : CliCommands()) {
        const QStringList name = e.name.split(' ');
        if (name.size() > rest.size() || name.size() <= words) continue;
        if (rest.mid(0, name.size()) == name) {
            found = &e;
            words = static_cast<int>(name.size());
        }
    }
    if (!found) {
        err << "tavokctl: 未知命令 " << rest.join(' ') << '\n';
        PrintUsage(err);
        return 2;
    }

    QString error;
    auto transport = MakeTransport(device, &error);
    if (!transport) {
        err << "tavokctl: " << error << '\n';
        return 2;
    }
    DeviceLink link(std::move(transport));
    TerminalSinks sinks(out, err, verbose, isatty(STDERR_FILENO) != 0);
    sinks.setAssumeYes(assumeYes);
    Sinks s;
    s.monitor = &sinks;
    s.status = &sinks;
    s.message = &sinks;
    s.progress = &sinks;
    s.serialLabel = &sinks;
    DeviceSession session(link, s);
    CliContext ctx{session, sinks, rest.mid(words), out, err, {}};
    DeviceSession::Command command(session);
    const int rc = found->handler(ctx);
    out.flush();
    err.flush();
    return rc;
}

} // namespace tavok::cli
