#pragma once
// What the core tells the main window while devices work (report lines,
// status lines, the progress bar and texts) may come from any thread: each
// device can run on a worker thread of its own, all feeding the one window.
// The caller only queues (a lock and a push); the window's thread puts the
// queue on screen at most once per frame (kFrameMs), in the order it came:
// one append and one repaint of the monitor however many lines a frame
// brings, and for the bar position and the status text the last value of
// the frame. Called on the window's thread, a batch goes on screen at once
// when the last one is a frame old; the rest waits for the frame timer,
// which runs while the window's thread pumps its events.
//
// On the window's thread the progress window's show, close and result, and
// the status lines, take effect at once (after what was queued before
// them): a box that follows them finds the screen as they left it.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/MonitorPane.h"
#include "device/Sinks.h"

namespace tavok {

class FrameBatcher : public QObject, public MonitorSink, public StatusSink, public ProgressSink {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;

    // Puts lines into `monitor`, status lines through `status` and progress
    // into `progress`, all on the thread that makes the batcher.
    FrameBatcher(MonitorPane* monitor, std::function<void(const QString&)> status, ProgressSink* progress,
                 QObject* parent = nullptr);
    ~FrameBatcher() override;

    // MonitorSink: a line of the one device (shown as it is).
    void AppendMonitorLine(const QString& line) override { AppendMonitorLine(line, {}); }
    // A line of the device called `device`, when several are in use.
    void AppendMonitorLine(const QString& line, const QString& device);
    void AppendStatusLine(const QString& line) override;

    // ProgressSink.
    void ShowProgress(int range) override;
    void CloseProgress() override;
    void SetProgressPos(int pos) override;
    // The last position set (on the window's thread: the bar's own).
    int ProgressPos() const override;
    void SetProgressStatus(const QString& text) override;
    void SetProgressResult(const QString& text) override;

    // Puts everything queued on screen now (window's thread only). Tests
    // call it before they look at the panes.
    void flush();
    // Frames put on screen so far.
    quint64 flushes() const { return m_flushes; }

private:
    struct ProgressOp {
        enum Kind { Show, Close, Pos, Status, Result } kind;
        int value = 0;
        QString text;
    };
    bool onOwnThread() const;
    // With the lock held: something waits; the frame timer is started once.
    void scheduleLocked();
    // With the lock held: the pending position and status go into the op
    // list, ahead of an op that must follow them.
    void settleLocked();
    // Adds a progress op in order; on the window's thread it takes effect now.
    void pushOp(ProgressOp op);
    void flushSoonOrNow();

    MonitorPane* m_monitor;
    std::function<void(const QString&)> m_status;
    ProgressSink* m_progress;
    Qt::HANDLE m_thread;

    mutable std::mutex m_mutex;
    std::vector<MonitorEntry> m_lines;
    QStringList m_statusLines;
    std::vector<ProgressOp> m_ops;
    std::optional<int> m_pendingPos;
    std::optional<QString> m_pendingStatus;
    bool m_scheduled = false;
    // The bar as the callers left it: range, position, shown.
    int m_modelRange = 0;
    int m_modelPos = 0;
    bool m_modelShown = false;

    QTimer m_timer;
    QElapsedTimer m_lastFlush;
    quint64 m_flushes = 0;
};

// The monitor sink of one device among several: its lines name it.
class DeviceMonitorSink : public MonitorSink {
public:
    DeviceMonitorSink(FrameBatcher& feed, QString device) : m_feed(feed), m_device(std::move(device)) {}
    void AppendMonitorLine(const QString& line) override { m_feed.AppendMonitorLine(line, m_device); }

private:
    FrameBatcher& m_feed;
    QString m_device;
};

}  // namespace tavok
