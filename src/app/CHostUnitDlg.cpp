/*
 * Lists the host units one per line and returns the device spec of the one the operator picks;
 * units with mayOpen false are greyed and cannot be selected. The OK button is rechecked on every
 * row change and enabled only while the current row is an openable unit; a double-click accepts
 * under the same test. Choose runs the dialog modally and returns the chosen spec, or an empty
 * string on cancel.
 */
#include "app/CHostUnitDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavok {

CHostUnitDlg::CHostUnitDlg(std::vector<HostUnit> units, QWidget* parent) : QDialog(parent), m_units(std::move(units)) {
    setWindowTitle(QStringLiteral("选择主机"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("连接了 %1 个主机, 请选择本窗口使用的一个 (生产时可同时用几个: tavok --device 逐个给出):")
            .arg(m_units.size()),
        this));
    m_list = new QListWidget(this);
    // Row of the first openable unit, preselected so Enter accepts it; it stays -1 when no unit
    // may be opened, which leaves OK disabled.
    int first = -1;
    for (const HostUnit& unit : m_units) {
        auto* item = new QListWidgetItem(HostUnitLine(unit), m_list);
        if (!unit.mayOpen) {
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        } else if (first < 0) {
            first = m_list->row(item);
        }
    }
    m_list->setMinimumWidth(m_list->sizeHintForColumn(0) + 24);
    layout->addWidget(m_list);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (!chosenDevice().isEmpty()) accept();
    });
    if (first >= 0) m_list->setCurrentRow(first);
    updateButtons();
}

QString CHostUnitDlg::chosenDevice() const {
    const int row = m_list->currentRow();
    // Covers no current row (-1) and rows past the end; rows match m_units indices because the
    // items are added in the same order.
    if (row < 0 || row >= static_cast<int>(m_units.size())) return {};
    const HostUnit& unit = m_units[static_cast<std::size_t>(row)];
    return unit.mayOpen ? HostUnitDeviceSpec(unit) : QString();
}

void CHostUnitDlg::updateButtons() {
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!chosenDevice().isEmpty());
}

QString CHostUnitDlg::Choose(const std::vector<HostUnit>& units, QWidget* parent) {
    CHostUnitDlg dlg(units, parent);
    return dlg.exec() == QDialog::Accepted ? dlg.chosenDevice() : QString();
}

}  // namespace tavok
