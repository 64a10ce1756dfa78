#pragma once
// The host unit the window works on, chosen when several are attached and
// none was named with --device: one line per unit (its slot, hidraw node,
// serial string, report sizes, whether this user may open it). A unit this
// user may not open is listed but cannot be chosen.
#include <QDialog>
#include <QString>
#include <vector>

#include "device/HidTransport.h"

class QDialogButtonBox;
class QListWidget;

namespace tavok {

class CHostUnitDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHostUnitDlg(std::vector<HostUnit> units, QWidget* parent = nullptr);

    // The --device spec of the unit chosen ("hid:1-2.3"); empty while none is.
    QString chosenDevice() const;
    QListWidget* list() const { return m_list; }

    // Asks which of `units` to use; empty when the operator cancels.
    static QString Choose(const std::vector<HostUnit>& units, QWidget* parent = nullptr);

private:
    void updateButtons();

    std::vector<HostUnit> m_units;
    QListWidget* m_list = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

}  // namespace tavok
