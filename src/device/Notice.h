#pragma once
// What an operation tells the operator about its outcome, as values: the
// core returns them, the window shows each one as a message box, the command
// line prints it (results on standard output, failures on standard error).
// The core never opens a box and never waits for an answer.
#include <QList>
#include <QString>
#include <QStringList>

namespace tavok {

// The icon of the box a notice becomes in the window. Default: the
// application's standard box (exclamation icon with OK).
enum class MsgIcon { Default, None, Warning, Question, Information };

struct Notice {
    enum class Kind { Result, Failure };

    QString text;
    QString caption;  // empty: the application's own title
    MsgIcon icon = MsgIcon::Default;
    Kind kind = Kind::Result;

    bool isFailure() const { return kind == Kind::Failure; }
    bool operator==(const Notice&) const = default;
};

using Notices = QList<Notice>;

inline Notice ResultNotice(const QString& text) {
    return {text, {}, MsgIcon::Default, Notice::Kind::Result};
}
inline Notice FailureNotice(const QString& text, const QString& caption = {}, MsgIcon icon = MsgIcon::Default) {
    return {text, caption, icon, Notice::Kind::Failure};
}

// What a single command came to: done or not, what the operator is told,
// and the text the device answered with (a version, a serial number) when
// the command reads one.
struct CommandResult {
    bool ok = false;
    Notices notices;
    QString text;

    explicit operator bool() const { return ok; }
};

// "设备未连接，请连接设备！" with the caption "失败1" and no icon: no report
// could be written at all.
Notice DeviceNotConnectedNotice();

// The notices' texts, in order (tests and production's step texts).
QStringList NoticeTexts(const Notices& notices);

}  // namespace tavok
