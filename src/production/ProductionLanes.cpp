/*
 * Runs several production lanes in parallel. Each lane has its own DeviceWorker thread with its
 * own ProductionController and registry store, and all lanes share one SharedRun. Other threads
 * never touch a controller directly: Decide, NextPressed and RetryPressed queue commands that the
 * lane's loop runs between polls. The atomic m_stop reaches a lane's loop at its next pass and a
 * running handset through PumpPendingMessages. Claim and Release keep the handsets under way plus
 * the handsets done within setup.count, and Wait blocks on each lane's finished flag.
 */
#include "production/ProductionLanes.h"

#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>

#include "frontend/DeviceWorker.h"
#include "registry/RegistryStore.h"

namespace tavok {

// One lane: its worker runs one long work item, the lane's loop, which
// looks for the handset every poll, carries out the answers handed in, and
// ends when the lanes stop or its run is over.
class ProductionLanes::Lane : public ProductionController::Listener, public EventPump {
public:
    Lane(ProductionLanes& lanes, int index, QString device, std::unique_ptr<DeviceWorker> worker)
        : m_lanes(lanes), m_index(index), m_device(std::move(device)), m_worker(std::move(worker)) {}
    // ~ProductionLanes stops and waits for every loop before it clears the lanes, so a loop never
    // outlives its Lane.
    ~Lane() override { m_worker->stop(); }

    // The device as AddLane was given it.
    QString device() const { return m_device; }
    DeviceWorker& worker() { return *m_worker; }
    bool finished() const { return m_finished; }
    // remainingTime() is -1 for a forever deadline, which is why that case waits without a limit.
    // The loop catches spurious wakeups. On a timeout it returns while the lane is still
    // unfinished, so the caller must check finished().
    void WaitFinished(QDeadlineTimer deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_finished) {
            if (deadline.isForever()) {
                m_finishedChanged.wait(lock);
            } else if (m_finishedChanged.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime())) ==
                       std::cv_status::timeout) {
                return;
            }
        }
    }

    // Commands run on the lane's thread, in the order they were handed, at the loop's next pass.
    void Hand(std::function<void(ProductionController&)> command) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
    }

    // On the lane's thread.
    void Loop(FrontendSession& frontend) {
        DeviceSession& session = frontend.session();
        Sinks sinks = session.sinks();
        sinks.pump = this;  // the stop reaches a handset between its steps
        session.setSinks(sinks);
        const Setup& setup = m_lanes.m_setup;
        // The run holds its store to its end: the store goes last.
        std::unique_ptr<RegistryStore> store = MakeRegistryStore(setup.connection.backend);
        ProductionController controller(
            session, [&session] { return session.link().isPresent(); }, this);
        // Every handset start takes a slot. When Claim fails, the controller forgets the presence
        // it saw, so the next CheckPresence tries again.
        controller.setGate([this] { return m_lanes.Claim(); });
        m_controller = &controller;
        // With Trigger::Arrival a handset already attached is provisioned inside Start, before the
        // loop's first pass.
        controller.Start(
            std::make_unique<ProductionRun>(session, setup.appPath, setup.recipe, setup.recipePath, *store,
                                            setup.connection, setup.logPath, setup.station, m_lanes.m_shared),
            setup.trigger);
        while (!m_lanes.m_stop && !m_lanes.m_over && controller.state() != ProductionController::State::Stopped) {
            std::deque<std::function<void(ProductionController&)>> commands;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                commands.swap(m_commands);
            }
            for (auto& command : commands) command(controller);
            // A stop that came while the commands ran must not start a new handset at the presence
            // check.
            if (m_lanes.m_stop) break;
            controller.CheckPresence();
            QThread::msleep(static_cast<unsigned long>(setup.pollMs));
        }
        if (const ProductionRun* run = controller.run(); run && run->rangeUsedUp()) {
            // The recipe's last number is in a handset: no lane has more.
            m_lanes.m_rangeUsedUp = true;
            m_lanes.m_over = true;
        }
        controller.Stop();
        // m_controller is cleared before Release, so the Stopped state it reports does not make
        // ProductionStateChanged act on a controller that is going away.
        m_controller = nullptr;
        controller.Release();
        {
            // The flag is set under the mutex that WaitFinished holds while it tests it, so a
            // waiter cannot miss the notify.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_finishedChanged.notify_all();
    }

    // This is called between a handset's steps. Stop only asks the running handset to end after
    // its current step.
    bool PumpPendingMessages() override {
        if (m_lanes.m_stop && m_controller && m_controller->state() == ProductionController::State::Running)
            m_controller->Stop();
        return true;
    }

    void ProductionStateChanged(ProductionController::State state) override {
        if (m_lanes.m_listener) m_lanes.m_listener->LaneStateChanged(m_index, state);
        if (state != ProductionController::State::Deciding || !m_controller) return;
        // An automatic answer keeps the slot the gate already claimed.
        if (m_lanes.m_setup.registeredChoice) {
            m_controller->Decide(*m_lanes.m_setup.registeredChoice);
            return;
        }
        // The operator answers; the handset waits, and its slot is free
        // meanwhile.
        m_lanes.Release();
        if (m_lanes.m_listener) m_lanes.m_listener->LaneDeciding(m_index, m_controller->registeredHandset());
    }
    void ProductionStepChanged(const QString& serial, const StepResult& step) override {
        if (m_lanes.m_listener) m_lanes.m_listener->LaneStepChanged(m_index, serial, step);
    }
    void HandsetFinished(const HandsetResult& result) override {
        // Only a handset that went through counts; its slot is free again.
        if (!result.ok) m_lanes.Release();
        // As many handsets as asked for went through; a handset under way
        // elsewhere cannot be (it would have taken one of the count's
        // slots).
        if (m_lanes.m_setup.count >= 0 && m_lanes.done() >= m_lanes.m_setup.count) m_lanes.m_over = true;
        if (const ProductionRun* run = m_controller ? m_controller->run() : nullptr) {
            if (run->rangeUsedUp()) {
                m_lanes.m_rangeUsedUp = true;
                m_lanes.m_over = true;
            }
            // Each finished handset overwrites the shared save error, so the latest one wins.
            const std::lock_guard<std::mutex> lock(m_lanes.m_mutex);
            m_lanes.m_recipeSaveError = run->recipeSaveError();
        }
        if (m_lanes.m_listener) m_lanes.m_listener->LaneHandsetFinished(m_index, result);
    }

private:
    ProductionLanes& m_lanes;
    int m_index;
    QString m_device;
    std::unique_ptr<DeviceWorker> m_worker;
    ProductionController* m_controller = nullptr;  // while the loop runs (the lane's thread only)
    std::mutex m_mutex;                            // guards what follows
    std::deque<std::function<void(ProductionController&)>> m_commands;
    std::atomic<bool> m_finished{false};
    std::condition_variable m_finishedChanged;
};

// m_shared is built from the member m_setup rather than the moved-from parameter. This relies on
// m_setup being initialised first.
ProductionLanes::ProductionLanes(Setup setup, Listener* listener)
    : m_setup(std::move(setup)),
      m_listener(listener),
      m_shared(std::make_shared<SharedRun>(m_setup.appPath, m_setup.recipe, m_setup.recipePath, m_setup.station)) {}

ProductionLanes::~ProductionLanes() {
    Stop();
    Wait();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lanes.clear();
}

int ProductionLanes::AddLane(const QString& device, QString* error) {
    // With a batch error no lane is added at all.
    if (!batchError().isEmpty()) {
        if (error) *error = batchError();
        return -1;
    }
    // Lanes are added from one thread: the index stays the next one.
    const int index = laneCount();
    const Sinks sinks = m_setup.laneSinks ? m_setup.laneSinks(index, device) : m_setup.sinks;
    auto worker = std::make_unique<DeviceWorker>(device, m_setup.appPath, m_setup.pacing, sinks, m_setup.makeTransport);
    // A worker that is not ready is dropped, and no index is used up.
    if (!worker->isReady()) {
        if (error) *error = worker->error();
        return -1;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lanes.push_back(std::make_unique<Lane>(*this, index, device, std::move(worker)));
    Lane* lane = m_lanes.back().get();
    // The raw pointer stays valid because lanes are cleared only after every loop has finished.
    lane->worker().post([lane](FrontendSession& session) { lane->Loop(session); });
    return index;
}

int ProductionLanes::laneCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_lanes.size());
}

QString ProductionLanes::device(int lane) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return lane >= 0 && lane < static_cast<int>(m_lanes.size()) ? m_lanes[static_cast<std::size_t>(lane)]->device()
                                                                : QString();
}

void ProductionLanes::Stop() {
    // Loops see this at their next poll, and a running handset sees it through
    // PumpPendingMessages.
    m_stop = true;
}

bool ProductionLanes::finished() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& lane : m_lanes)
        if (!lane->finished()) return false;
    return true;
}

bool ProductionLanes::Wait(int timeoutMs) {
    // One deadline covers all lanes, so timeoutMs bounds the whole wait, not each lane.
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    std::vector<Lane*> lanes;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& lane : m_lanes) lanes.push_back(lane.get());
    }
    for (Lane* lane : lanes) lane->WaitFinished(deadline);
    return finished();
}

void ProductionLanes::Decide(int lane, RegisteredChoice choice) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (lane < 0 || lane >= static_cast<int>(m_lanes.size())) return;
    m_lanes[static_cast<std::size_t>(lane)]->Hand([this, choice](ProductionController& c) {
        // The handset starts now: it takes a slot as any other.
        if (c.state() == ProductionController::State::Deciding && Claim()) c.Decide(choice);
    });
}

void ProductionLanes::NextPressed(int lane) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (lane < 0 || lane >= static_cast<int>(m_lanes.size())) return;
    m_lanes[static_cast<std::size_t>(lane)]->Hand([](ProductionController& c) { c.NextPressed(); });
}

void ProductionLanes::RetryPressed(int lane) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (lane < 0 || lane >= static_cast<int>(m_lanes.size())) return;
    m_lanes[static_cast<std::size_t>(lane)]->Hand([](ProductionController& c) { c.RetryPressed(); });
}

QString ProductionLanes::recipeSaveError() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_recipeSaveError;
}

bool ProductionLanes::Claim() {
    // A negative count means no limit.
    if (m_setup.count < 0) return true;
    int claimed = m_claimed.load();
    // On failure, compare_exchange_weak reloads `claimed`. For example, with count 2 it raises 1
    // to 2 and returns true; at 2 it returns false.
    while (claimed < m_setup.count)
        if (m_claimed.compare_exchange_weak(claimed, claimed + 1)) return true;
    return false;
}

void ProductionLanes::Release() {
    // This mirrors Claim: nothing is counted when there is no limit.
    if (m_setup.count >= 0) --m_claimed;
}

}  // namespace tavok
