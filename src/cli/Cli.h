#pragma once
// tavokctl: the command line on the same core as the window. The commands
// are listed in one table (CliCommands.cpp); each capability keeps its
// handlers in its own file.
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

#include "device/DeviceSession.h"
#include "device/Sinks.h"
#include "frontend/TransportFactory.h"

namespace tavok::cli {

// The terminal as the operator's screen: result texts on standard output,
// monitor lines on standard error with -v, a progress bar on standard error
// when it is a terminal. The system's message boxes are kept until the
// command ends: on standard output when it succeeded, on standard error when
// it failed; questions are answered at once (--yes) on standard error.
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
    // Prints the boxes shown so far, where the command's outcome sends them.
    void FlushMessages(bool succeeded);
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
    QStringList m_pending;
    QStringList m_results;
    QString m_serialLabel;
};

struct CliContext {
    DeviceSession& session;
    TerminalSinks& sinks;
    QStringList args;                   // the command's positional arguments
    const QCommandLineParser& options;  // the command's own options
    QTextStream& out;
    QTextStream& err;
};

using CliHandler = int (*)(CliContext&);

// One option of a command: "--name VALUE" (or a switch when valueName is
// empty).
struct CliOptionSpec {
    const char* name;
    const char* valueName;
    const char* description;
};

struct CliArgumentSpec {
    const char* name;         // as the help lists it: "TABLE"
    const char* syntax;       // as the usage line shows it: "[TABLE…]"
    const char* description;
};

// One entry of the command table: the words that name it ("serial read"),
// what it does, its arguments and options, and the function that runs it.
struct CliCommandSpec {
    const char* name;
    const char* summary;
    std::vector<CliArgumentSpec> arguments;
    int minArguments;
    int maxArguments;  // -1: no limit
    std::vector<CliOptionSpec> options;
    CliHandler handler;
};

// Every command, in the order the help lists them.
const std::vector<CliCommandSpec>& CliCommands();

// Runs tavokctl with its arguments (without the program name); the exit
// status: 0 done, 1 failed, 2 wrong usage (nothing was sent). Tests hand in
// their own transports through `makeTransport`.
int RunCli(const QStringList& args, QTextStream& out, QTextStream& err,
           const TransportMaker& makeTransport = MakeTransport);

} // namespace tavok::cli
