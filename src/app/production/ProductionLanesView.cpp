/*
 * Shows one panel per production lane in a grid, two to a row: a coloured lamp, a large status
 * line, the list of steps, the three answers for a registered handset, and the "下一台" and "重试"
 * buttons. The lanes report from their own threads through the Lane… callbacks, and each one
 * queues a call onto the view's thread, where the matching show… method updates that lane's panel.
 * Button clicks go back to the ProductionLanes set by setLanes; while none is set, the clicks do
 * nothing. Dropping the lanes keeps their last counts and serials.
 */
#include "app/production/ProductionLanesView.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/DialogUnits.h"
#include "app/production/ProductionLook.h"

namespace tavok {

namespace {

// Lanes side by side before the next row starts.
constexpr int kColumns = 2;

// Rich text for a large dot in the given colour; QColor::name gives the "#rrggbb" form the style
// takes.
QString Lamp(QRgb colour) {
    return QStringLiteral("<span style=\"color:%1; font-size:18pt\">●</span>").arg(QColor::fromRgb(colour).name());
}

}  // namespace

ProductionLanesView::ProductionLanesView(QWidget* parent) : QWidget(parent) {
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
}

// Only when lanes are being dropped (set before, null now) are their counts copied, so they can
// still be read after the lanes are gone. "下一台" stays enabled only while lanes are set; "重试" and
// the answers wait for a lane to report.
void ProductionLanesView::setLanes(ProductionLanes* lanes, bool nextButton) {
    if (m_lanes && !lanes) {
        m_done = m_lanes->done();
        m_failed = m_lanes->failed();
        m_serials = m_lanes->lastSerials();
    }
    m_lanes = lanes;
    m_nextButton = nextButton;
    for (Panel& p : m_panels) {
        p.next->setVisible(m_nextButton);
        p.next->setEnabled(lanes != nullptr);
        p.retry->setEnabled(false);
        p.decision->setVisible(false);
    }
}

// Deleting a box also deletes the lamp, status, list and buttons made as its children.
void ProductionLanesView::ClearPanels() {
    for (Panel& p : m_panels) delete p.box;
    m_panels.clear();
}

// Panels are indexed by lane number. The vector grows to reach `lane`, leaving empty slots (no
// box) for lanes not yet added. A negative lane, or a lane that already has a panel, is ignored.
void ProductionLanesView::AddLanePanel(int lane, const QString& device) {
    if (lane < 0) return;
    if (lane >= static_cast<int>(m_panels.size())) m_panels.resize(static_cast<std::size_t>(lane) + 1);
    Panel& p = m_panels[static_cast<std::size_t>(lane)];
    if (p.box) return;
    p.device = device;
    auto* box = new QGroupBox(device, this);
    box->setObjectName(QStringLiteral("lane%1").arg(lane));
    p.box = box;
    auto* column = new QVBoxLayout(box);
    auto* head = new QHBoxLayout;
    p.lamp = new QLabel(box);
    p.lamp->setObjectName(QStringLiteral("lamp"));
    p.status = new QLabel(box);
    p.status->setObjectName(QStringLiteral("status"));
    QFont big = DialogFont(12);
    big.setBold(true);
    p.status->setFont(big);
    p.status->setWordWrap(true);
    // Keeps room for three lines, so a wrapped status does not resize the panel.
    p.status->setMinimumHeight(QFontMetrics(big).height() * 3);
    p.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(p.lamp);
    head->addWidget(p.status, 1);
    column->addLayout(head);
    p.steps = new QListWidget(box);
    p.steps->setObjectName(QStringLiteral("steps"));
    p.steps->setFocusPolicy(Qt::NoFocus);
    p.steps->setMinimumHeight(QFontMetrics(p.steps->font()).height() * 3);
    column->addWidget(p.steps, 1);

    const DecisionButtons decision = MakeDecisionButtons(box);
    p.decision = decision.row;
    // Looks the panel up by lane at click time, and does nothing if the lanes or the panel are
    // gone. A new number goes ahead only when `m_renumberGate` is unset or returns true. The
    // answers are hidden before the choice reaches the lane.
    const auto decide = [this, lane](RegisteredChoice choice) {
        Panel* q = panel(lane);
        if (!m_lanes || !q) return;
        if (choice == RegisteredChoice::NewNumber && m_renumberGate && !m_renumberGate()) return;
        q->decision->setVisible(false);
        m_lanes->Decide(lane, choice);
    };
    connect(decision.skip, &QPushButton::clicked, this, [decide] { decide(RegisteredChoice::Skip); });
    connect(decision.reprovision, &QPushButton::clicked, this, [decide] { decide(RegisteredChoice::Reprovision); });
    connect(decision.renumber, &QPushButton::clicked, this, [decide] { decide(RegisteredChoice::NewNumber); });
    column->addWidget(p.decision);

    auto* buttons = new QHBoxLayout;
    p.next = new QPushButton(QStringLiteral("下一台"), box);
    p.retry = new QPushButton(QStringLiteral("重试"), box);
    p.next->setObjectName(QStringLiteral("next"));
    p.retry->setObjectName(QStringLiteral("retry"));
    for (QPushButton* b : {p.next, p.retry}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    connect(p.next, &QPushButton::clicked, this, [this, lane] {
        if (m_lanes) m_lanes->NextPressed(lane);
    });
    connect(p.retry, &QPushButton::clicked, this, [this, lane] {
        if (m_lanes) m_lanes->RetryPressed(lane);
    });
    p.next->setVisible(m_nextButton);
    p.next->setEnabled(m_lanes != nullptr);
    p.retry->setEnabled(false);
    column->addLayout(buttons);

    // Lane 3 goes to row 3 / 2 = 1, column 3 % 2 = 1.
    m_grid->addWidget(box, lane / kColumns, lane % kColumns);
    setStatus(p, m_nextButton ? QStringLiteral("接好点菜机后按\"下一台\"") : QStringLiteral("请接入点菜机"),
              kProductionRunningColour);
}

// Null for a lane out of range and for a slot left empty by the resize in AddLanePanel.
ProductionLanesView::Panel* ProductionLanesView::panel(int lane) {
    if (lane < 0 || lane >= static_cast<int>(m_panels.size())) return nullptr;
    Panel& p = m_panels[static_cast<std::size_t>(lane)];
    return p.box ? &p : nullptr;
}

const ProductionLanesView::Panel* ProductionLanesView::panel(int lane) const {
    return const_cast<ProductionLanesView*>(this)->panel(lane);
}

QString ProductionLanesView::laneDevice(int lane) const {
    const Panel* p = panel(lane);
    return p ? p->device : QString();
}

QString ProductionLanesView::laneStatus(int lane) const {
    const Panel* p = panel(lane);
    return p ? p->status->text() : QString();
}

QColor ProductionLanesView::laneColour(int lane) const {
    const Panel* p = panel(lane);
    return p ? QColor::fromRgb(p->colour) : QColor();
}

// Finds a button by the object name set in AddLanePanel ("next" or "retry"); any other name gives
// null.
QPushButton* ProductionLanesView::laneButton(int lane, const char* name) const {
    const Panel* p = panel(lane);
    return p ? p->box->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

void ProductionLanesView::setStatus(Panel& p, const QString& text, QRgb colour) {
    // The colour is kept so that showState can tell a red or green result from a running line.
    p.colour = colour;
    p.status->setText(text);
    QPalette palette = p.status->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    p.status->setPalette(palette);
    p.lamp->setText(Lamp(colour));
}

// --- from the lanes' threads ------------------------------------------------

void ProductionLanesView::LaneStateChanged(int lane, ProductionController::State state) {
    // Captured values are copies, so they outlive the caller. With a functor and
    // Qt::QueuedConnection, the call runs later in this object's thread, not in the lane's.
    QMetaObject::invokeMethod(
        this, [this, lane, state] { showState(lane, state); }, Qt::QueuedConnection);
}

void ProductionLanesView::LaneStepChanged(int lane, const QString& serial, const StepResult& step) {
    QMetaObject::invokeMethod(
        this, [this, lane, serial, step] { showStep(lane, serial, step); }, Qt::QueuedConnection);
}

void ProductionLanesView::LaneHandsetFinished(int lane, const HandsetResult& result) {
    QMetaObject::invokeMethod(
        this, [this, lane, result] { showResult(lane, result); }, Qt::QueuedConnection);
}

void ProductionLanesView::LaneDeciding(int lane, const HandsetIdentity& identity) {
    // Only the identity's text is copied across.
    QMetaObject::invokeMethod(
        this, [this, lane, text = identity.text] { showDeciding(lane, text); }, Qt::QueuedConnection);
}

// --- on the window's thread ---------------------------------------------------

void ProductionLanesView::showState(int lane, ProductionController::State state) {
    Panel* p = panel(lane);
    if (!p) return;
    using State = ProductionController::State;
    // Records the lane's latest state on its panel.
    p->state = state;
    switch (state) {
        case State::Running:
            p->steps->clear();
            p->decision->setVisible(false);
            setStatus(*p, QStringLiteral("开始..."), kProductionRunningColour);
            break;
        // After a good or skipped handset, a line that is not green becomes the attach prompt, and
        // a green one becomes "attach the next". After a failure, nothing here is changed.
        case State::WaitingForHandset:
            // A failure stays on the big line, red, until the next handset
            // starts.
            if (p->lastOk && p->colour != kProductionDoneColour)
                setStatus(*p,
                          m_nextButton ? QStringLiteral("接好点菜机后按\"下一台\"") : QStringLiteral("请接入点菜机"),
                          kProductionRunningColour);
            else if (p->lastOk)
                setStatus(*p, QStringLiteral("请接入下一台点菜机"), kProductionRunningColour);
            break;
        case State::Done:
            // In arrival mode, the green result gains a line asking to remove this handset; with
            // "下一台", the result line stays as it is.
            if (!m_nextButton)
                setStatus(*p, p->status->text() + QStringLiteral("\n请拔下点菜机，接入下一台"), kProductionDoneColour);
            break;
        case State::Stopped:
            // Only a running-colour line becomes "已停止", so a red failure or a green result stays
            // shown.
            if (p->colour == kProductionRunningColour)
                setStatus(*p, QStringLiteral("已停止"), kProductionRunningColour);
            break;
        default:
            break;
    }
    // "重试" only after a failure. "下一台" only while lanes are set and the lane is neither running
    // nor stopped.
    p->retry->setEnabled(state == State::Failed);
    p->next->setEnabled(m_lanes && state != State::Running && state != State::Stopped);
}

void ProductionLanesView::showStep(int lane, const QString& serial, const StepResult& step) {
    Panel* p = panel(lane);
    if (!p) return;
    ShowStepInList(p->steps, step);
    const StatusLook look = StepStatus(serial, step);
    setStatus(*p, look.text, look.colour);
}

void ProductionLanesView::showResult(int lane, const HandsetResult& result) {
    Panel* p = panel(lane);
    if (!p) return;
    for (const StepResult& s : result.steps) ShowStepInList(p->steps, s);
    // A skipped handset counts as good, so the next WaitingForHandset replaces its status line.
    p->lastOk = result.ok || result.skipped;
    const StatusLook look = ResultStatus(result);
    setStatus(*p, look.text, look.colour);
    // The notes follow the steps as failed lines, and the window then hears of the result through
    // handsetFinished.
    for (const QString& note : ResultNotes(result)) AddFailedLine(p->steps, note);
    emit handsetFinished(result);
}

void ProductionLanesView::showDeciding(int lane, const QString& text) {
    Panel* p = panel(lane);
    if (!p) return;
    // Asks the operator, in the ask colour, and shows the three answers until one is pressed or
    // the lane starts running again.
    setStatus(*p, DecidingText(text), kProductionAskColour);
    p->decision->setVisible(true);
}

}  // namespace tavok
