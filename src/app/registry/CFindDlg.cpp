/*
 * Asks for the piece of a serial number to search for, in a fixed-size dialog laid out in dialog
 * units. "查找" is the default button, so Enter searches; accept copies the typed text into
 * m_strFind, and cancelling leaves it untouched.
 */
#include "app/registry/CFindDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/registry/CListDlg.h"

namespace tavok {

// The window flags ask for a title bar without the usual window buttons.
CFindDlg::CFindDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("查找匹配串号"));
    setFont(DialogFont());
    const DialogUnits du(font());
    setFixedSize(du.x(186), du.y(41));

    auto* label = new QLabel(QStringLiteral("要查找串号:"), this);
    label->move(du.x(9), du.y(12) - 2);
    label->adjustSize();
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("ctl1034"));
    m_edit->setGeometry(du.rect(58, 11, 50, 12));
    auto* find = new QPushButton(QStringLiteral("查找"), this);
    find->setObjectName(QStringLiteral("ctl1"));
    find->setGeometry(du.rect(129, 7, 50, 14));
    // As the default button, "查找" answers Enter typed in the edit box.
    find->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("ctl2"));
    cancel->setGeometry(du.rect(129, 24, 50, 14));
    connect(find, &QPushButton::clicked, this, &CFindDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CFindDlg::reject);
    m_edit->setFocus();
}

// An empty box is still accepted, and m_strFind becomes empty.
void CFindDlg::accept() {
    m_strFind = m_edit->text();
    QDialog::accept();
}

}  // namespace tavok
