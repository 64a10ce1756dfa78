#pragma once
// The main window: the hub of the system. It owns the device session (report
// buffers, cancel request), the two panes and the progress window, and each
// of its buttons starts one command of the core.
//
// Every control carries the object name "ctl" + its dialog id (ctl1027 is
// the serial prefix field, ctl1033 the serial label, ...), so handlers and
// tests find them with findChild.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Sinks.h"

class QLineEdit;
class QLabel;
class QCheckBox;

namespace tavok {

class CProgressDlg;

class CTAVOKDlg : public QDialog, public MessageSink, public SerialLabelSink, public EventPump {
    Q_OBJECT
public:
    explicit CTAVOKDlg(std::unique_ptr<Transport> transport, QWidget* parent = nullptr);
    ~CTAVOKDlg() override;

    DeviceSession& session() { return *m_session; }
    DeviceLink& link() { return *m_link; }

    // The control with dialog id `id` ("ctl<id>"), or null.
    template <class T = QWidget>
    T* control(int id) const {
        return findChild<T*>(QStringLiteral("ctl%1").arg(id));
    }

    // MessageSink: the application's standard message box. Tests replace it
    // with setMessageHandler so no modal box ever blocks them.
    MsgResult ShowMessage(const QString& text, const QString& caption = {}, MsgButtons buttons = MsgButtons::Ok,
                          MsgIcon icon = MsgIcon::Default) override;
    using MessageHandler = std::function<MsgResult(const QString& text, const QString& caption, MsgButtons, MsgIcon)>;
    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }

    // Open-file choice ("*.bin"); empty when the operator cancels. Tests
    // replace it with setFileChooser.
    QString ChooseOpenFile(const QString& filter);
    using FileChooser = std::function<QString(const QString& filter)>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    void SetSerialLabel(const QString& text) override;
    bool PumpPendingMessages() override;

    // Selection flags of the parameter tables, index = catalogue entry (0..15).
    int m_bSelect[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    // Takes the check-box states into m_bSelect.
    void TakeSelection();

public slots:
    void OnInitHost();
    void OnReadVersion();
    void OnWriteCompanyInfo();
    void OnDownloadParameters();
    void OnReadBackParameters();
    void OnToggleSelectAll();
    void OnDownloadUpgrade();
    void OnFontLibrary();
    void OnWriteSerial();
    void OnReadSerial();
    void OnShowRegisteredDevices();
    void OnClearMonitor();
    void OnExit();

private:
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<DeviceSession> m_session;
    MessageHandler m_messageHandler;
    FileChooser m_fileChooser;
};

} // namespace tavok
