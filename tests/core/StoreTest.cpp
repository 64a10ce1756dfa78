// The registry store on both back ends: the six statements with awkward
// texts, duplicate rows, nulls and date-times, failures to open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "RegistryTest.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// Each test runs once per back end, from the Backends instantiation near the end; TestRegistry
// supplies a fresh registry and its connection, and stores under test are opened from it.
class StoreTest : public testing::TestWithParam<Backend> {
protected:
    // When TestRegistry::Make returns no registry, the reason it wrote into skip becomes the skip
    // message, so a back end that cannot be set up shows as skipped rather than failed.
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(GetParam(), &skip);
        if (!reg) GTEST_SKIP() << skip;
    }
    std::unique_ptr<TestRegistry> reg;
};

// The texts carry quotes, statement separators, comment markers, backslashes, LIKE wildcards and
// CJK characters, plus one null QString; row i stores text i as user name and the mirror text as
// remark, so i=0 pairs "O'Brien" with the last text.
TEST_P(StoreTest, AwkwardTextsAreStoredAndListedExactly) {
    const QStringList texts = {QStringLiteral("O'Brien"), QStringLiteral("a; DELETE FROM DCQList; --"), QString(),
                               QStringLiteral("\"quoted\" \\ %_ 张三"), QStringLiteral("'); DROP TABLE DCQList; --")};
    auto store = reg->open();
    ASSERT_TRUE(store->IsOpen()) << store->lastError().toStdString();
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(store->ExecuteStatement(
            RegistryStatement::Register, {QStringLiteral("KVR000100%1").arg(i), texts[i], texts[texts.size() - 1 - i],
                                          QStringLiteral("2012-03-05 08:07:0%1").arg(i)}))
            << store->lastError().toStdString();

    // List takes no parameters; rows are walked with AtEnd, GetFieldText and NextRow and must come
    // back in insertion order, serial number i with a time ending in second i.
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::List, {}));
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(store->AtEnd());
        EXPECT_EQ(store->GetFieldText("DCQNo"), QStringLiteral("KVR000100%1").arg(i));
        EXPECT_EQ(store->GetFieldText("UserName"), texts[i]);
        EXPECT_EQ(store->GetFieldText("Remark"), texts[texts.size() - 1 - i]);
        EXPECT_EQ(store->GetFieldText("RecordTime"), QStringLiteral("2012-03-05 08:07:0%1").arg(i));
        // No is filled in by the store, not the caller, so only its presence is checked.
        EXPECT_FALSE(store->GetFieldText("No").isEmpty());
        store->NextRow();
    }
    EXPECT_TRUE(store->AtEnd());
}

// rows() shows each row as serial|user|remark, so these three calls add a serial number, a user
// name and a remark.
TEST_P(StoreTest, KeyedStatementsTouchOnlyTheirSerialNumber) {
    reg->add("KVR0001001", "a", "x");
    reg->add("KVR0001002", "b", "y");
    reg->add("KVR0001003", "c", "z");
    auto store = reg->open();

    // Parameters follow the statement's order: the new value first, the serial number last.
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::UpdateUserName, {"it's; new", "KVR0001002"}));
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::UpdateRemark, {QString(), "KVR0001003"}));
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::Delete, {"KVR0001001"}));
    // A serial number that looks like a condition matches nothing.
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::Delete, {"' OR '1'='1"}));
    // KVR0001001 is gone, 0002 keeps its new name with the quote and semicolon intact, and 0003's
    // remark, set from a null QString, reads as empty; the injected Delete removed nothing.
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001002|it's; new|y", "KVR0001003|c|"}));

    // DuplicateCheck matches the whole serial number: the prefix KVR000100 finds no row, and
    // neither does a value shaped like a condition.
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::DuplicateCheck, {"KVR0001003"}));
    EXPECT_FALSE(store->AtEnd());
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::DuplicateCheck, {"KVR000100"}));
    EXPECT_TRUE(store->AtEnd());
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::DuplicateCheck, {"' OR '1'='1"}));
    EXPECT_TRUE(store->AtEnd());
}

// The registry must accept a repeated serial number before the second KVR0001001 can be added.
TEST_P(StoreTest, DuplicateRowsAreFoundInOrderAndChangedTogether) {
    // Only a registry changed by other means holds one number twice.
    ASSERT_TRUE(reg->allowTwins());
    reg->add("KVR0001001", "first");
    reg->add("KVR0001009", "other");
    reg->add("KVR0001001", "second");
    auto store = reg->open();

    // Both rows sharing the number come back in the order they were added, with the unrelated row
    // between them skipped.
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::DuplicateCheck, {"KVR0001001"}));
    QStringList users;
    for (; !store->AtEnd(); store->NextRow()) users << store->GetFieldText("UserName");
    EXPECT_EQ(users, QStringList({"first", "second"}));

    // Updating or deleting by serial number changes every row with that number and leaves the
    // order and the other row untouched.
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::UpdateUserName, {"same", "KVR0001001"}));
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|same|", "KVR0001009|other|", "KVR0001001|same|"}));
    EXPECT_TRUE(store->ExecuteStatement(RegistryStatement::Delete, {"KVR0001001"}));
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001009|other|"}));
}

// raw runs SQL directly against the registry, bypassing the store, so this row has only DCQNo set
// and its other columns are null.
TEST_P(StoreTest, NullsListAsEmptyAndDateTimesInTheWrittenForm) {
    ASSERT_TRUE(reg->raw("INSERT INTO DCQList (DCQNo) VALUES ('KVR0001001')"));
    auto store = reg->open();
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::List, {}));
    ASSERT_FALSE(store->AtEnd());
    EXPECT_EQ(store->GetFieldText("UserName"), QString());
    EXPECT_EQ(store->GetFieldText("Remark"), QString());
    EXPECT_EQ(store->GetFieldText("RecordTime"), QString());
    // An unknown column name also yields an empty QString.
    EXPECT_EQ(store->GetFieldText("NoSuchColumn"), QString());
    // The store is closed before the table is altered underneath it, and a new one is opened
    // afterwards.
    store->Close();

    // RecordTime held as a date-time value rather than text.
    if (GetParam() == Backend::Postgres) {
        // Postgres empties the table, retypes RecordTime as timestamp and inserts a time with a
        // fractional second; the listing must drop the .25.
        ASSERT_TRUE(
            reg->raw("DELETE FROM DCQList; ALTER TABLE DCQList ALTER COLUMN RecordTime TYPE timestamp "
                     "USING NULL; INSERT INTO DCQList (DCQNo, RecordTime) VALUES "
                     "('KVR0001002', '2012-03-05 08:07:06.25')"));
    } else {
        // The file back end rebuilds the table with a DATETIME column and stores the time as a
        // julianday number, which the listing has to turn back into the written form.
        ASSERT_TRUE(
            reg->raw("DROP TABLE DCQList; CREATE TABLE DCQList (No INTEGER PRIMARY KEY, DCQNo TEXT, "
                     "UserName TEXT, Remark TEXT, RecordTime DATETIME); INSERT INTO DCQList (DCQNo, "
                     "RecordTime) VALUES ('KVR0001002', julianday('2012-03-05 08:07:06'))"));
    }
    store = reg->open();
    // The registration statement still works against such a column.
    ASSERT_TRUE(store->ExecuteStatement(RegistryStatement::Register, {"KVR0001003", "u", "r", "2024-12-31 23:59:58"}))
        << store->lastError().toStdString();
    ASSERT_TRUE(store->OpenQuery(RegistryStatement::List, {}));
    QStringList times;
    for (; !store->AtEnd(); store->NextRow()) times << store->GetFieldText("RecordTime");
    // The stored date-time value and the text inserted by Register both list as "yyyy-MM-dd
    // hh:mm:ss"; 08:07:06.25 lists as 08:07:06.
    EXPECT_EQ(times, QStringList({"2012-03-05 08:07:06", "2024-12-31 23:59:58"}));
}

// A store from MakeRegistryStore has no connection until OpenConnection; until then queries and
// statements return false and AtEnd reports true.
TEST_P(StoreTest, NothingRunsWithoutAConnection) {
    auto store = MakeRegistryStore(GetParam());
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(store->OpenQuery(RegistryStatement::List, {}));
    EXPECT_TRUE(store->AtEnd());
    EXPECT_FALSE(store->ExecuteStatement(RegistryStatement::Delete, {"KVR0001001"}));

    // Close also ends the open query, so AtEnd is true and statements fail until the store is
    // reopened.
    auto open = reg->open();
    ASSERT_TRUE(open->OpenQuery(RegistryStatement::List, {}));
    open->Close();
    EXPECT_FALSE(open->IsOpen());
    EXPECT_TRUE(open->AtEnd());
    EXPECT_FALSE(open->ExecuteStatement(RegistryStatement::Delete, {"KVR0001001"}));
    // Reopening the same object works.
    EXPECT_TRUE(open->OpenConnection(reg->connection));
    EXPECT_TRUE(open->OpenQuery(RegistryStatement::List, {}));
}

// Register with one parameter and DuplicateCheck with none both return false, and nothing reaches
// the registry.
TEST_P(StoreTest, WrongParameterCountIsRefused) {
    auto store = reg->open();
    EXPECT_FALSE(store->ExecuteStatement(RegistryStatement::Register, {"KVR0001001"}));
    EXPECT_FALSE(store->OpenQuery(RegistryStatement::DuplicateCheck, {}));
    EXPECT_TRUE(reg->rows().isEmpty());
}

// Two stores on one registry: a row written through one is found by the other's next query, even
// though the other already had a List query open.
TEST_P(StoreTest, TwoConnectionsAtOnce) {
    auto writer = reg->open();
    auto lister = reg->open();
    ASSERT_TRUE(writer->IsOpen() && lister->IsOpen());
    ASSERT_TRUE(lister->OpenQuery(RegistryStatement::List, {}));
    EXPECT_TRUE(writer->ExecuteStatement(RegistryStatement::Register, {"KVR0001001", "", "", ""}));
    ASSERT_TRUE(lister->OpenQuery(RegistryStatement::DuplicateCheck, {"KVR0001001"}));
    EXPECT_FALSE(lister->AtEnd());
}

// The Postgres target is port 1 with a two-second connect timeout, so the attempt fails quickly;
// the file back end gets a password other than the one the registry was made with.
TEST_P(StoreTest, UnopenableRegistryFailsToConnect) {
    RegistryConnection bad = reg->connection;
    if (GetParam() == Backend::Postgres) {
        bad.postgres = QStringLiteral("host=127.0.0.1 port=1 dbname=none connect_timeout=2");
    } else {
        bad.password = QStringLiteral("37216");
    }
    auto store = MakeRegistryStore(GetParam());
    EXPECT_FALSE(store->OpenConnection(bad));
    EXPECT_FALSE(store->IsOpen());
    // A failed open leaves IsOpen false and an error text in lastError.
    EXPECT_FALSE(store->lastError().isEmpty());
    // An open connection is closed before another is tried.
    ASSERT_TRUE(store->OpenConnection(reg->connection));
    EXPECT_FALSE(store->OpenConnection(bad));
    EXPECT_FALSE(store->IsOpen());
}

// PrepareReservations must return Ready on each store before Reserve, Confirm or Release;
// RowsAffected after each statement tells whether it took effect.
TEST_P(StoreTest, ReservationHoldsTheNumberUntilConfirmedOrReleased) {
    auto a = reg->open();
    auto b = reg->open();
    ASSERT_EQ(a->PrepareReservations(nullptr), RegistryStore::Preparation::Ready) << a->lastError().toStdString();
    ASSERT_EQ(b->PrepareReservations(nullptr), RegistryStore::Preparation::Ready);
    // Reserve takes serial number, user, remark, time and a fifth value, here "pos-1/t/1".
    const QStringList reserve = {"KVR0001001", "u", "r", "2026-01-02 03:04:05", "pos-1/t/1"};
    ASSERT_TRUE(a->ExecuteStatement(RegistryStatement::Reserve, reserve)) << a->lastError().toStdString();
    EXPECT_EQ(a->RowsAffected(), 1);
    // The other station is told the number is taken (no row, no error).
    ASSERT_TRUE(b->ExecuteStatement(RegistryStatement::Reserve, reserve));
    // The statement succeeds but claims no row, so a second station learns the number is taken
    // without an error.
    EXPECT_EQ(b->RowsAffected(), 0);

    // A reserved row lists as such.
    auto rows = ReadRegistryRows(*b);
    // The listing is read through b, so the reservation made on a is visible from the other
    // connection.
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE(rows->front().isReserved());
    // RegistryListCells puts the time first, prefixed with 预留 for a reserved row, then serial
    // number, user and remark.
    EXPECT_EQ(RegistryListCells(rows->front()),
              QStringList({QStringLiteral("预留 2026-01-02 03:04:05"), "KVR0001001", "u", "r"}));

    // Release touches only a reserved row; once confirmed it stays.
    ASSERT_TRUE(a->ExecuteStatement(RegistryStatement::Confirm, {"u2", "r2", "2026-01-02 03:04:09", "KVR0001001"}));
    EXPECT_EQ(a->RowsAffected(), 1);
    // Confirm on a row already confirmed affects nothing, so b's "x" values never overwrite a's,
    // and Release likewise leaves the confirmed row in place.
    ASSERT_TRUE(b->ExecuteStatement(RegistryStatement::Confirm, {"x", "x", "2026-01-02 03:04:10", "KVR0001001"}));
    EXPECT_EQ(b->RowsAffected(), 0);
    ASSERT_TRUE(b->ExecuteStatement(RegistryStatement::Release, {"KVR0001001"}));
    EXPECT_EQ(b->RowsAffected(), 0);
    rows = ReadRegistryRows(*b);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_FALSE(rows->front().isReserved());
    // Once confirmed, the time cell loses its prefix and shows the confirming time 03:04:09 with
    // the confirmed user and remark.
    EXPECT_EQ(RegistryListCells(rows->front()), QStringList({"2026-01-02 03:04:09", "KVR0001001", "u2", "r2"}));

    // A number reserved and then released by the same station leaves no row behind, so only the
    // confirmed row remains.
    ASSERT_TRUE(
        a->ExecuteStatement(RegistryStatement::Reserve, {"KVR0001002", "", "", "2026-01-02 03:05:00", "pos-1/t/2"}));
    ASSERT_TRUE(a->ExecuteStatement(RegistryStatement::Release, {"KVR0001002"}));
    EXPECT_EQ(a->RowsAffected(), 1);
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|u2|r2"}));
}

// BackendName names each instance after its back end.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values(Backend::File, Backend::Postgres), BackendName);

// --- the file itself --------------------------------------------------------

TEST(StoreFileTest, MissingFileFailsAndIsNeverCreated) {
    // The folder is empty, so OpenConnection must fail without creating the registry file or a
    // Database folder.
    QTemporaryDir dir;
    RegistryConnection c;
    c.file = RegistryFilePath(dir.path());
    c.password = QStringLiteral("37215");
    auto store = MakeRegistryStore(Backend::File);
    EXPECT_FALSE(store->OpenConnection(c));
    EXPECT_FALSE(QFile::exists(c.file));
    EXPECT_FALSE(QFile::exists(dir.path() + "/Database"));
}

// After the first add has created the file, it must carry no group or other read or write bits.
TEST(StoreFileTest, FileIsCreatedForItsOwnerOnly) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::File, &skip);
    ASSERT_TRUE(reg) << skip;
    reg->add("KVR0001001");
    EXPECT_EQ(QFile::permissions(reg->connection.file) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

// The bytes on disk must not start with the SQLite header or contain any stored text in the clear.
TEST(StoreFileTest, FileIsEncryptedAndInitNeverReplacesIt) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::File, &skip);
    ASSERT_TRUE(reg) << skip;
    reg->add("KVR0001001", "keep me");

    QFile f(reg->connection.file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(bytes.contains("keep me"));
    EXPECT_FALSE(bytes.contains("KVR0001001"));

    QString error;
    // CreateRegistry on an existing registry must fail with an error and leave the stored row and
    // the single file in the Database folder as they were.
    EXPECT_FALSE(CreateRegistry(reg->connection, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001|keep me|"}));
    EXPECT_EQ(QDir(reg->folder() + "Database").entryList(QDir::Files), QStringList({"TAVOK.mdb"}));
}

// RekeyRegistryFile fails with the wrong old password; with the right one, the file afterwards
// opens only under the new password, which itself contains a quote and semicolon.
TEST(StoreFileTest, RekeyMovesTheFileToTheNewPassword) {
    std::string skip;
    auto reg = TestRegistry::Make(Backend::File, &skip);
    ASSERT_TRUE(reg) << skip;
    reg->add("KVR0001001");
    QString error;
    EXPECT_FALSE(RekeyRegistryFile(reg->connection.file, "wrong", "new", &error));
    ASSERT_TRUE(RekeyRegistryFile(reg->connection.file, "37215", "n3w'; pw", &error)) << error.toStdString();

    auto store = MakeRegistryStore(Backend::File);
    // reg->connection still holds the old password here, so opening must fail; rows() then reads
    // with the new one.
    EXPECT_FALSE(store->OpenConnection(reg->connection));
    reg->connection.password = QStringLiteral("n3w'; pw");
    EXPECT_EQ(reg->rows(), QStringList({"KVR0001001||"}));
}

// --- printing the listing ----------------------------------------------------

TEST(RegistryListTest, LinesEscapeWhatWouldForgeACellOrARow) {
    // Each case pairs cells with the expected line: cells are joined by tabs, and tab, newline,
    // carriage return, backslash and U+2028 become backslash sequences, so no cell can add a
    // column or a row; CJK text and quotes pass unchanged.
    const std::pair<QStringList, QString> cases[] = {
        {{"a", "b"}, "a\tb"},
        {{"x\ty", "z"}, "x\\ty\tz"},
        {{"line\nKVR0009999\tforged", ""}, "line\\nKVR0009999\\tforged\t"},
        {{"cr\r", "back\\slash"}, "cr\\r\tback\\\\slash"},
        {{QString(QChar(0x2028))}, "\\u2028"},
        {{QStringLiteral("张三 O'Brien")}, QStringLiteral("张三 O'Brien")},
    };
    for (const auto& [cells, line] : cases) {
        EXPECT_EQ(FormatRegistryListLine(cells), line) << line.toStdString();
        EXPECT_FALSE(FormatRegistryListLine(cells).contains('\n'));
    }
}

TEST(RegistryListTest, CsvDefusesFormulasAndQuotes) {
    // RegistryRow values here are time, serial number, user, remark and an empty fifth value,
    // matching the CSV header's column order.
    const std::vector<RegistryRow> rows = {
        {"2012-03-05 08:07:06", "KVR0001001", "=HYPERLINK(\"x\")", "+1", {}},
        {"2012-03-05 08:07:07", "KVR0001002", "-2", "@SUM(A1)", {}},
        {"2012-03-05 08:07:08", "KVR0001003", QStringLiteral("饭店, 二楼"), "a\nb", {}},
    };
    const QByteArray csv = FormatRegistryCsv(rows, CsvEncoding::Utf8);
    // Cells starting with =, +, - or @ get a leading apostrophe; cells holding commas, quotes or
    // newlines are wrapped in double quotes with inner quotes doubled; the header and each row end
    // in CRLF.
    const QByteArray expected = QStringLiteral(
                                    "登记时间,点菜机串号,用户名称,备注\r\n"
                                    "2012-03-05 08:07:06,KVR0001001,\"'=HYPERLINK(\"\"x\"\")\",'+1\r\n"
                                    "2012-03-05 08:07:07,KVR0001002,'-2,'@SUM(A1)\r\n"
                                    "2012-03-05 08:07:08,KVR0001003,\"饭店, 二楼\",\"a\nb\"\r\n")
                                    .toUtf8();
    EXPECT_EQ(csv, expected);
    // Utf8Bom produces the same bytes with a UTF-8 byte order mark in front.
    EXPECT_EQ(FormatRegistryCsv(rows, CsvEncoding::Utf8Bom), "\xEF\xBB\xBF" + expected);
    // Gbk encodes the text and writes ? for a character GBK cannot hold, here the emoji after 饭店.
    const QByteArray gbk =
        FormatRegistryCsv({{"", "KVR0001001", QStringLiteral("饭店\U0001F600"), "", {}}}, CsvEncoding::Gbk);
    EXPECT_TRUE(gbk.startsWith("\xB5\xC7\xBC\xC7"));  // 登记 in GBK
    EXPECT_TRUE(gbk.contains(",KVR0001001,\xB7\xB9\xB5\xEA?,"));
    // ParseCsvEncoding accepts these spellings and returns an empty result for an encoding it does
    // not know.
    EXPECT_EQ(ParseCsvEncoding("GBK"), CsvEncoding::Gbk);
    EXPECT_EQ(ParseCsvEncoding("utf-8-bom"), CsvEncoding::Utf8Bom);
    EXPECT_FALSE(ParseCsvEncoding("latin1"));
}

}  // namespace
