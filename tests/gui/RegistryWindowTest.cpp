// The main window's serial-number group: write, read, and the
// registered-devices window it opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>

#include "RegistryTest.h"
#include "app/CTAVOKDlg.h"
#include "app/registry/CListDlg.h"
#include "device/AppPath.h"
#include "handset/VirtualTransport.h"
#include "registry/SerialCommands.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// Puts the main window on a virtual handset that holds DEV0000042 and on the fixture's registry
// folder. Message boxes are replaced by a recorder that always answers Ok, and the session's
// sleeper does nothing, so pauses end at once.
class RegistryWindowTest : public RegistryFixture {
protected:
    void SetUp() override {
        RegistryFixture::SetUp();
        // A fatal failure in the base SetUp leaves reg unusable, so the rest of SetUp is skipped.
        if (HasFatalFailure()) return;
        handset = std::make_shared<VirtualHandset>();
        handset->serial = "DEV0000042";
        dlg = std::make_unique<CTAVOKDlg>(std::make_unique<VirtualTransport>(handset), reg->folder());
        dlg->setMessageHandler([this](const QString& text, const QString&, MsgButtons, MsgIcon) {
            messages << text;
            return MsgResult::Ok;
        });
        dlg->session().setSleeper([](int) {});
        // Each of the edits 1027 to 1031 must exist; the id is streamed so a failure names the
        // missing one.
        for (int id = 1027; id <= 1031; ++id) ASSERT_TRUE(dlg->control<QLineEdit>(id)) << id;
    }
    // Fills the edits in order from 1027 and leaves the rest untouched, so three texts set only
    // 1027 to 1029.
    void setFields(const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) dlg->control<QLineEdit>(1027 + i)->setText(texts[i]);
    }
    // Only the first three edits are read: the serial written is their texts joined, e.g. "000" +
    // "0001" + "001" = "0000001001".
    QStringList fields() {
        QStringList out;
        for (int id = 1027; id <= 1029; ++id) out << dlg->control<QLineEdit>(id)->text();
        return out;
    }
    QString label() { return dlg->control<QLabel>(1033)->text(); }
    void press(int id) { dlg->control<QAbstractButton>(id)->click(); }

    std::shared_ptr<VirtualHandset> handset;
    std::unique_ptr<CTAVOKDlg> dlg;
    QStringList messages;
};

// With the three parts empty, the write uses 000, 0001 and 001 and then advances the sequence to
// 002. Edit 1030 keeps its text, and the stored row joins serial, 1030 and 1031 with '|'. Writing
// the same number again is refused, and the fields stay unchanged.
TEST_F(RegistryWindowTest, WriteButtonWritesRegistersAndAdvances) {
    setFields({"", "", "", "饭店 O'Brien", "; remark"});
    press(1022);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(handset->serial, QByteArray("0000001001"));
    EXPECT_EQ(fields(), QStringList({"000", "0001", "002"}));
    EXPECT_EQ(label(), QStringLiteral("当前点菜机串号: 0000001001"));
    EXPECT_EQ(dlg->control<QLineEdit>(1030)->text(), QStringLiteral("饭店 O'Brien"));  // kept for the next device
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("0000001001|饭店 O'Brien|; remark")}));

    // The same number again (sequence put back by hand): refused.
    setFields({"000", "0001", "001"});
    press(1022);
    EXPECT_EQ(messages, QStringList({QStringLiteral("此点菜机的串号： 0000001001 已登记，请核对后再进行写入！！！")}));
    EXPECT_EQ(fields(), QStringList({"000", "0001", "001"}));
}

// Without the registry file the write stops before any report reaches the handset; only the first
// line of the single message is checked.
TEST_F(RegistryWindowTest, WriteWithoutRegistryFileSendsNothing) {
    QFile::remove(reg->connection.file);
    setFields({"KVR", "0001", "7"});
    press(1022);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].section('\n', 0, 0), QStringLiteral("无法打开数据库文件！"));
    EXPECT_EQ(fields(), QStringList({"KVR", "0001", "700"}));
    EXPECT_EQ(handset->reportsReceived, 0u);
}

// After 999 the sequence shows 1000 in full rather than cut to three digits. The typing cases show
// byte limits counted in GBK, where a Chinese character is two bytes: 1027 and 1029 hold 3 bytes
// ("A中" fits, "中文" would be 4), and 1028 holds 4 ("中文").
TEST_F(RegistryWindowTest, SequenceAfter999ShowsWholeAndTypingCountsGbkBytes) {
    setFields({"KVR", "0001", "999"});
    press(1022);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(fields(), QStringList({"KVR", "0001", "1000"}));

    // A Chinese character takes two of the prefix's three bytes.
    const std::tuple<int, const char*, const char*> typed[] = {
        {1027, "中文字", "中"}, {1027, "A中文", "A中"}, {1028, "中文字", "中文"}, {1029, "ABCDE", "ABC"}};
    for (const auto& [id, keys, shown] : typed) {
        QLineEdit* e = dlg->control<QLineEdit>(id);
        e->clear();
        e->setFocus();
        for (const QChar ch : QString::fromUtf8(keys)) {  // typed one key each, as an input method would
            // The key code is unknown, so only the event's text carries the character into the
            // edit.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e, &press);
        }
        EXPECT_EQ(e->text(), QString::fromUtf8(shown)) << id;
    }
}

// A second connection holds an exclusive transaction on the registry for 700 ms while Write is
// pressed. The write must wait it out and then succeed, and the 20 ms timer firing more than 5
// times shows the event loop kept running meanwhile.
TEST_F(RegistryWindowTest, WindowKeepsRunningWhileTheRegistryIsLocked) {
    // Another station holds the registry's write lock for a moment.
    std::promise<void> locked;
    std::thread other([&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(reg->connection.file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_key(db, "37215", 5);
        sqlite3_exec(db, "PRAGMA cipher_compatibility = 3; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // The promise is set only after BEGIN EXCLUSIVE, so the press below always starts while
        // the lock is held.
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    locked.get_future().wait();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    setFields({"KVR", "0001", "001"});
    press(1022);
    // The thread is joined before the checks so the lock has surely been released and the
    // connection closed.
    other.join();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(handset->serial, QByteArray("KVR0001001"));
    EXPECT_GT(ticks, 5);  // the event loop ran during the wait
}

// The trigger fails every UPDATE on DCQList. The handset still gets KVR0001001, and one message
// names that serial and the journal path. The sequence advances to 002, and the journal holds
// exactly one entry.
TEST_F(RegistryWindowTest, RegistrationLostAfterTheDeviceIsJournalledAndTold) {
    // The registry refuses every change after the reservation.
    ASSERT_TRUE(reg->raw("CREATE TRIGGER refuse BEFORE UPDATE ON DCQList BEGIN SELECT RAISE(FAIL, 'refused'); END"));
    setFields({"KVR", "0001", "001", "u", "r"});
    press(1022);
    EXPECT_EQ(handset->serial, QByteArray("KVR0001001"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("KVR0001001"));
    EXPECT_TRUE(messages[0].contains(RegistryJournalPath(reg->folder()))) << messages[0].toStdString();
    EXPECT_EQ(fields(), QStringList({"KVR", "0001", "002"}));
    QString error;
    ASSERT_EQ(ReadJournal(RegistryJournalPath(reg->folder()), &error)->size(), 1u);
}

// Label 1033 shows what the handset was read to hold: never the number it
// was given when it kept another one.
TEST_F(RegistryWindowTest, LabelShowsTheNumberTheHandsetHolds) {
    // With wrongSerial the handset keeps KVR0001000. The label shows that number, the message
    // names both numbers, no row is stored and the sequence does not advance.
    handset->faults.wrongSerial = true;
    setFields({"KVR", "0001", "001"});
    press(1022);
    EXPECT_EQ(label(), QStringLiteral("当前点菜机串号: KVR0001000"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("KVR0001000") && messages[0].contains("KVR0001001")) << messages[0].toStdString();
    EXPECT_TRUE(reg->rows().isEmpty());
    EXPECT_EQ(fields(), QStringList({"KVR", "0001", "001"}));
}

// "核对预留串号" on a reserved row reads the handset through the main
// window's session and confirms the number it holds.
TEST_F(RegistryWindowTest, ReservedRowIsSettledFromTheList) {
    {
        // The store is opened in its own block so it is closed again before the window reads the
        // registry.
        auto s = reg->open();
        ASSERT_EQ(s->PrepareReservations(nullptr), RegistryStore::Preparation::Ready);
        ASSERT_TRUE(
            s->ExecuteStatement(RegistryStatement::Reserve, {"DEV0000042", "u", "r", "2026-01-02 03:04:05", ""}));
    }
    reg->add("KVR0001001");
    bool enabledOnRegistered = true, enabledOnReserved = false;
    QStringList timesAfter;
    QTimer poll;
    // press(1032) does not return until the modal list closes, so the list is inspected from this
    // timer; the first visible list found stops the polling.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* list = qobject_cast<CListDlg*>(w);
            if (!list || !list->isVisible()) continue;
            poll.stop();
            QAction* resolve = list->contextMenu()->findChild<QAction*>("cmdResolveSerial");
            EXPECT_TRUE(resolve);
            // Rejecting the list even when the action is missing lets press(1032) return instead
            // of blocking the test.
            if (!resolve) return list->reject();
            EXPECT_EQ(resolve->text(), QStringLiteral("核对预留串号"));
            // Selects a row, raises the context menu as a right-click at (1, 1), hides the menu
            // again and reports whether the resolve action was enabled for that row.
            auto rightClickOn = [&](int row) {
                list->grid()->selectRow(row);
                list->OnListRightClick({1, 1});
                list->contextMenu()->hide();
                return resolve->isEnabled();
            };
            // Rows are listed in the order they were registered: the
            // reservation first.
            enabledOnRegistered = rightClickOn(1);
            enabledOnReserved = rightClickOn(0);
            // Resolving reads DEV0000042 from the handset. The reservation's time column then no
            // longer starts with the reserved marker, and its row keeps the texts u and r.
            resolve->trigger();
            for (int r = 0; r < list->model()->rowCount(); ++r)
                timesAfter << list->model()->index(r, RegistryTableModel::TimeColumn).data().toString();
            list->reject();
        }
    });
    poll.start(10);
    press(1032);
    EXPECT_FALSE(enabledOnRegistered);
    EXPECT_TRUE(enabledOnReserved);
    EXPECT_EQ(messages, QStringList({QStringLiteral("点菜机中的串号为 DEV0000042，已确认登记！")}));
    ASSERT_EQ(timesAfter.size(), 2);
    EXPECT_FALSE(timesAfter[0].startsWith(QStringLiteral("预留"))) << timesAfter[0].toStdString();
    EXPECT_EQ(reg->rows(), QStringList({"DEV0000042|u|r", "KVR0001001||"}));
}

// One read shows the success message and the serial in the label. Once the handset is unplugged,
// the same button shows only the connection failure.
TEST_F(RegistryWindowTest, ReadButtonShowsTheDeviceSerial) {
    press(1026);
    EXPECT_EQ(messages, QStringList({QStringLiteral("成功获取点菜机串号！")}));
    EXPECT_EQ(label(), QStringLiteral("当前点菜机串号: DEV0000042"));
    messages.clear();
    handset->setPlugged(false);
    press(1026);
    EXPECT_EQ(messages, QStringList({QStringLiteral("无法连接到设备，请检查后再进行操作！")}));
}

TEST_F(RegistryWindowTest, ShowRegisteredDevicesOpensTheListModally) {
    reg->add("KVR0001001", "u");
    int rows = -1;
    QString title;
    // Checked until the window is up: the registry is read before it shows.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* list = qobject_cast<CListDlg*>(w); list && list->isVisible()) {
                rows = list->model()->rowCount();
                title = list->windowTitle();
                list->reject();
            }
        }
    });
    poll.start(10);
    // Returns only after the poll has rejected the list, because the list is opened modally.
    press(1032);
    EXPECT_EQ(title, QStringLiteral("已登记设备列表"));
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(messages.isEmpty());
}

}  // namespace
