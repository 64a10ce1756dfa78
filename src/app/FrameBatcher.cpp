/*
 * Queues what any thread reports and replays it on the thread that made the object: monitor lines,
 * status lines and progress ops each go into a list under one mutex. The bar position and progress
 * status are kept only as their newest value until settleLocked turns them into ops, ahead of any
 * show, close or result pushed after them. flush swaps the lists out under the lock and applies
 * them outside it, and a small model of the bar answers ProgressPos on other threads.
 */
#include "app/FrameBatcher.h"

#include <QThread>
#include <algorithm>

namespace tavok {

FrameBatcher::FrameBatcher(MonitorPane* monitor, std::function<void(const QString&)> status, ProgressSink* progress,
                           QObject* parent)
    : QObject(parent),
      m_monitor(monitor),
      m_status(std::move(status)),
      m_progress(progress),
      m_thread(QThread::currentThreadId()) {
    // Single-shot: scheduleLocked starts it at most once per batch and flush stops it, so a frame
    // does not fire twice for the same lines.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameBatcher::flush);
}

FrameBatcher::~FrameBatcher() = default;

bool FrameBatcher::onOwnThread() const {
    return QThread::currentThreadId() == m_thread;
}

void FrameBatcher::scheduleLocked() {
    if (m_scheduled) return;
    m_scheduled = true;
    // A QTimer can only be started from its own thread, so other threads ask for the start through
    // the event queue.
    if (onOwnThread())
        m_timer.start();
    else
        QMetaObject::invokeMethod(&m_timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void FrameBatcher::flushSoonOrNow() {
    // On the window's thread a frame-old screen is brought up to date at once.
    if (onOwnThread() && (!m_lastFlush.isValid() || m_lastFlush.elapsed() >= kFrameMs)) flush();
}

void FrameBatcher::AppendMonitorLine(const QString& line, const QString& device) {
    MonitorEntry entry{MonitorPane::KeptText(line), device};
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(entry));
        scheduleLocked();
    }
    // Called after the lock is released, because flush takes the same non-recursive mutex.
    flushSoonOrNow();
}

void FrameBatcher::AppendStatusLine(const QString& line) {
    if (onOwnThread()) {
        // Queued lines and ops go out first, so this line lands after everything reported before
        // it.
        flush();
        m_status(line);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_statusLines << line;
    scheduleLocked();
}

void FrameBatcher::settleLocked() {
    if (m_pendingPos) m_ops.push_back({ProgressOp::Pos, *m_pendingPos, {}});
    if (m_pendingStatus) m_ops.push_back({ProgressOp::Status, 0, *m_pendingStatus});
    m_pendingPos.reset();
    m_pendingStatus.reset();
}

void FrameBatcher::pushOp(ProgressOp op) {
    {
        std::lock_guard lock(m_mutex);
        // Example: position 40 set and then Close pushed from a worker gives the ops Pos 40,
        // Close, in that order and never the reverse.
        settleLocked();
        m_ops.push_back(std::move(op));
        scheduleLocked();
    }
    if (onOwnThread()) flush();
}

void FrameBatcher::ShowProgress(int range) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_modelShown) m_modelPos = 0;
        m_modelShown = true;
        m_modelRange = std::clamp(range, 0, 65535);
        // Example: position 300 with a new range of 200 drops to 0, while position 150 would stay.
        if (m_modelPos > m_modelRange) m_modelPos = 0;  // a bar out of its new range starts again
    }
    pushOp({ProgressOp::Show, range, {}});
}

void FrameBatcher::CloseProgress() {
    {
        std::lock_guard lock(m_mutex);
        m_modelShown = false;
        m_modelPos = 0;
    }
    pushOp({ProgressOp::Close, 0, {}});
}

void FrameBatcher::SetProgressResult(const QString& text) {
    pushOp({ProgressOp::Result, 0, text});
}

void FrameBatcher::SetProgressPos(int pos) {
    {
        std::lock_guard lock(m_mutex);
        m_modelPos = std::clamp(pos, 0, m_modelRange);
        m_pendingPos = pos;
        scheduleLocked();
    }
    flushSoonOrNow();
}

void FrameBatcher::SetProgressStatus(const QString& text) {
    {
        std::lock_guard lock(m_mutex);
        m_pendingStatus = text;
        scheduleLocked();
    }
    flushSoonOrNow();
}

int FrameBatcher::ProgressPos() const {
    if (onOwnThread()) {
        const_cast<FrameBatcher*>(this)->flush();
        // After the flush the bar holds every position set so far, so its own value is current.
        return m_progress->ProgressPos();
    }
    std::lock_guard lock(m_mutex);
    return m_modelPos;
}

void FrameBatcher::flush() {
    std::vector<MonitorEntry> lines;
    QStringList statusLines;
    std::vector<ProgressOp> ops;
    {
        std::lock_guard lock(m_mutex);
        settleLocked();
        lines.swap(m_lines);
        // The next frame brings about as many: one allocation for it.
        m_lines.reserve(lines.size());
        statusLines.swap(m_statusLines);
        ops.swap(m_ops);
        m_scheduled = false;
    }
    // Stopped because this flush already took what the pending timeout would have applied.
    m_timer.stop();
    m_lastFlush.start();
    // An empty frame still restarts the frame clock but is not counted in m_flushes.
    if (lines.empty() && statusLines.isEmpty() && ops.empty()) return;
    ++m_flushes;
    m_monitor->appendEntries(lines);
    for (const QString& line : statusLines) m_status(line);
    for (const ProgressOp& op : ops) {
        switch (op.kind) {
            case ProgressOp::Show:
                m_progress->ShowProgress(op.value);
                break;
            case ProgressOp::Close:
                m_progress->CloseProgress();
                break;
            case ProgressOp::Pos:
                m_progress->SetProgressPos(op.value);
                break;
            case ProgressOp::Status:
                m_progress->SetProgressStatus(op.text);
                break;
            case ProgressOp::Result:
                m_progress->SetProgressResult(op.text);
                break;
        }
    }
}

}  // namespace tavok
