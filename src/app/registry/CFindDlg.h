#pragma once
// "查找匹配串号": asks for a piece of a serial number.
#include <QDialog>
#include <QString>

class QLineEdit;

namespace tavok {

class CFindDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFindDlg(QWidget* parent = nullptr);

    // The text of edit 1034, taken when the window closes with "查找".
    QString m_strFind;

    void accept() override;

private:
    QLineEdit* m_edit;
};

}  // namespace tavok
