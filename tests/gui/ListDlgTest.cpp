// The registered-devices window: listing, in-place editing of user name and
// remark, the right-click menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "BoxRecorder.h"
#include "app/registry/CListDlg.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class ListDlgTest : public RegistryWindowFixture {
protected:
    // Opens the window on the registry, shown on the offscreen screen.
    std::unique_ptr<CListDlg> open() {
        // SpyStore wraps the file store, counting statements and failing the ones listed in
        // failing. spy keeps a raw pointer after ownership moves into the window, so it is valid
        // only while that window lives.
        auto spyStore = std::make_unique<SpyStore>(MakeRegistryStore(Backend::File));
        spy = spyStore.get();
        auto dlg = std::make_unique<CListDlg>(std::move(spyStore), reg->connection, &recorder);
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }

    QString cell(CListDlg& dlg, int r, int c) { return dlg.model()->index(r, c).data().toString(); }

    void click(CListDlg& dlg, int r, int c, Qt::KeyboardModifiers mods = {}) {
        // The click goes to the viewport at the cell's centre, in viewport coordinates, which is
        // where the grid takes mouse presses.
        const QRect rect = dlg.grid()->visualRect(dlg.model()->index(r, c));
        QTest::mouseClick(dlg.grid()->viewport(), Qt::LeftButton, mods, rect.center());
    }

    QLineEdit* editor(CListDlg& dlg) {
        // The in-place editor is a QLineEdit child of the viewport; hidden ones are skipped and
        // only a visible one counts.
        for (QLineEdit* e : dlg.grid()->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    bool editing(CListDlg& dlg) { return dlg.grid()->isEditing(); }

    SpyStore* spy = nullptr;
};

TEST_F(ListDlgTest, ListsEveryRegistrationInOrder) {
    reg->add("KVR0001001", "张三", "", "2012-03-05 08:07:06");
    // The quote and semicolon in the remark must come back unaltered in the grid.
    reg->add("KVR0001002", "", "it's; fine", "2012-03-05 08:07:07");
    auto dlg = open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("已登记设备列表"));
    EXPECT_EQ(dlg->grid()->objectName(), "ctl1019");
    const QStringList headers = {"登记时间", "点菜机串号", "用户名称", "备注"};
    // Widths are minimums; the time column may be wider to fit its text.
    const int widths[] = {120, 100, 100, 100};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(dlg->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        EXPECT_GE(dlg->grid()->columnWidth(c), widths[c]);
    }
    // The whole registration time is readable.
    EXPECT_GE(dlg->grid()->columnWidth(0),
              dlg->grid()->fontMetrics().horizontalAdvance(QStringLiteral("2012-03-05 08:07:06")));
    ASSERT_EQ(dlg->model()->rowCount(), 2);
    EXPECT_EQ(cell(*dlg, 0, 0), "2012-03-05 08:07:06");
    EXPECT_EQ(cell(*dlg, 0, 1), "KVR0001001");
    EXPECT_EQ(cell(*dlg, 0, 2), QStringLiteral("张三"));
    EXPECT_EQ(cell(*dlg, 1, 3), "it's; fine");
    EXPECT_TRUE(recorder.messages.isEmpty());
}

TEST_F(ListDlgTest, ReservedNumberIsListedAsReserved) {
    reg->add("KVR0001001", "u", "", "2012-03-05 08:07:06");
    auto store = reg->open();
    // Reservations must be prepared before a Reserve statement can run; the reserved row is listed
    // after the registration, with its time given a prefix.
    ASSERT_EQ(store->PrepareReservations(nullptr), RegistryStore::Preparation::Ready);
    ASSERT_TRUE(store->ExecuteStatement(RegistryStatement::Reserve,
                                        {"KVR0001002", "v", "", "2026-01-02 03:04:05", "pos-2/t/1"}));
    auto dlg = open();
    ASSERT_EQ(dlg->model()->rowCount(), 2);
    EXPECT_EQ(cell(*dlg, 0, 0), "2012-03-05 08:07:06");
    EXPECT_EQ(cell(*dlg, 1, 0), QStringLiteral("预留 2026-01-02 03:04:05"));
    EXPECT_EQ(cell(*dlg, 1, 1), "KVR0001002");
}

TEST_F(ListDlgTest, UnopenableRegistryIsToldAndTheGridStaysEmpty) {
    reg->add("KVR0001001");
    // With the wrong password the store cannot open: one message is shown, and the grid keeps its
    // four columns with no rows.
    reg->connection.password = "wrong";
    auto dlg = open();
    EXPECT_EQ(recorder.messages, QStringList({QStringLiteral("无法打开数据库文件！")}));
    EXPECT_EQ(dlg->model()->rowCount(), 0);
    EXPECT_EQ(dlg->model()->columnCount(), 4);
}

TEST_F(ListDlgTest, ClickOnUserNameEditsInPlaceAndStoresOnEnter) {
    // Twins must be allowed for the third row, which repeats the first serial.
    ASSERT_TRUE(reg->allowTwins());
    reg->add("KVR0001001", "old");
    reg->add("KVR0001002", "other");
    reg->add("KVR0001001", "old twin");  // same serial number, changed by other means
    auto dlg = open();

    click(*dlg, 0, 2);
    ASSERT_TRUE(editing(*dlg));
    QLineEdit* edit = editor(*dlg);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), "old");
    // The editor opens with the whole value selected, so typed keys replace it, and the clicked
    // row is selected too.
    EXPECT_EQ(edit->selectedText(), "old");
    EXPECT_TRUE(dlg->grid()->selectionModel()->isRowSelected(0, {}));

    // The quote and semicolon reach the store as typed.
    QTest::keyClicks(edit, "O'Neil; x");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();  // the edit ends queued
    EXPECT_FALSE(editing(*dlg));
    EXPECT_EQ(cell(*dlg, 0, 2), "O'Neil; x");
    // A single UpdateUserName statement changes both registry rows that share the serial.
    EXPECT_EQ(spy->counts[RegistryStatement::UpdateUserName], 1);
    // Both registrations of the serial number changed; the twin row shows it
    // only when the window is opened again.
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|O'Neil; x|", "KVR0001002|other|", "KVR0001001|O'Neil; x|"}));
    EXPECT_EQ(cell(*dlg, 2, 2), "old twin");
}

TEST_F(ListDlgTest, RemarkToEmptyAndEditEndedByLeavingTheCell) {
    reg->add("KVR0001001", "u", "remark");
    reg->add("KVR0001002", "v", "r2");
    auto dlg = open();
    click(*dlg, 0, 3);
    QLineEdit* edit = editor(*dlg);
    ASSERT_TRUE(edit);
    // Because the value is selected when the editor opens, Delete empties the box.
    QTest::keyClick(edit, Qt::Key_Delete);
    // Clicking another row ends the edit with the box's text.
    click(*dlg, 1, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell(*dlg, 0, 3), "");
    // The empty remark is stored as an empty last field, and the second row is untouched.
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|u|", "KVR0001002|v|r2"}));
}

TEST_F(ListDlgTest, EscapeWritesNothing) {
    reg->add("KVR0001001", "u", "remark");
    auto dlg = open();
    click(*dlg, 0, 3);
    QLineEdit* edit = editor(*dlg);
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, "changed");
    QTest::keyClick(edit, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(editing(*dlg));
    EXPECT_TRUE(dlg->isVisible());  // Escape ended the edit, not the window
    EXPECT_EQ(cell(*dlg, 0, 3), "remark");
    // No UpdateRemark statement was sent, so Escape discards the edit before any store call.
    EXPECT_EQ(spy->counts[RegistryStatement::UpdateRemark], 0);
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|u|remark"}));
}

TEST_F(ListDlgTest, ReadOnlyColumnsAndModifiedClicksOpenNoEditor) {
    reg->add("KVR0001001", "u", "r");
    reg->add("KVR0001002", "v", "s");
    auto dlg = open();
    // The time and serial columns are read-only, and Ctrl or Shift clicks only change the
    // selection without opening an editor.
    click(*dlg, 0, 0);
    EXPECT_FALSE(editing(*dlg));
    EXPECT_TRUE(dlg->grid()->selectionModel()->isRowSelected(0, {}));
    click(*dlg, 0, 1);
    EXPECT_FALSE(editing(*dlg));
    click(*dlg, 1, 2, Qt::ControlModifier);
    EXPECT_FALSE(editing(*dlg));
    click(*dlg, 1, 3, Qt::ShiftModifier);
    EXPECT_FALSE(editing(*dlg));
    // Even after the Ctrl and Shift clicks on row 1, FirstSelectedRow still reports row 0.
    EXPECT_EQ(dlg->FirstSelectedRow(), 0);
}

TEST_F(ListDlgTest, FailedUpdateIsToldAndTheCellShowsTheStoredValue) {
    reg->add("KVR0001001", "stored");
    auto dlg = open();
    // The failure is set after open(), so loading the rows still works and only the user-name
    // update fails.
    spy->failing.insert(RegistryStatement::UpdateUserName);
    click(*dlg, 0, 2);
    QLineEdit* edit = editor(*dlg);
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, "lost");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();  // the edit ends queued
    EXPECT_EQ(recorder.messages, QStringList({QStringLiteral("无法对数据库进行操作！")}));
    // After the failed update the cell falls back to the stored value.
    EXPECT_EQ(cell(*dlg, 0, 2), "stored");
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|stored|"}));
}

TEST_F(ListDlgTest, RightClickAnywhereOffersFindAndDelete) {
    reg->add("KVR0001001");
    auto dlg = open();
    QMenu* menu = dlg->contextMenu();
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("查找对应串号"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("删除当前串号"));
    // Only a reserved row can be settled.
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("核对预留串号"));
    EXPECT_FALSE(menu->actions()[2]->isEnabled());

    QWidget* viewport = dlg->grid()->viewport();
    const QPoint points[] = {dlg->grid()->visualRect(dlg->model()->index(0, 1)).center(),
                             QPoint(10, viewport->height() - 5)};  // below the last row
    // The menu must open both on a row and in empty space below the last row.
    for (const QPoint& p : points) {
        // The event goes straight to the viewport, with the point in viewport coordinates plus its
        // global equivalent, as a real right click would deliver it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, viewport->mapToGlobal(p));
        QApplication::sendEvent(viewport, &event);
        EXPECT_TRUE(menu->isVisible());
        // The menu is hidden after each check so the next event has to open it again.
        menu->hide();
    }
}

}  // namespace
