#include "production/ProductionController.h"

#include "registry/SerialCommands.h"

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
    if (m_state == State::Done || m_state == State::Failed) Enter(State::WaitingForHandset);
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
    if (m_state == State::WaitingForHandset || m_state == State::Done || m_state == State::Failed) ProvisionAttached();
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
    const State before = m_state;
    Enter(State::Running);
    // A cancel left from the last handset's progress window is not this
    // handset's.
    m_session.TakeCancel();
    // A handset is known by the number it holds, not by the order it came
    // in: only the handset that failed (it holds the failed number) goes on
    // from its failed step; any other is a new handset.
    bool resume = false;
    const QString failedSerial = m_run->canRetry() ? m_run->lastResult().serial : QString();
    if (!failedSerial.isEmpty()) {
        const CommandResult identity = ReadSerial(m_session);
        resume = identity.ok && identity.text == failedSerial;
    }
    const HandsetResult result = resume ? m_run->Retry(this) : m_run->ProvisionNext(this);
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
    Enter(result.ok ? State::Done : State::Failed);
}

}  // namespace tavok
