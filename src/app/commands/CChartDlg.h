#pragma once
// "字库操作界面": the authorisation code unlocks the two font-library
// operations. The window only collects the choice; the main window runs the
// operation after it has closed.
#include <QDialog>
#include <QString>
#include <functional>

namespace tavok {

class CChartDlg : public QDialog {
    Q_OBJECT
public:
    // Open-file choice for "写入字库" (empty: cancelled).
    using FileChooser = std::function<QString(const QString& filter)>;

    // The code is checked against the settings of `settingsFolder` (default:
    // the program folder).
    explicit CChartDlg(FileChooser chooser, QWidget* parent = nullptr, const QString& settingsFolder = {});

    template <class T = QWidget>
    T* control(int id) const {
        return findChild<T*>(QStringLiteral("ctl%1").arg(id));
    }

    bool m_bErase = false;  // "擦除字库区" chosen
    bool m_bWrite = false;  // "写入字库" chosen and a file picked
    QString m_strFontFile;  // the picked file

public slots:
    void OnAuthorise();
    void OnEraseFontArea();
    void OnWriteFontLibrary();

private:
    void setOperationsEnabled(bool enabled);
    bool isAuthCode(const QString& candidate) const;

    FileChooser m_chooser;
    QString m_settingsFolder;
};

}  // namespace tavok
