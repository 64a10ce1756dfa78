#pragma once
// What the core shows while an operation runs goes through these small
// interfaces: the report lines of the monitor, the status pane, the progress
// window. They only watch: none asks the operator anything, and what an
// operation came to is its return value (see Notice.h). The window
// implements them with widgets, the command line with the terminal, the
// tests with recorders. They are called on the thread the session works on:
// the window's own, or a DeviceWorker's (which must pass them on to the
// window's thread).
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
    ProgressSink* progress = nullptr;
    EventPump* pump = nullptr;
};

}  // namespace tavok
