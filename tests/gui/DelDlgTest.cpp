// Deleting a registration from the registered-devices window, and the
// delete window itself.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "BoxRecorder.h"
#include "app/registry/CDelDlg.h"
#include "app/registry/CListDlg.h"
#include "device/AppPath.h"
#include "registry/Settings.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class DelDlgTest : public RegistryWindowFixture {
protected:
    void SetUp() override {
        RegistryWindowFixture::SetUp();
        // A fatal failure in the base setup leaves reg unusable, so this setup stops before
        // touching it.
        if (HasFatalFailure()) return;
        // Twins must be allowed first, or the fourth row, which repeats the second serial, could
        // not be stored.
        ASSERT_TRUE(reg->allowTwins());
        auto store = reg->open();
        // The grid lists these rows in the order they are added, which every expected serial list
        // below relies on.
        const QStringList rows[] = {
            {"KVR0001001", "a"}, {"KVR0001002", "b"}, {"KVR0001003", "c"}, {"KVR0001002", "b twin"}};
        for (const QStringList& r : rows)
            store->ExecuteStatement(RegistryStatement::Register, {r[0], r[1], "", "2012-03-05 08:07:06"});
    }
    std::unique_ptr<CListDlg> open(const char* password) {
        // Each window gets a fresh file-backed store but the fixture's connection, so it reads the
        // rows SetUp wrote.
        auto dlg = std::make_unique<CListDlg>(MakeRegistryStore(Backend::File), reg->connection, &recorder);
        // The delete prompt records the question text in asked and answers with password; a null
        // password gives no answer, as when the operator cancels.
        dlg->setDeletePrompt([this, password](const QString& what) -> std::optional<QString> {
            asked << what;
            if (!password) return std::nullopt;
            return QString::fromLatin1(password);
        });
        return dlg;
    }
    static void select(CListDlg& dlg, int row) {
        // Select with Rows marks the whole row and adds to any earlier selection, so two calls
        // build a two-row selection.
        dlg.grid()->selectionModel()->select(dlg.model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QStringList serials(CListDlg& dlg) {
        QStringList out;
        for (int r = 0; r < dlg.model()->rowCount(); ++r) out << dlg.model()->row(r).serial;
        return out;
    }
    QStringList asked;  // what each delete question named
};

TEST_F(DelDlgTest, RightPasswordDeletesTheLowestSelectedRow) {
    auto dlg = open("19970403");
    // Rows 2 and 0 are selected in that order; the one deleted is row 0, the lowest index, not the
    // first selected.
    select(*dlg, 2);
    select(*dlg, 0);
    dlg->OnDeleteSerial();
    EXPECT_EQ(serials(*dlg), QStringList({"KVR0001002", "KVR0001003", "KVR0001002"}));
    // Only serial KVR0001001 is removed from the registry; the other three rows stay in their
    // order.
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001002|b|", "KVR0001003|c|", "KVR0001002|b twin|"}));
    EXPECT_TRUE(recorder.messages.isEmpty());
}

TEST_F(DelDlgTest, BothRegistrationsOfASerialGoButOnlyTheSelectedGridRow) {
    auto dlg = open("19970403");
    // Row 1's serial is registered twice: both registry rows are deleted, but the grid drops only
    // row 1 and still shows the twin at the end.
    select(*dlg, 1);
    dlg->OnDeleteSerial();
    EXPECT_EQ(serials(*dlg), QStringList({"KVR0001001", "KVR0001003", "KVR0001002"}));
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|a|", "KVR0001003|c|"}));
}

TEST_F(DelDlgTest, NothingIsDeletedWithoutTheRightPasswordOrASelection) {
    // Each case is compared against this snapshot, since none of them may change the registry.
    const QStringList all = reg->rows();
    struct Case {
        const char* name;
        const char* password;  // null: the operator cancels
        bool selectRow;
        QStringList messages;
    } cases[] = {
        {"wrong password", "19970404", true, {QStringLiteral("删除密码错误！")}},
        {"empty password", "", true, {QStringLiteral("删除密码错误！")}},
        {"cancelled", nullptr, true, {}},
        {"no selection", "19970403", false, {QStringLiteral("请先选中要删除的串号！")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages are cleared per case so each compares only its own.
        recorder.messages.clear();
        auto dlg = open(c.password);
        if (c.selectRow) select(*dlg, 0);
        dlg->OnDeleteSerial();
        EXPECT_EQ(dlg->model()->rowCount(), 4);
        EXPECT_EQ(reg->rows(), all);
        EXPECT_EQ(recorder.messages, c.messages);
    }
}

TEST_F(DelDlgTest, ChangedDeletePasswordIsTheOneAsked) {
    // A stored delete password replaces the default one: the old password now deletes nothing, and
    // the new one removes a row.
    ASSERT_TRUE(Settings(reg->folder()).setDeletePassword("new one"));
    auto old = open("19970403");
    select(*old, 0);
    old->OnDeleteSerial();
    EXPECT_EQ(old->model()->rowCount(), 4);
    auto dlg = open("new one");
    select(*dlg, 0);
    dlg->OnDeleteSerial();
    EXPECT_EQ(dlg->model()->rowCount(), 3);
}

TEST_F(DelDlgTest, FailedDeletionIsToldAndTheRowStays) {
    // With the wrong connection password the window's store does not open, so the grid starts
    // empty.
    reg->connection.password = "wrong";  // the window's registry did not open
    auto dlg = open("19970403");
    ASSERT_EQ(dlg->model()->rowCount(), 0);
    // A row the window still shows although the statement cannot run.
    dlg->model()->setRows({{"2012-03-05 08:07:06", "KVR0001001", "", "", {}}});
    select(*dlg, 0);
    recorder.messages.clear();
    // The delete runs against a store that never opened; the failure message is shown and the grid
    // row is kept.
    dlg->OnDeleteSerial();
    EXPECT_EQ(dlg->model()->rowCount(), 1);
    EXPECT_EQ(recorder.messages, QStringList({QStringLiteral("无法对数据库进行操作！")}));
}

TEST_F(DelDlgTest, TheQuestionNamesWhatGoesAndTheButtonAsksIt) {
    struct Case {
        const char* name;
        QList<int> rows;  // selected
        QString what;
    } cases[] = {
        {"one", {0}, QStringLiteral("将删除串号: KVR0001001")},
        {"registered twice", {1}, QStringLiteral("将删除串号: KVR0001002\n(此串号的2条登记都将删除)")},
        {"several selected", {2, 0}, QStringLiteral("将删除串号: KVR0001001\n(选中了2行, 只删除第一行)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        // Every prompt is cancelled, so each case starts from the same four rows.
        auto dlg = open(nullptr);
        for (int r : c.rows) select(*dlg, r);
        // The delete button goes through the same prompt as OnDeleteSerial.
        QTest::mouseClick(dlg->deleteButton(), Qt::LeftButton);
        EXPECT_EQ(asked, QStringList{c.what});
        EXPECT_EQ(dlg->model()->rowCount(), 4);
    }
    // A CDelDlg built with a text shows it in its label named deleteWhat.
    EXPECT_EQ(CDelDlg(QStringLiteral("将删除串号: KVR0001001")).findChild<QLabel*>("deleteWhat")->text(),
              QStringLiteral("将删除串号: KVR0001001"));
}

TEST(DelWindowTest, MasksThePasswordAndTakesItOnlyOnOk) {
    CDelDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("删除确认"));
    auto* edit = dlg.findChild<QLineEdit*>("ctl1034");
    auto* ok = dlg.findChild<QPushButton*>("ctl1");
    auto* cancel = dlg.findChild<QPushButton*>("ctl2");
    ASSERT_TRUE(edit && ok && cancel);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_FALSE(ok->isDefault());
    EXPECT_TRUE(cancel->isDefault());  // Enter does not delete

    QTest::keyClicks(edit, "19970403");
    // Cancel rejects and leaves m_strPassword empty even though text was typed; only OK copies the
    // box into it and accepts.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.m_strPassword.isEmpty());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_strPassword, "19970403");
}

}  // namespace
