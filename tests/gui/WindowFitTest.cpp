// The main window as a desktop window: it fits small screens without one
// control covering another, grows its monitor pane when resized, is an
// ordinary top-level window, shows the folder it works in, and its questions
// default to the safe answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include "app/CTAVOKDlg.h"
#include "app/MonitorPane.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

class WindowFitTest : public ::testing::Test {
protected:
    // Shown: a hidden window takes its new size only when it is shown.
    WindowFitTest() : dlg(std::make_unique<VirtualTransport>(std::make_shared<VirtualHandset>())) { dlg.show(); }
    ~WindowFitTest() override { dlg.hide(); }

    // Every visible control lies inside the window, and the window with its
    // frame inside `available`.
    void expectAllInside(const QRect& available) {
        const QRect window = dlg.frameGeometry();
        EXPECT_TRUE(available.contains(window))
            << window.x() << ',' << window.y() << ' ' << window.width() << 'x' << window.height();
        for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->isHidden() && !w->isWindow()) {
                EXPECT_TRUE(dlg.rect().contains(w->geometry())) << w->objectName().toStdString();
            }
        }
    }

    CTAVOKDlg dlg;
};

TEST_F(WindowFitTest, OpensInsideTheAvailableArea) {
    const QSize base = dlg.baseSize();
    struct Case {
        QRect available;
        bool fullSize;  // room for the whole layout
    };
    const Case cases[] = {
        {QRect(0, 0, 1366, 768), false},   // the shop laptop, its height taken by the task bar
        {QRect(0, 28, 1366, 740), false},  // a panel at the top as well
        {QRect(0, 0, 1280, 720), false},
        {QRect(1920, 0, 1920, 1080), true},  // a second screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available.width());
        dlg.resize(base);
        dlg.FitToScreen(c.available);
        expectAllInside(c.available);
        EXPECT_EQ(dlg.width(), base.width());
        EXPECT_EQ(dlg.size() == base, c.fullSize);
        // "清空" stays at the monitor's bottom edge, below the pane.
        const QRect pane = dlg.monitorPane()->geometry();
        EXPECT_GT(dlg.control(1025)->geometry().top(), pane.bottom());
        EXPECT_GE(pane.height(), dlg.baseSize().height() / 20);
    }
}

TEST_F(WindowFitTest, ResizingGrowsTheMonitorPane) {
    const QRect pane = dlg.monitorPane()->geometry();
    const QRect status = dlg.statusPane()->geometry();
    const QRect serialButton = dlg.control(1022)->geometry();
    dlg.resize(dlg.baseSize() + QSize(300, 200));
    EXPECT_EQ(dlg.monitorPane()->geometry(), pane.adjusted(0, 0, 300, 200));
    // The template's arrangement above the monitor is kept.
    EXPECT_EQ(dlg.statusPane()->geometry(), status);
    EXPECT_EQ(dlg.control(1022)->geometry(), serialButton);
    expectAllInside(QRect(QPoint(-100, -100), dlg.size() + QSize(200, 200)));

    // It never shrinks below a monitor with a few lines.
    dlg.resize(dlg.baseSize() - QSize(200, 400));
    EXPECT_EQ(dlg.size(), dlg.minimumSize());
    EXPECT_LT(dlg.monitorPane()->height(), pane.height());
    EXPECT_GT(dlg.monitorPane()->height(), 0);
    expectAllInside(QRect(QPoint(-100, -100), dlg.size() + QSize(200, 200)));
}

// No visible control covers another; only the group boxes lie under them.
TEST_F(WindowFitTest, ControlsDoNotOverlap) {
    QList<QWidget*> controls;
    for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && !w->isWindow() && !qobject_cast<QGroupBox*>(w)) controls << w;
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << controls[i]->objectName().toStdString() << " / " << controls[j]->objectName().toStdString();
        }
}

TEST_F(WindowFitTest, IsAnOrdinaryTopLevelWindow) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowType(), Qt::Window);
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(dlg.windowHandle()->modality(), Qt::NonModal);
    EXPECT_EQ(dlg.windowHandle()->transientParent(), nullptr);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(WindowFitTest, ShowsTheFolderItWorksIn) {
    const QString folder = QStringLiteral("/home/shop/.local/share/tavok");
    dlg.ShowWorkingFolder(folder);
    EXPECT_TRUE(dlg.folderLabel()->toolTip().contains(folder));
    EXPECT_FALSE(dlg.folderLabel()->text().isEmpty());
    EXPECT_TRUE(dlg.statusPane()->toPlainText().contains(folder));
    dlg.resize(dlg.baseSize() + QSize(400, 0));
    EXPECT_TRUE(dlg.folderLabel()->text().contains(folder));  // room for all of it
}

// Enter on a question (erase the font library, ...) gives the safe answer.
TEST_F(WindowFitTest, QuestionsDefaultToTheSafeAnswer) {
    struct Case {
        MsgButtons buttons;
        MsgResult onEnter;
    };
    for (const Case& c : {Case{MsgButtons::OkCancel, MsgResult::Cancel}, Case{MsgButtons::YesNo, MsgResult::No},
                          Case{MsgButtons::Ok, MsgResult::Ok}}) {
        bool seen = false;
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(dlg.ShowMessage(QStringLiteral("确定要删除点菜器中的字库？"), {}, c.buttons), c.onEnter);
        EXPECT_TRUE(seen);
    }
}

// The serial-number line under "读写串号" shows a whole ten-character number
// and covers none of the group's buttons.
TEST_F(WindowFitTest, TheSerialNumberLineShowsTheWholeNumber) {
    QLabel* label = dlg.serialLabel();
    for (const char* serial : {"KVR0001001", "WWW8888888"}) {
        dlg.SetSerialLabel(QStringLiteral("当前点菜机串号: ") + QLatin1String(serial));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << serial;
    }
    for (int id : {1022, 1026, 1032}) {
        EXPECT_FALSE(label->geometry().intersects(dlg.control(id)->geometry())) << id;
    }
}
}  // namespace
