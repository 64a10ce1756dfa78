#include "app/CTAVOKDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include "commands/HostCommands.h"
#include "registry/SerialCommands.h"

namespace tavok {

CTAVOKDlg::CTAVOKDlg(std::unique_ptr<Transport> transport, QWidget* parent)
    : QDialog(parent),
      m_link(std::make_unique<DeviceLink>(std::move(transport))),
      m_session(std::make_unique<DeviceSession>(*m_link)) {
    setWindowTitle(QStringLiteral("点菜器管理软件----------[未连接设备]"));
    Sinks s;
    s.message = this;
    s.serialLabel = this;
    s.pump = this;
    m_session->setSinks(s);
}

CTAVOKDlg::~CTAVOKDlg() = default;

MsgResult CTAVOKDlg::ShowMessage(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) {
    if (m_messageHandler) return m_messageHandler(text, caption, buttons, icon);
    QMessageBox box(this);
    box.setWindowTitle(caption.isEmpty() ? QStringLiteral("TAVOK") : caption);
    box.setText(text);
    box.setStandardButtons(buttons == MsgButtons::Ok         ? QMessageBox::Ok
                           : buttons == MsgButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                             : QMessageBox::Yes | QMessageBox::No);
    const int r = box.exec();
    return r == QMessageBox::Ok ? MsgResult::Ok : r == QMessageBox::Cancel ? MsgResult::Cancel
                                              : r == QMessageBox::Yes    ? MsgResult::Yes
                                                                         : MsgResult::No;
}

QString CTAVOKDlg::ChooseOpenFile(const QString& filter) {
    if (m_fileChooser) return m_fileChooser(filter);
    return QFileDialog::getOpenFileName(this, {}, {}, filter);
}

void CTAVOKDlg::SetSerialLabel(const QString& text) {
    if (auto* label = control<QLabel>(1033)) label->setText(text);
}

bool CTAVOKDlg::PumpPendingMessages() {
    QApplication::processEvents();
    return true;
}

void CTAVOKDlg::TakeSelection() {}

void CTAVOKDlg::OnInitHost() {
    DeviceSession::Command cmd(*m_session);
    if (cmd.ok()) tavok::OnInitHost(*m_session);
}

void CTAVOKDlg::OnReadVersion() {
    DeviceSession::Command cmd(*m_session);
    if (cmd.ok()) tavok::OnReadVersion(*m_session);
}

void CTAVOKDlg::OnWriteCompanyInfo() {}
void CTAVOKDlg::OnToggleSelectAll() {}
void CTAVOKDlg::OnClearMonitor() {}
void CTAVOKDlg::OnExit() { reject(); }

} // namespace tavok
