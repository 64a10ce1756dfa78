#include "frontend/DeviceWorker.h"

#include <QDebug>
#include <chrono>
#include <exception>
#include <utility>

namespace tavok {

// The worker's foothold on its thread: queued calls to it run there.
class DeviceWorker::Context : public QObject {
public:
    using QObject::QObject;
};

DeviceWorker::DeviceWorker(SessionMaker make) : m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(QStringLiteral("DeviceWorker"));
    m_context = new Context;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_context, [this, &make] { makeSession(make); }, Qt::BlockingQueuedConnection);
}

DeviceWorker::DeviceWorker(const QString& spec, const QString& folder, const Pacing& pacing, Sinks sinks,
                           const TransportMaker& makeTransport)
    : DeviceWorker([spec, folder, pacing, sinks, makeTransport](QString* error) -> std::unique_ptr<FrontendSession> {
          auto transport = makeTransport(spec, error);
          if (!transport) {
              if (error->isEmpty()) *error = QStringLiteral("未知的设备: %1").arg(spec);
              return nullptr;
          }
          Sinks s = sinks;
          s.pump = nullptr;
          auto session = std::make_unique<FrontendSession>(std::move(transport), s, folder);
          session->session().setPacing(pacing);
          return session;
      }) {}

DeviceWorker::~DeviceWorker() {
    stop();
}

void DeviceWorker::makeSession(const SessionMaker& make) {
    QString error;
    std::unique_ptr<FrontendSession> session = make ? make(&error) : nullptr;
    std::lock_guard lock(m_mutex);
    if (!session) {
        m_error = error.isEmpty() ? QStringLiteral("设备无法使用") : error;
        return;
    }
    // The pump lets a window breathe on the window's thread; here it would
    // only run this thread's queue, work items included.
    Sinks sinks = session->session().sinks();
    sinks.pump = nullptr;
    session->session().setSinks(sinks);
    m_device = session->transport().describe();
    m_session = std::move(session);
    m_ready = true;
}

bool DeviceWorker::post(Work work) {
    std::lock_guard lock(m_mutex);
    if (!m_ready || m_stopping || !work) return false;
    m_pending.push_back(std::move(work));
    // Posted under the lock: stop() cannot delete the context in between.
    QMetaObject::invokeMethod(
        m_context, [this] { runPending(); }, Qt::QueuedConnection);
    return true;
}

void DeviceWorker::runPending() {
    {
        std::lock_guard lock(m_mutex);
        // A work item that pumps its thread's events must not start the next
        // one inside itself: one at a time.
        if (m_draining) return;
        m_draining = true;
    }
    for (;;) {
        Work work;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_pending.empty()) {
                m_draining = false;
                m_idle.notify_all();
                return;
            }
            work = std::move(m_pending.front());
            m_pending.pop_front();
            m_running = true;
        }
        {
            // One command at a time on the session; it starts with no cancel
            // request left from before.
            DeviceSession::Command command(m_session->session());
            try {
                work(*m_session);
            } catch (const std::exception& e) {
                qWarning() << "DeviceWorker: a work item failed:" << e.what();
            } catch (...) {
                qWarning() << "DeviceWorker: a work item failed";
            }
        }
        work = nullptr;  // whatever it holds goes on this thread
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
        }
        m_idle.notify_all();
    }
}

void DeviceWorker::RequestCancel() {
    std::lock_guard lock(m_mutex);
    if (m_session && m_running) m_session->session().RequestCancel();
}

int DeviceWorker::DropPending() {
    std::deque<Work> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_pending);
    }
    m_idle.notify_all();
    return static_cast<int>(dropped.size());
}

bool DeviceWorker::isBusy() const {
    std::lock_guard lock(m_mutex);
    return m_running || !m_pending.empty();
}

bool DeviceWorker::waitIdle(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    auto idle = [this] { return !m_running && m_pending.empty(); };
    if (timeoutMs < 0) {
        m_idle.wait(lock, idle);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

void DeviceWorker::stop() {
    std::deque<Work> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (!m_context) return;  // stopped already
        m_stopping = true;
        dropped.swap(m_pending);
    }
    dropped.clear();  // their futures learn they will never run
    // The running item may take one cancel and go on with its next
    // operation: ask again until it has ended.
    constexpr auto kAskAgain = std::chrono::milliseconds(20);
    {
        std::unique_lock lock(m_mutex);
        while (m_running) {
            if (m_session) m_session->session().RequestCancel();
            m_idle.wait_for(lock, kAskAgain);
        }
    }
    // The session goes on the thread that made it (its socket lives there).
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            std::unique_ptr<FrontendSession> session;
            {
                std::lock_guard lock(m_mutex);
                session = std::move(m_session);
            }
            session.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    std::lock_guard lock(m_mutex);
    delete m_context;  // its thread has ended: nothing runs on it any more
    m_context = nullptr;
}

}  // namespace tavok
