// Main-window handlers of the parameter transfer, firmware and font library.
#include <QApplication>

#include "app/CTAVOKDlg.h"
#include "commands/CChartDlg.h"
#include "commands/Firmware.h"
#include "commands/FontLibrary.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

namespace tavok {

void CTAVOKDlg::OnDownloadParameters() {
    DeviceSession::Command cmd(session());
    if (!cmd.ok()) {
        QApplication::beep();
        return;
    }
    TakeSelection();
    tavok::OnDownloadParameters(session(), m_bSelect);
}

void CTAVOKDlg::OnReadBackParameters() {
    DeviceSession::Command cmd(session());
    if (!cmd.ok()) {
        QApplication::beep();
        return;
    }
    TakeSelection();
    tavok::OnReadBackParameters(session(), m_bSelect);
}

void CTAVOKDlg::OnDownloadUpgrade() {
    DeviceSession::Command cmd(session());
    if (!cmd.ok()) {
        QApplication::beep();
        return;
    }
    const QString path = ChooseOpenFile(QStringLiteral("*.bin"));
    if (path.isEmpty()) return;
    DownloadUpgrade(session(), path);
}

void CTAVOKDlg::OnFontLibrary() {
    DeviceSession::Command cmd(session());
    if (!cmd.ok()) {
        QApplication::beep();
        return;
    }
    CChartDlg dlg([this](const QString& filter) { return ChooseOpenFile(filter); }, this);
    if (dlg.exec() != QDialog::Accepted) return;
    if (dlg.m_bErase)
        EraseFontLibrary(session());
    else if (dlg.m_bWrite)
        WriteFontLibrary(session(), dlg.m_strFontFile);
}

} // namespace tavok
