#pragma once
// "删除确认": names what goes (`what`, under the password) and asks for the
// delete password (typed characters masked).
#include <QDialog>
#include <QString>

class QLineEdit;

namespace tavok {

class CDelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDelDlg(const QString& what = {}, QWidget* parent = nullptr);

    // The text of edit 1034, taken when the window closes with "确定".
    QString m_strPassword;

    void accept() override;

private:
    QLineEdit* m_edit;
};

}  // namespace tavok
