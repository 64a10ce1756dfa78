// The handset history in the registry on both back ends: rows read back as
// recorded, the last tables per handset, replaced numbers, and a registry
// from before the history.
#include <gtest/gtest.h>

#include <QFile>

#include "RegistryTest.h"
#include "registry/HandsetHistory.h"

using namespace tavok;
using namespace tavok::test;

namespace {

class HandsetHistoryTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(GetParam(), &skip);
        if (!reg) GTEST_SKIP() << skip;
        store = reg->open();
        ASSERT_TRUE(store->IsOpen()) << store->lastError().toStdString();
    }
    void record(const QString& serial, const char* kind, std::vector<HistoryTable> tables,
                const char* result = HistoryResult::kOk) {
        HandsetHistoryEntry e;
        e.serial = serial;
        e.kind = QString::fromLatin1(kind);
        e.result = QString::fromLatin1(result);
        e.tables = std::move(tables);
        QString error;
        ASSERT_TRUE(RecordHandsetHistory(*store, e, &error)) << error.toStdString();
    }
    std::unique_ptr<TestRegistry> reg;
    std::unique_ptr<RegistryStore> store;
};

TEST_P(HandsetHistoryTest, RowsReadBackOldestFirstAsRecorded) {
    HandsetHistoryEntry first{"KVR0001001",
                              "20261214-090000-pos-1",
                              "pos-1",
                              "2026-12-14 09:00:01",
                              HistoryKind::kProvision,
                              HistoryResult::kOk,
                              {{QStringLiteral("菜品表.TXT"), QString(64, 'a')}, {"LOGO图片.bin", "b1"}},
                              "f00d",
                              "'); DROP TABLE DCQHistory; --"};
    HandsetHistoryEntry second = first;
    second.runId.clear();
    second.time = "2026-12-14 09:30:00";
    second.kind = HistoryKind::kSync;
    second.result = HistoryResult::kFailed;
    second.tables = {};
    second.firmware.clear();
    second.note = QStringLiteral("张三\tO'Brien");
    HandsetHistoryEntry other = first;
    other.serial = "KVR0001002";
    QString error;
    for (const HandsetHistoryEntry* e : {&first, &other, &second})
        ASSERT_TRUE(RecordHandsetHistory(*store, *e, &error)) << error.toStdString();

    const auto rows = ReadHandsetHistory(*store, "KVR0001001");
    ASSERT_TRUE(rows) << store->lastError().toStdString();
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& [got, want] : {std::pair{(*rows)[0], first}, std::pair{(*rows)[1], second}}) {
        EXPECT_EQ(got.serial, want.serial);
        EXPECT_EQ(got.runId, want.runId);
        EXPECT_EQ(got.station, want.station);
        EXPECT_EQ(got.time, want.time);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.tables, want.tables);
        EXPECT_EQ(got.firmware, want.firmware);
        EXPECT_EQ(got.note, want.note);
    }
    // A serial number that looks like a condition matches nothing.
    const auto none = ReadHandsetHistory(*store, "' OR '1'='1");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // A name the column could not give back is refused, not cut.
    HandsetHistoryEntry bad = first;
    bad.tables = {{"a;b=c", "x"}};
    EXPECT_FALSE(RecordHandsetHistory(*store, bad, &error));
    EXPECT_FALSE(error.isEmpty());
    // A row that names no handset is refused too.
    bad = first;
    bad.serial = " ";
    EXPECT_FALSE(RecordHandsetHistory(*store, bad, &error));
    EXPECT_EQ(ReadHandsetHistory(*store, "KVR0001001")->size(), 2u);
    // The registration table is left alone.
    EXPECT_TRUE(reg->rows().isEmpty());
}

// The last row that recorded tables counts; a number replaced after it is in
// no handset, until a handset is found holding it again.
TEST_P(HandsetHistoryTest, LatestTablesPerHandsetLeaveReplacedNumbersOut) {
    const std::vector<HistoryTable> v1 = {{"a.TXT", "1"}}, v2 = {{"a.TXT", "2"}};
    record("KVR0001001", HistoryKind::kProvision, v1);
    record("KVR0001001", HistoryKind::kSync, {}, HistoryResult::kFailed);  // nothing known: v1 stands
    record("KVR0001002", HistoryKind::kProvision, v1);
    record("KVR0001002", HistoryKind::kSync, v2);
    record("KVR0001003", HistoryKind::kProvision, v1);
    ASSERT_TRUE(MarkReplaced(*store, "KVR0001003", "KVR0001009", "run-1", "pos-1"));
    ASSERT_TRUE(MarkReplaced(*store, "KVR0001004", "KVR0001008", "run-1", "pos-1"));
    record("KVR0001004", HistoryKind::kSync, v2);
    ASSERT_TRUE(MarkReplaced(*store, "KVR0001005", "KVR0001007", "", ""));

    const auto latest = ReadLatestHandsetTables(*store);
    ASSERT_TRUE(latest) << store->lastError().toStdString();
    QStringList got;
    for (const auto& e : *latest) got << e.serial + ' ' + e.kind + ' ' + FormatHistoryTables(e.tables);
    EXPECT_EQ(got, QStringList({"KVR0001001 provision a.TXT=1", "KVR0001002 sync a.TXT=2", "KVR0001004 sync a.TXT=2"}));

    const auto replaced = ReadHandsetHistory(*store, "KVR0001003");
    ASSERT_TRUE(replaced && replaced->size() == 2u);
    EXPECT_EQ(replaced->back().kind, HistoryKind::kReplaced);
    EXPECT_EQ(replaced->back().runId, "run-1");
    EXPECT_TRUE(replaced->back().note.contains("KVR0001009")) << replaced->back().note.toStdString();
    EXPECT_FALSE(replaced->back().time.isEmpty());
}

// A registry made before the history gets the table when it is opened, and
// keeps its registrations.
TEST_P(HandsetHistoryTest, AnOlderRegistryGetsTheHistoryOnOpen) {
    store->Close();
    reg->add("KVR0001001", "keep me");
    ASSERT_TRUE(reg->raw("DROP TABLE DCQHistory"));
    store = reg->open();
    ASSERT_TRUE(store->IsOpen()) << store->lastError().toStdString();
    record("KVR0001001", HistoryKind::kSync, {{"a.TXT", "1"}});
    EXPECT_EQ(ReadHandsetHistory(*store, "KVR0001001")->size(), 1u);
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|keep me|"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, HandsetHistoryTest, testing::Values(Backend::File, Backend::Postgres), BackendName);

// A read-only registry file from before the history still opens and lists;
// only the history cannot be had.
TEST(HandsetHistoryFileTest, AReadOnlyOlderFileStillOpens) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::File, &skip);
    ASSERT_TRUE(reg) << skip;
    reg->add("KVR0001001");
    ASSERT_TRUE(reg->raw("DROP TABLE DCQHistory"));
    ASSERT_TRUE(QFile::setPermissions(reg->connection.file, QFile::ReadOwner));
    RunAsPlainUser([&] {
        auto store = reg->open();
        ASSERT_TRUE(store->IsOpen()) << store->lastError().toStdString();
        const auto rows = ReadRegistryRows(*store);
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), 1u);
        EXPECT_FALSE(ReadHandsetHistory(*store, "KVR0001001"));
    });
}

}  // namespace
