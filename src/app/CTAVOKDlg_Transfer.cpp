// Main-window handlers of the parameter transfer, firmware and font library.
#include "app/CTAVOKDlg.h"
#include "commands/CChartDlg.h"
#include "commands/Firmware.h"
#include "commands/FontLibrary.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/Transfer.h"

namespace tavok {

namespace {

// The progress window closes a second after the last table; the status pane
// keeps one line per table so the record of the run stays on screen.
void KeepResults(DeviceSession& session, const std::vector<TableOutcome>& outcomes) {
    for (const TableOutcome& o : outcomes) session.AppendStatusLine(OutcomeLine(o) + QStringLiteral("\r\n"));
}

}  // namespace

void CTAVOKDlg::OnDownloadParameters() {
    runCommand([this] {
        TakeSelection();
        KeepResults(session(), DownloadParameters(session(), m_bSelect));
    });
}

void CTAVOKDlg::OnReadBackParameters() {
    runCommand([this] {
        TakeSelection();
        KeepResults(session(), ReadBackParameters(session(), m_bSelect));
    });
}

void CTAVOKDlg::OnDownloadUpgrade() {
    runCommand([this] {
        const QString path = ChooseOpenFile(QStringLiteral("*.bin"));
        if (!path.isEmpty()) DownloadUpgrade(session(), path);
    });
}

void CTAVOKDlg::OnFontLibrary() {
    runCommand([this] {
        CChartDlg dlg([this](const QString& filter) { return ChooseOpenFile(filter); }, this);
        if (dlg.exec() != QDialog::Accepted) return;
        if (dlg.m_bErase)
            EraseFontLibrary(session());
        else if (dlg.m_bWrite)
            WriteFontLibrary(session(), dlg.m_strFontFile);
    });
}

}  // namespace tavok
