// The progress window on its own: look, texts, range and its two buttons.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/transfer/CProgressDlg.h"

using namespace tavok;

namespace {

// Builds the progress window as a child of a bare owner widget and records what it reports: each
// cancel call adds one to cancels, and each value given to the running handler is appended to
// running.
class ProgressDlgTest : public ::testing::Test {
protected:
    ProgressDlgTest() {
        dlg.setCancelHandler([this] { ++cancels; });
        dlg.setRunningHandler([this](int r) { running.push_back(r); });
    }
    QWidget owner;
    CProgressDlg dlg{&owner};
    int cancels = 0;
    std::vector<int> running;
};

}  // namespace

// The window must be frameless and centred on its screen's available area to within 2 pixels,
// measured as a Manhattan distance.
TEST_F(ProgressDlgTest, FramelessCentredTealWithDarkBarAndGreyTexts) {
    dlg.ShowProgress(100);
    dlg.SetProgressStatus(QStringLiteral("正在初始化设备....."));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    const QRect screen = dlg.screen()->availableGeometry();
    EXPECT_LE((dlg.frameGeometry().center() - screen.center()).manhattanLength(), 2);

    const QImage image = dlg.grab().toImage();
    // A point 2 pixels in from the left and 3 up from the bottom lies outside every child, so it
    // shows the window's own background.
    EXPECT_EQ(QColor(image.pixel(2, image.height() - 3)), QColor(10, 100, 120));  // the window's ground
    QProgressBar* bar = dlg.findChild<QProgressBar*>(QStringLiteral("ctl1020"));
    const QPoint inBar = bar->geometry().center();
    // At position 0 of a 100 range, the bar's centre is still in the unfilled part.
    EXPECT_EQ(QColor(image.pixel(inBar)), QColor(20, 20, 20));  // empty part of the bar
    // The status text is drawn in light grey.
    QLabel* status = dlg.findChild<QLabel*>(QStringLiteral("ctl1021"));
    // The label's rectangle is scanned until any one pixel has exactly the grey colour, and the
    // scan stops at the first match; the palette is then checked as well.
    bool grey = false;
    const QRect r = status->geometry();
    for (int y = r.top(); y <= r.bottom() && !grey; ++y)
        for (int x = r.left(); x <= r.right() && !grey; ++x) grey = QColor(image.pixel(x, y)) == QColor(200, 200, 200);
    EXPECT_TRUE(grey);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(200, 200, 200));
}

// A second ShowProgress on an open window changes only the range, to 1600 here. After
// CloseProgress, the next ShowProgress starts with empty texts and position 0.
TEST_F(ProgressDlgTest, ShowingAgainOnlySetsTheRangeTextsStartAfreshNextTime) {
    dlg.ShowProgress(100);
    dlg.SetProgressStatus(QStringLiteral("菜品参数正在下载....."));
    dlg.SetProgressResult(QStringLiteral("菜品参数发送成功"));
    dlg.SetProgressPos(50);
    dlg.ShowProgress(1600);
    EXPECT_EQ(dlg.range(), 1600);
    EXPECT_EQ(dlg.statusText(), QStringLiteral("菜品参数正在下载....."));
    EXPECT_EQ(dlg.resultText(), QStringLiteral("菜品参数发送成功"));
    EXPECT_EQ(dlg.ProgressPos(), 50);

    dlg.CloseProgress();
    EXPECT_FALSE(dlg.isVisible());
    dlg.ShowProgress(100);
    EXPECT_EQ(dlg.statusText(), QString());
    EXPECT_EQ(dlg.resultText(), QString());
    EXPECT_EQ(dlg.ProgressPos(), 0);
    EXPECT_EQ(dlg.range(), 100);
}

// The button ctl2, Escape and close() each call the cancel handler once, 3 in all, yet the window
// stays up and the running handler is never called.
TEST_F(ProgressDlgTest, CancelAndEscapeReportButDoNotClose) {
    dlg.ShowProgress(100);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("ctl2")), Qt::LeftButton);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();  // closing from outside counts as Cancel too
    EXPECT_EQ(cancels, 3);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(running.empty());
}

// SetProgressPos clamps to the current range, so 250 with range 100 reads back 100; a range above
// 65535 is cut to 65535.
TEST_F(ProgressDlgTest, PositionsOutsideTheRangeAreHeldAtItsEnds) {
    dlg.ShowProgress(100);
    dlg.SetProgressPos(250);
    EXPECT_EQ(dlg.ProgressPos(), 100);
    dlg.ShowProgress(70000);  // the range is a 16-bit value
    EXPECT_EQ(dlg.range(), 65535);
}
