// The real main window against the virtual handset, on the offscreen
// platform: start-up state, connection title, the host commands, company
// information, the refusal of a second command, exit, Escape and the About
// box. Message boxes go to a recorder; the fixed waits are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "app/CAboutDlg.h"
#include "app/CHostUnitDlg.h"
#include "app/CTAVOKDlg.h"
#include "app/MonitorPane.h"
#include "app/base/DialogUnits.h"
#include "app/base/ImageButton.h"
#include "app/transfer/CProgressDlg.h"
#include "device/CommandCodes.h"
#include "device/Gbk.h"
#include "device/PresenceWatcher.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

struct Shown {
    QString text;
    QString caption;
    bool progressVisible;
    int progressPos;
};

class MainWindowTest : public ::testing::Test {
protected:
    // The handset is shared with the transport, so tests can change its faults, plug state and
    // replies while the window runs.
    MainWindowTest() : handset(std::make_shared<VirtualHandset>()) {
        dlg = std::make_unique<CTAVOKDlg>(std::make_unique<VirtualTransport>(handset));
        dlg->setMessageHandler([this](const QString& text, const QString& caption, MsgButtons, MsgIcon) {
            // Records each box together with the progress window's visibility and position at the
            // moment the box is shown. This lets a test tell whether the bar was still up behind a
            // message.
            shown.push_back({text, caption, dlg->progressDlg().isVisible(), dlg->progressDlg().ProgressPos()});
            return MsgResult::Ok;
        });
        // Replaces the session's fixed waits. Each wait is recorded with its length, the progress
        // position at that moment and whether a cancel was pending.
        dlg->session().setSleeper([this](int ms) {
            sleeps.push_back(ms);
            sleepPositions.push_back(dlg->progressDlg().ProgressPos());
            cancelDuringSleep.push_back(dlg->session().cancelRequested());
        });
    }
    // Hides the progress window before the main window is destroyed.
    ~MainWindowTest() override { dlg->progressDlg().hide(); }

    QStringList texts() const {
        QStringList t;
        for (const Shown& s : shown) t << s.text;
        return t;
    }
    // Clicks the main-window button with the given control id with the left mouse button.
    void click(int id) { QTest::mouseClick(dlg->control<QPushButton>(id), Qt::LeftButton); }

    std::shared_ptr<VirtualHandset> handset;
    std::unique_ptr<CTAVOKDlg> dlg;
    std::vector<Shown> shown;
    std::vector<int> sleeps;
    std::vector<int> sleepPositions;
    std::vector<int> cancelDuringSleep;
};

}  // namespace

TEST_F(MainWindowTest, StartUpState) {
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("点菜器管理软件----------[未连接设备]"));
    // Boxes 1004 through 1013 and box 1038 start checked. Boxes 1014 through 1018 start unchecked,
    // and 1018 is also hidden.
    for (int id = 1004; id <= 1013; ++id) EXPECT_TRUE(dlg->control<QCheckBox>(id)->isChecked()) << id;
    EXPECT_TRUE(dlg->control<QCheckBox>(1038)->isChecked());
    for (int id = 1014; id <= 1018; ++id) EXPECT_FALSE(dlg->control<QCheckBox>(id)->isChecked()) << id;
    EXPECT_TRUE(dlg->control<QCheckBox>(1018)->isHidden());
    EXPECT_EQ(dlg->control<QPushButton>(3)->text(), QStringLiteral("取消全部"));

    // Each serial field has its default text and a length limit: 3, 4 and 3.
    const std::tuple<int, const char*, int> serial[] = {{1027, "KVR", 3}, {1028, "0001", 4}, {1029, "001", 3}};
    for (const auto& [id, text, max] : serial) {
        QLineEdit* e = dlg->control<QLineEdit>(id);
        EXPECT_EQ(e->text(), QString::fromUtf8(text));
        EXPECT_TRUE(e->validator()) << id;  // the limit counts GBK bytes
        e->clear();
        QTest::keyClicks(e, QStringLiteral("ABCDEFG"));
        // Latin letters are one GBK byte each, so the seven typed letters are cut to exactly the
        // byte limit.
        EXPECT_EQ(e->text().size(), max) << id;
    }
    // Name and telephone have no limit of their own: the bytes are counted
    // when writing.
    EXPECT_GT(dlg->control<QLineEdit>(1035)->maxLength(), 100);

    QStringList labels;
    for (QLabel* l : dlg->findChildren<QLabel*>()) labels << l->text();
    for (const char* t :
         {"版本号:V1.1.1", "串号:", "用户:", "备注:", "公司名称:", "电话号码:", "注:最多只能输入20字节数据."})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(t))) << t;
    QStringList groups;
    for (QGroupBox* g : dlg->findChildren<QGroupBox*>()) groups << g->title();
    for (const char* t : {"信息项", "读写串号", "通讯状态查看", "公司信息及电话号码设置", "通讯信息监控"})
        EXPECT_TRUE(groups.contains(QString::fromUtf8(t))) << t;
    for (int hidden : {1, 2}) EXPECT_TRUE(dlg->control<QPushButton>(hidden)->isHidden());
    EXPECT_TRUE(dlg->control<QListWidget>(1019)->isHidden());
    EXPECT_EQ(dlg->control<QLabel>(1033)->text(), QString());
    EXPECT_EQ(dlg->m_nStatusLines, 0);
    EXPECT_FALSE(dlg->session().cancelRequested());
    // The session starts with no cancel pending and running() at 1, the value the pause button
    // toggles to 0.
    EXPECT_EQ(dlg->session().running(), 1);
}

TEST_F(MainWindowTest, ControlsSitAtTheirDialogUnitRectangles) {
    // DialogUnits turns dialog-unit rectangles into pixels using the window's font. The expected
    // geometry therefore follows whatever font the platform gives.
    const DialogUnits du(dlg->font());
    struct Rect {
        int id, x, y, w, h;
    };
    const Rect rects[] = {{1000, 0, 0, 65, 30},     {1003, 530, 0, 51, 30},   {1034, 385, 0, 65, 30},
                          {1027, 415, 54, 23, 12},  {1031, 414, 94, 83, 12},  {1023, 8, 144, 360, 74},
                          {1024, 8, 238, 574, 120}, {1025, 529, 363, 50, 14}, {1037, 540, 186, 42, 19},
                          {1004, 14, 52, 86, 10},   {1038, 216, 105, 72, 10}, {3, 306, 108, 51, 13}};
    // Each listed control's geometry must equal its dialog-unit rectangle converted for the
    // window's font.
    for (const Rect& r : rects) EXPECT_EQ(dlg->control(r.id)->geometry(), du.rect(r.x, r.y, r.w, r.h)) << r.id;
    EXPECT_EQ(dlg->size(), du.size(590, 384));
    // Every visible control lies inside the window.
    for (QWidget* w : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && !w->isWindow()) {
            // Only visible direct children that are not windows are checked, so hidden controls
            // and the progress window are skipped.
            EXPECT_TRUE(dlg->rect().contains(w->geometry())) << w->objectName().toStdString();
        }
}

TEST_F(MainWindowTest, ImageButtonsGreyAwayColourAndLighterOver) {
    const std::pair<int, const char*> tips[] = {{1000, "初始化"},   {1001, "下载"},         {1002, "回读"},
                                                {1003, "退出"},     {1020, "下载升级程序"}, {1021, "读取程序版本号"},
                                                {1022, "写入串号"}, {1026, "读取串号"},     {1034, "字库操作"}};
    for (const auto& [id, tip] : tips) {
        auto* b = dlg->control<ImageButton>(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(tip));
        const QImage grey = b->currentIcon();
        ASSERT_FALSE(grey.isNull());
        // Every third pixel in both directions is sampled. Each must have equal red, green and
        // blue, i.e. the resting icon is fully grey.
        for (int y = 0; y < grey.height(); y += 3)
            for (int x = 0; x < grey.width(); x += 3) {
                const QRgb px = grey.pixel(x, y);
                ASSERT_TRUE(qRed(px) == qGreen(px) && qGreen(px) == qBlue(px)) << id;
            }
        // Synthetic enter and leave events stand in for the pointer moving over the button and
        // away.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(b, &enter);
        EXPECT_TRUE(b->isHovered());
        EXPECT_EQ(b->currentIcon(), b->colourIcon());
        EXPECT_NE(b->colourIcon(), b->greyIcon());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        EXPECT_EQ(b->currentIcon(), b->greyIcon());
    }
    // Lightened by 30, or by the smallest headroom to 255.
    const std::pair<QColor, QColor> faces[] = {{QColor(200, 100, 50), QColor(230, 130, 80)},
                                               {QColor(240, 240, 240), QColor(255, 255, 255)},
                                               {QColor(250, 10, 10), QColor(255, 15, 15)},
                                               {QColor(0, 0, 0), QColor(30, 30, 30)}};
    // For (250, 10, 10), red has 5 left below 255, fewer than 30, so every channel gains 5, giving
    // (255, 15, 15). For (200, 100, 50), the smallest headroom is 55, so the full 30 is added.
    for (const auto& [face, hover] : faces) EXPECT_EQ(ImageButton::Lightened(face), hover) << face.name().toStdString();
}

TEST_F(MainWindowTest, TitleFollowsTheHandsetItself) {
    const QString connected = QStringLiteral("点菜器管理软件----------[已连接设备]");
    const QString notConnected = QStringLiteral("点菜器管理软件----------[未连接设备]");
    // QTRY_COMPARE keeps processing events until the watch reports the plugged handset, so the
    // title changes without a command being run.
    QTRY_COMPARE(dlg->windowTitle(), connected);
    EXPECT_EQ(dlg->m_bConnected, 1);

    // Open the link with a command; another device coming or going leaves
    // both the title and the link alone.
    click(1021);
    ASSERT_TRUE(dlg->link().g_bDeviceFound);
    // A device event while this handset is still plugged in must not close the link that the
    // command opened.
    dlg->presenceWatcher().onDeviceEvent();
    EXPECT_EQ(dlg->windowTitle(), connected);
    EXPECT_TRUE(dlg->link().g_bDeviceFound);
    EXPECT_TRUE(dlg->link().transport().isOpen());

    handset->setPlugged(false);
    // Unplugging clears the connected flag and the found flag, and closes the transport.
    dlg->presenceWatcher().onDeviceEvent();
    EXPECT_EQ(dlg->windowTitle(), notConnected);
    EXPECT_EQ(dlg->m_bConnected, 0);
    EXPECT_FALSE(dlg->link().g_bDeviceFound);
    EXPECT_FALSE(dlg->link().transport().isOpen());

    // Still watching: plugging it back turns the title back.
    handset->setPlugged(true);
    // check() polls the watch directly, so replugging is noticed without waiting for a device
    // event.
    dlg->presenceWatcher().check();
    EXPECT_EQ(dlg->windowTitle(), connected);
    EXPECT_TRUE(dlg->presenceWatcher().isRunning());

    // The host unit chosen among several is named after the state.
    dlg->setDeviceName(QStringLiteral("hid:1-2.3"));
    // A set device name is appended after two spaces, in both the connected and the not-connected
    // state.
    EXPECT_EQ(dlg->windowTitle(), connected + QStringLiteral("  hid:1-2.3"));
    handset->setPlugged(false);
    dlg->presenceWatcher().check();
    EXPECT_EQ(dlg->windowTitle(), notConnected + QStringLiteral("  hid:1-2.3"));
}

// Several host units and none named: the window asks which one; a unit this
// user may not open is listed (with the udev rule to install) but cannot be
// chosen.
TEST(HostUnitChooser, ListsEveryUnitAndChoosesOnlyOneThatOpens) {
    std::vector<HostUnit> units(3);
    // Only this unit has false in its last member. It is the one listed with the rules file and
    // never chosen.
    units[0] = {QStringLiteral("/dev/hidraw3"), QStringLiteral("1-1"), QString(), {65, 65}, false};
    units[1] = {QStringLiteral("/dev/hidraw4"), QStringLiteral("1-2.3"), QStringLiteral("A1"), {65, 65}, true};
    units[2] = {QStringLiteral("/dev/hidraw5"), QStringLiteral("1-2.4"), QString(), {65, 65}, true};
    CHostUnitDlg chooser(units);
    ASSERT_EQ(chooser.list()->count(), 3);
    EXPECT_TRUE(chooser.list()->item(0)->text().contains(QStringLiteral("70-tavok.rules")));
    // The first unit that opens is offered.
    EXPECT_EQ(chooser.chosenDevice(), QStringLiteral("hid:1-2.3"));
    chooser.list()->setCurrentRow(2);
    EXPECT_EQ(chooser.chosenDevice(), QStringLiteral("hid:1-2.4"));
    chooser.list()->setCurrentRow(0);
    // Selecting a unit that cannot be opened yields an empty choice rather than its name.
    EXPECT_TRUE(chooser.chosenDevice().isEmpty());
}

TEST_F(MainWindowTest, InitialiseStepsTheBarThenReports) {
    click(1000);
    // Five one-second waits, with the bar at 20, 40, 60, 80 and 100 during them, so each step is
    // set before its wait.
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(sleepPositions, (std::vector<int>{20, 40, 60, 80, 100}));
    ASSERT_EQ(texts(), QStringList{QStringLiteral("成功初始化主机！")});
    // The window stays at 100 behind the success box, and goes after it.
    EXPECT_TRUE(shown[0].progressVisible);
    EXPECT_EQ(shown[0].progressPos, 100);
    EXPECT_FALSE(dlg->progressDlg().isVisible());
    // The reply, logged last, heads the monitor, and the request is under it.
    EXPECT_TRUE(dlg->monitorPane()->line(0).startsWith(QStringLiteral("Read :0055AA02C0003D")));
    EXPECT_TRUE(dlg->monitorPane()->line(1).startsWith(QStringLiteral("Write:0055AA01C0003E")));
}

TEST_F(MainWindowTest, InitialiseFailureClosesTheWindowFirst) {
    handset->faults.badChecksum = true;
    click(1000);
    // A bad checksum on the reply means no stepping waits are run, and the failure box shows with
    // the progress window already hidden.
    EXPECT_TRUE(sleeps.empty());
    ASSERT_EQ(texts(), QStringList{QStringLiteral("初始化主机失败！")});
    EXPECT_FALSE(shown[0].progressVisible);

    shown.clear();
    handset->setPlugged(false);
    click(1000);
    // Unplugged, the command first reports the missing device, with the caption "失败1", and then
    // the same failure as above.
    ASSERT_EQ(texts(), (QStringList{QStringLiteral("设备未连接，请连接设备！"), QStringLiteral("初始化主机失败！")}));
    EXPECT_EQ(shown[0].caption, QStringLiteral("失败1"));
}

TEST_F(MainWindowTest, ProgressShowsTheInitialisingText) {
    QString status;
    bool visible = false;
    // onReceive runs as the handset takes each report, so the progress text and visibility are
    // read mid-command.
    handset->onReceive = [&](const Report&) {
        status = dlg->progressDlg().statusText();
        visible = dlg->progressDlg().isVisible();
    };
    click(1000);
    EXPECT_TRUE(visible);
    EXPECT_EQ(status, QStringLiteral("正在初始化设备....."));
}

TEST_F(MainWindowTest, VersionTextThenSuccessOrFailure) {
    // The handset's version text is GBK bytes. The window shows it as Unicode in its own box
    // before the success box.
    handset->versionText = ToGbk(QStringLiteral("V3.0 点菜机")).value();
    click(1021);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("V3.0 点菜机"), QStringLiteral("成功获取软件版本号！")}));

    shown.clear();
    handset->faults.badChecksum = true;
    click(1021);
    // With a bad checksum, no version box is shown, only the failure.
    EXPECT_EQ(texts(), QStringList{QStringLiteral("获取软件版本号失败！")});
}

TEST_F(MainWindowTest, CompanyInformationFromTheFields) {
    auto* name = dlg->control<QLineEdit>(1035);
    auto* tel = dlg->control<QLineEdit>(1036);
    // insert() adds the whole string at once, as an input method would, unlike the per-key clicks
    // used for the telephone.
    name->insert(QStringLiteral("老北京涮肉馆"));  // as typed through an input method
    QTest::keyClicks(tel, QStringLiteral("010-6666 8888"));
    click(1037);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("成功写入公司信息和电话号码！")});
    // The table is the name's GBK bytes padded with spaces to 20, then the telephone padded to 20.
    // For example, six Chinese characters are 12 GBK bytes plus 8 spaces.
    QByteArray expected = ToGbk(QStringLiteral("老北京涮肉馆")).value().leftJustified(20, ' ');
    expected += QByteArray("010-6666 8888").leftJustified(20, ' ');
    EXPECT_EQ(handset->tables[kCompanyInfoCode], expected);
    // The frame as logged: 55 AA 01 CF 2C 00 01 00 01 ...
    EXPECT_TRUE(dlg->monitorPane()->line(1).startsWith(QStringLiteral("Write:0055AA01CF2C00010001")));
    EXPECT_EQ(name->text(), QStringLiteral("老北京涮肉馆"));  // fields keep their texts

    // Refusals: nothing goes out, the fields stay.
    const auto sent = handset->reportsReceived;
    const std::tuple<QString, QString, QString> refused[] = {
        {QStringLiteral("北京烤鸭大酒店分店一二"), QStringLiteral("1"),
         QStringLiteral("公司名称太长，最多只能输入10个汉字！")},
        {QStringLiteral("饭店"), QString(21, '8'), QStringLiteral("电话号码信息太长，最多只能输入20字节！")},
    };
    for (const auto& [n, t, message] : refused) {
        shown.clear();
        name->setText(n);
        tel->setText(t);
        click(1037);
        EXPECT_EQ(texts(), QStringList{message});
    }
    shown.clear();
    // The emoji has no GBK encoding, and the refusal message quotes it.
    name->setText(QStringLiteral("饭店😀"));
    click(1037);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("😀")));
    EXPECT_EQ(handset->reportsReceived, sent);
    EXPECT_EQ(name->text(), QStringLiteral("饭店😀"));
}

TEST_F(MainWindowTest, SecondCommandIsRefusedWhileOneRuns) {
    // While this Command object lives, the session counts a command as running, so each button
    // click is refused without a report or a message.
    DeviceSession::Command running(dlg->session());
    ASSERT_TRUE(running.ok());
    for (int id : {1000, 1021, 1037}) click(id);
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_TRUE(shown.empty());
}

TEST_F(MainWindowTest, ExitClosesTheLinkAndStopsTheWatch) {
    dlg->show();
    click(1021);
    ASSERT_TRUE(dlg->link().transport().isOpen());
    click(1003);
    // Exit ends the dialog as rejected. It also stops the presence watch and closes the transport
    // that the earlier command opened.
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->presenceWatcher().isRunning());
    EXPECT_FALSE(dlg->link().transport().isOpen());
}

TEST_F(MainWindowTest, EscapeEndsAtOnceEnterShowsProgress) {
    dlg->show();
    dlg->control<QLineEdit>(1030)->setFocus();
    // Return in the edit shows a progress window with range 100 and no status text, and nothing
    // hides it afterwards.
    QTest::keyClick(dlg->control<QLineEdit>(1030), Qt::Key_Return);
    EXPECT_TRUE(dlg->progressDlg().isVisible());
    EXPECT_EQ(dlg->progressDlg().range(), 100);
    EXPECT_EQ(dlg->progressDlg().statusText(), QString());
    QTest::qWait(10);
    EXPECT_TRUE(dlg->progressDlg().isVisible());  // nothing closes it by itself

    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // After Escape, PumpPendingMessages returns false.
    EXPECT_FALSE(dlg->PumpPendingMessages());
}

// The window opens on "初始化" and Enter there sends nothing; Tab walks the
// controls in the order they are laid out, and Enter presses a button only
// once the operator has moved to it.
TEST_F(MainWindowTest, OpensOnInitialiseAndEnterFiresNothing) {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    ASSERT_EQ(QApplication::focusWidget(), dlg->control(1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(handset->reportsReceived, 0u);
    // The progress window shows, but the handset got nothing.
    EXPECT_TRUE(dlg->progressDlg().isVisible());  // the hidden default button
    dlg->CloseProgress();

    // Enter in an edit, a box or the status pane is the default button too.
    for (int id : {1030, 1004, 1023}) {
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        // Focus is set with MouseFocusReason before each Return, so the window treats it as moved
        // by the pointer.
        dlg->control(id)->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(dlg->control(id), Qt::Key_Return);
        EXPECT_TRUE(dlg->progressDlg().isVisible()) << id;
        dlg->CloseProgress();
    }
    EXPECT_EQ(dlg->statusPane()->toPlainText(), QString());
    EXPECT_EQ(handset->reportsReceived, 0u);

    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->control(1000)->setFocus(Qt::MouseFocusReason);
    const std::vector<int> order = {1000, 1001, 1002, 1020, 1021, 1034, 1050, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                                    1010, 1011, 1012, 1013, 1014, 1038, 1015, 1016, 1017, 3,    1040, 1027, 1028, 1029,
                                    1030, 1031, 1022, 1026, 1032, 1023, 1035, 1036, 1037, 1024, 1051, 1025};
    std::vector<int> walked;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Each control's object name is "ctl" followed by its id, so mid(3) gives the id.
        walked.push_back(QApplication::focusWidget()->objectName().mid(3).toInt());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(walked, order);
    // Back on "初始化" by Tab: now Enter presses it.
    ASSERT_EQ(QApplication::focusWidget(), dlg->control(1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("成功初始化主机！")});
}

TEST_F(MainWindowTest, F1OpensTheAboutBox) {
    dlg->show();
    QTest::keyClick(dlg.get(), Qt::Key_F1);
    auto* about = dlg->findChild<CAboutDlg*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 TAVOK"));
    QStringList labels;
    for (QLabel* l : about->findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("TAVOK 1.0 版")));
    // The About box's button with object name "ctl1" closes the box.
    QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("ctl1")), Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
}

TEST_F(MainWindowTest, ToggleSelectAllByTheButtonText) {
    click(3);
    // The first click clears every box, including 1038 and 1017, and relabels the button "选择全部".
    for (int id : {1004, 1010, 1013, 1038, 1017}) EXPECT_FALSE(dlg->control<QCheckBox>(id)->isChecked()) << id;
    EXPECT_EQ(dlg->control<QPushButton>(3)->text(), QStringLiteral("选择全部"));
    click(3);
    for (int id = 1004; id <= 1017; ++id) EXPECT_TRUE(dlg->control<QCheckBox>(id)->isChecked()) << id;
    EXPECT_TRUE(dlg->control<QCheckBox>(1038)->isChecked());
    // The second click checks 1004 through 1017 and 1038, but leaves hidden box 1018 unchecked.
    EXPECT_FALSE(dlg->control<QCheckBox>(1018)->isChecked());
    EXPECT_EQ(dlg->control<QPushButton>(3)->text(), QStringLiteral("取消全部"));

    dlg->control<QCheckBox>(1005)->setChecked(false);
    // TakeSelection copies the boxes into m_bSelect. Unchecking only 1005 turns index 1 to 0,
    // while index 15 stays 1.
    dlg->TakeSelection();
    EXPECT_EQ(dlg->m_bSelect[1], 0);
    EXPECT_EQ(dlg->m_bSelect[15], 1);
}

// Cancel in the progress window.
TEST_F(MainWindowTest, CancelDuringACommandOnlyRequests) {
    dlg->ShowProgress(100);
    {
        DeviceSession::Command running(dlg->session());
        // Inside a command, Cancel ("ctl2") only sets the request and leaves the window open.
        // TakeCancel clears the request, so the Escape check below starts from a cleared state.
        QTest::mouseClick(dlg->progressDlg().findChild<QPushButton*>(QStringLiteral("ctl2")), Qt::LeftButton);
        EXPECT_TRUE(dlg->session().cancelRequested());
        EXPECT_TRUE(dlg->progressDlg().isVisible());
        dlg->session().TakeCancel();
        QTest::keyClick(&dlg->progressDlg(), Qt::Key_Escape);
        EXPECT_TRUE(dlg->session().cancelRequested());
        EXPECT_TRUE(dlg->progressDlg().isVisible());
    }
    // The command has ended: its request is gone; Cancel now closes the
    // window nothing else would close.
    EXPECT_FALSE(dlg->session().cancelRequested());
    QTest::mouseClick(dlg->progressDlg().findChild<QPushButton*>(QStringLiteral("ctl2")), Qt::LeftButton);
    EXPECT_FALSE(dlg->progressDlg().isVisible());
    EXPECT_FALSE(dlg->session().cancelRequested());
}

TEST_F(MainWindowTest, EarlierCancelRequestDoesNotReachALaterCommand) {
    // A cancel pending before the command starts is cleared. All five recorded waits see 0 and the
    // command succeeds.
    dlg->session().RequestCancel();  // left over, however it came
    click(1000);
    ASSERT_EQ(cancelDuringSleep.size(), 5u);
    for (int c : cancelDuringSleep) EXPECT_EQ(c, 0);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("成功初始化主机！")});
}

TEST_F(MainWindowTest, PauseButtonReportsRunning) {
    dlg->ShowProgress(100);
    auto* pause = dlg->progressDlg().findChild<QPushButton*>(QStringLiteral("ctl1"));
    ASSERT_NE(pause, nullptr);
    // The pause button ("ctl1") is hidden yet still works through click(). Each click flips
    // running() between 0 and 1 and swaps its label.
    EXPECT_TRUE(pause->isHidden());
    pause->click();
    EXPECT_EQ(dlg->session().running(), 0);
    EXPECT_EQ(pause->text(), QStringLiteral("继续"));
    pause->click();
    EXPECT_EQ(dlg->session().running(), 1);
    EXPECT_EQ(pause->text(), QStringLiteral("暂停"));
}
