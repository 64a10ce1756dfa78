// Production: handset after handset on the socket handset, where plugging a
// handset in is starting a fresh tavok-handset and removing it is stopping it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "RecordingSinks.h"
#include "RegistryTest.h"
#include "commands/HandsetTables.h"
#include "device/AppPath.h"
#include "device/DeviceLink.h"
#include "device/SocketTransport.h"
#include "production/HeldRegistryStore.h"
#include "production/ProductionController.h"
#include "production/ProductionRun.h"
#include "registry/HandsetHistory.h"
#include "registry/SerialCommands.h"
#include "transfer/Catalogue.h"
#include "transfer/Verify.h"

namespace tavok::test {
namespace {

// Each test gets its own temporary working folder holding TXT and TXT1, with the sample tables
// copied into TXT. It also gets a file-backed test registry, a device session over a socket inside
// that folder, a registry store, and a recipe saved as batch.json. Handsets are separate processes
// that Plug starts and Unplug stops.
class ProductionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every path below is built from this temporary folder, so nothing can go on without it.
        ASSERT_TRUE(m_dir.isValid());
        QDir folder(m_dir.path());
        folder.mkpath("TXT");
        folder.mkpath("TXT1");
        // TAVOK_SOURCE_DIR is a compile-time macro. Every file in the source tree's data/TXT is
        // copied, and a failed copy stops SetUp at once.
        const QDir sample(QStringLiteral(TAVOK_SOURCE_DIR "/data/TXT"));
        for (const QString& name : sample.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample.filePath(name), folder.filePath("TXT/" + name)));
        appPath = AppPathOf(m_dir.path());
        // Make may refuse the backend and put its reason into skip, which the assertion then
        // prints.
        std::string skip;
        registry = TestRegistry::Make(RegistryConnection::Backend::File, &skip);
        ASSERT_TRUE(registry) << skip;
        // The socket lives in the temporary folder, so tests never share a listening handset.
        socket = folder.filePath("handset.sock");
        // The link owns the transport. The session runs over it for every handset of the test and
        // reports into the recording sinks.
        link = std::make_unique<DeviceLink>(std::make_unique<SocketTransport>(socket));
        session = std::make_unique<DeviceSession>(*link, sinks.sinks());
        // The run uses this store together with registry->connection. Tests that read the registry
        // themselves open their own connections through registry.
        store = MakeRegistryStore(RegistryConnection::Backend::File);

        // With this prefix, middle and sequence, the first handset is expected to get KVR0002007,
        // with the sequence written as 007. Each later handset goes up by one.
        recipe.prefix = "KVR";
        recipe.middle = "0002";
        recipe.nextSequence = 7;
        recipe.userName = QStringLiteral("生产");
        recipe.companyName = QStringLiteral("测试餐厅");
        recipe.companyTel = "010-12345678";
        // The run writes nextSequence back into this file, and the write-back refuses a file that
        // does not exist, so it is saved below.
        recipePath = folder.filePath("batch.json");
        logPath = DefaultProductionLogPath(m_dir.path());
        QString error;
        ASSERT_TRUE(SaveRecipe(recipe, recipePath, &error)) << error.toStdString();
    }
    // This also stops a handset process when an ASSERT ended the test early.
    void TearDown() override { Unplug(); }

    // A fresh handset on the socket; `faults` are tavok-handset's switches.
    void Plug(const QStringList& faults = {}) {
        // Only one process may listen on the socket, so any earlier handset is stopped first.
        Unplug();
        handset = std::make_unique<QProcess>();
        // Each started process writes its standard output to its own file: handset1.out,
        // handset2.out and so on, counted by plugged.
        handset->setStandardOutputFile(m_dir.filePath(QStringLiteral("handset%1.out").arg(++plugged)));
        // Fault switches go after --listen and the socket path.
        handset->start(QStringLiteral(TAVOK_HANDSET_PROGRAM), QStringList{"--listen", socket} + faults);
        // A started process may not yet be listening, hence the presence poll that follows.
        ASSERT_TRUE(handset->waitForStarted(5000));
        // This polls every 10 ms for up to 5 s with a separate transport until the socket answers
        // as present.
        SocketTransport probe(socket);
        QElapsedTimer clock;
        clock.start();
        while (!probe.isPresent() && clock.elapsed() < 5000) QThread::msleep(10);
        ASSERT_TRUE(probe.isPresent()) << "tavok-handset did not come up";
    }
    // Calling this with no handset does nothing, so TearDown and Plug may both call it freely.
    void Unplug() {
        if (!handset) return;
        // The process is asked to terminate and given up to 5 s to exit. The reset then lets the
        // next Plug start from nothing.
        handset->terminate();
        handset->waitForFinished(5000);
        handset.reset();
    }

    // Rows come back as pipe-joined strings such as KVR0002007|生产|, and the tests compare whole
    // lists of them.
    QStringList registered() { return registry->rows(); }

    // This is declared first, so it is built first and destroyed last, after the handset process,
    // session and link that use paths inside it.
    QTemporaryDir m_dir;
    QString appPath;  // the working folder
    std::unique_ptr<TestRegistry> registry;
    QString socket;
    RecordingSinks sinks;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<RegistryStore> store;
    std::unique_ptr<QProcess> handset;
    // It is bumped by each Plug and used only to name the output files.
    int plugged = 0;
    Recipe recipe;
    QString recipePath;
    QString logPath;
};

// This returns the first result for the given step. When the step never ran, it returns a static
// default, so callers can read text or state without a null check and the reference stays valid.
const StepResult& Step(const HandsetResult& r, ProvisionStep step) {
    static const StepResult none;
    for (const StepResult& s : r.steps)
        if (s.step == step) return s;
    return none;
}

// This sink records each step change as "key=state" in call order, so a test can compare the exact
// sequence of steps.
class StepRecorder : public ProvisionSink {
public:
    void StepChanged(const QString&, const StepResult& step) override {
        seen << StepKey(step.step) + '=' + StepStateKey(step.state);
    }
    QStringList seen;
};

TEST_F(ProductionFixture, ThreeHandsetsGetConsecutiveNumbersEachRegisteredOnceAndLogged) {
    // One run serves all three handsets. It holds the sequence, the counters and the run id, and
    // "station-1" goes into log column 1.
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "station-1");
    const QStringList serials = {"KVR0002007", "KVR0002008", "KVR0002009"};
    for (const QString& serial : serials) {
        // Each pass starts a fresh process with no serial, as a new handset.
        Plug();
        StepRecorder steps;
        const HandsetResult r = run.ProvisionNext(&steps);
        ASSERT_TRUE(r.ok) << (r.failedStep() ? r.failedStep()->text.toStdString() : "");
        EXPECT_EQ(r.serial, serial);
        // With no init or firmware in the recipe, only serial, company and tables report, each
        // going running then ok.
        EXPECT_EQ(steps.seen, QStringList({"serial=running", "serial=ok", "company=running", "company=ok",
                                           "tables=running", "tables=ok"}));
        // The Tables step text carries the passed-verification phrase after each download.
        EXPECT_TRUE(Step(r, ProvisionStep::Tables).text.contains(QStringLiteral("校验通过")));
        EXPECT_TRUE(r.logError.isEmpty()) << r.logError.toStdString();
        Unplug();
    }
    // done() counts successes and failed() counts failures. Here that gives 3 and 0.
    EXPECT_EQ(run.done(), 3);
    EXPECT_EQ(run.failed(), 0);
    // lastSerials lists the newest first.
    EXPECT_EQ(run.lastSerials(), QStringList({"KVR0002009", "KVR0002008", "KVR0002007"}));
    EXPECT_EQ(registered(), QStringList({"KVR0002007|生产|", "KVR0002008|生产|", "KVR0002009|生产|"}));
    // The recipe moved on with the numbers.
    EXPECT_EQ(LoadRecipe(recipePath, nullptr)->nextSequence, 10);
    EXPECT_EQ(run.recipe().nextSequence, 10);

    QString error;
    // ReadProductionLog returns data lines without the header, one per handset.
    const auto lines = ReadProductionLog(logPath, &error);
    ASSERT_EQ(lines.size(), 3u) << error.toStdString();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QStringList& l = lines[i];
        ASSERT_EQ(l.size(), ProductionLogHeader().size());
        // Log columns checked here are 1 station, 2 run id, 3 serial and 4 the recipe's file name
        // without its folder.
        EXPECT_EQ(l[1], "station-1");
        EXPECT_EQ(l[2], run.runId());
        EXPECT_EQ(l[3], serials[static_cast<int>(i)]);
        EXPECT_EQ(l[4], "batch.json");
        // Columns 5 to 9 hold init, serial, company, tables and firmware, and "-" marks a step the
        // recipe leaves out. The later all-steps test gets five ok here.
        EXPECT_EQ(l.mid(5, 5), QStringList({"-", "ok", "ok", "ok", "-"}));
        // The result and tables columns are found by their header names rather than by position.
        EXPECT_EQ(l[ProductionLogHeader().indexOf("result")], "ok");
        // Which menu went into it: every table's fingerprint.
        EXPECT_EQ(l[ProductionLogHeader().indexOf("tables")], run.batch().TablesCell());
    }

    // The monitor saw every report.
    EXPECT_FALSE(sinks.monitor.isEmpty());
}

TEST_F(ProductionFixture, FailedTableDownloadStopsTheHandsetAndRetryKeepsItsNumber) {
    // Only two tables are selected, so the failure comes from the dish table.
    recipe.tables = QStringList{"dishes", "categories"};
    recipe.allTables = false;
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    // This is the dish table's download code from the catalogue, written in base 16 before ":3" in
    // the fault switch.
    const int dishes = Catalogue()[*TableByCliName("dishes")].downloadCode;

    // The handset keeps the dish table with a byte changed: verify finds it.
    Plug({"--corrupt-stored", QStringLiteral("%1:3").arg(dishes, 0, 16)});
    // A null sink means no step reports are sent for this call.
    const HandsetResult failed = run.ProvisionNext(nullptr);
    EXPECT_FALSE(failed.ok);
    ASSERT_NE(failed.failedStep(), nullptr);
    EXPECT_EQ(failed.failedStep()->step, ProvisionStep::Tables);
    EXPECT_TRUE(failed.failedStep()->text.contains(QStringLiteral("校验失败")))
        << failed.failedStep()->text.toStdString();
    // The failure comes after the serial step, so the result already carries the number written to
    // the handset.
    EXPECT_EQ(failed.serial, "KVR0002007");
    // The run keeps the failed handset so that it can be retried, and counts it once in failed().
    EXPECT_TRUE(run.canRetry());
    EXPECT_EQ(run.failed(), 1);
    Unplug();

    // The fault fixed, the same handset again (it holds its number): from
    // the tables on.
    Plug({"--serial", "KVR0002007"});
    const HandsetResult retried = run.ProvisionNext(nullptr);
    EXPECT_TRUE(retried.ok) << (retried.failedStep() ? retried.failedStep()->text.toStdString() : "");
    // retry marks a resumed attempt, and the Serial step shows Ok without a new number.
    EXPECT_TRUE(retried.retry);
    EXPECT_EQ(retried.serial, "KVR0002007");
    EXPECT_EQ(Step(retried, ProvisionStep::Serial).state, StepState::Ok);
    EXPECT_FALSE(run.canRetry());
    EXPECT_EQ(run.done(), 1);
    // failed() goes back to 0 once the retried handset succeeds, and done() counts it once.
    EXPECT_EQ(run.failed(), 0);
    Unplug();

    // The next handset gets the next number: none burned twice, none skipped.
    Plug();
    // The retry used no new number, so the next fresh handset gets 008.
    EXPECT_EQ(run.ProvisionNext(nullptr).serial, "KVR0002008");
    EXPECT_EQ(registered(), QStringList({"KVR0002007|生产|", "KVR0002008|生产|"}));

    const auto lines = ReadProductionLog(logPath, nullptr);
    // Three lines: the failed attempt, the successful retry and the next handset.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0][3], "KVR0002007");
    const int result = ProductionLogHeader().indexOf("result");
    // Column 8 is the tables cell, which holds "failed: " followed by the reason.
    EXPECT_TRUE(lines[0][8].startsWith("failed: ")) << lines[0][8].toStdString();
    EXPECT_EQ(lines[0][result], "failed");
    EXPECT_EQ(lines[1][3], "KVR0002007");
    EXPECT_EQ(lines[1][result], "ok");
}

// A handset that falls silent may or may not hold the number it was sent:
// the number stays reserved, never given to another handset, until the
// reservation is settled by reading the handset; once released, the retry
// writes it again.
TEST_F(ProductionFixture, ASilentHandsetKeepsItsNumberReservedUntilSettled) {
    // Number reservation and release are checked here through a silent handset.
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    // It said what it is, then fell silent.
    Plug({"--silent"});
    HandsetIdentity fresh;
    fresh.kind = HandsetIdentity::Kind::New;
    // A New identity goes straight to Provision, so the run treats the handset as unnumbered. The
    // serial step then fails on the silence.
    const HandsetResult failed = run.Provision(fresh, nullptr);
    ASSERT_NE(failed.failedStep(), nullptr);
    EXPECT_EQ(failed.failedStep()->step, ProvisionStep::Serial);
    // This reads every registry row through a fresh connection and keeps the reserved serials. A
    // failed read gives an empty list.
    auto reserved = [&] {
        QStringList out;
        for (const RegistryRow& row : ReadRegistryRows(*registry->open()).value_or(std::vector<RegistryRow>{}))
            if (row.isReserved()) out << row.serial;
        return out;
    };
    // The number is reserved but not registered, and it is not handed on.
    EXPECT_EQ(reserved(), QStringList({"KVR0002007"}));
    // Plugged without --serial, so the handset answers without the number.
    Plug();  // the same handset answering again: it does not hold the number
    // Resolving uses its own store of the same backend, apart from the run's store.
    auto own = MakeRegistryStore(registry->connection.backend);
    // Reading the handset shows it does not hold the number, so the reservation is released rather
    // than confirmed.
    EXPECT_EQ(ResolveReservation(*session, *own, registry->connection, "KVR0002007").status, ResolveResult::Released);
    EXPECT_TRUE(registered().isEmpty());
    // Retry writes the same number again instead of taking the next one.
    const HandsetResult retried = run.Retry(nullptr);
    EXPECT_TRUE(retried.ok);
    EXPECT_EQ(retried.serial, "KVR0002007");
    EXPECT_EQ(registered(), QStringList({"KVR0002007|生产|"}));
    // Only one number was used in total, so the file moves from 7 to 8.
    EXPECT_EQ(LoadRecipe(recipePath, nullptr)->nextSequence, 8);
}

TEST_F(ProductionFixture, EveryStepInItsOrderWithSyncAndFirmware) {
    // With initHost, firmware and Sync mode all on, all five steps run.
    recipe.initHost = true;
    recipe.allTables = false;
    recipe.tables = QStringList{"machine", "rooms"};
    recipe.tableMode = Recipe::TableMode::Sync;
    recipe.firmware = "fw.bin";  // in the working folder
    // The firmware file is looked for as appPath plus the recipe's firmware name.
    QFile fw(appPath + "fw.bin");
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    // The firmware is a 300-byte file filled with a single byte value.
    fw.write(QByteArray(300, '\x5A'));
    fw.close();
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    Plug();
    StepRecorder steps;
    const HandsetResult r = run.ProvisionNext(&steps);
    EXPECT_TRUE(r.ok) << (r.failedStep() ? r.failedStep()->text.toStdString() : "");
    // The order is init, serial, company, tables, then firmware.
    EXPECT_EQ(steps.seen,
              QStringList({"init=running", "init=ok", "serial=running", "serial=ok", "company=running", "company=ok",
                           "tables=running", "tables=ok", "firmware=running", "firmware=ok"}));
    // A fresh handset differs in both tables: both sent.
    EXPECT_TRUE(Step(r, ProvisionStep::Tables).text.contains(QStringLiteral("发送 2 个")))
        << Step(r, ProvisionStep::Tables).text.toStdString();
    // With every step in the recipe, all five step columns read ok.
    EXPECT_EQ(ReadProductionLog(logPath, nullptr).at(0).mid(5, 5), QStringList({"ok", "ok", "ok", "ok", "ok"}));
}

// A registry connection as a run holds it: it can die between two handsets
// (a server restart) and then answers nothing until it is opened again.
class DyingStore : public RegistryStore {
public:
    // Each open is counted, and opening revives a dead connection.
    bool OpenConnection(const RegistryConnection&) override {
        ++opens;
        open = true;
        dead = false;
        return true;
    }
    // IsOpen still reports true while dead, just as a dropped server connection would look open
    // from this side.
    bool IsOpen() const override { return open; }
    void Close() override { open = false; }
    // Queries, statements and preparation succeed only while the store is open and not dead.
    bool OpenQuery(RegistryStatement, const QStringList&) override { return open && !dead; }
    bool ExecuteStatement(RegistryStatement, const QStringList&) override { return open && !dead; }
    // It always reports one row affected, whatever the statement.
    int RowsAffected() const override { return 1; }
    Preparation PrepareReservations(QStringList*) override {
        return open && !dead ? Preparation::Ready : Preparation::Failed;
    }
    int opens = 0;
    bool open = false;
    bool dead = false;
};

TEST(HeldRegistryStore, KeepsALiveConnectionAndOpensADeadOneAfresh) {
    DyingStore inner;
    {
        // The inner block makes held's destructor run before the last check.
        HeldRegistryStore held(inner);
        // DyingStore ignores the connection settings, so a default one is enough.
        const RegistryConnection connection;
        // One open for many writes: each write's open and close leave it be.
        for (int handset = 0; handset < 3; ++handset) {
            // Three handsets each open, write and close through held. The inner store is opened
            // only once and stays open.
            ASSERT_TRUE(held.OpenConnection(connection));
            EXPECT_TRUE(held.ExecuteStatement(RegistryStatement::Reserve, {}));
            held.Close();
        }
        EXPECT_EQ(inner.opens, 1);
        EXPECT_TRUE(inner.IsOpen());

        // Died between two handsets: the next write opens it again and goes through.
        inner.dead = true;
        ASSERT_TRUE(held.OpenConnection(connection));
        EXPECT_EQ(inner.opens, 2);
        EXPECT_TRUE(held.ExecuteStatement(RegistryStatement::Reserve, {}));

        // Died in the middle of a write: the statement fails (no number is
        // taken for granted) and the connection is given up for the next one.
        inner.dead = true;
        EXPECT_FALSE(held.ExecuteStatement(RegistryStatement::Confirm, {}));
        EXPECT_FALSE(inner.IsOpen());
        ASSERT_TRUE(held.OpenConnection(connection));
    }
    // The run's end closes it.
    EXPECT_FALSE(inner.IsOpen());
}

TEST(Recipe, LoadRefusesWhatItDoesNotKnowNamingTheKey) {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.json");
    // Each case pairs a JSON text with a fragment its error must contain, mostly the offending key
    // in quotes.
    struct Case {
        QByteArray json;
        QString error;  // part of the error
    } cases[] = {
        {R"({"prefix": "KVR", "colour": "red"})", "\"colour\""},
        {R"({"nextSequence": "7"})", "\"nextSequence\""},
        {R"({"nextSequence": 7.5})", "\"nextSequence\""},
        {R"({"nextSequence": 1e12})", "\"nextSequence\""},
        {R"({"verify": 1})", "\"verify\""},
        {R"({"initHost": "yes"})", "\"initHost\""},
        {R"({"tables": 5})", "\"tables\""},
        {R"({"tables": ["dishes", 3]})", "\"tables\""},
        {R"({"tables": "some"})", "\"tables\""},
        {R"({"tableMode": "copy"})", "\"tableMode\""},
        {R"({"prefix": 12})", "\"prefix\""},
        {R"({"prefix": "KVR",)", "JSON"},
        {R"(["prefix"])", "JSON 对象"},
    };
    // The same file is truncated and rewritten for each case.
    for (const Case& c : cases) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.json);
        f.close();
        QString error;
        EXPECT_FALSE(LoadRecipe(path, &error)) << c.json.constData();
        EXPECT_TRUE(error.contains(c.error)) << c.json.constData() << " -> " << error.toStdString();
    }
    QString error;
    // A missing file is refused, and the error names it.
    EXPECT_FALSE(LoadRecipe(dir.filePath("missing.json"), &error));
    EXPECT_TRUE(error.contains("missing.json"));
}

TEST(Recipe, SaveAndLoadKeepEveryField) {
    QTemporaryDir dir;
    Recipe r;
    // The prefix includes a non-Latin character, and the remark holds a comma and quotes, so both
    // must survive the JSON round trip.
    r.prefix = QStringLiteral("甲A");
    r.middle = "0102";
    r.nextSequence = 42;
    r.userName = "u";
    r.remark = "r, \"quoted\"";
    r.companyName = QStringLiteral("餐厅");
    r.companyTel = "123";
    r.allTables = false;
    r.tables = QStringList{"dishes", "rooms"};
    r.tableMode = Recipe::TableMode::Sync;
    r.verify = false;
    r.firmware = "fw.bin";
    r.initHost = true;
    QString error;
    ASSERT_TRUE(SaveRecipe(r, dir.filePath("r.json"), &error)) << error.toStdString();
    const auto back = LoadRecipe(dir.filePath("r.json"), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->prefix, r.prefix);
    EXPECT_EQ(back->middle, r.middle);
    EXPECT_EQ(back->nextSequence, r.nextSequence);
    EXPECT_EQ(back->remark, r.remark);
    EXPECT_EQ(back->companyName, r.companyName);
    EXPECT_EQ(back->companyTel, r.companyTel);
    EXPECT_EQ(back->allTables, r.allTables);
    EXPECT_EQ(back->tables, r.tables);
    EXPECT_EQ(back->tableMode, r.tableMode);
    EXPECT_EQ(back->verify, r.verify);
    EXPECT_EQ(back->firmware, r.firmware);
    EXPECT_EQ(back->initHost, r.initHost);
}

TEST(ProductionLog, FieldsWithCommasQuotesAndLineBreaksComeBackWhole) {
    QTemporaryDir dir;
    const QString path = DefaultProductionLogPath(dir.path());
    const QStringList line = {"2026-01-01 10:00:00", "a,b", "say \"hi\"", "two\nlines", "plain"};
    // Worked example: "a,b" is quoted because of its comma, c"d becomes "c""d" with the quote
    // doubled, e stays bare, and the line ends in CRLF.
    EXPECT_EQ(FormatCsvLine({"a,b", "c\"d", "e"}), QByteArray("\"a,b\",\"c\"\"d\",e\r\n"));
    QString error;
    // Two appends to a new file write the header only once, so two data lines come back.
    ASSERT_TRUE(AppendProductionLog(path, line, &error)) << error.toStdString();
    ASSERT_TRUE(AppendProductionLog(path, line, &error)) << error.toStdString();
    const auto lines = ReadProductionLog(path, &error);
    ASSERT_EQ(lines.size(), 2u);  // the header once
    // The comma, quote and line-break fields come back whole.
    EXPECT_EQ(lines[0], line);
    // An append that cannot go in is reported.
    EXPECT_FALSE(AppendProductionLog(dir.filePath("no/such/folder/log.csv"), line, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace tavok::test

namespace tavok::test {
namespace {

// The run's state machine as both front ends drive it.
class ControllerFixture : public ProductionFixture, public ProductionController::Listener {
protected:
    // State changes and finished handsets are recorded in the order the controller reports them,
    // and step changes are ignored.
    void ProductionStateChanged(ProductionController::State state) override { states.push_back(state); }
    void ProductionStepChanged(const QString&, const StepResult&) override {}
    void HandsetFinished(const HandsetResult& result) override { results.push_back(result); }

    // Each call builds a new run from the current recipe fields and the fixture's store and
    // registry.
    std::unique_ptr<ProductionRun> NewRun() {
        return std::make_unique<ProductionRun>(*session, appPath, recipe, recipePath, *store, registry->connection,
                                               logPath, "s");
    }
    // This probes the socket on every call, and the controller is given it as its way to check
    // whether a handset is present.
    bool Present() const { return SocketTransport(socket).isPresent(); }

    std::vector<ProductionController::State> states;
    std::vector<HandsetResult> results;
};

TEST_F(ControllerFixture, OnlyTheHandsetThatFailedGoesOnFromItsFailedStep) {
    const int dishes = Catalogue()[*TableByCliName("dishes")].downloadCode;
    recipe.tables = QStringList{"dishes"};
    recipe.allTables = false;
    // The second handset either holds the failed number, and resumes with it, or holds a foreign
    // serial, and is treated as new.
    struct Case {
        const char* name;
        const char* nextSerial;  // what the next handset holds
        bool resumed;
        const char* serial;  // the number it ends with
    } cases[] = {
        {"the same handset again", "KVR0002007", true, "KVR0002007"},
        {"another handset", "XYZ0000001", false, "KVR0002008"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's run moved nextSequence on in the file, so the recipe is saved again
        // before each run.
        ASSERT_TRUE(SaveRecipe(recipe, recipePath, nullptr));
        ProductionController controller(
            *session, [this] { return Present(); }, this);
        Plug({"--corrupt-stored", QStringLiteral("%1:3").arg(dishes, 0, 16)});
        // With the Arrival trigger and a handset already present, Start provisions it at once, so
        // one result is there right after the call.
        controller.Start(NewRun(), ProductionController::Trigger::Arrival);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results.back().ok);
        EXPECT_EQ(results.back().serial, "KVR0002007");
        EXPECT_EQ(controller.state(), ProductionController::State::Failed);

        Unplug();
        // Removing the failed handset moves the controller from Failed to WaitingForHandset.
        controller.HandsetRemoved();
        EXPECT_EQ(controller.state(), ProductionController::State::WaitingForHandset);
        Plug({"--serial", c.nextSerial});
        // Arrival provisions the new handset straight away. For "another handset" the foreign
        // serial is not the failed number, so it gets 008 as a fresh handset.
        controller.HandsetArrived();
        ASSERT_EQ(results.size(), 2u);
        const HandsetResult& next = results.back();
        EXPECT_TRUE(next.ok) << (next.failedStep() ? next.failedStep()->text.toStdString() : "");
        EXPECT_EQ(next.retry, c.resumed);
        EXPECT_EQ(next.serial, c.serial);
        EXPECT_EQ(controller.state(), ProductionController::State::Done);
        Unplug();
        results.clear();
        // The next case starts from a fresh registry and recipe.
        ASSERT_TRUE(registry->raw("DELETE FROM DCQList"));
        recipe.nextSequence = 7;
    }
}

// A handset pulled (or failing) at any step: the same handset plugged in
// again (it is started with the number it holds) goes on from that step with
// its number; nothing is written twice, no number is burned.
TEST_F(ControllerFixture, APulledHandsetPluggedInAgainResumesWithItsNumber) {
    recipe.tables = QStringList{"dishes"};
    recipe.allTables = false;
    recipe.firmware = "fw.bin";
    QFile fw(appPath + "fw.bin");
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(QByteArray(300, '\x5A'));
    fw.close();
    // Each case lists a fault, the step it fails at, what the handset holds when it comes back,
    // and whether that attempt resumes.
    struct Case {
        const char* name;
        QStringList fault;
        ProvisionStep failedAt;
        const char* heldAfter;  // what the handset holds when it comes back
        bool resumed;
    } cases[] = {
        {"serial kept wrong", {"--wrong-serial"}, ProvisionStep::Serial, "KVR0002001", false},
        {"company unanswered", {"--drop-answer", "cf"}, ProvisionStep::Company, "KVR0002007", true},
        {"pulled mid-table", {"--hang-up", "c1:2"}, ProvisionStep::Tables, "KVR0002007", true},
        {"pulled mid-firmware", {"--hang-up", "e0:1"}, ProvisionStep::Firmware, "KVR0002007", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveRecipe(recipe, recipePath, nullptr));
        ProductionController controller(
            *session, [this] { return Present(); }, this);
        // Every case starts from a handset that already holds KVR0002001, plus its fault switches.
        Plug(QStringList{"--serial", "KVR0002001"} + c.fault);
        controller.Start(NewRun(), ProductionController::Trigger::Arrival);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_NE(results[0].failedStep(), nullptr);
        EXPECT_EQ(results[0].failedStep()->step, c.failedAt) << results[0].failedStep()->text.toStdString();
        Unplug();
        controller.HandsetRemoved();

        // It comes back without the fault, holding heldAfter.
        Plug({"--serial", c.heldAfter});
        controller.HandsetArrived();
        ASSERT_EQ(results.size(), 2u);
        const HandsetResult& back = results[1];
        EXPECT_TRUE(back.ok) << (back.failedStep() ? back.failedStep()->text.toStdString() : "");
        EXPECT_EQ(back.retry, c.resumed);
        // In every case the handset ends with 007, so no number is used up by a failure.
        EXPECT_EQ(back.serial, "KVR0002007");
        for (const StepResult& step : back.steps) {
            // This compares ProvisionStep values with <, treating them as ordered by step. Steps
            // before the failed one must show Ok on a resume.
            if (c.resumed && step.step < c.failedAt) {
                EXPECT_EQ(step.state, StepState::Ok);
            }
        }
        // Exactly one registration, so nothing was registered twice.
        EXPECT_EQ(registered(), QStringList({"KVR0002007|生产|"}));
        Unplug();
        results.clear();
        ASSERT_TRUE(registry->raw("DELETE FROM DCQList"));
        recipe.nextSequence = 7;
    }
}

TEST_F(ControllerFixture, NextButtonStopAndStates) {
    using State = ProductionController::State;
    recipe.tables = QStringList{"machine"};
    recipe.allTables = false;
    Plug();
    ProductionController controller(
        *session, [this] { return Present(); }, this);
    // With the NextButton trigger, an attached handset still waits until next is pressed.
    controller.Start(NewRun(), ProductionController::Trigger::NextButton);
    EXPECT_EQ(controller.state(), State::WaitingForHandset);  // the attached handset waits for "下一台"
    // Arrivals do not start provisioning in this mode.
    controller.HandsetArrived();                              // arrivals do not start it here
    EXPECT_TRUE(results.empty());
    // Each press provisions the present handset synchronously.
    controller.NextPressed();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_EQ(controller.state(), State::Done);
    // The next handset on the same host unit.
    Unplug();
    Plug();
    controller.NextPressed();
    ASSERT_EQ(results.size(), 2u);
    // The second handset on the same host unit gets the next number.
    EXPECT_EQ(results[1].serial, "KVR0002008");
    controller.Stop();
    EXPECT_EQ(controller.state(), State::Stopped);
    // After Stop, presses are ignored.
    controller.NextPressed();
    EXPECT_EQ(results.size(), 2u);
    // Start reports WaitingForHandset, each press gives Running then Done, and Stop gives Stopped.
    // HandsetArrived added nothing.
    EXPECT_EQ(states, (std::vector<State>{State::WaitingForHandset, State::Running, State::Done, State::Running,
                                          State::Done, State::Stopped}));
}

}  // namespace
}  // namespace tavok::test

namespace tavok::test {
namespace {

TEST_F(ProductionFixture, RecipeWriteBackMergesIntoTheFileAsItIsAndNeverGoesBack) {
    // This reloads the file on each call, so each check sees the file as it is now.
    const auto onDisk = [&] { return LoadRecipe(recipePath, nullptr); };
    // The operator edited the remark meanwhile: it stays, only the number moves.
    Recipe edited = recipe;
    edited.remark = QStringLiteral("三楼");
    ASSERT_TRUE(SaveRecipe(edited, recipePath, nullptr));
    QString error;
    // The write-back reads the file as it is and changes only nextSequence, so the remark saved
    // just before stays.
    ASSERT_TRUE(WriteBackNextSequence(recipePath, 9, &error)) << error.toStdString();
    EXPECT_EQ(onDisk()->remark, QStringLiteral("三楼"));
    EXPECT_EQ(onDisk()->nextSequence, 9);
    // Another run went further: never backwards.
    ASSERT_TRUE(WriteBackNextSequence(recipePath, 8, &error));
    EXPECT_EQ(onDisk()->nextSequence, 9);
    // Deleted: not made again.
    ASSERT_TRUE(QFile::remove(recipePath));
    // A deleted file is not created again. The call fails and names the file.
    EXPECT_FALSE(WriteBackNextSequence(recipePath, 10, &error));
    EXPECT_FALSE(QFile::exists(recipePath));
    EXPECT_TRUE(error.contains(QStringLiteral("batch.json"))) << error.toStdString();
}

TEST_F(ProductionFixture, ATakenNumberIsSkippedAndTheLastNumberEndsTheRun) {
    recipe.tables = QStringList{"machine"};
    recipe.allTables = false;
    // lastSequence 8 with nextSequence 7 allows just two numbers, 007 and 008.
    recipe.lastSequence = 8;
    // Another station registered KVR0002007 after the check.
    {
        // A separate connection registers 007 before the run starts.
        auto other = registry->open();
        ASSERT_TRUE(
            other->ExecuteStatement(RegistryStatement::Register, {"KVR0002007", "别处", "", "2026-01-01 00:00:00"}));
    }
    // This controller has no listener, and its presence check always says yes.
    ProductionController controller(*session, [] { return true; });
    Plug();
    controller.Start(std::make_unique<ProductionRun>(*session, appPath, recipe, recipePath, *store,
                                                     registry->connection, logPath, "s"),
                     ProductionController::Trigger::NextButton);
    // 007 is found taken and skipped, so the handset gets 008.
    controller.NextPressed();
    const HandsetResult& r = controller.lastResult();
    EXPECT_TRUE(r.ok) << (r.failedStep() ? r.failedStep()->text.toStdString() : "");
    EXPECT_EQ(r.serial, "KVR0002008");
    // KVR0002008 was the last of the range: the run is over, cleanly.
    ASSERT_NE(controller.run(), nullptr);
    // 008 was the last allowed number, so the range is used up and the controller stops instead of
    // waiting for another handset.
    EXPECT_TRUE(controller.run()->rangeUsedUp());
    EXPECT_EQ(controller.state(), ProductionController::State::Stopped);
    // The file moves past the last number given out, to 9.
    EXPECT_EQ(LoadRecipe(recipePath, nullptr)->nextSequence, 9);

    // A recipe whose range is used up does not start; one nearly used up warns.
    recipe.nextSequence = 9;
    RecipeCheck check = CheckRecipe(appPath, recipe, *store, registry->connection);
    EXPECT_FALSE(check.ok());
    EXPECT_TRUE(check.errors.join('\n').contains(QStringLiteral("KVR0002008")))
        << check.errors.join('\n').toStdString();
    // 995 to 999 inclusive leaves 5 numbers. That is still allowed, but CheckRecipe warns with the
    // count.
    recipe.nextSequence = 995;
    recipe.lastSequence = 999;
    check = CheckRecipe(appPath, recipe, *store, registry->connection);
    EXPECT_TRUE(check.ok()) << check.errors.join('\n').toStdString();
    EXPECT_TRUE(check.warnings.join('\n').contains(QStringLiteral("只剩 5 个号")))
        << check.warnings.join('\n').toStdString();
}

TEST_F(ProductionFixture, ShortSerialPartsAreRefusedAndRunIdsAreUnique) {
    // One case shortens the prefix by a letter and the other shortens the middle by two digits.
    // Each makes CheckRecipe refuse the recipe.
    for (const auto& [prefix, middle] : {std::pair{"KV", "0002"}, std::pair{"KVR", "02"}}) {
        Recipe r = recipe;
        r.prefix = QString::fromLatin1(prefix);
        r.middle = QString::fromLatin1(middle);
        EXPECT_FALSE(CheckRecipe(appPath, r, *store, registry->connection).ok()) << prefix << middle;
    }
    // Two runs built from identical arguments still get different run ids.
    const ProductionRun a(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    const ProductionRun b(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    EXPECT_NE(a.runId(), b.runId());
}

}  // namespace
}  // namespace tavok::test

namespace tavok::test {
namespace {

TEST_F(ProductionFixture, AHandsetOfAnotherProgramVersionIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* expect;
        bool ok;
    } cases[] = {{"TAVOK 点菜机 V2.3.5", true}, {"TAVOK 点菜机 V9.9", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        recipe.expectVersion = QString::fromUtf8(c.expect);
        recipe.tables = QStringList{"machine"};
        recipe.allTables = false;
        // Each case builds its own run against the same registry, so the registrations of both
        // cases add up.
        ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
        Plug();
        const HandsetResult r = run.ProvisionNext(nullptr);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            // A refused handset is marked refused, its identity text contains the expected
            // version, and every step is Skipped.
            EXPECT_TRUE(r.refused);
            EXPECT_TRUE(r.identity.contains(QStringLiteral("V9.9"))) << r.identity.toStdString();
            for (const StepResult& step : r.steps) EXPECT_EQ(step.state, StepState::Skipped);
        }
    }
    // Only the matching case registered a number.
    EXPECT_EQ(registered().size(), 1);  // only the right model got a number
}

TEST_F(ProductionFixture, CompanyInformationIsReadBackWhenTheRecipeVerifies) {
    recipe.tables = QStringList{"machine"};
    recipe.allTables = false;
    // verify is left at its default here, and the company text is read back after writing.
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    Plug({"--corrupt-stored", "cf:3"});  // the handset keeps the company text with a byte changed
    const HandsetResult r = run.ProvisionNext(nullptr);
    ASSERT_NE(r.failedStep(), nullptr);
    // The changed byte is caught at the company step, before the tables, and the text starts with
    // the company-verification-failed phrase.
    EXPECT_EQ(r.failedStep()->step, ProvisionStep::Company);
    EXPECT_TRUE(r.failedStep()->text.startsWith(QStringLiteral("公司信息校验失败")))
        << r.failedStep()->text.toStdString();
}

}  // namespace
}  // namespace tavok::test

namespace tavok::test {
namespace {

// A handset that holds a registered number is never renumbered without the
// operator: it is skipped, provisioned again with its own number, or given a
// new one.
TEST_F(ProductionFixture, ARegisteredHandsetKeepsItsNumberUnlessTheOperatorChoosesOtherwise) {
    recipe.tables = QStringList{"machine"};
    recipe.allTables = false;
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    Plug();
    // The first provisioning gives 007 and moves the sequence to 8.
    ASSERT_TRUE(run.ProvisionNext(nullptr).ok);
    Unplug();

    // The same handset again (a one-shot run repeated).
    Plug({"--serial", "KVR0002007"});
    // Identify reads the handset and finds 007 registered, and its text names the serial and the
    // user.
    const HandsetIdentity identity = run.Identify();
    ASSERT_EQ(identity.kind, HandsetIdentity::Kind::Registered);
    EXPECT_TRUE(identity.text.contains(QStringLiteral("KVR0002007"))) << identity.text.toStdString();
    EXPECT_TRUE(identity.text.contains(QStringLiteral("生产"))) << identity.text.toStdString();

    // Skip leaves the handset as it is, reports skipped rather than ok, and uses no number.
    const HandsetResult skipped = run.Provision(identity, nullptr, RegisteredChoice::Skip);
    EXPECT_TRUE(skipped.skipped);
    EXPECT_FALSE(skipped.ok);
    EXPECT_EQ(run.recipe().nextSequence, 8);  // no number used

    // Reprovision is given a fresh identity and provisions again under the handset's own number,
    // 007, still using no number.
    const HandsetResult again = run.Provision(run.Identify(), nullptr, RegisteredChoice::Reprovision);
    EXPECT_TRUE(again.ok) << (again.failedStep() ? again.failedStep()->text.toStdString() : "");
    EXPECT_EQ(again.serial, "KVR0002007");
    EXPECT_EQ(run.recipe().nextSequence, 8);

    // NewNumber gives the handset 008 and registers it, so both numbers are on file.
    const HandsetResult renumbered = run.Provision(run.Identify(), nullptr, RegisteredChoice::NewNumber);
    EXPECT_TRUE(renumbered.ok) << (renumbered.failedStep() ? renumbered.failedStep()->text.toStdString() : "");
    EXPECT_EQ(renumbered.serial, "KVR0002008");
    EXPECT_EQ(registered(), QStringList({"KVR0002007|生产|", "KVR0002008|生产|"}));

    // The number it held no longer claims a handset.
    auto reader = registry->open();
    // The last history entry of 007 is a replacement whose note names 008.
    const auto history = ReadHandsetHistory(*reader, "KVR0002007");
    ASSERT_TRUE(history);
    ASSERT_FALSE(history->empty());
    EXPECT_EQ(history->back().kind, QLatin1String(HistoryKind::kReplaced));
    EXPECT_TRUE(history->back().note.contains("KVR0002008")) << history->back().note.toStdString();

    const auto lines = ReadProductionLog(logPath, nullptr);
    // Four log lines: the first provisioning, the skip, the reprovision and the renumbering. The
    // skip is logged as skipped.
    ASSERT_EQ(lines.size(), 4u);
    const int result = ProductionLogHeader().indexOf("result");
    EXPECT_EQ(lines[1][result], "skipped");
    EXPECT_EQ(lines[2][result], "ok");
}

// What a run sends is read at its start: a table, the firmware or the recipe
// changed on disk meanwhile is reported once, and every handset still gets
// the bytes the run began with.
TEST_F(ProductionFixture, TheBatchIsFrozenAtTheStartAndChangesAreReportedOnce) {
    recipe.tables = QStringList{"machine"};
    recipe.allTables = false;
    recipe.firmware = "fw.bin";
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(appPath + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // The firmware, the tables and the recipe all exist before the run is built, since the run
    // reads them at construction.
    write("fw.bin", QByteArray(300, '\x5A'));
    ASSERT_TRUE(SaveRecipe(recipe, recipePath, nullptr));
    ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
    // An empty batchError means everything was read, and the tables fingerprint at this point is
    // kept to compare against later.
    ASSERT_TRUE(run.batchError().isEmpty()) << run.batchError().toStdString();
    const QString tables = run.batch().TablesCell();

    // The machine table's bytes are kept so the file can be restored at the end.
    const QString machine = DownloadPath(appPath, Catalogue()[*TableByCliName("machine")]);
    QFile table(machine);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray original = table.readAll();
    table.close();
    // The table, the firmware and the recipe all change on disk after the run has started.
    write(QDir(appPath).relativeFilePath(machine), "9999\r\n");
    write("fw.bin", QByteArray(200, '\x11'));
    Recipe edited = recipe;
    edited.remark = QStringLiteral("改过");
    ASSERT_TRUE(SaveRecipe(edited, recipePath, nullptr));

    for (int handset = 0; handset < 2; ++handset) {
        SCOPED_TRACE(handset);
        Plug();
        const HandsetResult r = run.ProvisionNext(nullptr);
        EXPECT_TRUE(r.ok) << (r.failedStep() ? r.failedStep()->text.toStdString() : "");
        // Each handset's tables cell is the one taken at the start.
        EXPECT_EQ(r.tables, tables);
        // The handset holds what the run began with.
        const std::vector<TableOutcome> diff =
            DiffTables(*session, appPath, TableSelection::Of({*TableByCliName("machine")}));
        ASSERT_EQ(diff.size(), 1u);
        ASSERT_TRUE(diff[0].comparison);
        EXPECT_FALSE(diff[0].comparison->equal());  // differs from the file as it is now
        // All three changes are reported on the first handset only, and the second reports none.
        EXPECT_EQ(r.batchChanges.size(), handset == 0 ? 3 : 0) << r.batchChanges.join('\n').toStdString();
        Unplug();
    }
    write(QDir(appPath).relativeFilePath(machine), original);
}

}  // namespace
}  // namespace tavok::test

namespace tavok::test {
namespace {

// The registry knows which menu each handset got: after a one-dish change,
// exactly the handsets provisioned before it are stale.
TEST_F(ProductionFixture, AfterAMenuChangeExactlyTheHandsetsProvisionedBeforeItAreStale) {
    recipe.tables = QStringList{"dishes", "rooms"};
    recipe.allTables = false;
    // Each call builds a new run, provisions the given number of fresh handsets, and carries
    // nextSequence on so the next run continues after them.
    const auto provision = [&](int handsets) {
        ProductionRun run(*session, appPath, recipe, recipePath, *store, registry->connection, logPath, "s");
        for (int i = 0; i < handsets; ++i) {
            Plug();
            const HandsetResult r = run.ProvisionNext(nullptr);
            EXPECT_TRUE(r.ok) << (r.failedStep() ? r.failedStep()->text.toStdString() : "");
            EXPECT_TRUE(r.historyError.isEmpty()) << r.historyError.toStdString();
            Unplug();
        }
        recipe.nextSequence = run.recipe().nextSequence;
    };
    // These first two handsets get 007 and 008 with the original menu.
    provision(2);
    // One dish changes its price.
    const QString dishes = DownloadPath(appPath, Catalogue()[*TableByCliName("dishes")]);
    QFile f(dishes);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray content = f.readAll();
    // The first '1' in the dish file becomes '2'. The file keeps its length, so writing over it
    // from offset 0 replaces it whole.
    const int digit = content.indexOf('1');
    ASSERT_GE(digit, 0);
    content[digit] = '2';
    f.seek(0);
    f.write(content);
    f.close();
    // The third handset gets 009 with the changed menu.
    provision(1);

    auto reader = registry->open();
    // StaleHandsets compares each handset's latest recorded tables with the files now in the
    // working folder.
    const auto latest = ReadLatestHandsetTables(*reader);
    ASSERT_TRUE(latest);
    QStringList stale;
    for (const StaleHandset& h : StaleHandsets(*latest, appPath)) {
        stale << h.last.serial;
        // Each stale handset differs in exactly one table, the dish table.
        ASSERT_EQ(h.tables.size(), 1u);
    }
    // 007 and 008 are stale, while 009 already has the changed menu.
    EXPECT_EQ(stale, QStringList({"KVR0002007", "KVR0002008"}));
}

}  // namespace
}  // namespace tavok::test
