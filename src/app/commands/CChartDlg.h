#pragma once
// "字库操作界面": the authorisation code unlocks the two font-library
// operations. The window only collects the choice; the main window runs the
// operation after it has closed.
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPushButton;

namespace tavok {

class CChartDlg : public QDialog {
    Q_OBJECT
public:
    // Open-file choice for "写入字库" (empty: cancelled).
    using FileChooser = std::function<QString(const QString& filter)>;

    // The code is checked against the settings of the working folder
    // `settingsFolder`. `acceptedAuthCode`: the code as first typed correctly
    // earlier in this run (empty: not yet); the window opens unlocked when it
    // is still the code.
    CChartDlg(FileChooser chooser, const QString& settingsFolder, const QString& acceptedAuthCode,
              QWidget* parent = nullptr);

    // The control with dialog id `id` ("ctl<id>"), or null.
    template <class T = QWidget>
    T* control(int id) const {
        return findChild<T*>(QStringLiteral("ctl%1").arg(id));
    }

    bool m_bErase = false;  // "擦除字库区" chosen
    bool m_bWrite = false;  // "写入字库" chosen and a file picked
    QString m_strFontFile;  // the picked file
    // The accepted code after the window closed: the one given before, or
    // the one typed correctly now. The front end keeps it for the run.
    const QString& acceptedAuthCode() const { return m_acceptedAuthCode; }

public slots:
    void OnAuthorise();
    void OnEraseFontArea();
    void OnWriteFontLibrary();

private:
    void setOperationsEnabled(bool enabled);
    bool isAuthCode(const QString& candidate) const;

    FileChooser m_chooser;
    QString m_settingsFolder;
    QString m_acceptedAuthCode;
    QLineEdit* m_authCode = nullptr;  // "操作授权码" (1034)
    QPushButton* m_erase = nullptr;   // "擦除字库区" (1035)
    QPushButton* m_write = nullptr;   // "写入字库" (1036)
};

}  // namespace tavok
