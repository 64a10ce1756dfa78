/*
 * Drives the chart dialog through Qt Test against a temporary settings folder, checking its
 * layout, its masked code box, the code that unlocks its two operation buttons, and how each
 * choice ends the window. open() builds the dialog the way the main window does: it passes the
 * file chooser, the temporary folder and the code accepted so far in the run. After a window
 * closes, tests copy acceptedAuthCode() into accepted, so the next open() starts from that code.
 * typeCode() submits a code either with Return or with the button at control 1037, and unlocked()
 * reads the lock state from the two operation buttons.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/commands/CChartDlg.h"
#include "commands/FontLibrary.h"
#include "registry/Settings.h"

using namespace tavok;

class ChartDlg : public ::testing::Test {
protected:
    // Every dialog is built on this folder's path, so a folder that could not be made would leave
    // each test running against nothing; the assertion stops the test first.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A window as the main window opens it: with the code accepted so far in
    // this run.
    std::unique_ptr<CChartDlg> open(CChartDlg::FileChooser chooser = {}) {
        // The dialog is given accepted as it stands at this call, so a test must assign
        // acceptedAuthCode() to accepted before opening the next window if it wants the unlock
        // carried over.
        auto dlg = std::make_unique<CChartDlg>(std::move(chooser), m_dir.path(), accepted);
        // Showing the dialog runs its layout, which the geometry checks compare, and lets the code
        // box take focus.
        dlg->show();
        return dlg;
    }
    static bool unlocked(const CChartDlg& dlg) {
        // Both operation buttons must agree; a mismatch is recorded as a failure, and the erase
        // button's state then stands for both.
        const bool erase = dlg.control<QPushButton>(1035)->isEnabled();
        EXPECT_EQ(erase, dlg.control<QPushButton>(1036)->isEnabled());
        return erase;
    }
    static void typeCode(CChartDlg& dlg, const QString& code, bool withEnter = false) {
        QLineEdit* edit = dlg.control<QLineEdit>(1034);
        edit->setFocus();
        QTest::keyClicks(edit, code);
        // Return reaches the dialog's default button, which LayoutAndMaskedCode expects to be
        // control 1037; otherwise that button is clicked directly, so both paths end in the same
        // submit.
        if (withEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(dlg.control<QPushButton>(1037), Qt::LeftButton);
    }

    QTemporaryDir m_dir;
    QString accepted;  // the run's accepted code, as the main window keeps it
};

TEST_F(ChartDlg, LayoutAndMaskedCode) {
    auto dlg = open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("字库操作界面"));
    EXPECT_EQ(dlg->control<QLineEdit>(1034)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg->control<QPushButton>(1037)->isDefault());
    EXPECT_EQ(dlg->control<QPushButton>(1035)->text(), QStringLiteral("擦除字库区"));
    EXPECT_EQ(dlg->control<QPushButton>(1036)->text(), QStringLiteral("写入字库"));
    // The two operation buttons sit side by side below the code row.
    const QRect erase = dlg->control<QPushButton>(1035)->geometry();
    const QRect write = dlg->control<QPushButton>(1036)->geometry();
    EXPECT_EQ(erase.top(), write.top());
    EXPECT_LT(erase.right(), write.left());
    EXPECT_GT(erase.top(), dlg->control<QPushButton>(1037)->geometry().bottom());
    // The right-hand button must lie inside the dialog's own rect, so the window is wide enough
    // for both buttons side by side.
    EXPECT_TRUE(dlg->rect().contains(write));
}

TEST_F(ChartDlg, CodeUnlocksForTheRestOfTheRun) {
    auto first = open();
    // With nothing accepted yet in the run, the window starts locked.
    EXPECT_FALSE(unlocked(*first));

    // The upper-case code is refused, so the match is case-sensitive; the box is still cleared and
    // nothing is recorded as accepted.
    typeCode(*first, "VUMPA4836");
    EXPECT_FALSE(unlocked(*first));
    EXPECT_TRUE(first->control<QLineEdit>(1034)->text().isEmpty());
    EXPECT_TRUE(first->acceptedAuthCode().isEmpty());

    // The same code in lower case, sent with Return, unlocks the window and also clears the box.
    typeCode(*first, "vumpa4836", /*withEnter=*/true);
    EXPECT_TRUE(unlocked(*first));
    EXPECT_TRUE(first->control<QLineEdit>(1034)->text().isEmpty());
    // The window's accepted code is handed to the fixture as the main window would, so the next
    // open() starts unlocked.
    first->reject();
    accepted = first->acceptedAuthCode();

    // Reopened: open at once; a wrong code locks this window only.
    auto second = open();
    EXPECT_TRUE(unlocked(*second));
    // A trailing space makes the code differ and relocks this window, yet the window opened
    // afterwards is still unlocked, so a refusal does not drop the run's accepted code.
    typeCode(*second, "vumpa4836 ");
    EXPECT_FALSE(unlocked(*second));
    second->reject();
    accepted = second->acceptedAuthCode();
    EXPECT_TRUE(unlocked(*open()));
}

TEST_F(ChartDlg, AnEmptyCodeSettingOpensUnlocked) {
    // The dialog reads its settings from the same folder, and an empty stored code lets it open
    // unlocked even with nothing accepted in the run.
    ASSERT_TRUE(Settings(m_dir.path()).setFontLibraryAuthCode(QString()));
    EXPECT_TRUE(unlocked(*open()));
}

TEST_F(ChartDlg, ChoicesEndTheWindow) {
    // The code is set before any window opens, so each window here starts unlocked and its buttons
    // respond.
    accepted = QStringLiteral("vumpa4836");
    {
        auto dlg = open();
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        // Escape rejects and sets neither flag.
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
        EXPECT_FALSE(dlg->m_bErase);
        EXPECT_FALSE(dlg->m_bWrite);
    }
    {
        auto dlg = open();
        QTest::mouseClick(dlg->control<QPushButton>(1035), Qt::LeftButton);
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        // The erase button accepts the window with only m_bErase set.
        EXPECT_TRUE(dlg->m_bErase);
        EXPECT_FALSE(dlg->m_bWrite);
    }
    {
        QString asked;
        // This chooser records the filter it is asked with and returns an empty path, as a
        // cancelled file window would.
        auto dlg = open([&](const QString& filter) {
            asked = filter;
            return QString();  // cancelled
        });
        QTest::mouseClick(dlg->control<QPushButton>(1036), Qt::LeftButton);
        EXPECT_EQ(asked, QStringLiteral("字库文件 (*.bin);;所有文件 (*)"));
        // With no file chosen the window still ends accepted but m_bWrite stays false, so a caller
        // must read the flags, not the result.
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        EXPECT_FALSE(dlg->m_bErase);
        EXPECT_FALSE(dlg->m_bWrite);
    }
    {
        // A chooser that returns a path sets m_bWrite and leaves that path unchanged in
        // m_strFontFile.
        auto dlg = open([](const QString&) { return QStringLiteral("/fonts/gb2312.bin"); });
        QTest::mouseClick(dlg->control<QPushButton>(1036), Qt::LeftButton);
        EXPECT_TRUE(dlg->m_bWrite);
        EXPECT_EQ(dlg->m_strFontFile, QStringLiteral("/fonts/gb2312.bin"));
    }
}
