#pragma once
// The production window's lanes: one panel per host unit while production
// serves several at once. Each panel shows its device, a lamp, the big
// status line of its handset, its step list, and the buttons of that lane
// ("下一台" in button mode, "重试", the answers for a registered handset).
//
// The lanes report on their own threads; the view takes each report over
// to the window's thread (a queued call) and shows it there, so no lane
// ever waits for the window.
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "production/ProductionLanes.h"

class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;

namespace tavok {

class ProductionLanesView : public QWidget, public ProductionLanes::Listener {
    Q_OBJECT
public:
    explicit ProductionLanesView(QWidget* parent = nullptr);

    // The lanes the view shows and answers for (null: none running; the
    // lanes' counts are kept, so set it before the lanes go).
    void setLanes(ProductionLanes* lanes, bool nextButton);
    // A panel for lane `lane` on `device`, as the lanes add it.
    void AddLanePanel(int lane, const QString& device);
    // No lane any more (a new run starts with new panels).
    void ClearPanels();
    int panelCount() const { return static_cast<int>(m_panels.size()); }

    // What a panel shows, for the window and its tests.
    QString laneDevice(int lane) const;
    QString laneStatus(int lane) const;
    QColor laneColour(int lane) const;
    QPushButton* laneButton(int lane, const char* name) const;

    // Over the run, as the lanes count it (after the lanes, as they left
    // it): the handsets done and failed, the serial numbers written last
    // (newest first).
    int done() const { return m_lanes ? m_lanes->done() : m_done; }
    int failed() const { return m_lanes ? m_lanes->failed() : m_failed; }
    QStringList lastSerials() const { return m_lanes ? m_lanes->lastSerials() : m_serials; }

    // Asked before a registered handset gets a new number (the delete
    // password); false leaves it waiting.
    void setRenumberGate(std::function<bool()> gate) { m_renumberGate = std::move(gate); }

    // ProductionLanes::Listener (any thread).
    void LaneStateChanged(int lane, ProductionController::State state) override;
    void LaneStepChanged(int lane, const QString& serial, const StepResult& step) override;
    void LaneHandsetFinished(int lane, const HandsetResult& result) override;
    void LaneDeciding(int lane, const HandsetIdentity& identity) override;

signals:
    // A handset ended in some lane (on the window's thread).
    void handsetFinished(const HandsetResult& result);

private:
    struct Panel {
        QWidget* box = nullptr;
        QLabel* lamp = nullptr;
        QLabel* status = nullptr;
        QListWidget* steps = nullptr;
        QPushButton* next = nullptr;
        QPushButton* retry = nullptr;
        QWidget* decision = nullptr;
        QString device;
        QRgb colour = 0;
        ProductionController::State state = ProductionController::State::Stopped;
        bool lastOk = true;
    };
    Panel* panel(int lane);
    const Panel* panel(int lane) const;
    void setStatus(Panel& p, const QString& text, QRgb colour);
    void showState(int lane, ProductionController::State state);
    void showStep(int lane, const QString& serial, const StepResult& step);
    void showResult(int lane, const HandsetResult& result);
    void showDeciding(int lane, const QString& text);

    ProductionLanes* m_lanes = nullptr;
    bool m_nextButton = false;
    QGridLayout* m_grid = nullptr;
    std::vector<Panel> m_panels;
    // The last run's counts, once its lanes have gone.
    int m_done = 0;
    int m_failed = 0;
    QStringList m_serials;
    std::function<bool()> m_renumberGate;
};

}  // namespace tavok
