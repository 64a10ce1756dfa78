#pragma once
// The progress window of every long operation: a frameless teal window,
// centred on the screen, with a dark bar (1020), a status line (1021), a
// result line (1022), Cancel (2, also Esc) and a hidden pause button (1).
// Cancel and pause only report to the owner; the running command closes the
// window when it has stopped.
#include <QDialog>
#include <QElapsedTimer>
#include <functional>

#include "device/Sinks.h"

class QLabel;
class QProgressBar;

namespace tavok {

class ImageButton;

class CProgressDlg : public QDialog, public ProgressSink {
    Q_OBJECT
public:
    static constexpr QRgb kBackground = 0xFF0A6478;  // RGB(10, 100, 120)
    static constexpr QRgb kText = 0xFFC8C8C8;        // RGB(200, 200, 200)
    static constexpr QRgb kBar = 0xFF141414;         // RGB(20, 20, 20)

    explicit CProgressDlg(QWidget* owner = nullptr);
    ~CProgressDlg() override;

    // ProgressSink. ShowProgress on a window already shown only sets the
    // range; CloseProgress hides it (the texts start afresh next time) and
    // gives the owner its focus back.
    void ShowProgress(int range) override;
    void CloseProgress() override;
    void SetProgressPos(int pos) override;
    int ProgressPos() const override;
    void SetProgressStatus(const QString& text) override;
    void SetProgressResult(const QString& text) override;

    int range() const;
    QString statusText() const;
    QString resultText() const;
    // Between ShowProgress and CloseProgress.
    bool isShown() const { return m_shown; }

    // What Cancel and pause tell the owner (the main window).
    void setCancelHandler(std::function<void()> handler) { m_onCancel = std::move(handler); }
    void setRunningHandler(std::function<void(int running)> handler) { m_onRunning = std::move(handler); }

public slots:
    void OnCancel();
    void OnPause();

protected:
    void reject() override;  // Esc: the same as Cancel, the window stays
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void resetTexts();

    QProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_result = nullptr;
    ImageButton* m_cancel = nullptr;
    QPushButton* m_pause = nullptr;
    bool m_shown = false;
    // Repaints at once, but at most every kRepaintIntervalMs while packets
    // stream (a synchronous repaint costs far more than a packet); in
    // between the change is painted by the next pump.
    static constexpr int kRepaintIntervalMs = 20;
    void refresh(bool force);
    QElapsedTimer m_lastPaint;
    std::function<void()> m_onCancel;
    std::function<void(int)> m_onRunning;
};

}  // namespace tavok
