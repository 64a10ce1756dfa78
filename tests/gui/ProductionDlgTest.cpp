// The production window, opened from the main window's button and driven as
// the operator would: the recipe through its fields and file, the check
// before anything is sent, handset after handset on "下一台", a failure and
// its retry. The virtual handset stands in for the device; the fixed waits
// are skipped.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "RegistryTest.h"
#include "TransferFixture.h"
#include "app/CTAVOKDlg.h"
#include "app/FrameBatcher.h"
#include "app/MonitorPane.h"
#include "app/base/ImageButton.h"
#include "app/production/CProductionDlg.h"
#include "app/production/ProductionLanesView.h"
#include "device/AppPath.h"
#include "device/PresenceWatcher.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// Every field of a recipe, for comparing and printing.
QString Describe(const Recipe& r) {
    // Joins every recipe field with '|' into one string. Two recipes compare equal exactly when
    // all fields match. The tables show as "all" or joined by '+', and the mode and flags show as
    // words.
    return QStringList{r.prefix,
                       r.middle,
                       QString::number(r.nextSequence),
                       r.userName,
                       r.remark,
                       r.companyName,
                       r.companyTel,
                       r.allTables ? QStringLiteral("all") : r.tables.join('+'),
                       r.tableMode == Recipe::TableMode::Sync ? QStringLiteral("sync") : QStringLiteral("download"),
                       r.verify ? QStringLiteral("verify") : QStringLiteral("-"),
                       r.firmware,
                       r.initHost ? QStringLiteral("init") : QStringLiteral("-")}
        .join('|');
}

class ProductionDlgTest : public RegistryFixture {
protected:
    void SetUp() override {
        RegistryFixture::SetUp();
        // A fatal failure in the registry set-up leaves no folder to copy into, so the rest is
        // skipped.
        if (HasFatalFailure()) return;
        // Two of the sample restaurant's tables.
        QDir(reg->folder()).mkpath(QStringLiteral("TXT"));
        for (const char* name : {"菜品类别表.txt", "座位类型表.TXT"}) {
            const QString file = QStringLiteral("TXT/") + QString::fromUtf8(name);
            // Copies the sample files into the working folder's TXT directory. A failed copy stops
            // the test.
            ASSERT_TRUE(QFile::copy(QStringLiteral(TAVOK_SOURCE_DIR "/data/") + file, reg->folder() + file)) << name;
        }
        handset = std::make_shared<VirtualHandset>();
        // Clearing the serial makes the first handset one that holds no number yet.
        handset->serial.clear();
        dlg = std::make_unique<CTAVOKDlg>(std::make_unique<QuickTransport>(handset), reg->folder());
        dlg->setMessageHandler([this](const QString& text, const QString&, MsgButtons, MsgIcon) {
            messages << text;
            return MsgResult::Ok;
        });
        // A no-op sleeper skips all fixed waits.
        dlg->session().setSleeper([](int) {});
    }

    // Opens the window with the main window's button and runs `body` in it
    // while it is open; closes it afterwards.
    void inProductionWindow(const std::function<void(CProductionDlg&)>& body) {
        bool opened = false;
        // The timer is queued before the click, so it fires from the event loop that runs while
        // the window is open. If no CProductionDlg is the active modal widget then, body is
        // skipped and opened stays false.
        QTimer::singleShot(0, dlg.get(), [&] {
            auto* production = qobject_cast<CProductionDlg*>(QApplication::activeModalWidget());
            if (!production) return;
            opened = true;
            // Every file dialog is answered with chosenFile, which a test can change between
            // presses.
            production->setFileChooser([this](CProductionDlg::FileChoice, const QString&) { return chosenFile; });
            body(*production);
            production->close();
        });
        dlg->control<QAbstractButton>(1050)->click();
        EXPECT_TRUE(opened);
    }

    // A recipe the sample tables satisfy, in the fields.
    static void fillRecipe(CProductionDlg& p) {
        Recipe r;
        // With prefix KVR, middle 0001 and sequence 1, the first serial is "KVR0001001". The
        // sequence fills three digits.
        r.prefix = QStringLiteral("KVR");
        r.middle = QStringLiteral("0001");
        r.nextSequence = 1;
        r.userName = QStringLiteral("饭店");
        r.allTables = false;
        r.tables = QStringList{QStringLiteral("categories"), QStringLiteral("seat-types")};
        p.showRecipe(r);
        // Handsets start on the next button or Return, not on arrival.
        p.setTrigger(CProductionDlg::Trigger::NextButton);
    }

    template <class T = QWidget>
    static T* child(CProductionDlg& p, const char* name) {
        // Looks a child up by object name. A missing child fails the current test and returns
        // null.
        T* w = p.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void press(CProductionDlg& p, const char* name) { child<QAbstractButton>(p, name)->click(); }
    // Returns the list's item texts from top to bottom.
    static QStringList listed(CProductionDlg& p, const char* name) {
        QStringList out;
        auto* list = child<QListWidget>(p, name);
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }

    std::shared_ptr<VirtualHandset> handset;
    std::unique_ptr<CTAVOKDlg> dlg;
    // The handset plugged in or pulled, as the main window's watch sees it.
    void plug(bool plugged) {
        // check() runs at once, so the window's watch, and any production step it starts, sees the
        // change before this returns.
        handset->setPlugged(plugged);
        dlg->presenceWatcher().check();
    }

    QStringList messages;
    QString chosenFile;
};

TEST_F(ProductionDlgTest, ButtonInTheTopRowOpensTheWindowAndHoldsTheSession) {
    auto* button = qobject_cast<ImageButton*>(dlg->control(1050));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("生产模式"));
    // The button lines up with control 1034 in the top row.
    EXPECT_EQ(button->geometry().top(), dlg->control(1034)->geometry().top());
    EXPECT_FALSE(button->colourIcon().isNull());

    inProductionWindow([&](CProductionDlg& p) {
        EXPECT_EQ(p.windowTitle(), QStringLiteral("生产模式"));
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::Idle);
        // The window's handsets are the one command: the main window's
        // buttons refuse meanwhile.
        EXPECT_TRUE(dlg->session().isBusy());
    });
    EXPECT_FALSE(dlg->session().isBusy());
}

TEST_F(ProductionDlgTest, RecipeRoundTripsThroughTheFieldsAndItsFile) {
    Recipe r;
    r.prefix = QStringLiteral("中A");
    r.middle = QStringLiteral("0203");
    r.nextSequence = 42;
    r.userName = QStringLiteral("饭店 O'Brien");
    r.remark = QStringLiteral("二楼");
    r.companyName = QStringLiteral("好吃餐厅");
    r.companyTel = QStringLiteral("010-12345678");
    r.allTables = false;
    r.tables = QStringList{QStringLiteral("dishes"), QStringLiteral("seat-types")};
    r.tableMode = Recipe::TableMode::Sync;
    r.verify = false;
    r.firmware = QStringLiteral("fw/handset.bin");
    r.initHost = true;
    chosenFile = reg->folder() + QStringLiteral("batch.json");

    inProductionWindow([&](CProductionDlg& p) {
        p.showRecipe(r);
        EXPECT_EQ(Describe(p.recipeFromFields()), Describe(r));
        press(p, "save");
        // An empty recipe in the fields must differ from r, otherwise the load below would prove
        // nothing.
        p.showRecipe(Recipe{});
        EXPECT_NE(Describe(p.recipeFromFields()), Describe(r));
        press(p, "load");
        EXPECT_EQ(Describe(p.recipeFromFields()), Describe(r)) << p.statusText().toStdString();
        EXPECT_EQ(p.recipePath(), chosenFile);

        // A firmware file picked inside the working folder is kept relative
        // to it.
        chosenFile = reg->folder() + QStringLiteral("fw/other.bin");
        press(p, "browseFirmware");
        // A file inside the working folder is stored as the path relative to it.
        EXPECT_EQ(child<QLineEdit>(p, "firmware")->text(), QStringLiteral("fw/other.bin"));
    });
    QString error;
    // The saved file is read again after the window has closed, so the file itself, not the
    // fields, holds every value.
    const std::optional<Recipe> saved = LoadRecipe(reg->folder() + QStringLiteral("batch.json"), &error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_EQ(Describe(*saved), Describe(r));
}

TEST_F(ProductionDlgTest, RecipeErrorIsShownAndNothingIsSent) {
    struct Case {
        const char* what;
        std::function<void(Recipe&)> change;
    };
    const Case cases[] = {
        {"company name over 20 bytes",
         [](Recipe& r) {
             r.nextSequence = 5;
             // Eleven Chinese characters are 22 GBK bytes, over the 20-byte company name limit.
             r.companyName = QStringLiteral("一二三四五六七八九十一");
         }},
        {"table file that does not lint",
         [this](Recipe& r) {
             r.nextSequence = 5;
             QFile f(reg->folder() + QStringLiteral("TXT/座位类型表.TXT"));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             const QByteArray content = f.readAll();
             f.seek(0);
             // The file is rewritten from its start with three BOM bytes in front of its old
             // content, so it grows by three bytes.
             f.write("\xEF\xBB\xBF" + content);  // a UTF-8 byte-order mark
         }},
    };
    inProductionWindow([&](CProductionDlg& p) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fillRecipe(p);
            Recipe r = p.recipeFromFields();
            c.change(r);
            p.showRecipe(r);
            press(p, "start");
            EXPECT_EQ(p.phase(), CProductionDlg::Phase::Idle);
            EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kFailedColour));
            EXPECT_FALSE(p.statusText().isEmpty());
            EXPECT_FALSE(child<QAbstractButton>(p, "next")->isEnabled());
            EXPECT_EQ(p.run(), nullptr);
            // With nothing started, Return must not begin provisioning. The report count checked
            // after the loop stays 0.
            QTest::keyClick(&p, Qt::Key_Return);  // "下一台" has nothing to start
        }
    });
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ProductionDlgTest, EachPressProvisionsTheNextHandset) {
    const int monitorBefore = dlg->monitorPane()->lineCount();
    inProductionWindow([&](CProductionDlg& p) {
        fillRecipe(p);
        EXPECT_EQ(child<QLabel>(p, "nextSerial")->text(), QStringLiteral("下一个: KVR0001001"));
        press(p, "start");
        ASSERT_EQ(p.phase(), CProductionDlg::Phase::WaitPress) << p.statusText().toStdString();
        QStringList serials;
        for (int i = 0; i < 2; ++i) {
            handset->tables.clear();
            // Clearing the tables and the serial makes the same virtual handset look like a new
            // one for each round.
            handset->serial.clear();  // the next handset holds no number yet
            if (i == 0)
                press(p, "next");
            else
                QTest::keyClick(&p, Qt::Key_Return);
            serials << QString::fromLatin1(handset->serial);
            EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kDoneColour)) << p.statusText().toStdString();
            // Two tables reach the handset each time, the two named in the recipe.
            EXPECT_EQ(handset->tables.size(), 2u);
        }
        EXPECT_EQ(serials, QStringList({"KVR0001001", "KVR0001002"}));
        EXPECT_EQ(child<QLabel>(p, "done")->text(), QStringLiteral("2"));
        EXPECT_EQ(child<QLabel>(p, "failed")->text(), QStringLiteral("0"));
        // The serials list shows the newest first.
        EXPECT_EQ(listed(p, "serials"), QStringList({"KVR0001002", "KVR0001001"}));
        EXPECT_EQ(child<QSpinBox>(p, "nextSequence")->value(), 3);
        EXPECT_EQ(child<QLabel>(p, "nextSerial")->text(), QStringLiteral("下一个: KVR0001003"));
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitPress);
        press(p, "stop");
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::Idle);
    });
    // Each provisioned handset adds one registry row: its serial, the user name and an empty
    // remark.
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("KVR0001001|饭店|"), QStringLiteral("KVR0001002|饭店|")}));
    // The recipe file follows the numbers used.
    QString error;
    // The recipe file in the application folder is updated as numbers are used, ready for sequence
    // 3.
    const std::optional<Recipe> file = LoadRecipe(dlg->appPath() + CProductionDlg::kDefaultRecipeName, &error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(file->nextSequence, 3);
    // Every report went through the main window's monitor.
    EXPECT_GT(dlg->monitorPane()->lineCount(), monitorBefore + 8);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ProductionDlgTest, ArrivalStartsEachHandsetAndRemovalWaitsForTheNext) {
    // Starting with the handset pulled makes start wait for an arrival, so nothing is sent yet.
    plug(false);
    inProductionWindow([&](CProductionDlg& p) {
        fillRecipe(p);
        p.setTrigger(CProductionDlg::Trigger::Arrival);
        press(p, "start");
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitArrival);
        EXPECT_EQ(handset->reportsReceived, 0u);

        QStringList serials;
        for (int i = 0; i < 2; ++i) {
            handset->serial.clear();  // another handset, holding no number yet
            // With the arrival trigger, plugging in provisions the handset within this check().
            plug(true);
            serials << QString::fromLatin1(handset->serial);
            EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kDoneColour)) << p.statusText().toStdString();
            EXPECT_TRUE(p.statusText().contains(QStringLiteral("请拔下点菜机，接入下一台")))
                << p.statusText().toStdString();
            // The same handset still attached is not provisioned again.
            EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitRemoval);
            EXPECT_FALSE(child<QAbstractButton>(p, "next")->isEnabled());
            plug(false);
            EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitArrival);
        }
        EXPECT_EQ(serials, QStringList({"KVR0001001", "KVR0001002"}));
        EXPECT_EQ(child<QLabel>(p, "done")->text(), QStringLiteral("2"));

        // The last handset plugged in again holds its registered number: it
        // is not renumbered, the operator is asked.
        plug(true);
        // The handset already holds the last registered number, so the window waits for a decision
        // instead of writing a new one.
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::Deciding);
        EXPECT_EQ(handset->serial, QByteArray("KVR0001002"));
        plug(false);
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitArrival);

        // Stopped and started again with the last handset still attached: it
        // is not taken for the next one.
        handset->serial.clear();
        // This arrival provisions KVR0001003 before the stop.
        plug(true);
        press(p, "stop");
        press(p, "start");
        // After the restart, the attached handset is not taken as new. It stays at 003, and the
        // done count starts again at 0.
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitRemoval);
        EXPECT_EQ(handset->serial, QByteArray("KVR0001003"));
        EXPECT_EQ(child<QLabel>(p, "done")->text(), QStringLiteral("0"));
    });
    // Three rows: 001, 002 and the 003 written before the stop.
    EXPECT_EQ(reg->rows().size(), 3);
}

TEST_F(ProductionDlgTest, AFailureStaysRedWhenTheHandsetIsPulled) {
    plug(false);
    inProductionWindow([&](CProductionDlg& p) {
        fillRecipe(p);
        p.setTrigger(CProductionDlg::Trigger::Arrival);
        press(p, "start");
        // The handset now never sends its final reply, so the provisioning started by the next
        // plug fails.
        handset->faults.noFinalReply = true;
        plug(true);
        const QString failure = p.statusText();
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kFailedColour)) << failure.toStdString();
        plug(false);
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitArrival);
        // Pulling the failed handset moves on to wait for the next one but keeps the failure text
        // and red colour.
        EXPECT_EQ(p.statusText(), failure);
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kFailedColour));
    });
}

TEST_F(ProductionDlgTest, FailureTurnsTheStatusRedAndRetryFinishesWithTheSameNumber) {
    inProductionWindow([&](CProductionDlg& p) {
        fillRecipe(p);
        press(p, "start");
        // Retry is off until a handset has failed.
        EXPECT_FALSE(child<QAbstractButton>(p, "retry")->isEnabled());
        handset->faults.noFinalReply = true;  // the tables are never acknowledged
        press(p, "next");
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kFailedColour)) << p.statusText().toStdString();
        // The status names the tables step. The serial has already been written by then, as the
        // check below shows.
        EXPECT_TRUE(p.statusText().contains(StepTitle(ProvisionStep::Tables))) << p.statusText().toStdString();
        EXPECT_TRUE(child<QAbstractButton>(p, "retry")->isEnabled());
        EXPECT_EQ(child<QLabel>(p, "failed")->text(), QStringLiteral("1"));
        const QByteArray serial = handset->serial;
        EXPECT_EQ(serial, QByteArray("KVR0001001"));

        handset->faults.noFinalReply = false;
        press(p, "retry");
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kDoneColour)) << p.statusText().toStdString();
        // The retry finishes the same handset with the number it already got. Only one registry
        // row is written.
        EXPECT_EQ(handset->serial, serial);
        EXPECT_FALSE(child<QAbstractButton>(p, "retry")->isEnabled());
        EXPECT_EQ(child<QLabel>(p, "done")->text(), QStringLiteral("1"));
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitPress);
    });
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("KVR0001001|饭店|")}));
}

// A handset that holds a registered number waits for the operator: the
// three answers show, a new number needs the delete password.
TEST_F(ProductionDlgTest, ARegisteredHandsetAsksWhatBecomesOfIt) {
    inProductionWindow([&](CProductionDlg& p) {
        std::optional<QString> password;
        // The prompt returns whatever password holds, or nothing if it is empty. Only "right"
        // passes the check.
        p.setPasswordPrompt([&] { return password; });
        p.setPasswordCheck([](const QString& given) { return given == QStringLiteral("right"); });
        fillRecipe(p);
        press(p, "start");
        press(p, "next");
        ASSERT_EQ(handset->serial, QByteArray("KVR0001001"));
        // The decision panel stays hidden after a handset without a number is provisioned.
        EXPECT_FALSE(child<QWidget>(p, "decision")->isVisible());

        // The same handset again.
        press(p, "next");
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::Deciding);
        EXPECT_TRUE(child<QWidget>(p, "decision")->isVisible());
        EXPECT_TRUE(p.statusText().contains(QStringLiteral("KVR0001001"))) << p.statusText().toStdString();
        EXPECT_TRUE(p.statusText().contains(QStringLiteral("饭店"))) << p.statusText().toStdString();

        password = QStringLiteral("wrong");
        press(p, "renumberRegistered");
        // A wrong password keeps the window deciding and writes no new number.
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::Deciding);
        EXPECT_TRUE(p.statusText().contains(QStringLiteral("删除密码错误"))) << p.statusText().toStdString();
        EXPECT_EQ(handset->serial, QByteArray("KVR0001001"));

        // Reprovisioning keeps the existing number and adds no registry row.
        press(p, "reprovisionRegistered");
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kDoneColour)) << p.statusText().toStdString();
        EXPECT_EQ(handset->serial, QByteArray("KVR0001001"));

        press(p, "next");
        password = QStringLiteral("right");
        // With the right password, the handset gets the next number, 002, which is registered as a
        // second row.
        press(p, "renumberRegistered");
        EXPECT_EQ(p.statusColour(), QColor::fromRgb(CProductionDlg::kDoneColour)) << p.statusText().toStdString();
        EXPECT_EQ(handset->serial, QByteArray("KVR0001002"));

        press(p, "next");
        press(p, "skipRegistered");
        // Skipping writes nothing and returns to waiting for a press.
        EXPECT_EQ(p.phase(), CProductionDlg::Phase::WaitPress);
        EXPECT_TRUE(p.statusText().contains(QStringLiteral("已跳过"))) << p.statusText().toStdString();
        press(p, "stop");
    });
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("KVR0001001|饭店|"), QStringLiteral("KVR0001002|饭店|")}));
}

// A locked recipe's fields open only with the delete password.
TEST_F(ProductionDlgTest, ALockedRecipeOpensWithTheDeletePassword) {
    inProductionWindow([&](CProductionDlg& p) {
        std::optional<QString> password = QStringLiteral("wrong");
        p.setPasswordPrompt([&] { return password; });
        p.setPasswordCheck([](const QString& given) { return given == QStringLiteral("right"); });
        Recipe r;
        r.prefix = QStringLiteral("KVR");
        r.middle = QStringLiteral("0001");
        r.locked = true;
        p.showRecipe(r);
        EXPECT_FALSE(child<QLineEdit>(p, "prefix")->isEnabled());
        EXPECT_FALSE(child<QAbstractButton>(p, "save")->isEnabled());
        EXPECT_TRUE(child<QAbstractButton>(p, "load")->isEnabled());
        press(p, "unlock");
        // A wrong password leaves the fields disabled.
        EXPECT_FALSE(child<QLineEdit>(p, "prefix")->isEnabled());
        password = QStringLiteral("right");
        press(p, "unlock");
        EXPECT_TRUE(child<QLineEdit>(p, "prefix")->isEnabled());
        // Unlocking only enables the fields. The recipe read from them is still marked locked.
        EXPECT_TRUE(p.recipeFromFields().locked);  // it stays a locked recipe
    });
}

// Several host units: one lane each, side by side, each handset with a
// number of its own; the monitor names the device of every line, and 停止
// ends every lane.
TEST_F(ProductionDlgTest, LanesProvisionSeveralHostUnitsAtOnce) {
    std::vector<std::shared_ptr<VirtualHandset>> units;
    for (int i = 0; i < 3; ++i) {
        units.push_back(std::make_shared<VirtualHandset>());
        units.back()->serial.clear();
    }
    const QStringList devices{"socket:/lane0.sock", "socket:/lane1.sock", "socket:/lane2.sock"};
    // The window is built directly on the main window's session, folder and watch instead of
    // through button 1050, so it is not modal here.
    CProductionDlg p(dlg->session(), dlg->appPath(), &dlg->presenceWatcher(), dlg.get());
    p.setLanes(
        devices, false,
        [this](const QString& device) -> std::unique_ptr<MonitorSink> {
            // Each lane's monitor lines go to the main window's feed, named with that lane's
            // device.
            return std::make_unique<DeviceMonitorSink>(dlg->screenFeed(), device);
        },
        [&units](const QString& spec, QString*) -> std::unique_ptr<Transport> {
            // The digit after "lane" selects the handset. In "socket:/lane2.sock", "lane" starts
            // at index 8, so index 12 holds '2'.
            const int lane = spec.mid(spec.indexOf("lane") + 4, 1).toInt();
            return std::make_unique<VirtualTransport>(units[static_cast<std::size_t>(lane)]);
        });
    fillRecipe(p);
    p.setTrigger(CProductionDlg::Trigger::Arrival);
    press(p, "start");
    ProductionLanesView* view = p.lanesView();
    ASSERT_NE(p.lanes(), nullptr) << p.statusText().toStdString();
    EXPECT_EQ(view->panelCount(), 3);
    // The lanes run in the background, so the test keeps processing events for up to 30 s until
    // all three are done.
    QTRY_COMPARE_WITH_TIMEOUT(view->done(), 3, 30000);
    QStringList serials;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view->laneDevice(i), devices[i]);
        QTRY_COMPARE_WITH_TIMEOUT(view->laneColour(i), QColor::fromRgb(CProductionDlg::kDoneColour), 5000);
        EXPECT_TRUE(view->laneStatus(i).contains(QStringLiteral("请拔下点菜机"))) << view->laneStatus(i).toStdString();
        serials << QString::fromLatin1(units[static_cast<std::size_t>(i)]->serial);
        EXPECT_EQ(units[static_cast<std::size_t>(i)]->tables.size(), 2u);
    }
    // Which lane gets which number depends on timing. Sorting checks only that each of 001, 002
    // and 003 was given once.
    serials.sort();
    EXPECT_EQ(serials, QStringList({"KVR0001001", "KVR0001002", "KVR0001003"}));
    EXPECT_EQ(child<QLabel>(p, "done")->text(), QStringLiteral("3"));
    EXPECT_EQ(listed(p, "serials").size(), 3);
    dlg->FlushScreen();
    bool named = false;
    // After the flush, at least one monitor line carries lane 1's device name.
    for (int i = 0; i < dlg->monitorPane()->lineCount() && !named; ++i)
        named = dlg->monitorPane()->line(i).contains(QStringLiteral("socket:/lane1.sock"));
    EXPECT_TRUE(named);
    press(p, "stop");
    // Lanes stop in the background; the window drops them within 5 s and returns to Idle, with the
    // sequence at 4 after three numbers.
    QTRY_VERIFY_WITH_TIMEOUT(p.lanes() == nullptr, 5000);
    EXPECT_EQ(p.phase(), CProductionDlg::Phase::Idle);
    EXPECT_EQ(child<QSpinBox>(p, "nextSequence")->value(), 4);
    EXPECT_EQ(reg->rows().size(), 3);
}

}  // namespace
