#pragma once
// "关于 TAVOK": the application icon, "TAVOK 1.0 版" and "确定".
#include <QDialog>

namespace tavok {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tavok
