/*
 * Builds the fixed-size about box. Positions and sizes are in dialog units taken from the dialog's
 * own font, so the layout scales with that font; only the icon keeps a pixel size.
 */
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/base/ButtonIcons.h"
#include "app/base/DialogUnits.h"

namespace tavok {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("关于 TAVOK"));
    setFont(DialogFont(9));
    // The font is set first because the dialog units are computed from it.
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("ctl128"));
    icon->setPixmap(QPixmap::fromImage(PaintIcon(IconRole::Application, 32)));
    // Only the position is converted; the 32 by 32 size matches the painted image.
    icon->setGeometry(du.x(11), du.y(17), 32, 32);

    auto* text = new QLabel(QStringLiteral("TAVOK 1.0 版"), this);
    text->setObjectName(QStringLiteral("ctl65535"));
    text->setGeometry(du.rect(40, 10, 119, 8 + 2));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setGeometry(du.rect(178, 7, 50, 16));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.size(235, 55));
}

}  // namespace tavok
