#pragma once
// The production window: one recipe applied to handset after handset. The
// operator fills in (or loads) the recipe, presses 开始, and each handset that
// arrives (or each press of "下一台" where the USB device stays attached) is
// provisioned from the first step to the last; the large status line follows
// the current step, red when it fails, green when the handset is done.
//
// The window works on the main window's session, so the monitor pane there
// keeps logging every report. Its own notices (recipe errors, a file that
// cannot be read) go into the status line, never into a box: nothing here
// waits for a click the operator did not plan.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/production/ProductionLook.h"
#include "frontend/TransportFactory.h"
#include "production/ProductionController.h"
#include "production/ProductionLanes.h"
#include "production/ProductionRun.h"
#include "registry/RegistryStore.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace tavok {

class DeviceSession;
class HostUnitWatcher;
class MonitorSink;
class PresenceWatcher;
class ProductionLanesView;

class CProductionDlg : public QDialog, public ProductionController::Listener {
    Q_OBJECT
public:
    // What starts the next handset.
    enum class Trigger { Arrival, NextButton };
    // Where the run stands.
    enum class Phase {
        Idle,          // no run: the recipe can be edited
        WaitArrival,   // waiting for a handset to be attached
        WaitRemoval,   // the last handset is still attached
        WaitPress,     // waiting for "下一台"
        Provisioning,  // a handset is being provisioned
        Deciding,      // the handset attached holds a registered number: the operator chooses
    };
    enum class FileChoice { OpenRecipe, SaveRecipe, Firmware };
    // Default recipe file in the working folder.
    static constexpr const char* kDefaultRecipeName = "recipe.json";

    // `watcher` (may be null: only "下一台" then) tells when handsets come and
    // go; the session's sinks stay the main window's.
    // `appPath`: the working folder (recipe, "TXT", the log, the settings).
    CProductionDlg(DeviceSession& session, const QString& appPath, PresenceWatcher* watcher, QWidget* parent = nullptr);
    ~CProductionDlg() override;

    // Several host units at once: 开始 runs one lane per device (and, with
    // `allHostUnits`, one per host unit attached, followed as they come),
    // each on its own thread; the window's own session gives way while the
    // lanes run. `monitor` makes the monitor sink of a lane's device (the
    // main window's pane, its lines named); `makeTransport` opens a device.
    using LaneMonitorMaker = std::function<std::unique_ptr<MonitorSink>(const QString& device)>;
    void setLanes(const QStringList& devices, bool allHostUnits, LaneMonitorMaker monitor = {},
                  TransportMaker makeTransport = MakeTransport);
    bool lanesMode() const { return !m_laneDevices.isEmpty() || m_allHostUnits; }
    ProductionLanesView* lanesView() const { return m_lanesView; }
    // The lanes while they run (null otherwise).
    const ProductionLanes* lanes() const { return m_lanes.get(); }

    // The recipe as the fields show it, and the other way round.
    Recipe recipeFromFields() const;
    void showRecipe(const Recipe& recipe);
    // The file the recipe is loaded from, saved to, and whose next sequence
    // follows the numbers used.
    QString recipePath() const { return m_recipePath; }
    void setRecipePath(const QString& path);

    Trigger trigger() const;
    void setTrigger(Trigger trigger);
    // Where the run stands, as the window shows it (from the controller's
    // state and the trigger).
    Phase phase() const;
    // The current run (null before the first 开始).
    const ProductionRun* run() const { return m_controller.run(); }
    const ProductionController& controller() const { return m_controller; }

    // File choice: the path picked, empty when the operator cancels. Tests
    // replace it.
    using FileChooser = std::function<QString(FileChoice choice, const QString& start)>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    // The delete password, asked before a registered handset gets a new
    // number and before a locked recipe's fields open; nullopt when the
    // operator cancels. Tests replace the question and the check.
    using PasswordPrompt = std::function<std::optional<QString>()>;
    void setPasswordPrompt(PasswordPrompt prompt) { m_passwordPrompt = std::move(prompt); }
    using PasswordCheck = std::function<bool(const QString&)>;
    void setPasswordCheck(PasswordCheck check) { m_passwordCheck = std::move(check); }
    // A locked recipe's fields are open (after the delete password).
    bool recipeUnlocked() const { return m_unlocked; }

    // The large status line, as shown, and its colour.
    QString statusText() const;
    QColor statusColour() const;

    // ProductionController::Listener: the view follows the run.
    void ProductionStateChanged(ProductionController::State state) override;
    void ProductionStepChanged(const QString& serial, const StepResult& step) override;
    void HandsetFinished(const HandsetResult& result) override;

    static constexpr QRgb kFailedColour = kProductionFailedColour;
    static constexpr QRgb kDoneColour = kProductionDoneColour;
    static constexpr QRgb kRunningColour = kProductionRunningColour;
    static constexpr QRgb kAskColour = kProductionAskColour;

public slots:
    void OnLoadRecipe();
    void OnSaveRecipe();
    void OnBrowseFirmware();
    void OnStart();
    void OnStop();
    void OnRetry();
    void OnNextHandset();
    // A registered handset: left as it is, provisioned again with its
    // number, or given a new number (after the delete password).
    void OnSkipRegistered();
    void OnReprovisionRegistered();
    void OnRenumberRegistered();
    // Opens a locked recipe's fields after the delete password.
    void OnUnlockRecipe();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void onPresenceChanged(bool present);
    void showResult(const HandsetResult& result);
    void updateControls();
    void updateCounters();
    void showNextSerial();
    void setStatus(const QString& text, QRgb colour);
    QString chooseFile(FileChoice choice, const QString& start);
    bool presentNow() const;
    // The delete password asked and checked; false (the operator told why)
    // when it was not given right.
    bool deletePasswordGiven();
    // The lanes start with `recipe`, and end (every lane has stopped).
    void startLanes(const Recipe& recipe);
    void addLane(const QString& device);
    void endLanes();

    DeviceSession& m_session;
    QString m_appPath;
    PresenceWatcher* m_watcher;
    FileChooser m_fileChooser;
    QString m_recipePath;
    Recipe m_shown;           // the recipe last shown (what no field holds comes from it)
    bool m_retrying = false;  // "重试" pressed: the status says so

    // The registry of the settings, as the window's serial write uses it;
    // made afresh by each 开始.
    RegistryConnection m_connection;
    std::unique_ptr<RegistryStore> m_store;
    // The run and where it stands; declared after the store its run holds.
    ProductionController m_controller;

    // Recipe.
    QLineEdit* m_prefix = nullptr;
    QLineEdit* m_middle = nullptr;
    QSpinBox* m_nextSequence = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_remark = nullptr;
    QLineEdit* m_companyName = nullptr;
    QLineEdit* m_companyTel = nullptr;
    QCheckBox* m_allTables = nullptr;
    std::vector<QCheckBox*> m_tableBoxes;  // one per table the handset takes
    QRadioButton* m_download = nullptr;
    QRadioButton* m_sync = nullptr;
    QCheckBox* m_verify = nullptr;
    QLineEdit* m_firmware = nullptr;
    QPushButton* m_browseFirmware = nullptr;
    QCheckBox* m_initHost = nullptr;
    QLabel* m_recipeFile = nullptr;
    QPushButton* m_load = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_recipeGroup = nullptr;

    // Run.
    QRadioButton* m_onArrival = nullptr;
    QRadioButton* m_onPress = nullptr;
    QLabel* m_status = nullptr;
    QListWidget* m_steps = nullptr;
    QLabel* m_done = nullptr;
    QLabel* m_failed = nullptr;
    QLabel* m_runId = nullptr;
    QListWidget* m_serials = nullptr;
    QPushButton* m_start = nullptr;
    QLabel* m_nextSerial = nullptr;  // "下一个: KVR0001001"
    QPushButton* m_stop = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_next = nullptr;
    QRgb m_statusColour = kRunningColour;
    QWidget* m_decision = nullptr;  // the three answers for a registered handset
    QPushButton* m_skip = nullptr;
    QPushButton* m_reprovision = nullptr;
    QPushButton* m_renumber = nullptr;
    QPushButton* m_unlock = nullptr;
    bool m_unlocked = false;
    PasswordPrompt m_passwordPrompt;
    PasswordCheck m_passwordCheck;

    // Several host units.
    QStringList m_laneDevices;
    bool m_allHostUnits = false;
    LaneMonitorMaker m_laneMonitor;
    TransportMaker m_laneTransport = MakeTransport;
    ProductionLanesView* m_lanesView = nullptr;
    QTimer* m_lanesTimer = nullptr;  // looks whether every lane has ended
    bool m_lanesStopping = false;
    // The lanes' monitor sinks outlive the lanes.
    std::vector<std::unique_ptr<MonitorSink>> m_laneMonitors;
    std::unique_ptr<ProductionLanes> m_lanes;
    std::unique_ptr<HostUnitWatcher> m_unitWatcher;
};

}  // namespace tavok
