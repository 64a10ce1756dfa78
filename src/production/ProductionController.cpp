#include "production/ProductionController.h"

#include <utility>

namespace tavok {

ProductionController::ProductionController(DeviceSession& session, std::function<bool()> present, Listener* listener)
    : m_session(session), m_present(std::move(present)), m_listener(listener) {}

void ProductionController::Enter(State state) {
    m_state = state;
    if (m_listener) m_listener->ProductionStateChanged(state);
}

bool ProductionController::canRetry() const {
    return m_state != State::Running && m_run && m_run->canRetry();
}

void ProductionController::Start(std::unique_ptr<ProductionRun> run, Trigger trigger) {
    m_run = std::move(run);
    m_trigger = trigger;
    m_stopRequested = false;
    m_last = {};
    Enter(State::WaitingForHandset);
    m_lastPresent = m_present();
    if (m_trigger == Trigger::Arrival && m_lastPresent) {
        // The handset attached now is the first one, unless it is the last
        // one of an earlier run: that one waits to be taken away.
        if (!m_attachedProvisioned)
            ProvisionAttached();
        else
            Enter(State::Done);
    }
}

void ProductionController::Release() {
    m_run.reset();
    m_last = {};
    if (m_state != State::Stopped) Enter(State::Stopped);
}

void ProductionController::HandsetArrived() {
    m_lastPresent = true;
    if (m_trigger != Trigger::Arrival || m_state != State::WaitingForHandset) return;
    ProvisionAttached();
}

void ProductionController::HandsetRemoved() {
    m_lastPresent = false;
    m_attachedProvisioned = false;
    if (m_trigger != Trigger::Arrival) return;
    // A registered handset taken away before the operator decided: nothing
    // was written to it.
    if (m_state == State::Deciding) m_pending = {};
    if (m_state == State::Done || m_state == State::Failed || m_state == State::Deciding)
        Enter(State::WaitingForHandset);
}

void ProductionController::CheckPresence() {
    const bool now = m_present();
    if (now == m_lastPresent) return;
    if (now)
        HandsetArrived();
    else
        HandsetRemoved();
}

void ProductionController::NextPressed() {
    if (m_trigger != Trigger::NextButton) return;
    if (m_state == State::WaitingForHandset || m_state == State::Done || m_state == State::Failed ||
        m_state == State::Deciding)
        ProvisionAttached();
}

void ProductionController::RetryPressed() {
    if (canRetry()) ProvisionAttached();
}

void ProductionController::Stop() {
    if (m_state == State::Running) {
        // The handset finishes the step it is in; the run ends after it.
        m_stopRequested = true;
        if (m_run) m_run->RequestStop();
        return;
    }
    if (m_state != State::Stopped) Enter(State::Stopped);
}

void ProductionController::StepChanged(const QString& serial, const StepResult& step) {
    if (m_listener) m_listener->ProductionStepChanged(serial, step);
}

void ProductionController::ProvisionAttached() {
    if (!m_run) return;
    if (m_gate && !m_gate()) {
        // Not now: the next look finds it again.
        m_lastPresent = false;
        return;
    }
    m_before = m_state;
    Enter(State::Running);
    // A cancel left from the last handset's progress window is not this
    // handset's.
    m_session.TakeCancel();
    // A handset is known by what it holds, not by the order it came in:
    // only the handset that failed (it holds the failed number) goes on from
    // its failed step, one that holds a registered number waits for the
    // operator, any other is a new handset.
    const HandsetIdentity identity = m_run->Identify();
    if (identity.kind == HandsetIdentity::Kind::Registered && !m_stopRequested) {
        m_pending = identity;
        Enter(State::Deciding);
        return;
    }
    Provision(identity, RegisteredChoice::Skip);
}

void ProductionController::Decide(RegisteredChoice choice) {
    if (m_state != State::Deciding || !m_run) return;
    Enter(State::Running);
    const HandsetIdentity identity = std::exchange(m_pending, HandsetIdentity{});
    Provision(identity, choice);
}

void ProductionController::Provision(const HandsetIdentity& identity, RegisteredChoice choice) {
    const State before = m_before;
    const HandsetResult result = m_run->Provision(identity, this, choice);
    m_last = result;
    // The handset is done with: whatever comes next is opened afresh, and
    // whether this one is still there is asked of the handset, not of a
    // connection that may not have noticed it go.
    m_session.link().Forget();
    m_attachedProvisioned = m_present();
    m_lastPresent = m_attachedProvisioned;
    if (m_listener) m_listener->HandsetFinished(result);
    if (m_stopRequested || result.stopped) {
        m_stopRequested = false;
        Enter(State::Stopped);
        return;
    }
    // The recipe's last number is in a handset: the run is over.
    if (m_run->rangeUsedUp()) {
        Enter(State::Stopped);
        return;
    }
    // A retry on a stopped run stays stopped.
    if (before == State::Stopped) {
        Enter(State::Stopped);
        return;
    }
    if (m_trigger == Trigger::Arrival && !m_attachedProvisioned) {
        Enter(State::WaitingForHandset);
        return;
    }
    Enter(result.ok || result.skipped ? State::Done : State::Failed);
}

}  // namespace tavok
