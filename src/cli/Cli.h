#pragma once
// tavokctl: the command line on the same core as the window. Each capability
// registers its subcommands with a static CliCommand in its own file.
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "device/DeviceSession.h"
#include "device/Sinks.h"

namespace tavok::cli {

// The terminal as the operator's screen: result texts and messages on
// standard output, monitor lines on standard error with -v, a progress bar on
// standard error when it is a terminal.
class TerminalSinks : public MonitorSink,
                      public StatusSink,
                      public MessageSink,
                      public ProgressSink,
                      public SerialLabelSink {
public:
    TerminalSinks(QTextStream& out, QTextStream& err, bool verbose, bool progressBar);
    void AppendMonitorLine(const QString& line) override;
    void AppendStatusLine(const QString& line) override;
    MsgResult ShowMessage(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) override;
    void ShowProgress(int range) override;
    void CloseProgress() override;
    void SetProgressPos(int pos) override;
    int ProgressPos() const override { return m_pos; }
    void SetProgressStatus(const QString& text) override;
    void SetProgressResult(const QString& text) override;
    void SetSerialLabel(const QString& text) override;

    // Answer to OK/Cancel and Yes/No questions (--yes gives OK / Yes).
    void setAssumeYes(bool yes) { m_assumeYes = yes; }
    QStringList messages() const { return m_messages; }
    QStringList results() const { return m_results; }
    QString serialLabel() const { return m_serialLabel; }

private:
    void drawBar();
    QTextStream& m_out;
    QTextStream& m_err;
    bool m_verbose;
    bool m_progressBar;
    bool m_assumeYes = false;
    bool m_barShown = false;
    int m_range = 0;
    int m_pos = 0;
    QStringList m_messages;
    QStringList m_results;
    QString m_serialLabel;
};

struct CliContext {
    DeviceSession& session;
    TerminalSinks& sinks;
    QStringList args;  // after the subcommand name
    QTextStream& out;
    QTextStream& err;
    QStringList globalOptions;  // reserved
};

using CliHandler = std::function<int(CliContext&)>;

// Registers `name` (may hold a space: "serial read") with its usage line.
struct CliCommand {
    CliCommand(const char* name, const char* usage, CliHandler handler);
};

struct CliEntry {
    QString name;
    QString usage;
    CliHandler handler;
};
const std::vector<CliEntry>& CliCommands();

// Runs tavokctl with its arguments (without the program name); the exit status.
int RunCli(const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace tavok::cli
