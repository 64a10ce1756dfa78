#pragma once
// The production run as a state machine, the same for the production window
// and `tavokctl provision`: it decides when a handset starts, whether the
// handset attached now goes on from a failed step or starts afresh, and
// where the run stands. The front ends only feed it what happens (a handset
// arrives or goes, "下一台", "重试", "停止") and show what it reports.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "production/ProductionRun.h"

namespace tavok {

class ProductionController : public ProvisionSink {
public:
    // What starts the next handset: its arrival, or the operator's "下一台"
    // where the USB host unit stays attached and only handsets change.
    enum class Trigger { Arrival, NextButton };
    enum class State {
        Stopped,            // no run, or the run has stopped
        WaitingForHandset,  // for a handset to arrive, or for "下一台"
        Running,            // a handset's steps are running
        Done,               // the last handset went through (still attached, or waiting for "下一台")
        Failed,             // the last handset failed (still attached, or waiting for "下一台" / "重试")
        Deciding,           // the handset attached holds a registered number: Decide() says what becomes of it
    };

    // What the front end shows.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void ProductionStateChanged(State state) = 0;
        // A step of the handset under way started or ended.
        virtual void ProductionStepChanged(const QString& serial, const StepResult& step) = 0;
        // A handset (an attempt) has ended; the state follows.
        virtual void HandsetFinished(const HandsetResult& result) = 0;
    };

    // `present`: whether a handset is attached now.
    ProductionController(DeviceSession& session, std::function<bool()> present, Listener* listener = nullptr);

    // A new run: the handset attached now is provisioned at once with
    // Trigger::Arrival, unless it is the last handset of an earlier run
    // (done with already). The run keeps its state until the next Start.
    void Start(std::unique_ptr<ProductionRun> run, Trigger trigger);
    // Gives up the run (and what it holds open) before a new one is set up;
    // the state becomes Stopped.
    void Release();
    // A handset arrived / went (Trigger::Arrival).
    void HandsetArrived();
    void HandsetRemoved();
    // For a front end without presence events: looks whether a handset came
    // or went since the controller last knew, and acts as on the event.
    void CheckPresence();
    // "下一台" (Trigger::NextButton): the handset attached now.
    void NextPressed();
    // "重试": the handset attached now, after a failure.
    void RetryPressed();
    // "停止": at once when nothing runs; after the current step when a
    // handset is under way (safe from a signal handler's flag poll or a
    // button pressed while the steps pump the events).
    void Stop();
    // Asked before a handset starts (several lanes sharing a handset count):
    // false keeps it waiting, and it is asked again at the next look.
    void setGate(std::function<bool()> mayStart) { m_gate = std::move(mayStart); }
    // The operator's answer for the registered handset (State::Deciding).
    void Decide(RegisteredChoice choice);
    // The registered handset waiting for Decide().
    const HandsetIdentity& registeredHandset() const { return m_pending; }

    State state() const { return m_state; }
    Trigger trigger() const { return m_trigger; }
    bool stopRequested() const { return m_stopRequested; }
    // "重试" would go on from a failed step.
    bool canRetry() const;
    ProductionRun* run() { return m_run.get(); }
    const ProductionRun* run() const { return m_run.get(); }
    // The result of the last handset (empty before the first).
    const HandsetResult& lastResult() const { return m_last; }

private:
    void StepChanged(const QString& serial, const StepResult& step) override;
    // The handset attached now: one that failed earlier in this run (it
    // holds the failed handset's number) goes on from its failed step, any
    // other starts from the first step.
    void ProvisionAttached();
    // The handset identified: provisioned as `choice` says, and the state
    // that follows.
    void Provision(const HandsetIdentity& identity, RegisteredChoice choice);
    void Enter(State state);

    DeviceSession& m_session;
    std::function<bool()> m_present;
    Listener* m_listener;
    std::unique_ptr<ProductionRun> m_run;
    Trigger m_trigger = Trigger::Arrival;
    State m_state = State::Stopped;
    std::atomic<bool> m_stopRequested{false};
    // The handset attached now has been through a run already: a new Start
    // does not take it for the next one.
    bool m_attachedProvisioned = false;
    // Whether a handset was attached when the controller last knew.
    bool m_lastPresent = false;
    HandsetResult m_last;
    HandsetIdentity m_pending;
    std::function<bool()> m_gate;
    // The state before the handset under way started.
    State m_before = State::Stopped;
};

}  // namespace tavok
