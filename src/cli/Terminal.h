#pragma once
// Secrets typed at the terminal: read without echo, and the terminal is put
// back as it was even when the operator presses Ctrl-C at the prompt.
#include <QString>
#include <QTextStream>
#include <optional>

namespace tavok::cli {

// One secret: from the terminal without echo (the prompt on `err`), or one
// line of standard input when it is not a terminal. With `confirm` a terminal
// is asked twice. Nullopt when nothing came or the two entries differ (the
// reason is written to err).
std::optional<QString> ReadSecret(const QString& prompt, bool confirm, QTextStream& err);

// The first line of a file (a secret kept by an administrator's script).
std::optional<QString> ReadSecretFile(const QString& path, QTextStream& err);

}  // namespace tavok::cli
