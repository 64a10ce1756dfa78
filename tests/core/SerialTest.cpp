// Serial numbers: normalisation, the 0xE8 frame, the next sequence part, and
// the whole write against the virtual handset on both registry back ends.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "RegistryTest.h"
#include "device/CommandCodes.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Gbk.h"
#include "handset/VirtualTransport.h"
#include "registry/SerialCommands.h"

using namespace tavok;
using namespace tavok::test;

namespace {

struct PartCase {
    const char* text;
    const char* pad;
    int width;
    const char* expected;  // GBK bytes, or null when refused
};

// Each row is normalised on its own. An empty part becomes the pad text whole, while a non-empty
// part is filled on the right: "7" with pad "001" gives "700", not "701". Width counts GBK bytes,
// so "A" plus a two-byte character fills width 3 exactly. Case is kept as typed.
TEST(SerialTest, PartsArePaddedOnTheRightAndCutToWidth) {
    const PartCase cases[] = {
        {"", "000", 3, "000"},
        {"", "0001", 4, "0001"},
        {"", "001", 3, "001"},
        {"7", "001", 3, "700"},
        {"12", "0001", 4, "1200"},
        {"KVR", "000", 3, "KVR"},
        {"KVRX", "000", 3, "KVR"},
        {"kvr", "000", 3, "kvr"},
        {"1000", "001", 3, "100"},
        {"0A1", "001", 3, "0A1"},
        {" 1", "001", 3, " 10"},
        // Two-byte characters are never split: one that does not fit whole
        // leaves its place to the pad text.
        {"\xe4\xb8\xad", "000", 3,
         "\xd6\xd0"
         "0"},
        {"AB\xe4\xb8\xad", "000", 3, "AB0"},
        {"A\xe4\xb8\xad", "000", 3, "A\xd6\xd0"},
        // A character GBK cannot hold is refused, unless it is cut off anyway.
        {"\xf0\x9f\x98\x80", "000", 3, nullptr},
        {"KVR\xf0\x9f\x98\x80", "000", 3, "KVR"},
    };
    // The trace names the input text, so a failing row can be told apart from the others in the
    // table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = NormaliseSerialPart(QString::fromUtf8(c.text), c.pad, c.width);
        // A null expectation means refusal, so the result must be an empty optional rather than an
        // empty byte array.
        if (!c.expected) {
            EXPECT_FALSE(got.has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, QByteArray(c.expected));
        }
    }
}

// A numeric part goes up by one with its zeros kept: "099" gives "100", and "999" grows to four
// digits as "1000". A sign or a leading space is read as part of the number: "+05" gives "006" and
// "-05" gives "-04". Text that is not a number ("0A1", "ABC") starts again at "001".
TEST(SerialTest, NextSequencePart) {
    const std::pair<const char*, const char*> cases[] = {
        {"001", "002"}, {"700", "701"}, {"999", "1000"}, {"0A1", "001"}, {"ABC", "001"},
        {"099", "100"}, {" 12", "013"}, {"+05", "006"},  {"-05", "-04"}, {"100", "101"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NextSequencePart(in), QString::fromLatin1(out)) << in;
}

// The frame for a ten-byte serial is fourteen bytes long. Its last byte depends on the serial's
// bytes: it differs between the two payloads here.
TEST(SerialTest, WriteFrame) {
    const std::vector<std::uint8_t> startUp = {0x01, 0xE8, 0x0A, 0x4B, 0x56, 0x52, 0x30,
                                               0x30, 0x30, 0x31, 0x30, 0x30, 0x31, 0xC7};
    EXPECT_EQ(BuildWriteSerialPayload("KVR0001001"), startUp);
    // This is the serial that an all-empty set of fields produces, as the normalisation test
    // further down shows.
    const auto empty = BuildWriteSerialPayload("0000001001");
    ASSERT_EQ(empty.size(), 14u);
    EXPECT_EQ(empty[13], 0x2A);
}

// --- the whole write ---------------------------------------------------------

// What the writes told the operator, and what label 1033 would show.
struct Recorder {
    // The notice texts from every write in the current test, in the order they came.
    QStringList messages;
    // Set only when the outcome says the number is in the device. A refused or failed write
    // therefore leaves it empty.
    QString label;
};

// Every test in this suite runs once per registry back end.
class SerialWriteTest : public testing::TestWithParam<Backend> {
protected:
    // Each call builds a fresh registry, handset, link, session and spy store. Tests that loop
    // over cases call it again so that each case starts clean.
    void SetUp() override {
        std::string skip;
        reg = TestRegistry::Make(GetParam(), &skip);
        if (!reg) GTEST_SKIP() << skip;
        recorder = {};
        handset = std::make_shared<VirtualHandset>();
        // A starting value that no write produces, so any change to it shows that a write reached
        // the handset.
        handset->serial = "NONE";
        link = std::make_unique<DeviceLink>(std::make_unique<VirtualTransport>(handset));
        session = std::make_unique<DeviceSession>(*link);
        store = std::make_unique<SpyStore>(MakeRegistryStore(GetParam()));
    }

    // The fields are passed by reference: WriteSerial normalises them in place and, on success,
    // advances the sequence part. A later press therefore continues from the new value.
    WriteSerialResult write(SerialFields& f) {
        const WriteSerialOutcome outcome = WriteSerial(*session, *store, reg->connection, f);
        recorder.messages += NoticeTexts(outcome.notices);
        if (outcome.inDevice()) recorder.label = SerialLabelText(outcome.serial);
        return outcome.status;
    }

    std::unique_ptr<TestRegistry> reg;
    std::shared_ptr<VirtualHandset> handset;
    // The session is built on a reference to this link. Members are destroyed in reverse order of
    // declaration, so the link outlives the session.
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SpyStore> store;
    Recorder recorder;
};

TEST_P(SerialWriteTest, StartUpValuesAreWrittenRegisteredAndAdvanced) {
    // The fields are prefix, middle, sequence, user name and remark. The quote and semicolon must
    // come back unchanged from both back ends.
    SerialFields f{"KVR", "0001", "001", "O'Brien; 饭店", "备注'"};
    EXPECT_EQ(write(f), WriteSerialResult::Written);
    EXPECT_EQ(handset->serial, QByteArray("KVR0001001"));
    EXPECT_EQ(recorder.label, QStringLiteral("当前点菜机串号: KVR0001001"));
    EXPECT_TRUE(recorder.messages.isEmpty()) << recorder.messages.join('\n').toStdString();
    EXPECT_EQ(f.prefix, "KVR");
    EXPECT_EQ(f.middle, "0001");
    EXPECT_EQ(f.sequence, "002");
    EXPECT_EQ(f.userName, QStringLiteral("O'Brien; 饭店"));
    // The write opens the store only for its own work and leaves it closed afterwards.
    EXPECT_FALSE(store->IsOpen());

    // A separate connection reads the row back, independent of the store used by the write.
    auto check = reg->open();
    ASSERT_TRUE(check->OpenQuery(RegistryStatement::List, {}));
    ASSERT_FALSE(check->AtEnd());
    EXPECT_EQ(check->GetFieldText("DCQNo"), "KVR0001001");
    EXPECT_EQ(check->GetFieldText("UserName"), QStringLiteral("O'Brien; 饭店"));
    EXPECT_EQ(check->GetFieldText("Remark"), QStringLiteral("备注'"));
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(check->GetFieldText("RecordTime"))
                    .hasMatch())
        << check->GetFieldText("RecordTime").toStdString();

    // The next press writes the next number to the same user.
    EXPECT_EQ(write(f), WriteSerialResult::Written);
    // The sequence advanced to "002" by the first write is now used and advances to "003".
    EXPECT_EQ(handset->serial, QByteArray("KVR0001002"));
    EXPECT_EQ(f.sequence, "003");
    // rows() joins DCQNo, UserName and Remark with '|'.
    EXPECT_EQ(reg->rows(), QStringList({QStringLiteral("KVR0001001|O'Brien; 饭店|备注'"),
                                        QStringLiteral("KVR0001002|O'Brien; 饭店|备注'")}));
}

TEST_P(SerialWriteTest, FieldsAreNormalisedAndTheSequenceAdvancedFromTheirValue) {
    struct Case {
        SerialFields in;
        const char* serial;
        const char* next;
    } cases[] = {
        {{"", "", "", "", ""}, "0000001001", "002"},           {{"kvr", "12", "7", "", ""}, "kvr1200700", "701"},
        {{"AB", "0002", "999", "", ""}, "AB00002999", "1000"}, {{"AB", "0002", "1000", "", ""}, "AB00002100", "101"},
        {{"AB", "0003", "0A1", "", ""}, "AB000030A1", "001"},
    };
    // The cases share one registry, so each must produce a distinct serial.
    for (auto& c : cases) {
        SCOPED_TRACE(c.serial);
        SerialFields f = c.in;
        EXPECT_EQ(write(f), WriteSerialResult::Written);
        EXPECT_EQ(handset->serial, QByteArray(c.serial));
        // The normalised prefix and middle are three and four bytes wide, so together they match
        // the serial's first seven characters.
        EXPECT_EQ(f.prefix + f.middle, QString::fromLatin1(c.serial).left(7));
        EXPECT_EQ(f.sequence, QString::fromLatin1(c.next));
    }
    // One row is registered per case.
    EXPECT_EQ(reg->rows().size(), 5);
    // Empty user name and remark are stored as empty text, giving "kvr1200700||".
    EXPECT_EQ(reg->rows()[1], "kvr1200700||");
}

// "KVRX" is cut to "KVR", which yields the number already registered.
TEST_P(SerialWriteTest, RegisteredNumberIsRefusedAndNothingSent) {
    reg->add("KVR0001001");
    // The handset's report count before the write; it must not change when the write is refused.
    const auto before = handset->reportsReceived;
    SerialFields f{"KVRX", "0001", "001", "", ""};
    EXPECT_EQ(write(f), WriteSerialResult::Duplicate);
    EXPECT_EQ(recorder.messages,
              QStringList({QStringLiteral("此点菜机的串号： KVR0001001 已登记，请核对后再进行写入！！！")}));
    EXPECT_EQ(handset->reportsReceived, before);
    EXPECT_EQ(f.prefix, "KVR");    // normalised
    EXPECT_EQ(f.sequence, "001");  // not advanced
    EXPECT_EQ(reg->rows().size(), 1);
    EXPECT_FALSE(store->IsOpen());
    // The same number in lower case is another number.
    f = {"kvr", "0001", "001", "", ""};
    EXPECT_EQ(write(f), WriteSerialResult::Written);
}

TEST_P(SerialWriteTest, FailuresBeforeTheDeviceSendNothing) {
    struct Case {
        const char* name;
        // Runs after SetUp and breaks one thing before the write is attempted.
        std::function<void()> arrange;
        WriteSerialResult result;
        QString message;
    } cases[] = {
        {"no database", [&] { reg->connection.password = "wrong", reg->connection.postgres += " dbname=no_such_db"; },
         WriteSerialResult::NoDatabase, QStringLiteral("无法打开数据库文件！")},
        {"reservation fails", [&] { store->failing.insert(RegistryStatement::Reserve); },
         WriteSerialResult::DatabaseError, QStringLiteral("无法对数据库进行操作！")},
        {"unusable settings", [&] { reg->connection.error = QStringLiteral("tavok.ini: 不是普通文件"); },
         WriteSerialResult::NoDatabase, QStringLiteral("无法打开数据库文件！")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets every fixture object, so the previous case's changes do not leak into this one.
        SetUp();
        c.arrange();
        // The sequence "7" is normalised to "700" even though the write then fails, and it is not
        // advanced.
        SerialFields f{"KVR", "0001", "7", "", ""};
        EXPECT_EQ(write(f), c.result);
        // The fixed message, then what went wrong.
        EXPECT_EQ(recorder.messages.value(0).section('\n', 0, 0), c.message);
        EXPECT_GT(recorder.messages.value(0).size(), c.message.size());
        EXPECT_EQ(handset->reportsReceived, 0u);
        EXPECT_EQ(f.sequence, "700");
        EXPECT_FALSE(store->IsOpen());
    }
}

// With the handset unplugged the reservation is made and then released.
TEST_P(SerialWriteTest, DeviceRefusalRegistersNothingAndKeepsTheNumber) {
    handset->setPlugged(false);
    SerialFields f{"KVR", "0001", "005", "", ""};
    EXPECT_EQ(write(f), WriteSerialResult::DeviceFailed);
    EXPECT_EQ(recorder.messages.value(0), QStringLiteral("设备未连接，请连接设备！"));
    EXPECT_EQ(recorder.messages.value(1), QStringLiteral("写入点菜机串号失败！"));
    EXPECT_EQ(f.sequence, "005");
    EXPECT_TRUE(recorder.label.isEmpty());
    // The registry is left empty after the release.
    EXPECT_TRUE(reg->rows().isEmpty());  // the reservation was released
    // Pressed again once the device is back: the same number goes out.
    handset->setPlugged(true);
    // The number kept in the fields is the one that goes out on the next press.
    EXPECT_EQ(write(f), WriteSerialResult::Written);
    EXPECT_EQ(handset->serial, QByteArray("KVR0001005"));
}

// The rows of the registry as "DCQNo|UserName|Remark", reserved ones marked.
QStringList RowsWithReservation(TestRegistry& reg) {
    // Opens its own store handle. A failed read gives an empty list.
    QStringList out;
    auto store = reg.open();
    for (const RegistryRow& row : ReadRegistryRows(*store).value_or(std::vector<RegistryRow>{}))
        out << (row.isReserved() ? QStringLiteral("预留 ") : QString()) + row.serial + '|' + row.userName + '|' +
                   row.remark;
    return out;
}

// Reads the journal file named by the connection. The error text is discarded, and an unreadable
// journal counts as empty.
std::vector<JournalEntry> Journal(const TestRegistry& reg) {
    QString error;
    return ReadJournal(reg.connection.journal, &error).value_or(std::vector<JournalEntry>{});
}

// The device carries the write out but its answer goes astray: the read-back
// decides. When the read-back is lost as well, nobody knows what the handset
// holds: the number stays reserved and is journalled, never given to another
// handset and never confirmed.
TEST_P(SerialWriteTest, LostAnswerIsSettledByReadingBack) {
    using Answer = VirtualHandset::Answer;
    // The late case answers 500 ms after the session has stopped waiting for the reply.
    const struct {
        const char* name;
        Answer answer;
        int lateMs;
    } faults[] = {
        {"dropped", Answer::Dropped, 0},
        {"bad checksum", Answer::BadChecksum, 0},
        {"late beyond the wait", Answer::Late, DeviceSession::kReplyTimeoutMs + 500},
        {"other code only", Answer::OtherCode, 0},
    };
    // Four faults, each with and without a lost read-back, give eight runs. Each run starts from a
    // fresh fixture.
    for (const auto& fault : faults) {
        for (const bool readBackLost : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (readBackLost ? ", read-back lost" : ""));
            SetUp();
            // Only answers to the write command are disturbed at first.
            handset->faults.answerCode = kWriteSerialCode;
            handset->faults.answer = fault.answer;
            handset->faults.answerLateMs = fault.lateMs;
            // The same fault then takes the read-back's answer too.
            if (readBackLost)
                handset->onReceive = [h = handset.get()](const Report& r) {
                    if (r[4] == kReadSerialCode) h->faults.answerCode = kReadSerialCode;
                };
            SerialFields f{"KVR", "0003", "007", "u", "r"};
            // WriteSerial is called directly so that the outcome's status, held value and notices
            // can be inspected.
            const WriteSerialOutcome outcome = WriteSerial(*session, *store, reg->connection, f);
            const QStringList told = NoticeTexts(outcome.notices);
            // In every case the handset did store the number; only its answer went astray.
            EXPECT_EQ(handset->serial, QByteArray("KVR0003007"));
            EXPECT_EQ(f.sequence, "008");  // the number is taken either way
            EXPECT_FALSE(store->IsOpen());
            if (!readBackLost) {
                EXPECT_EQ(outcome.status, WriteSerialResult::Written);
                EXPECT_TRUE(outcome.inDevice());
                EXPECT_EQ(told, QStringList({QStringLiteral("写入点菜机串号的应答丢失，读回点菜机中的串号 KVR0003007 "
                                                            "与写入的一致，已确认写入！")}));
                EXPECT_FALSE(outcome.notices.value(0).isFailure());
                // A confirmed write leaves a plain registered row and writes nothing to the
                // journal.
                EXPECT_EQ(RowsWithReservation(*reg), QStringList({"KVR0003007|u|r"}));
                EXPECT_TRUE(Journal(*reg).empty());
            } else {
                EXPECT_EQ(outcome.status, WriteSerialResult::Unknown);
                EXPECT_FALSE(outcome.inDevice());
                // With no answer to the read-back, there is no held value to report.
                EXPECT_FALSE(outcome.held.has_value());
                ASSERT_FALSE(told.isEmpty());
                EXPECT_TRUE(outcome.notices.back().isFailure());
                // The final failure notice names the number, a resolve command, a text and the
                // journal path. An operator can then settle the reservation later.
                for (const QString& part : {QStringLiteral("KVR0003007"), QStringLiteral("registry resolve"),
                                            QStringLiteral("核对预留串号"), reg->connection.journal})
                    EXPECT_TRUE(told.back().contains(part)) << told.back().toStdString();
                EXPECT_EQ(RowsWithReservation(*reg), QStringList({QStringLiteral("预留 KVR0003007|u|r")}));
                const auto journal = Journal(*reg);
                // Exactly one journal entry, carrying the reserved number and its user.
                ASSERT_EQ(journal.size(), 1u);
                EXPECT_EQ(journal[0].serial, "KVR0003007");
                EXPECT_EQ(journal[0].userName, "u");
            }
        }
    }
}

// A handset that keeps another number than it was given: nothing is
// confirmed, the number goes back, and both numbers are named.
TEST_P(SerialWriteTest, HandsetHoldingAnotherNumberIsAFailureNamingBoth) {
    // With this fault, a write of "007" leaves "006" in the handset.
    handset->faults.wrongSerial = true;
    SerialFields f{"KVR", "0003", "007", "u", "r"};
    const WriteSerialOutcome outcome = WriteSerial(*session, *store, reg->connection, f);
    EXPECT_EQ(outcome.status, WriteSerialResult::Mismatch);
    EXPECT_FALSE(outcome.inDevice());
    // The outcome carries the number read back, so both numbers can be named.
    EXPECT_EQ(outcome.held, QString("KVR0003006"));
    EXPECT_EQ(NoticeTexts(outcome.notices),
              QStringList({QStringLiteral("点菜机中读回的串号 KVR0003006 与写入的串号 KVR0003007 不符，"
                                          "KVR0003007 未登记，请核对点菜机后再进行写入！")}));
    // Neither a registered row nor a journal entry is left behind, and the sequence is not
    // advanced.
    EXPECT_TRUE(reg->rows().isEmpty());
    EXPECT_TRUE(Journal(*reg).empty());
    EXPECT_EQ(f.sequence, "007");  // the number was not used
}

// Settling a reservation by reading the attached handset.
TEST_P(SerialWriteTest, ResolveConfirmsOrReleasesByWhatTheHandsetHolds) {
    const struct {
        const char* name;
        const char* number;  // argument ("" = the handset's number)
        const char* holds;   // null: the handset is unplugged
        ResolveResult result;
        const char* rows;  // afterwards, joined by ';'
        const char* told;  // the last notice
    } cases[] = {
        {"holds it", "KVR0003007", "KVR0003007", ResolveResult::Confirmed, "KVR0003007|u|r",
         "点菜机中的串号为 KVR0003007，已确认登记！"},
        {"holds it, no number given", "", "KVR0003007", ResolveResult::Confirmed, "KVR0003007|u|r",
         "点菜机中的串号为 KVR0003007，已确认登记！"},
        {"holds another", "KVR0003007", "KVR0003006", ResolveResult::Released, "",
         "点菜机中的串号为 KVR0003006，不是预留的串号 KVR0003007；已取消 KVR0003007 的预留！"},
        {"another, no number given", "", "KVR0003006", ResolveResult::NothingReserved, "预留 KVR0003007|u|r",
         "点菜机中的串号 KVR0003006 没有预留，无需核对！"},
        {"number not reserved", "KVR0001001", "KVR0001001", ResolveResult::NothingReserved,
         "KVR0001001||;预留 KVR0003007|u|r", "串号 KVR0001001 没有预留，无需核对！"},
        {"unreadable", "KVR0003007", nullptr, ResolveResult::Unreadable, "预留 KVR0003007|u|r",
         "获取点菜机串号失败！串号 KVR0003007 仍保留为预留，请连接写入此串号的点菜机后再核对！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The name is a char pointer, so it is compared through std::string rather than by
        // address.
        if (c.name == std::string("number not reserved")) reg->add("KVR0001001");
        {
            // This handle lives only inside the block and is gone before ResolveReservation runs.
            auto s = reg->open();
            // The Reserve statement is executed only after preparation reports Ready.
            ASSERT_EQ(s->PrepareReservations(nullptr), RegistryStore::Preparation::Ready);
            ASSERT_TRUE(
                s->ExecuteStatement(RegistryStatement::Reserve, {"KVR0003007", "u", "r", "2026-01-02 03:04:05", ""}));
        }
        // A null "holds" value stands for an unplugged handset; any other value is the serial it
        // holds.
        if (c.holds)
            handset->serial = c.holds;
        else
            handset->setPlugged(false);
        // An empty number asks ResolveReservation to check the number the handset itself holds.
        const ResolveOutcome r = ResolveReservation(*session, *store, reg->connection, QString::fromLatin1(c.number));
        EXPECT_EQ(r.status, c.result);
        // Only the last notice is compared.
        EXPECT_EQ(NoticeTexts(r.notices).value(r.notices.size() - 1), QString::fromUtf8(c.told));
        // Rows are joined by ';'. For "number not reserved", the registered row and the untouched
        // reservation both remain.
        EXPECT_EQ(RowsWithReservation(*reg).join(';'), QString::fromUtf8(c.rows));
        EXPECT_FALSE(store->IsOpen());
    }
}

// A prefix that GBK cannot encode is refused before any report is sent or any statement runs on
// the store.
TEST_P(SerialWriteTest, TextGbkCannotHoldIsRefusedBeforeAnything) {
    SerialFields f{QString::fromUtf8("\xf0\x9f\x98\x80"), "0001", "001", "", ""};
    EXPECT_EQ(write(f), WriteSerialResult::BadText);
    EXPECT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(handset->reportsReceived, 0u);
    EXPECT_EQ(store->counts.size(), 0u);
}

// BackendName turns each back end into the suffix of the instantiated test names.
INSTANTIATE_TEST_SUITE_P(Backends, SerialWriteTest, testing::Values(Backend::File, Backend::Postgres), BackendName);

}  // namespace
