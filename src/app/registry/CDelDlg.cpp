/*
 * The delete-password dialog. It lays out a fixed-size window in dialog units from the shared
 * dialog font, shows what will be deleted on top when `what` is given, and masks the typed
 * password. Only the "确定" click copies the text into m_strPassword before closing; Enter and "取消"
 * reject.
 */
#include "app/registry/CDelDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/registry/CListDlg.h"

namespace tavok {

CDelDlg::CDelDlg(const QString& what, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("删除确认"));
    setFont(DialogFont());
    const DialogUnits du(font());
    // What goes stands on top, read before the password is typed; the rest
    // moves down under it.
    const int top = what.isEmpty() ? 0 : 24;
    setFixedSize(du.x(186), du.y(51 + top));
    if (!what.isEmpty()) {
        auto* whatLabel = new QLabel(what, this);
        whatLabel->setObjectName(QStringLiteral("deleteWhat"));
        whatLabel->setWordWrap(true);
        whatLabel->setGeometry(du.rect(8, 5, 170, 20));
    }

    auto* label = new QLabel(QStringLiteral("删除密码:"), this);
    // The label is placed 2 pixels above its dialog-unit position, to line it up with the edit box
    // beside it.
    label->move(du.x(8), du.y(9 + top) - 2);
    label->adjustSize();
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("ctl1034"));
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setGeometry(du.rect(26, 23 + top, 80, 12));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setGeometry(du.rect(124, 7 + top, 50, 14));
    // Without auto-default, giving "确定" focus does not make it take Enter, so Enter stays on "取消".
    ok->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("ctl2"));
    // Deleting is for good: Enter is the safe answer, a click on "确定"
    // deletes.
    cancel->setDefault(true);
    cancel->setGeometry(du.rect(124, 25 + top, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CDelDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CDelDlg::reject);
    m_edit->setFocus();
}

// The password is taken here, before the dialog closes. After a rejection m_strPassword keeps
// whatever it held before.
void CDelDlg::accept() {
    m_strPassword = m_edit->text();
    QDialog::accept();
}

}  // namespace tavok
