#pragma once
// The main window: the hub of the system. It owns the device session (report
// buffers, cancel request), the two panes and the progress window, and each
// of its buttons starts one command of the core.
//
// Every control carries the object name "ctl" + its dialog id (ctl1027 is
// the serial prefix field, ctl1033 the serial label, ...), by which tests find
// them; the handlers reach the controls they use through the window's members.
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "app/base/MessageBoxes.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Sinks.h"
#include "frontend/FrontendSession.h"
#include "transfer/Catalogue.h"

class QLineEdit;
class QLabel;
class QPushButton;
class QCheckBox;
class QTextEdit;
class QGroupBox;
class QTimer;

namespace tavok {

class CProgressDlg;
class FrameBatcher;
class MonitorPane;
class PresenceWatcher;

class CTAVOKDlg : public QDialog, public MonitorSink, public StatusSink, public MessageBoxes, public EventPump {
    Q_OBJECT
public:
    static const QString kTitleConnected;     // "点菜器管理软件----------[已连接设备]"
    static const QString kTitleNotConnected;  // "点菜器管理软件----------[未连接设备]"
    // Colours of the status pane's lines, alternating from the first.
    static constexpr QRgb kStatusColour0 = 0xFF388B1E;  // RGB(56, 139, 30)
    static constexpr QRgb kStatusColour1 = 0xFF70163C;  // RGB(112, 22, 60)

    // The window becomes the session's screen: its panes, boxes and progress
    // window are the sinks.
    explicit CTAVOKDlg(std::unique_ptr<FrontendSession> frontend, QWidget* parent = nullptr);
    // On `transport`, working in `folder`.
    explicit CTAVOKDlg(std::unique_ptr<Transport> transport, const QString& folder = {}, QWidget* parent = nullptr);
    ~CTAVOKDlg() override;

    DeviceSession& session() { return *m_session; }
    DeviceLink& link() { return *m_link; }
    FrontendSession& frontend() { return *m_frontend; }
    // The working folder ("TXT", "TXT1", "Database", tavok.ini), ending in '/'.
    const QString& appPath() const { return m_frontend->appPath(); }

    // The control with dialog id `id` ("ctl<id>"), or null.
    template <class T = QWidget>
    T* control(int id) const {
        return findChild<T*>(QStringLiteral("ctl%1").arg(id));
    }

    // The application's standard message box: what the core's notices become
    // and the window's own questions. Tests replace it with setMessageHandler
    // so no modal box ever blocks them.
    MsgResult ShowMessage(const QString& text, const QString& caption = {}, MsgButtons buttons = MsgButtons::Ok,
                          MsgIcon icon = MsgIcon::Default) override;
    using MessageHandler = std::function<MsgResult(const QString& text, const QString& caption, MsgButtons, MsgIcon)>;
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }

    // Open-file choice in the working folder, `filter` as FileChoice.h
    // makes them; empty when the operator cancels. Tests replace it with
    // setFileChooser.
    QString ChooseOpenFile(const QString& filter);
    using FileChooser = std::function<QString(const QString& filter)>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    // The device the window works on, named in its title after the
    // connection state ("... [已连接设备]  hid:1-2.3"); empty: not named.
    void setDeviceName(const QString& device);
    QString deviceName() const { return m_deviceName; }
    // The devices production serves at once, one lane each (several
    // --device, or hid:all); with fewer than two it serves the window's own.
    void setLaneDevices(const QStringList& devices, bool allHostUnits);

    // Static text 1033.
    void SetSerialLabel(const QString& text);
    QLabel* serialLabel() const { return m_serialLabel; }

    // The sample restaurant's table files (the installed data's "TXT");
    // tests point it elsewhere.
    void setSampleFolder(const QString& folder) { m_sampleFolder = folder; }
    bool hasSampleRestaurant() const;
    // Asks `question` (No is the default) and on Yes copies the sample
    // restaurant into the working folder's "TXT", keeping the operator's own
    // files; true when it was copied. Nothing is asked without a sample.
    bool OfferSampleRestaurant(const QString& question);

    // The question before the window ends while a command runs.
    static const QString kEndQuestion;  // "传输进行中，确定退出？"
    // How long an end the operator confirmed waits for the stopped command.
    static constexpr int kEndWaitMs = 20000;
    // Dispatches what waits; false once the window has been ended (Escape or
    // exit during a command).
    bool PumpPendingMessages() override;

    // MonitorSink: the line goes on top of pane 1024, with the next frame.
    // Any thread may call it.
    void AppendMonitorLine(const QString& line) override;
    // StatusSink: the line goes into pane 1023 at the caret, in the next of
    // the two colours. Any thread may call it.
    void AppendStatusLine(const QString& line) override;
    int m_nStatusLines = 0;
    // What the sessions feed the panes and the progress window through
    // (any thread; on screen once per frame). A device among several gets a
    // DeviceMonitorSink on it, so its lines name it.
    FrameBatcher& screenFeed() { return *m_feed; }
    // Puts whatever is queued for the panes and the progress window on
    // screen now.
    void FlushScreen();
    // "解码" (check box 1051 beside "清空"): the monitor shows each report
    // decoded instead of in hexadecimal.
    QCheckBox* decodeBox() const { return m_decodeBox; }

    // The progress window (hidden between commands).
    CProgressDlg& progressDlg() { return *m_dlgProgress; }
    void ShowProgress(int range);
    void CloseProgress();

    // The folder the window works in: the label under the monitor and one
    // status line.
    void ShowWorkingFolder(const QString& path);
    QLabel* folderLabel() const { return m_folderLabel; }

    // The size the window is laid out for, and the least it may shrink to
    // (the monitor pane gives up its height first).
    QSize baseSize() const { return m_baseSize; }
    // Opens no larger than `available` (a screen's available area) leaves
    // for the window and its frame, and inside it.
    void FitToScreen(const QRect& available);

    MonitorPane* monitorPane() const { return m_monitor; }
    QTextEdit* statusPane() const { return m_status; }
    PresenceWatcher& presenceWatcher() { return *m_watcher; }
    // The title shows the connected text.
    int m_bConnected = 0;

    // Selection flags of the parameter tables, index = catalogue entry (0..15).
    TableSelection m_bSelect = TableSelection::Initial();
    // Takes the check-box states into m_bSelect (1004..1018, then 1038).
    void TakeSelection();
    // Shows m_bSelect in the check boxes.
    void PutSelection();
    // "下载后校验" (check box 1040): "下载参数" reads each table back and
    // compares it with what was sent. It opens as the settings say; the
    // operator's click is saved there.
    QCheckBox* verifyBox() const { return m_verifyBox; }

public slots:
    void OnInitHost();
    void OnReadVersion();
    void OnWriteCompanyInfo();
    void OnDownloadParameters();
    void OnReadBackParameters();
    void OnToggleSelectAll();
    void OnDownloadUpgrade();
    void OnFontLibrary();
    // "生产模式": the production window.
    void OnProduction();
    void OnWriteSerial();
    void OnReadSerial();
    void OnShowRegisteredDevices();
    void OnClearMonitor();
    void OnExit();
    // Enter (the hidden default button 1): the progress window, range 0..100.
    void OnOK();
    // F1: "关于 TAVOK".
    void OnAbout();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    // Tab order in the order the window's controls are laid out (the first
    // one gets the focus when the window opens), not the order they were
    // built in.
    void setTabOrderByLayout();
    void onPresenceChanged(bool present);
    void onProgressCancel();
    // Runs `command` as the session's one command; while another command
    // holds the report buffers the click only beeps. False when refused.
    bool runCommand(const std::function<void()>& command);
    // For controls that start nothing on the device but must not act while a
    // command runs: beeps and answers true while one does.
    bool refuseWhileBusy();
    void onRegisteredDevicesButton();
    void onVerifyBoxClicked(bool on);
    // The status line itself, on the window's thread.
    void putStatusLine(const QString& line);
    // The check of the selected tables' files before "下载参数" sends them;
    // false when the operator chose not to send.
    bool checkBeforeDownload();
    // Ending the window: at once when no command runs; during a command only
    // when the operator confirms, and then once the stopped command has
    // ended (the window stays on screen until then).
    void endWindow(int result);
    void onEndWatch();

    std::unique_ptr<FrontendSession> m_frontend;
    DeviceLink* m_link;
    DeviceSession* m_session;
    MessageHandler m_messageHandler;
    FileChooser m_fileChooser;
    CProgressDlg* m_dlgProgress = nullptr;
    MonitorPane* m_monitor = nullptr;
    QTextEdit* m_status = nullptr;
    QGroupBox* m_monitorGroup = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_folderLabel = nullptr;
    QCheckBox* m_verifyBox = nullptr;
    // "信息项": the table's box, index = catalogue entry.
    std::array<QCheckBox*, kTableCount> m_tableBoxes{};
    QPushButton* m_toggleAll = nullptr;  // "取消全部" / "选择全部" (3)
    // "读写串号": prefix, middle, sequence (1027..1029), user (1030), remark (1031).
    std::array<QLineEdit*, 5> m_serialFields{};
    QLabel* m_serialLabel = nullptr;        // 1033
    QLineEdit* m_companyName = nullptr;     // 1035
    QLineEdit* m_companyPhone = nullptr;    // 1036
    QPushButton* m_clearMonitor = nullptr;  // "清空" (1025)
    QCheckBox* m_decodeBox = nullptr;       // "解码" (1051)
    FrameBatcher* m_feed = nullptr;
    QString m_deviceName;
    QStringList m_laneDevices;
    bool m_allHostUnits = false;
    // The geometries at the base size of what follows the window's size.
    QSize m_baseSize;
    QRect m_baseMonitorGroup, m_baseMonitor, m_baseClear, m_baseDecode, m_baseVersion, m_baseFolder;
    std::unique_ptr<PresenceWatcher> m_watcher;
    bool m_bEnded = false;
    // An end the operator confirmed, waiting for the command to stop.
    bool m_endPending = false;
    bool m_askingToEnd = false;
    int m_endResult = 0;
    // "退出" closes the device link on the way out.
    bool m_closeLinkOnEnd = false;
    QTimer* m_endWatch = nullptr;
    QElapsedTimer m_endClock;
    QString m_sampleFolder;
    // The push button Enter presses: the one the operator moved to with Tab
    // or Shift+Tab. Otherwise Enter is the hidden default button.
    QPointer<QPushButton> m_defaultButton;
};

}  // namespace tavok
