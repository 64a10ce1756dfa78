#pragma once
// tavokctl: the command line on the same core as the window. The commands
// are listed in one table (CliCommands.cpp); each capability keeps its
// handlers in its own file.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

#include "cli/ResultJson.h"
#include "device/DeviceSession.h"
#include "device/Sinks.h"
#include "frontend/FrontendSession.h"
#include "frontend/TransportFactory.h"
#include "registry/RegistryStore.h"

namespace tavok::cli {

// The columns a terminal takes to show `text`: two for a Chinese (East
// Asian wide) character, none for a combining mark.
int DisplayWidth(const QString& text);

// A monitor line as the terminal shows it with -v: decoded (--decode), or
// the report's line as it is.
QString TerminalMonitorText(const QString& line, bool decode);

// The terminal as the operator's screen while a command runs: monitor lines
// on standard error with -v (decoded with --decode, as the window's "解码"
// shows them), the status pane's lines and the result lines on
// standard output, a progress line on standard error when it is a terminal
// (table, percentage, packets, time left). What a command came to is printed
// from its result (Tell).
class TerminalSinks : public MonitorSink, public StatusSink, public ProgressSink {
public:
    TerminalSinks(QTextStream& out, QTextStream& err, bool verbose, bool progressBar, bool decode = false);
    void AppendMonitorLine(const QString& line) override;
    void AppendStatusLine(const QString& line) override;
    void ShowProgress(int range) override;
    void CloseProgress() override;
    void SetProgressPos(int pos) override;
    int ProgressPos() const override { return m_pos; }
    void SetProgressStatus(const QString& text) override;
    void SetProgressResult(const QString& text) override;
    // Ends a progress line that is on screen, before other text follows.
    void EndProgressLine();

    QStringList results() const { return m_results; }
    bool verbose() const { return m_verbose; }
    bool decode() const { return m_decode; }

private:
    void drawLine();
    QTextStream& m_out;
    QTextStream& m_err;
    bool m_verbose;
    bool m_decode;
    bool m_progressBar;
    bool m_barShown = false;
    int m_range = 0;
    int m_pos = 0;
    QStringList m_results;
    // The progress line: the table under way, its packets, and since when.
    QString m_title;
    int m_count = 0;
    int m_packet = 0;
    QElapsedTimer m_tableClock;
    int m_lineWidth = 0;
};

// How results reach standard output: as texts, only failures (--quiet, on
// standard error), or one JSON object per result (--json).
enum class OutputMode { Text, Quiet, Json };

struct CliContext {
    FrontendSession& frontend;
    DeviceSession& session;
    TerminalSinks& sinks;
    QStringList args;                   // the command's positional arguments
    const QCommandLineParser& options;  // the command's own options
    QTextStream& out;                   // the command's texts (held back with --quiet and --json)
    QTextStream& err;
    OutputMode mode = OutputMode::Text;
    QTextStream* results = nullptr;  // standard output itself, for --json records
    // The one record of a command that is not about tables (--json); the
    // handler may add fields. A handler that writes its own records sets
    // `reported`.
    ResultRecord record;
    bool reported = false;
    bool assumeYes = false;  // --yes: a question is answered yes
    QStringList told;        // the notices' texts so far (the --json record's message)
    bool warned = false;     // the registry's warning has been printed
    QString device;          // the device of `frontend` ("hid", "virtual", "socket:/abs/PATH")
    // Every device --device named (it may be given several times; hid:all:
    // every attached host unit, see HostUnitWatcher). Only a command that
    // takes several devices (provision) ever sees more than one: for every
    // other command several are refused before it runs.
    DeviceList devices;
    // What makes a transport for a device spec (the tests hand in their own).
    TransportMaker makeTransport = MakeTransport;

    // The working folder, ending in '/'.
    const QString& appPath() const { return frontend.appPath(); }
};

// Writes one --json result on standard output; a result of a command that
// sends packets carries the session's pace.
void WriteResult(CliContext& c, ResultRecord record);

// Prints what an operation tells the operator: results on standard output
// (held back with --quiet and --json), failures on standard error; with
// --json every text also goes into the command's record.
void Tell(CliContext& c, const Notices& notices);
// The registry the working folder's settings describe; its warning (a
// shared registry reached without checking the server) goes to standard
// error once per run.
RegistryConnection RegistryFor(CliContext& c);
// A question the window would ask in a box: answered by --yes (or no), and
// the question with its answer on standard error. True for yes.
bool Ask(CliContext& c, const QString& question);

using CliHandler = int (*)(CliContext&);

// One option of a command: "--name VALUE" (or a switch when valueName is
// empty).
struct CliOptionSpec {
    const char* name;
    const char* valueName;
    const char* description;
};

struct CliArgumentSpec {
    const char* name;    // as the help lists it: "TABLE"
    const char* syntax;  // as the usage line shows it: "[TABLE…]"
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

// Every text tavokctl prints is Chinese, the option parser's too: Qt's own
// translation (qtbase_zh_CN), and ours where it has none. Before parsing.
void LoadTranslations(QCoreApplication& app);

// Runs tavokctl with its arguments (without the program name); the exit
// status: 0 done, 1 failed, 2 wrong usage or refused input (nothing was
// sent), 3 serial number written but not registered, 130 Ctrl-C. Tests hand in
// their own transports through `makeTransport`.
int RunCli(const QStringList& args, QTextStream& out, QTextStream& err,
           const TransportMaker& makeTransport = MakeTransport);

}  // namespace tavok::cli
