/*
 * Builds the font-library dialog at fixed dialog-unit positions and gates its erase and write
 * buttons on the authorisation code, checked against the settings of the working folder. The
 * constructor opens the dialog unlocked when the code carried over from earlier in the run still
 * checks. OnAuthorise checks whatever was typed. Each operation button records its choice in the
 * public flags and accepts, and the caller reads m_bErase, m_bWrite and m_strFontFile once the
 * dialog has closed.
 */
#include "app/commands/CChartDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/base/DialogUnits.h"
#include "app/base/FileChoice.h"
#include "commands/FontLibrary.h"
#include "registry/Settings.h"

namespace tavok {

CChartDlg::CChartDlg(FileChooser chooser, const QString& settingsFolder, const QString& acceptedAuthCode,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_chooser(std::move(chooser)),
      m_settingsFolder(settingsFolder),
      m_acceptedAuthCode(acceptedAuthCode) {
    setWindowTitle(QStringLiteral("字库操作界面"));
    setFont(DialogFont());
    const DialogUnits du(font());
    // Fixed size: the window cannot be resized, so the absolute geometries below stay valid.
    setFixedSize(du.size(139, 82));

    // The frames first, so they lie under the controls.
    auto* codeFrame = new QGroupBox(this);
    codeFrame->setGeometry(du.rect(3, 1, 132, 39));
    auto* operationFrame = new QGroupBox(this);
    operationFrame->setGeometry(du.rect(3, 39, 132, 39));

    auto* label = new QLabel(QStringLiteral("操作授权码:"), this);
    label->setGeometry(du.rect(10, 9, 44, 8));

    m_authCode = new QLineEdit(this);
    // Object names follow ctl<id>, which is what control(id) searches for.
    m_authCode->setObjectName(QStringLiteral("ctl1034"));
    m_authCode->setEchoMode(QLineEdit::Password);
    m_authCode->setGeometry(du.rect(33, 19, 47, 12));

    auto* authorise = new QPushButton(QStringLiteral("确定"), this);
    authorise->setObjectName(QStringLiteral("ctl1037"));
    // As the default button it is the one Enter presses while the code field has focus.
    authorise->setDefault(true);
    authorise->setGeometry(du.rect(92, 18, 24, 14));

    m_erase = new QPushButton(QStringLiteral("擦除字库区"), this);
    m_erase->setObjectName(QStringLiteral("ctl1035"));
    // Auto-default off, so Enter never falls through to erasing the font area.
    m_erase->setAutoDefault(false);
    m_erase->setGeometry(du.rect(14, 53, 50, 14));

    m_write = new QPushButton(QStringLiteral("写入字库"), this);
    m_write->setObjectName(QStringLiteral("ctl1036"));
    m_write->setAutoDefault(false);
    m_write->setGeometry(du.rect(77, 53, 50, 14));

    connect(authorise, &QPushButton::clicked, this, &CChartDlg::OnAuthorise);
    connect(m_erase, &QPushButton::clicked, this, &CChartDlg::OnEraseFontArea);
    connect(m_write, &QPushButton::clicked, this, &CChartDlg::OnWriteFontLibrary);

    // Locked unless the code has been given correctly earlier in this run.
    setOperationsEnabled(isAuthCode(m_acceptedAuthCode));
    m_authCode->setFocus();
}

bool CChartDlg::isAuthCode(const QString& candidate) const {
    // A Settings object is made from the working folder for every check.
    return IsFontLibraryAuthCode(Settings(m_settingsFolder), candidate);
}

void CChartDlg::setOperationsEnabled(bool enabled) {
    m_erase->setEnabled(enabled);
    m_write->setEnabled(enabled);
}

void CChartDlg::OnAuthorise() {
    const QString typed = m_authCode->text();
    const bool right = isAuthCode(typed);
    setOperationsEnabled(right);
    // The field is cleared after every attempt. A wrong attempt also locks buttons that an earlier
    // code had opened.
    m_authCode->clear();
    // Only a right code replaces the accepted one, so after a wrong attempt acceptedAuthCode still
    // returns the earlier code.
    if (right) m_acceptedAuthCode = typed;
}

void CChartDlg::OnEraseFontArea() {
    // Both flags are set on each press, so at most one operation is chosen.
    m_bErase = true;
    m_bWrite = false;
    accept();
}

void CChartDlg::OnWriteFontLibrary() {
    m_bErase = false;
    m_bWrite = true;
    const QString filter = FontLibraryFileFilter();
    // A chooser given by the caller replaces the system dialog; the system dialog opens in the
    // settings folder.
    const QString path = m_chooser ? m_chooser(filter) : ChooseFileToOpen(this, m_settingsFolder, filter);
    // A cancelled choice still accepts the dialog, but with neither flag set, so the caller runs
    // nothing.
    if (path.isEmpty())
        m_bWrite = false;
    else
        m_strFontFile = path;
    accept();
}

}  // namespace tavok
