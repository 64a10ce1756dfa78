#pragma once
// What the core tells the operator goes through these small interfaces. The
// window implements them with widgets, the command line with the terminal,
// the tests with recorders. Every method has a harmless default.
#include <QString>

namespace tavok {

class MonitorSink {
public:
    virtual ~MonitorSink() = default;
    // One report line ("Write:", "Read :", "Read%03d:" + 130 hex digits + "\r\n").
    virtual void AppendMonitorLine(const QString& line) = 0;
};

class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void AppendStatusLine(const QString& line) = 0;
};

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgIcon { Default, None, Warning, Question, Information };
enum class MsgResult { Ok, Cancel, Yes, No };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Modal message. An empty caption means the application's own title.
    virtual MsgResult ShowMessage(const QString& text, const QString& caption = {}, MsgButtons buttons = MsgButtons::Ok,
                                  MsgIcon icon = MsgIcon::Default) = 0;
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void ShowProgress(int range) = 0;  // create if needed, show, range 0..range
    virtual void CloseProgress() = 0;          // destroy, main window gets the focus back
    virtual void SetProgressPos(int pos) = 0;
    virtual int ProgressPos() const = 0;
    virtual void SetProgressStatus(const QString& text) = 0;  // line 1021, repainted at once
    virtual void SetProgressResult(const QString& text) = 0;  // line 1022, repainted at once
};

// Static text 1033 of the main window: "当前点菜机串号: ..."
class SerialLabelSink {
public:
    virtual ~SerialLabelSink() = default;
    virtual void SetSerialLabel(const QString& text) = 0;
};

// Lets the user interface breathe while the one thread is busy with the
// device. False when the application is quitting.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual bool PumpPendingMessages() = 0;
};

struct Sinks {
    MonitorSink* monitor = nullptr;
    StatusSink* status = nullptr;
    MessageSink* message = nullptr;
    ProgressSink* progress = nullptr;
    SerialLabelSink* serialLabel = nullptr;
    EventPump* pump = nullptr;
};

}  // namespace tavok
