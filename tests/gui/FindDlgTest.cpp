// Finding a serial number in the registered-devices window, and the find
// window itself.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "BoxRecorder.h"
#include "app/registry/CFindDlg.h"
#include "app/registry/CListDlg.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class FindDlgTest : public RegistryWindowFixture {
protected:
    std::unique_ptr<CListDlg> open() {
        auto dlg = std::make_unique<CListDlg>(MakeRegistryStore(Backend::File), reg->connection, &recorder);
        // The window is shown and exposed so that scrolling and visual rectangles are real, which
        // FoundRowIsScrolledIntoView measures.
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }
    static void select(CListDlg& dlg, int row) {
        dlg.grid()->selectionModel()->select(dlg.model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QList<int> selected(CListDlg& dlg) {
        QList<int> rows;
        for (const QModelIndex& i : dlg.grid()->selectionModel()->selectedRows()) rows << i.row();
        // selectedRows() gives no fixed order, so rows are sorted before comparing.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(FindDlgTest, SearchesDownFromTheSelectionWithoutWrapping) {
    struct Case {
        const char* name;
        QList<int> selectedBefore;
        const char* text;
        bool found;
        QList<int> selectedAfter;
        int current;  // -1: not checked
    } cases[] = {
        {"no selection: third row", {}, "ABC", true, {2}, 2},
        {"selected row itself found again", {0}, "KVR", true, {0}, 0},
        {"later row never examined", {0}, "000100", true, {0}, 0},
        {"only above the selection", {2}, "1001", false, {2}, -1},
        {"letter case counts", {}, "kvr", false, {}, -1},
        {"empty text: first examined row", {1}, "", true, {1}, 1},
        {"only the first selected row loses its mark", {1, 3}, "1004", true, {3}, 3},
        {"first selected row moves", {0, 1}, "ABC", true, {1, 2}, 2},
    };
    // Rows keep this order, and the third is the only serial containing ABC.
    reg->addMany({"KVR0001001", "KVR0001002", "ABC0001003", "KVR0001004"});
    auto dlg = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selection is cleared per case because a found row stays selected.
        dlg->grid()->clearSelection();
        for (int r : c.selectedBefore) select(*dlg, r);
        EXPECT_EQ(dlg->FindSerial(QString::fromLatin1(c.text)), c.found);
        EXPECT_EQ(selected(*dlg), c.selectedAfter);
        if (c.current >= 0) {
            EXPECT_EQ(dlg->grid()->currentIndex().row(), c.current);
        }
    }
    EXPECT_TRUE(recorder.messages.isEmpty());
}

TEST_F(FindDlgTest, FoundRowIsScrolledIntoView) {
    QStringList serials;
    // Sixty rows push row 57 below the viewport of a freshly opened window.
    for (int i = 0; i < 60; ++i) serials << QStringLiteral("KVR0001%1").arg(i, 3, 10, QChar('0'));
    reg->addMany(serials);
    auto dlg = open();
    // Column 1 holds the serial; row 57 is KVR0001057, the only serial containing 0001057.
    const QModelIndex target = dlg->model()->index(57, 1);
    // The target starts outside the viewport, so the later check proves the search scrolled it
    // into view.
    EXPECT_FALSE(dlg->grid()->viewport()->rect().intersects(dlg->grid()->visualRect(target)));
    EXPECT_TRUE(dlg->FindSerial("0001057"));
    EXPECT_TRUE(dlg->grid()->viewport()->rect().intersects(dlg->grid()->visualRect(target)));
    EXPECT_EQ(dlg->grid()->currentIndex().row(), 57);
}

TEST_F(FindDlgTest, MenuCommandAsksForTheText) {
    reg->addMany({"KVR0001001", "KVR0001002"});
    auto dlg = open();
    select(*dlg, 1);
    // The first menu action runs the prompt; a cancelled prompt leaves the selection as it was.
    dlg->setFindPrompt([] { return std::nullopt; });  // cancelled
    dlg->contextMenu()->actions()[0]->trigger();
    EXPECT_EQ(selected(*dlg), QList<int>({1}));

    dlg->grid()->clearSelection();
    // With nothing selected the search starts at row 0, and 1002 matches row 1.
    dlg->setFindPrompt([] { return std::optional<QString>("1002"); });
    dlg->contextMenu()->actions()[0]->trigger();
    EXPECT_EQ(selected(*dlg), QList<int>({1}));
    EXPECT_EQ(dlg->grid()->currentIndex().row(), 1);
}

TEST_F(FindDlgTest, FindButtonAsksAndSaysWhenNothingMatches) {
    reg->addMany({"KVR0001001", "KVR0001002"});
    auto dlg = open();
    EXPECT_EQ(dlg->findButton()->text(), QStringLiteral("查找"));
    EXPECT_EQ(dlg->deleteButton()->text(), QStringLiteral("删除"));
    dlg->setFindPrompt([] { return std::optional<QString>("1002"); });
    QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
    EXPECT_EQ(selected(*dlg), QList<int>({1}));
    EXPECT_TRUE(recorder.messages.isEmpty());

    // Starting from the selected row 1, lower-case text finds nothing: the selection stays and the
    // not-found message quotes the text.
    dlg->setFindPrompt([] { return std::optional<QString>("kvr"); });  // case counts
    QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
    EXPECT_EQ(selected(*dlg), QList<int>({1}));
    EXPECT_EQ(recorder.messages, QStringList{QStringLiteral("未找到含有\"kvr\"的串号！")});
}

TEST(FindWindowTest, TakesTheTextOnlyWhenClosedWithFind) {
    CFindDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("查找匹配串号"));
    auto* edit = dlg.findChild<QLineEdit*>("ctl1034");
    auto* find = dlg.findChild<QPushButton*>("ctl1");
    auto* cancel = dlg.findChild<QPushButton*>("ctl2");
    ASSERT_TRUE(edit && find && cancel);
    EXPECT_EQ(find->text(), QStringLiteral("查找"));
    EXPECT_TRUE(find->isDefault());
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));

    QTest::keyClicks(edit, "KVR");
    // Cancel drops the typed text; only the Find button copies it into m_strFind and accepts.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.m_strFind.isEmpty());

    QTest::mouseClick(find, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_strFind, "KVR");
}

}  // namespace
