#pragma once
// Several host units at once: one lane per device. Each lane has a worker
// thread of its own (DeviceWorker) with its own session, registry
// connection, run and controller; it waits for its handset, provisions it,
// waits for its removal. The lanes share the batch (read once at the
// start), the run id, the log (one line per handset, one writer at a time),
// the recipe's next sequence, the handset count and the stop: Stop() ends
// every lane after the step it is in. A failure, a pulled handset or a slow
// device in one lane holds up no other.
//
// The listener is called on the lane's thread; a window passes what it
// hears on to its own thread. The operator's answers (a registered handset,
// "下一台", "重试") are handed in from any thread and carried out by the
// lane between its looks at the device.
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/DeviceSession.h"
#include "frontend/TransportFactory.h"
#include "production/ProductionController.h"
#include "production/ProductionRun.h"

namespace tavok {

class DeviceWorker;

class ProductionLanes {
public:
    struct Setup {
        QString appPath;  // the working folder (ending in '/')
        Recipe recipe;
        QString recipePath;
        RegistryConnection connection;
        QString logPath;
        QString station;
        ProductionController::Trigger trigger = ProductionController::Trigger::Arrival;
        Pacing pacing;
        // Handsets over all lanes; the lanes end when so many have gone
        // through (-1: no limit).
        int count = -1;
        // What a lane does with a registered handset without asking
        // (nullopt: the listener's LaneDeciding is told and the lane waits).
        std::optional<RegisteredChoice> registeredChoice = RegisteredChoice::Skip;
        // How often a lane looks for its handset coming or going.
        int pollMs = 200;
        Sinks sinks;  // each lane's session's monitor, status and progress (called on the lane's thread)
        // A lane's own sinks in place of `sinks` (e.g. monitor lines that
        // name the lane's device); called by AddLane.
        std::function<Sinks(int lane, const QString& device)> laneSinks;
        TransportMaker makeTransport = MakeTransport;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void LaneStateChanged(int lane, ProductionController::State state) = 0;
        virtual void LaneStepChanged(int lane, const QString& serial, const StepResult& step) = 0;
        virtual void LaneHandsetFinished(int lane, const HandsetResult& result) = 0;
        // The lane's handset holds a registered number; Decide() answers.
        virtual void LaneDeciding(int, const HandsetIdentity&) {}
    };

    // Reads the batch; batchError() says when it could not be (then no lane starts).
    ProductionLanes(Setup setup, Listener* listener);
    // Stops every lane and waits for it.
    ~ProductionLanes();
    ProductionLanes(const ProductionLanes&) = delete;
    ProductionLanes& operator=(const ProductionLanes&) = delete;

    QString runId() const { return m_shared->runId(); }
    QString batchError() const { return m_shared->batchError(); }

    // A lane for `device` (a --device spec) starts waiting for its handset.
    // Returns its index; -1 when the device could not be used (`error`).
    int AddLane(const QString& device, QString* error = nullptr);
    int laneCount() const;
    // The lane's device, as AddLane was given it.
    QString device(int lane) const;
    // Every lane ends after the step it is in.
    void Stop();
    // Every lane's loop has ended (stopped, count reached, range used up);
    // true with no lane at all.
    bool finished() const;
    // Waits until finished; false when `timeoutMs` passed first.
    bool Wait(int timeoutMs = -1);

    // The operator's answers, from any thread.
    void Decide(int lane, RegisteredChoice choice);
    void NextPressed(int lane);
    void RetryPressed(int lane);

    // Over all lanes (the run's own count).
    int done() const { return m_shared->done(); }
    int failed() const { return m_shared->failed(); }
    QStringList lastSerials() const { return m_shared->lastSerials(); }  // newest first
    // The recipe's range is used up (some lane found it so).
    bool rangeUsedUp() const { return m_rangeUsedUp; }
    // The count is reached or the range used up: the lanes end (a lane
    // under way finishes its handset first).
    bool over() const { return m_over; }
    const Recipe& recipe() const { return m_setup.recipe; }
    // Why the recipe's next sequence could not be written back the last
    // time it was tried (empty: it was).
    QString recipeSaveError() const;

private:
    class Lane;
    bool Claim();
    void Release();

    Setup m_setup;
    Listener* m_listener;
    std::shared_ptr<SharedRun> m_shared;
    mutable std::mutex m_mutex;  // guards m_lanes
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_claimed{0};
    std::atomic<bool> m_rangeUsedUp{false};
    std::atomic<bool> m_over{false};
    QString m_recipeSaveError;  // guarded by m_mutex
};

}  // namespace tavok
