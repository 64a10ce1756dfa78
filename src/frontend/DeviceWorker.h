#pragma once
// One device served on a thread of its own, so that several host units work
// at the same time (one lane per device).
//
// The worker's thread makes the session (transport, link, session) and
// destroys it: the transport is opened, read, written and closed only there
// (a socket handset's QLocalSocket belongs to that thread, hidapi's handle
// stays with the thread that opened it). Work runs there one item at a time,
// in the order it was handed in; the thread runs an event loop between
// items, so timers and watchers made there work too.
//
// The sinks given to the session (monitor, status, progress) are called on
// the worker's thread: a window must pass them on to its own thread (e.g.
// with QMetaObject::invokeMethod and Qt::QueuedConnection). A worker's
// session has no pump (one given is dropped): the window's pump belongs to
// the window's thread. Nothing outside the worker touches its transport:
// whether a handset is attached is asked in a work item, or by a
// PresenceWatcher made in one (it then lives on the worker's thread).
//
// What a work item returns comes back as a value: through a std::future
// (submit) or a callback run on the thread of a QObject (post). A cancel is
// the session's cancel request, which any thread may raise.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "frontend/FrontendSession.h"

namespace tavok {

class DeviceWorker {
public:
    using Work = std::function<void(FrontendSession&)>;
    // Makes the session; runs on the worker's thread. Null: no session
    // (`error` says why).
    using SessionMaker = std::function<std::unique_ptr<FrontendSession>(QString* error)>;

    // Starts the thread and makes the session there; returns once it is made
    // (or could not be).
    explicit DeviceWorker(SessionMaker make);
    // The session of --device `spec` in the working folder `folder` (ending
    // in '/', as FrontendSession::appPath() gives it), sending at `pacing`,
    // with `sinks` (called on the worker's thread; the pump is not used).
    DeviceWorker(const QString& spec, const QString& folder, const Pacing& pacing, Sinks sinks = {},
                 const TransportMaker& makeTransport = MakeTransport);
    // Stops (see stop()).
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Whether the session was made; error() says why not.
    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }
    // The device as its transport describes it ("socket:/tmp/a.sock").
    QString device() const { return m_device; }
    // The worker's thread (the one every work item and sink call runs on).
    QThread* thread() const { return m_thread.get(); }

    // Hands in a work item; it runs after those handed in before it. False
    // (and it never runs) when the worker has no session or is stopping.
    bool post(Work work);
    // A work item with a result: the future gets what `f` returns. A work
    // item that never runs (the worker stopped first) leaves the future with
    // std::future_error (broken_promise).
    template <typename F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<F&, FrontendSession&>> {
        using R = std::invoke_result_t<F&, FrontendSession&>;
        auto task = std::make_shared<std::packaged_task<R(FrontendSession&)>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        post([task](FrontendSession& s) { (*task)(s); });
        return result;
    }
    // A work item whose result goes to `done`, called on `context`'s thread
    // (not at all when `context` has gone by then, or the work never ran).
    template <typename F, typename Done>
    bool post(F&& f, QObject* context, Done&& done) {
        using R = std::invoke_result_t<F&, FrontendSession&>;
        QPointer<QObject> target(context);
        return post([f = std::forward<F>(f), target, done = std::forward<Done>(done)](FrontendSession& s) mutable {
            if constexpr (std::is_void_v<R>) {
                f(s);
                if (target)
                    QMetaObject::invokeMethod(
                        target, [done]() mutable { done(); }, Qt::QueuedConnection);
            } else {
                R result = f(s);
                if (target)
                    QMetaObject::invokeMethod(
                        target, [done, result = std::move(result)]() mutable { done(std::move(result)); },
                        Qt::QueuedConnection);
            }
        });
    }

    // The work item running now stops at its next look at the session's
    // cancel request (a transfer: its next packet). Any thread. Work items
    // not yet started are not affected; each starts with no request pending.
    void RequestCancel();
    // Drops the work items not yet started; returns how many.
    int DropPending();
    // A work item is running or waiting.
    bool isBusy() const;
    // Waits until every work item handed in so far has run; false when
    // `timeoutMs` passed first (-1: no limit).
    bool waitIdle(int timeoutMs = -1);

    // Ends the worker: no new work is taken, the work not yet started is
    // dropped, the running item is asked to cancel (again and again until it
    // ends, so a cancel taken by one operation of it still stops the next),
    // and once it has ended the session is destroyed on its thread and the
    // thread ends. Safe to call more than once; the destructor calls it.
    void stop();

private:
    class Context;
    void runPending();  // on the worker's thread
    void makeSession(const SessionMaker& make);

    std::unique_ptr<QThread> m_thread;
    Context* m_context = nullptr;  // lives on m_thread; deleted there
    std::unique_ptr<FrontendSession> m_session;
    bool m_ready = false;
    QString m_error;
    QString m_device;

    mutable std::mutex m_mutex;  // guards everything below, and m_session's existence
    std::condition_variable m_idle;
    std::deque<Work> m_pending;
    bool m_running = false;   // an item is running now
    bool m_draining = false;  // runPending is on the stack (a pump may re-enter it)
    bool m_stopping = false;
};

}  // namespace tavok
