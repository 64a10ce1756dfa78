#include "cli/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <csignal>
#include <cstdio>
#include <string>

#include "device/OperatorFile.h"

namespace tavok::cli {

namespace {

std::optional<QString> ReadLine(FILE* in) {
    std::string line;
    int ch;
    bool any = false;
    while ((ch = std::fgetc(in)) != EOF) {
        any = true;
        if (ch == '\n') break;
        line += static_cast<char>(ch);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

// The terminal settings to put back if a signal ends the program while echo
// is off. Only the handler and the guard below touch them.
termios g_savedTerminal{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void RestoreTerminalAndDie(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    // The handler was reset on entry: the signal, raised again, ends the
    // program as it would have without us once this handler returns.
    raise(signal);
}

// Echo off for its lifetime; the old settings come back on every way out,
// including a signal that ends the program.
class NoEcho {
public:
    NoEcho() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndDie;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kEndingSignals[i], nullptr, &m_previous[i]);
            // A signal the program was told to ignore stays ignored.
            if (m_previous[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &action, nullptr);
        }
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        m_active = true;
    }
    ~NoEcho() {
        if (!m_active) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    static constexpr int kSignalCount = static_cast<int>(std::size(kEndingSignals));
    struct sigaction m_previous[kSignalCount] {};
    bool m_active = false;
};

std::optional<QString> AskQuietly(const QString& prompt, QTextStream& err) {
    err << prompt;
    err.flush();
    std::optional<QString> line;
    {
        NoEcho quiet;
        line = ReadLine(stdin);
    }
    err << '\n';  // the Enter the terminal did not echo
    err.flush();
    return line;
}

}  // namespace

std::optional<QString> ReadSecret(const QString& prompt, bool confirm, QTextStream& err) {
    if (!isatty(STDIN_FILENO)) {
        auto line = ReadLine(stdin);
        if (!line) err << "tavokctl: 标准输入中没有内容\n";
        return line;
    }
    auto first = AskQuietly(prompt, err);
    if (!first) return std::nullopt;
    if (confirm) {
        auto second = AskQuietly(QStringLiteral("请再输入一次: "), err);
        if (!second || *second != *first) {
            err << "tavokctl: 两次输入不一致，未作更改\n";
            return std::nullopt;
        }
    }
    return first;
}

std::optional<QString> ReadSecretFile(const QString& path, QTextStream& err) {
    // An operator's file like any other: never waited on, regular files only
    // (a secret from a pipe comes on standard input), bounded.
    constexpr int kMaxSecretFile = 64 * 1024;
    const OperatorFileRead file = ReadOperatorFile(path, kMaxSecretFile);
    if (!file.ok()) {
        err << "tavokctl: " << file.message << '\n';
        return std::nullopt;
    }
    QByteArray line = file.bytes.left(file.bytes.indexOf('\n') < 0 ? file.bytes.size() : file.bytes.indexOf('\n'));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

namespace {
volatile std::sig_atomic_t g_ctrlC = 0;

extern "C" void OnCtrlC(int) {
    g_ctrlC = 1;
}
}  // namespace

CtrlCFlag::CtrlCFlag() {
    g_ctrlC = 0;
    struct sigaction action {};
    action.sa_handler = OnCtrlC;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_previous);
}

CtrlCFlag::~CtrlCFlag() {
    sigaction(SIGINT, &m_previous, nullptr);
}

bool CtrlCFlag::raised() const {
    return g_ctrlC != 0;
}

void CtrlCFlag::clear() {
    g_ctrlC = 0;
}

}  // namespace tavok::cli
