// Main-window handlers of the parameter transfer, firmware and font library.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "app/CTAVOKDlg.h"
#include "app/base/FileChoice.h"
#include "app/commands/CChartDlg.h"
#include "commands/Firmware.h"
#include "commands/FontLibrary.h"
#include "registry/Settings.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/TableCheck.h"
#include "transfer/Transfer.h"

namespace tavok {

namespace {

// The progress window closes a second after the last table; the status pane
// keeps one line per table so the record of the run stays on screen. Then
// what the run has to tell comes in boxes, in the order it happened.
void KeepResults(CTAVOKDlg& dlg, const std::vector<TableOutcome>& outcomes) {
    for (const TableOutcome& o : outcomes) dlg.AppendStatusLine(OutcomeLine(o) + QStringLiteral("\r\n"));
    if (HasRunSummary(outcomes)) dlg.AppendStatusLine(RunSummaryLine(outcomes) + QStringLiteral("\r\n"));
    dlg.ShowNotices(RunNotices(outcomes));
}

// Errors quoted in the question; the status pane has them all.
constexpr int kQuotedErrors = 5;

// The selected tables whose files are not in `folder` ("TXT"), one per line;
// `all`: none of the selected tables has its file.
QString MissingFilesText(const QString& folder, const QStringList& missing, bool all) {
    const QString head =
        all ? QStringLiteral("文件夹 %1 中没有所选参数表的文件:").arg(folder)
            : QStringLiteral("文件夹 %1 中缺少%2个参数表的文件，这些表将发送失败:").arg(folder).arg(missing.size());
    return head + QLatin1Char('\n') + missing.join(QLatin1Char('\n'));
}

}  // namespace

bool CTAVOKDlg::checkBeforeDownload() {
    // Only reads the files: what goes out is read again by the download.
    QStringList errors;
    QStringList missing;  // "<file> (<title>)"
    for (const CheckFinding& finding : CheckTables(appPath(), m_bSelect)) {
        const QString line = FindingLine(finding);
        session().AppendStatusLine(line + QStringLiteral("\r\n"));
        if (finding.severity == CheckSeverity::Error) errors << line;
        if (finding.rule == CheckRule::MissingFile)
            missing << QStringLiteral("%1 (%2)").arg(QFileInfo(finding.file).fileName(),
                                                     TableTitle(Catalogue()[finding.entry]));
    }
    if (errors.isEmpty() && missing.isEmpty()) return true;
    const QString folder = QDir::toNativeSeparators(appPath() + QStringLiteral("TXT"));

    int selected = 0;  // tables that would go
    for (int i = 0; i < kTableCount; ++i)
        if (m_bSelect[i] && HasDownload(Catalogue()[i])) ++selected;
    if (missing.size() == selected) {
        // Nothing to send at all: the working folder has no tables yet.
        const QString none = MissingFilesText(folder, missing, true);
        if (hasSampleRestaurant()) {
            // A copied sample is looked at before it goes to a handset.
            if (!OfferSampleRestaurant(none + QStringLiteral("\n\n是否复制示例餐厅的参数表？")))
                session().AppendStatusLine(QStringLiteral("没有参数文件，未下载参数\r\n"));
        } else {
            ShowMessage(none + QStringLiteral("\n\n未下载参数。"), QStringLiteral("警告"), MsgButtons::Ok,
                        MsgIcon::Warning);
            session().AppendStatusLine(QStringLiteral("没有参数文件，未下载参数\r\n"));
        }
        return false;
    }

    QStringList parts;
    if (!missing.isEmpty()) parts << MissingFilesText(folder, missing, false);
    if (!errors.isEmpty()) {
        QString text = QStringLiteral("参数文件有%1处错误:\n").arg(errors.size());
        text += errors.mid(0, kQuotedErrors).join(QLatin1Char('\n'));
        if (errors.size() > kQuotedErrors) text += QStringLiteral("\n……(见通讯状态查看)");
        parts << text;
    }
    const QString text = parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n仍然下载参数吗？");
    // No is the default: Enter, Escape and closing the box send nothing.
    if (ShowMessage(text, QStringLiteral("警告"), MsgButtons::YesNo, MsgIcon::Warning) == MsgResult::Yes) return true;
    session().AppendStatusLine(errors.isEmpty() ? QStringLiteral("参数文件缺失，未下载参数\r\n")
                                                : QStringLiteral("参数文件有错误，未下载参数\r\n"));
    return false;
}

void CTAVOKDlg::OnDownloadParameters() {
    runCommand([this] {
        TakeSelection();
        if (!checkBeforeDownload()) return;
        TransferOptions options;
        options.verify = m_verifyBox->isChecked();
        KeepResults(*this, TransferTables(session(), appPath(), m_bSelect, TableDirection::Download, CancelScope::Table,
                                          options));
    });
}

void CTAVOKDlg::onVerifyBoxClicked(bool on) {
    // The box holds the choice for this window even when the settings
    // cannot keep it for the next one.
    Settings settings(appPath());
    if (!settings.setVerifyAfterDownload(on))
        AppendStatusLine(QStringLiteral("无法保存\"下载后校验\"的设置: %1\r\n").arg(settings.lastError()));
}

void CTAVOKDlg::OnReadBackParameters() {
    runCommand([this] {
        TakeSelection();
        KeepResults(*this, ReadBackParameters(session(), appPath(), m_bSelect));
    });
}

void CTAVOKDlg::OnDownloadUpgrade() {
    runCommand([this] {
        const QString path = ChooseOpenFile(FirmwareFileFilter());
        if (!path.isEmpty()) ShowNotices(DownloadUpgrade(session(), path).notices);
    });
}

void CTAVOKDlg::OnFontLibrary() {
    runCommand([this] {
        CChartDlg dlg([this](const QString& filter) { return ChooseOpenFile(filter); }, appPath(),
                      frontend().acceptedAuthCode(), this);
        const int ended = dlg.exec();
        frontend().setAcceptedAuthCode(dlg.acceptedAuthCode());
        if (ended != QDialog::Accepted) return;
        if (dlg.m_bErase) {
            // The question comes first; nothing is sent unless it is OK.
            if (ShowMessage(EraseQuestion(), EraseQuestionCaption(), MsgButtons::OkCancel) != MsgResult::Ok) return;
            const EraseOutcome erased = EraseFontLibrary(session());
            // A failure is told once the progress window has gone; success
            // stands over the full bar.
            if (erased.status != EraseResult::Erased) CloseProgress();
            ShowNotices(erased.notices);
            CloseProgress();
        } else if (dlg.m_bWrite) {
            ShowNotices(WriteFontLibrary(session(), dlg.m_strFontFile).notices);
        }
    });
}

}  // namespace tavok
