#include "app/transfer/CProgressDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/base/DialogUnits.h"
#include "app/base/ImageButton.h"

namespace tavok {

// Builds a fixed-size frameless progress window laid out in dialog units and implements the
// progress sink that long commands drive: ShowProgress, then position, status and result updates,
// then CloseProgress. m_shown marks the span between show and close, so a second ShowProgress only
// changes the range and keeps the texts and position. Painting goes through refresh: position and
// status repaint at most every kRepaintIntervalMs and otherwise only schedule a paint, while
// showing and the result line repaint at once. Cancel, Esc and closing all just call the cancel
// handler; the window never closes itself.
CProgressDlg::CProgressDlg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("CProgressDlg"));
    setWindowTitle(QStringLiteral("TAVOK 进度"));  // no caption bar; the task list shows it
    setFont(DialogFont(9));
    const DialogUnits du(font());

    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kBackground));
    pal.setColor(QPalette::WindowText, QColor::fromRgb(kText));
    pal.setColor(QPalette::ButtonText, QColor::fromRgb(kText));
    pal.setColor(QPalette::Button, QColor::fromRgb(kBackground));
    setPalette(pal);
    setAutoFillBackground(true);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ctl1020"));
    m_bar->setGeometry(du.rect(9, 5, 314, 12));
    m_bar->setTextVisible(false);
    // This range holds only until ShowProgress sets the command's own.
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // A smooth bar on the dark ground.
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgb(20,20,20); border: 1px solid rgb(200,200,200); }"
                       "QProgressBar::chunk { background: rgb(200,200,200); }"));

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("ctl1021"));
    m_status->setGeometry(du.rect(13, 29, 294, 8 + 2));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("ctl1022"));
    m_result->setGeometry(du.rect(13, 46, 195, 8 + 2));
    for (QLabel* l : {m_status, m_result}) l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_cancel = new ImageButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("ctl2"));
    m_cancel->setGeometry(du.rect(294, 54, 35, 15));
    m_cancel->setTransparent(true);
    m_cancel->setHoverTextColor(QColor(255, 0, 0));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::OnCancel);

    m_pause = new QPushButton(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("ctl1"));
    m_pause->setGeometry(du.rect(252, 54, 35, 15));
    m_pause->setAutoDefault(false);
    m_pause->hide();
    connect(m_pause, &QPushButton::clicked, this, &CProgressDlg::OnPause);

    setFixedSize(du.size(334, 73));
}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::resetTexts() {
    m_status->clear();
    m_result->clear();
    m_pause->setText(QStringLiteral("暂停"));
    m_bar->setValue(0);
}

void CProgressDlg::ShowProgress(int range) {
    if (!m_shown) {
        resetTexts();
        // Centred on the screen the owner is on.
        QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        // rect().center() is half the fixed size, so the window's middle lands on the middle of
        // the screen's available area.
        if (screen) move(screen->availableGeometry().center() - rect().center());
        m_shown = true;
    }
    // A negative range becomes 0..0 and one above 65535 is cut to 65535.
    m_bar->setRange(0, std::clamp(range, 0, 65535));
    showNormal();
    refresh(true);
}

void CProgressDlg::refresh(bool force) {
    if (!isVisible()) return;
    // An invalid timer means nothing was painted yet, which also forces a paint; e.g. updates 5 ms
    // apart after a paint only call update() until 20 ms have passed.
    if (force || !m_lastPaint.isValid() || m_lastPaint.elapsed() >= kRepaintIntervalMs) {
        repaint();
        m_lastPaint.start();
    } else {
        update();
    }
}

void CProgressDlg::CloseProgress() {
    m_shown = false;
    hide();
    // The texts are cleared on close as well as on the first ShowProgress, so nothing of one
    // command shows in the next.
    resetTexts();
    // The owner is enabled, activated and focused whether or not it was disabled before.
    if (QWidget* owner = parentWidget()) {
        owner->setEnabled(true);
        owner->activateWindow();
        owner->setFocus();
    }
}

void CProgressDlg::SetProgressPos(int pos) {
    // Out-of-range positions stick at the ends: with range 200, a position of 250 shows 200 and -5
    // shows 0.
    m_bar->setValue(std::clamp(pos, m_bar->minimum(), m_bar->maximum()));
    refresh(false);
}

int CProgressDlg::ProgressPos() const {
    // QProgressBar reports minimum - 1 after a reset; that reads as 0 here.
    return m_bar->value() < m_bar->minimum() ? 0 : m_bar->value();
}

void CProgressDlg::SetProgressStatus(const QString& text) {
    m_status->setText(text);
    refresh(false);
}

void CProgressDlg::SetProgressResult(const QString& text) {
    m_result->setText(text);
    // The result line is never throttled: it always repaints at once.
    refresh(true);
}

int CProgressDlg::range() const {
    return m_bar->maximum();
}
QString CProgressDlg::statusText() const {
    return m_status->text();
}
QString CProgressDlg::resultText() const {
    return m_result->text();
}

void CProgressDlg::OnCancel() {
    if (m_onCancel) m_onCancel();
}

void CProgressDlg::OnPause() {
    // The button's own text holds the state: while it reads 暂停 a click pauses and reports 0; while
    // it reads 继续 a click resumes and reports 1.
    const bool pausing = m_pause->text() == QStringLiteral("暂停");
    m_pause->setText(pausing ? QStringLiteral("继续") : QStringLiteral("暂停"));
    if (m_onRunning) m_onRunning(pausing ? 0 : 1);
}

void CProgressDlg::reject() {
    // Without this override QDialog::reject would hide the window while the command still runs.
    OnCancel();
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // Closing from outside counts as Cancel; the command closes the window.
    event->ignore();
    OnCancel();
}

void CProgressDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on a focused button presses it; nothing else happens.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isVisible()) b->click();
        return;
    }
    // Every other key gets the dialog's default handling.
    QDialog::keyPressEvent(event);
}

}  // namespace tavok
