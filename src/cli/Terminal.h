#pragma once
// Secrets typed at the terminal: read without echo, and the terminal is put
// back as it was even when the operator presses Ctrl-C at the prompt. And
// Ctrl-C while a command runs.
#include <QString>
#include <QTextStream>
#include <csignal>
#include <optional>

namespace tavok::cli {

// One secret: from the terminal without echo (the prompt on `err`), or one
// line of standard input when it is not a terminal. With `confirm` a terminal
// is asked twice. Nullopt when nothing came or the two entries differ (the
// reason is written to err).
std::optional<QString> ReadSecret(const QString& prompt, bool confirm, QTextStream& err);

// The first line of a file (a secret kept by an administrator's script).
std::optional<QString> ReadSecretFile(const QString& path, QTextStream& err);

// Ctrl-C as a flag for as long as this lives: the signal only raises it
// (a handler can reach nothing else), the command looks at it between its
// steps; the handling before comes back at the end.
class CtrlCFlag {
public:
    CtrlCFlag();
    ~CtrlCFlag();
    CtrlCFlag(const CtrlCFlag&) = delete;
    CtrlCFlag& operator=(const CtrlCFlag&) = delete;
    bool raised() const;
    void clear();

private:
    struct sigaction m_previous {};
};

}  // namespace tavok::cli
