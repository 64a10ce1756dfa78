/*
 * Provisions one handset at a time over a DeviceSession and holds the counters shared across
 * lanes. SharedRun keeps the frozen batch, run id, shared next sequence, done and failed counts
 * and recent serials, each behind its own lock or atomic. ProductionRun::Identify reads the
 * handset's serial and version and checks the registry, and Provision then picks refuse, skip,
 * retry or a fresh run from the result. Run executes the recipe's steps in order, stops at the
 * first failure, and hands the result to Finish, which counts it, records history and appends the
 * log line. Per-handset state (m_sequence, m_registered, m_canRetry, m_last) carries a failed
 * handset's progress over to its Retry.
 */
#include "production/ProductionRun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

#include "commands/CompanyInfo.h"
#include "commands/Firmware.h"
#include "commands/HostCommands.h"
#include "device/CommandCodes.h"
#include "device/EnumText.h"
#include "device/Fingerprint.h"
#include "device/Frame.h"
#include "device/Gbk.h"
#include "registry/HandsetHistory.h"
#include "registry/SerialCommands.h"
#include "transfer/ReadBack.h"
#include "transfer/TableFingerprint.h"
#include "transfer/Verify.h"

namespace tavok {

namespace {

// Highest sequence a serial may carry; SerialStep refuses any sequence outside 0..999.
constexpr int kMaxSequence = 999;
// Length of the newest-first serial list kept by SharedRun.
constexpr int kLastSerialsKept = 10;

StepResult FreshStep(ProvisionStep step) {
    StepResult r;
    r.step = step;
    return r;
}

StepResult Outcome(ProvisionStep step, bool ok, const QString& text) {
    StepResult r = FreshStep(step);
    r.state = ok ? StepState::Ok : StepState::Failed;
    r.text = text;
    return r;
}

// What the operator was told, one notice a line.
QString Told(const Notices& notices) {
    return NoticeTexts(notices).join('\n');
}

}  // namespace

namespace {

struct StepTexts {
    const char* title;  // what the operator reads
    const char* key;    // the log's and the JSON's key
};
// Each entry pairs a title shown to the operator with an ASCII key used in the log's column names
// and in JSON.
constexpr EnumEntry<ProvisionStep, StepTexts> kStepTexts[] = {
    {ProvisionStep::InitHost, {"初始化主机", "init"}},   {ProvisionStep::Serial, {"串号", "serial"}},
    {ProvisionStep::Company, {"公司信息", "company"}},   {ProvisionStep::Tables, {"参数表", "tables"}},
    {ProvisionStep::Firmware, {"升级程序", "firmware"}},
};
// Compile-time check through CoversEnum on the table's entries for ProvisionStep.
static_assert(CoversEnum(kStepTexts));

constexpr EnumEntry<StepState, const char*> kStepStateKeys[] = {
    {StepState::Pending, "pending"}, {StepState::Running, "running"}, {StepState::Ok, "ok"},
    {StepState::Failed, "failed"},   {StepState::Skipped, "skipped"},
};
static_assert(CoversEnum(kStepStateKeys));

}  // namespace

QString StepTitle(ProvisionStep step) {
    // Titles are UTF-8 text and keys are Latin-1. A value missing from the table gives an empty
    // string.
    return QString::fromUtf8(EnumText(kStepTexts, step, {"", ""}).title);
}

QString StepKey(ProvisionStep step) {
    return QString::fromLatin1(EnumText(kStepTexts, step, {"", ""}).key);
}

QString StepStateKey(StepState state) {
    return QString::fromLatin1(EnumText(kStepStateKeys, state, ""));
}

// Returns the first failed step in step order, or null when none failed.
const StepResult* HandsetResult::failedStep() const {
    for (const StepResult& s : steps)
        if (s.state == StepState::Failed) return &s;
    return nullptr;
}

SharedRun::SharedRun(const QString& appPath, const Recipe& recipe, const QString& recipePath, const QString& station) {
    // Unique across stations and processes: two runs started in the same
    // second on one station differ in the random part.
    m_runId = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The run id is yyyyMMdd-HHmmss, then -station when a station is set, then four hex digits.
    if (!station.isEmpty()) m_runId += '-' + station;
    // 16 random bits are padded to four lowercase hex digits, for example 0x00af gives "00af".
    m_runId += QStringLiteral("-%1").arg(QRandomGenerator::system()->generate() & 0xFFFF, 4, 16, QLatin1Char('0'));
    // If the batch cannot be frozen, m_batchError keeps the reason and no BatchWatch exists, so
    // NewChanges returns nothing.
    if (std::optional<ProductionBatch> batch = FreezeBatch(appPath, recipe, recipePath, &m_batchError)) {
        m_batch = std::move(*batch);
        m_watch = std::make_unique<BatchWatch>(m_batch, appPath);
    }
    // Seeds the shared sequence from the recipe. Used() only ever raises it.
    m_nextSequence = recipe.nextSequence;
}

QStringList SharedRun::NewChanges() {
    // The watch is shared by lanes, so each look at it is serialised by m_watchMutex.
    if (!m_watch) return {};
    const std::lock_guard<std::mutex> lock(m_watchMutex);
    return m_watch->NewChanges();
}

void SharedRun::Count(const HandsetResult& result) {
    const std::lock_guard<std::mutex> lock(m_countMutex);
    // Skipped handsets change no counter and do not enter the serial list.
    if (result.skipped) return;
    if (result.refused) {
        ++m_failed;
        return;
    }
    // A successful retry removes the failure its first attempt counted. For example, failed 1 and
    // done 0 become failed 0 and done 1. A failed retry adds nothing, because its first attempt
    // was already counted.
    if (result.ok) {
        ++m_done;
        if (result.retry && m_failed > 0) --m_failed;
    } else if (!result.retry) {
        ++m_failed;
    }
    // The serial is not added again if it is already the newest. A failed handset that later
    // passes therefore shows once.
    if (!result.serial.isEmpty() && (m_lastSerials.isEmpty() || m_lastSerials.first() != result.serial)) {
        m_lastSerials.prepend(result.serial);
        while (m_lastSerials.size() > kLastSerialsKept) m_lastSerials.removeLast();
    }
}

int SharedRun::done() const {
    const std::lock_guard<std::mutex> lock(m_countMutex);
    return m_done;
}

int SharedRun::failed() const {
    const std::lock_guard<std::mutex> lock(m_countMutex);
    return m_failed;
}

QStringList SharedRun::lastSerials() const {
    const std::lock_guard<std::mutex> lock(m_countMutex);
    return m_lastSerials;
}

void SharedRun::Used(int next) {
    // Atomic maximum. If now is 5 and next is 7 it becomes 7; if next is 4 it stays 5. A failed
    // compare_exchange reloads now, and the loop stops once another lane has gone past next.
    int now = m_nextSequence.load();
    while (now < next && !m_nextSequence.compare_exchange_weak(now, next)) {
    }
}

// A stand-alone run creates its own SharedRun, so it shares counters and sequence with nothing
// else.
ProductionRun::ProductionRun(DeviceSession& session, QString appPath, Recipe recipe, QString recipePath,
                             RegistryStore& store, RegistryConnection connection, QString logPath, QString station)
    : ProductionRun(session, appPath, recipe, recipePath, store, std::move(connection), std::move(logPath), station,
                    std::make_shared<SharedRun>(appPath, recipe, recipePath, station)) {}

ProductionRun::ProductionRun(DeviceSession& session, QString appPath, Recipe recipe, QString recipePath,
                             RegistryStore& store, RegistryConnection connection, QString logPath, QString station,
                             std::shared_ptr<SharedRun> shared)
    : m_session(session),
      m_appPath(std::move(appPath)),
      m_recipe(std::move(recipe)),
      m_recipePath(std::move(recipePath)),
      m_store(store),
      m_connection(std::move(connection)),
      m_logPath(std::move(logPath)),
      m_station(std::move(station)),
      m_shared(std::move(shared)),
      m_batch(m_shared->batch()) {
    // Serial and Tables are always present. InitHost is added only when the recipe asks for it,
    // Company only when a name or phone is given, and Firmware only when a firmware is set.
    if (m_recipe.initHost) m_steps.push_back(ProvisionStep::InitHost);
    m_steps.push_back(ProvisionStep::Serial);
    if (!m_recipe.companyName.isEmpty() || !m_recipe.companyTel.isEmpty()) m_steps.push_back(ProvisionStep::Company);
    m_steps.push_back(ProvisionStep::Tables);
    if (!m_recipe.firmware.isEmpty()) m_steps.push_back(ProvisionStep::Firmware);
}

HandsetIdentity ProductionRun::Identify() {
    HandsetIdentity id;
    // Each handset starts on a freshly opened device.
    const bool found = m_session.link().Reopen();
    // Any failure below returns with only text set, so the kind stays whatever HandsetIdentity
    // defaults to.
    Notices told = m_session.TakeLinkNotices();
    if (!found) {
        told << FailureNotice(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
        id.text = Told(told);
        return id;
    }
    // Nothing is written to a handset that has not said what it is.
    const ExchangeResult read = m_session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    if (!read) {
        told = read.notices;
        told << FailureNotice(QStringLiteral("获取点菜机串号失败！"));
        id.text = Told(told);
        return id;
    }
    // The serial is kept untrimmed here. It is trimmed only for the blank test and in
    // NotProvisioned.
    id.serial = read.replyText;
    const CommandResult version = ReadVersion(m_session);
    if (!version.ok) {
        id.text = Told(version.notices);
        return id;
    }
    id.version = version.text;
    // The wrong model on the bench is refused before anything is written.
    if (!m_recipe.expectVersion.isEmpty() && id.version != m_recipe.expectVersion) {
        // Checked only when the recipe names a version; an empty expectVersion accepts any
        // version.
        id.kind = HandsetIdentity::Kind::WrongModel;
        id.text = QStringLiteral("点菜机的程序版本 \"%1\" 不是配方要求的 \"%2\"，未写入任何内容")
                      .arg(id.version, m_recipe.expectVersion);
        return id;
    }
    // A handset is known by the number it holds: the one that failed in this
    // run goes on from its failed step.
    if (m_canRetry && !m_last.serial.isEmpty() && id.serial == m_last.serial) {
        // Matched before the blank and registry tests, so a handset that failed before its number
        // went in, and so still reads as the same blank serial, is also taken as the retry.
        id.kind = HandsetIdentity::Kind::FailedHere;
        return id;
    }
    // A blank serial counts as new without a registry query.
    if (id.serial.trimmed().isEmpty()) {
        id.kind = HandsetIdentity::Kind::New;
        return id;
    }
    if (!m_store.OpenConnection(m_connection)) {
        id.text = QStringLiteral("无法打开数据库文件！ (%1)").arg(m_store.lastError());
        return id;
    }
    if (!m_store.OpenQuery(RegistryStatement::DuplicateCheck, {id.serial})) {
        id.text = QStringLiteral("无法对数据库进行操作！ (%1)").arg(m_store.lastError());
        return id;
    }
    // No duplicate row means the number is unregistered, and the handset is treated as new.
    if (m_store.AtEnd()) {
        id.kind = HandsetIdentity::Kind::New;
        return id;
    }
    // The registration text comes from the row's columns. RegisteredText switches to the
    // reservation time when the row is reserved.
    id.kind = HandsetIdentity::Kind::Registered;
    RegistryRow& row = id.registration;
    row.serial = id.serial;
    row.userName = m_store.GetFieldText(QString::fromLatin1(RegistryColumn::kUserName));
    row.remark = m_store.GetFieldText(QString::fromLatin1(RegistryColumn::kRemark));
    row.time = m_store.GetFieldText(QString::fromLatin1(RegistryColumn::kRecordTime));
    row.reserved = m_store.GetFieldText(QString::fromLatin1(RegistryColumn::kReserved));
    id.text = RegisteredText(row);
    // Which run gave it its number, when the history knows.
    if (const auto history = ReadHandsetHistory(m_store, id.serial)) {
        // Walks from the end and takes the first provision entry met, that is, the last in the
        // history's order.
        for (auto it = history->rbegin(); it != history->rend(); ++it) {
            if (it->kind != QLatin1String(HistoryKind::kProvision)) continue;
            id.run = it->runId;
            id.text += QStringLiteral(", 生产批次 %1").arg(id.run);
            break;
        }
    }
    return id;
}

HandsetResult ProductionRun::Provision(const HandsetIdentity& identity, ProvisionSink* sink, RegisteredChoice choice) {
    // Refused, retried and new handsets ignore `choice`. Only a Registered handset goes on to the
    // choice switch.
    switch (identity.kind) {
        case HandsetIdentity::Kind::Unreadable:
        case HandsetIdentity::Kind::WrongModel:
            return NotProvisioned(identity, true);
        case HandsetIdentity::Kind::FailedHere:
            return Retry(sink);
        case HandsetIdentity::Kind::New:
            // A new handset gets a fresh number. The empty kept serial lets SerialStep draw from
            // the sequence.
            return Run(Fresh({}), 0, sink);
        case HandsetIdentity::Kind::Registered:
            break;
    }
    switch (choice) {
        case RegisteredChoice::Skip:
            return NotProvisioned(identity, false);
        case RegisteredChoice::Reprovision: {
            // It keeps the number it holds; no second registration.
            HandsetResult result = Fresh(identity.serial);
            result.identity = identity.text;
            return Run(std::move(result), 0, sink);
        }
        case RegisteredChoice::NewNumber: {
            HandsetResult result = Fresh({});
            result.identity = identity.text;
            // Read by SerialStep after the new number is registered, to mark this old number as
            // replaced.
            m_replacing = identity.serial;
            return Run(std::move(result), 0, sink);
        }
    }
    // Reached only for a choice outside the enum, which is then refused.
    return NotProvisioned(identity, true);
}

HandsetResult ProductionRun::ProvisionNext(ProvisionSink* sink) {
    return Provision(Identify(), sink);
}

HandsetResult ProductionRun::Fresh(const QString& keptSerial) {
    // A new handset: whatever the last one held back is given up. Its number
    // stays in the log with the last attempt's result; a number that never
    // went into it is used by this one.
    m_sequence = -1;
    // m_sequence -1 means no number is held for this handset, so SerialStep draws a new one.
    m_registered = false;
    m_canRetry = false;
    m_replacing.clear();
    m_keptSerial = keptSerial;
    m_tableOutcomes.clear();
    HandsetResult result;
    for (ProvisionStep step : m_steps) result.steps.push_back(FreshStep(step));
    return result;
}

HandsetResult ProductionRun::NotProvisioned(const HandsetIdentity& identity, bool refused) {
    HandsetResult result;
    result.serial = identity.serial.trimmed();
    result.identity = identity.text;
    result.refused = refused;
    // A refused handset is counted as failed while a skipped one is not counted; both have every
    // step Skipped.
    result.skipped = !refused;
    for (ProvisionStep step : m_steps) {
        StepResult s = FreshStep(step);
        s.state = StepState::Skipped;
        result.steps.push_back(s);
    }
    Finish(result);
    return result;
}

HandsetResult ProductionRun::Retry(ProvisionSink* sink) {
    // Without a failed last handset there is nothing to resume, and an empty result comes back.
    if (!m_canRetry) return {};
    // m_last carries the earlier attempt's serial, identity and step states. Steps already Ok are
    // kept and not run again.
    HandsetResult result = m_last;
    result.retry = true;
    result.ok = result.stopped = false;
    result.logError.clear();
    std::size_t from = 0;
    while (from < result.steps.size() && result.steps[from].state == StepState::Ok) ++from;
    // Only when the failed step is Serial, a number was drawn but not confirmed, and it is not a
    // kept number. ResolveReservation then asks the handset whether it holds that number; once
    // confirmed, SerialStep rewrites it without registering again.
    if (from < result.steps.size() && result.steps[from].step == ProvisionStep::Serial && !m_registered &&
        m_sequence >= 0 && m_keptSerial.isEmpty()) {
        // Its number went in, but the answer was lost and it stayed reserved:
        // the handset, back again, says whether it holds it.
        const ResolveOutcome settled = ResolveReservation(m_session, m_store, m_connection, result.serial);
        if (settled.status == ResolveResult::Confirmed) m_registered = true;
    }
    // From the first unfinished step on, steps are reset to pending. For example, [Ok, Failed,
    // Pending] resumes at index 1.
    for (std::size_t i = from; i < result.steps.size(); ++i) result.steps[i] = FreshStep(result.steps[i].step);
    return Run(std::move(result), from, sink);
}

HandsetResult ProductionRun::Run(HandsetResult result, std::size_t from, ProvisionSink* sink) {
    // Stop is only tested before the second and later steps of this attempt, so the first step
    // always runs and a stop is never left between a step's two halves.
    m_stopRequested = false;
    QElapsedTimer clock;
    clock.start();
    // Skipped when the batch failed to freeze, since there is then no watch to ask.
    if (batchError().isEmpty()) result.batchChanges = m_shared->NewChanges();
    result.tables = m_batch.TablesCell();
    result.firmware = ShortFingerprint(m_batch.firmwareFingerprint);
    for (std::size_t i = from; i < result.steps.size(); ++i) {
        StepResult& step = result.steps[i];
        if (i > from && m_stopRequested) {
            result.stopped = true;
            break;
        }
        step.state = StepState::Running;
        if (sink) sink->StepChanged(result.serial, step);
        QElapsedTimer stepClock;
        stepClock.start();
        // With a batch error, the first step run fails with that text and the loop ends there.
        step = batchError().isEmpty() ? RunStep(step.step, result) : Outcome(step.step, false, batchError());
        step.seconds = stepClock.elapsed() / 1000.0;
        if (sink) sink->StepChanged(result.serial, step);
        if (step.state == StepState::Failed) break;
    }
    // All steps must be Ok, counting those kept from an earlier attempt, and the attempt must not
    // have been stopped.
    result.ok = !result.stopped && std::all_of(result.steps.begin(), result.steps.end(),
                                               [](const StepResult& s) { return s.state == StepState::Ok; });
    // Covers this attempt only; a retry does not add the time of the earlier one.
    result.seconds = clock.elapsed() / 1000.0;
    Finish(result);
    return result;
}

StepResult ProductionRun::RunStep(ProvisionStep step, HandsetResult& result) {
    switch (step) {
        case ProvisionStep::InitHost:
            return InitHostStep();
        case ProvisionStep::Serial:
            return SerialStep(result);
        case ProvisionStep::Company:
            return CompanyStep();
        case ProvisionStep::Tables:
            return TablesStep();
        case ProvisionStep::Firmware:
            return FirmwareStep();
    }
    // A step value outside the enum fails with no text.
    return Outcome(step, false, {});
}

StepResult ProductionRun::InitHostStep() {
    // The command alone: the window's one-second bar steps are for the eye,
    // the device does not need them.
    const CommandResult r = InitHost(m_session);
    // The step fails or passes on the command's own result, with its notices as text.
    return Outcome(ProvisionStep::InitHost, r.ok, Told(r.notices));
}

void ProductionRun::SaveNextSequence(int next) {
    // The shared sequence moves first, so other lanes pass the number over even if the recipe file
    // cannot be written.
    m_shared->Used(next);
    // The in-memory recipe only moves forward. An equal or lower value leaves it, and the file, as
    // they are.
    if (m_recipe.nextSequence >= next) return;
    m_recipe.nextSequence = next;
    if (m_recipePath.isEmpty()) return;
    QString error;
    // The last write failure is kept in m_recipeSaveError. A successful write does not clear it.
    if (!WriteBackNextSequence(m_recipePath, next, &error)) m_recipeSaveError = error;
}

StepResult ProductionRun::SerialStep(HandsetResult& result) {
    // A reprovisioned registered handset keeps its number, with no sequence, registration or
    // read-back.
    if (!m_keptSerial.isEmpty()) {
        // A registered handset provisioned again keeps the number it holds
        // (read from it a moment ago).
        result.serial = m_keptSerial;
        return Outcome(ProvisionStep::Serial, true, QStringLiteral("保留原串号 ") + m_keptSerial);
    }
    // The numbers other lanes have used are passed over at once.
    const int sequence = m_sequence >= 0 ? m_sequence : m_shared->NextSequence(m_recipe.nextSequence);
    // A held m_sequence (from a failed attempt) is reused. Otherwise a number is drawn, which must
    // lie in 0..999 and not past the recipe's lastSequence.
    if (sequence < 0 || sequence > kMaxSequence)
        return Outcome(ProvisionStep::Serial, false,
                       QStringLiteral("序号 %1 超出范围 (0..%2)").arg(sequence).arg(kMaxSequence));
    if (sequence > m_recipe.lastSequence) return Outcome(ProvisionStep::Serial, false, RangeUsedUpText(m_recipe));
    // RecipeSerial gives nothing when the serial cannot be encoded for the handset.
    const auto serial = RecipeSerial(m_recipe, sequence);
    if (!serial)
        return Outcome(ProvisionStep::Serial, false,
                       QStringLiteral("串号中含有无法写入点菜机的字符，请核对后再进行写入！"));
    // The GBK bytes are written to the handset, while serialText is what the log, result and
    // read-back compare use.
    const QString serialText = FromGbk(*serial);

    if (m_registered) {
        // The number is registered for this handset already (its read-back
        // failed last time): write it again without a second registration.
        result.serial = serialText;
        // The write is sent directly and does not touch the registry. The read-back at the end
        // then checks it.
        const ExchangeResult written = m_session.ExchangeCommand(BuildWriteSerialPayload(*serial), true);
        if (!written) {
            Notices told = written.notices;
            told << FailureNotice(QStringLiteral("写入点菜机串号失败！"));
            return Outcome(ProvisionStep::Serial, false, Told(told));
        }
    } else {
        // The sequence field is the serial's last kSequenceWidth bytes, which is the sequence part
        // of the number.
        SerialFields fields{m_recipe.prefix, m_recipe.middle, QString::fromLatin1(serial->right(kSequenceWidth)),
                            m_recipe.userName, m_recipe.remark};
        const WriteSerialOutcome written = WriteSerial(m_session, m_store, m_connection, fields);
        const QString told = Told(written.notices);
        switch (written.status) {
            case WriteSerialResult::Written: {
                // Written, read back and registered.
                m_registered = true;
                m_sequence = sequence;
                result.serial = serialText;
                // Only the number just used is given up: sequence 41 moves the recipe's next to
                // 42.
                SaveNextSequence(sequence + 1);
                QString text = serialText;
                if (!m_replacing.isEmpty()) {
                    // The number it held no longer names a handset.
                    const QString why = MarkOldNumberReplaced(m_replacing, serialText);
                    text += why.isEmpty() ? QStringLiteral(" (取代 %1)").arg(m_replacing)
                                          : QStringLiteral(" (旧串号 %1 未能标记为已取代: %2)").arg(m_replacing, why);
                    m_replacing.clear();
                }
                return Outcome(ProvisionStep::Serial, true, text);
            }
            case WriteSerialResult::NotRegistered:
            case WriteSerialResult::Unknown:
                // The number is (or may be) in the handset: it is this
                // handset's, and the recipe moves on at once so that no later
                // handset gets it. An unknown one stays reserved until it is
                // settled (registry resolve).
                m_sequence = sequence;
                result.serial = serialText;
                SaveNextSequence(sequence + 1);
                return Outcome(ProvisionStep::Serial, false, told);
            case WriteSerialResult::Mismatch:
            case WriteSerialResult::DeviceFailed:
                // The reservation was given back; a retry writes the same number.
                m_sequence = sequence;
                result.serial = serialText;
                return Outcome(ProvisionStep::Serial, false, told);
            case WriteSerialResult::Duplicate:
                // Taken by another station meanwhile (nothing was sent): this
                // handset takes the next free number instead, within the range.
                m_sequence = -1;
                // The taken number is passed over and the step calls itself for the next one. This
                // ends at the first free number, or fails once the range check refuses the
                // sequence.
                result.serial.clear();
                SaveNextSequence(sequence + 1);
                return SerialStep(result);
            case WriteSerialResult::BadText:
            case WriteSerialResult::NoDatabase:
            case WriteSerialResult::DatabaseError:
                return Outcome(ProvisionStep::Serial, false, told);
        }
    }

    // Read it back: the handset must say the number it was given.
    const ExchangeResult read = m_session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    // Reached only from the m_registered branch; a Written outcome has already returned.
    if (!read) {
        Notices told = read.notices;
        told << FailureNotice(QStringLiteral("获取点菜机串号失败！"));
        return Outcome(ProvisionStep::Serial, false, Told(told));
    }
    const QString back = read.replyText;
    // An exact text match is required, so any difference, surrounding spaces included, fails the
    // step.
    if (back != serialText)
        return Outcome(ProvisionStep::Serial, false,
                       QStringLiteral("读回的串号 %1 与写入的串号 %2 不同").arg(back, serialText));
    return Outcome(ProvisionStep::Serial, true, serialText);
}

StepResult ProductionRun::CompanyStep() {
    const CompanyInfoOutcome r = WriteCompanyInfo(m_session, m_recipe.companyName, m_recipe.companyTel);
    // A failed write, or a recipe without verify, ends the step here with the write's own result.
    if (r.status != CompanyInfoResult::Written || !m_recipe.verify)
        return Outcome(ProvisionStep::Company, r.status == CompanyInfoResult::Written, Told(r.notices));
    // The acknowledgement says the device took the command; reading the
    // company text back says what it holds.
    CompanyInfoBytes bytes;
    // Gives the encoded name and phone bytes the write sent.
    CheckCompanyInfo(m_recipe.companyName, m_recipe.companyTel, &bytes, nullptr);
    // Each field is padded with spaces or cut to kCompanyFieldBytes, the fixed layout the
    // read-back is compared against.
    const QByteArray sent = bytes.name.leftJustified(kCompanyFieldBytes, ' ', true) +
                            bytes.tel.leftJustified(kCompanyFieldBytes, ' ', true);
    const QString title = TableTitle(Catalogue()[kCompanyEntry]);
    QByteArray held;
    // The company block is read back through the table transfer under its catalogue title.
    const TransferResult back = ReceiveTableImage(m_session, kCompanyReadBackCode, title, held);
    if (back.status != TransferStatus::Done) {
        const QString why =
            back.resultLine.trimmed().isEmpty() ? title + QStringLiteral("  没有读回数据") : back.resultLine.trimmed();
        return Outcome(ProvisionStep::Company, false, QStringLiteral("公司信息校验失败: ") + why);
    }
    // Only the first bytes, as many as were sent, are compared. Anything the handset holds after
    // them is ignored.
    if (held.left(sent.size()) != sent)
        return Outcome(ProvisionStep::Company, false,
                       QStringLiteral("公司信息校验失败: 读回 \"%1\"，写入 \"%2\"")
                           .arg(FromGbk(held).trimmed(), FromGbk(sent).trimmed()));
    return Outcome(ProvisionStep::Company, true, Told(r.notices) + QStringLiteral("\n公司信息校验通过"));
}

StepResult ProductionRun::TablesStep() {
    // The recipe's table selection fails the step when it names an unknown or read-back-only
    // table.
    const auto select = RecipeTables(m_recipe, nullptr);
    if (!select) return Outcome(ProvisionStep::Tables, false, QStringLiteral("未知的或只能回读的参数表"));
    TransferOptions options;
    options.verify = m_recipe.verify;
    options.closingPause = false;
    // Every handset gets the images read at the start, whatever the files
    // hold now.
    options.images = &m_batch.tables;
    // Sync mode sends only what the handset needs and counts those sent. The other mode downloads
    // every selected table.
    const bool sync = m_recipe.tableMode == Recipe::TableMode::Sync;
    const std::vector<TableOutcome> outcomes =
        sync ? SyncTables(m_session, m_appPath, *select, CancelScope::Run, options)
             : TransferTables(m_session, m_appPath, *select, TableDirection::Download, CancelScope::Run, options);
    // Kept even when tables failed, so RecordHistory can list the tables that did go in.
    m_tableOutcomes = outcomes;
    QStringList failed;
    int sent = 0;
    // Every table not Done adds its own line, and the step fails with all of those lines.
    for (const TableOutcome& o : outcomes) {
        if (o.sent) ++sent;
        if (o.status != TransferStatus::Done) failed << (sync ? SyncOutcomeText(o) : OutcomeLine(o));
    }
    if (!failed.isEmpty()) return Outcome(ProvisionStep::Tables, false, failed.join('\n'));
    QString text = QStringLiteral("%1 个参数表").arg(outcomes.size());
    if (sync) text += QStringLiteral(", 发送 %1 个").arg(sent);
    if (m_recipe.verify) text += QStringLiteral(", 校验通过");
    return Outcome(ProvisionStep::Tables, true, text);
}

StepResult ProductionRun::FirmwareStep() {
    // Sends the firmware image frozen with the batch, not the file as it is now.
    const TransferResult r = DownloadUpgradeImage(m_session, m_batch.firmware, false);
    QString text = r.resultLine.trimmed();
    // Supplies a text when the transfer failed without one.
    if (text.isEmpty() && r.status != TransferStatus::Done) text = QStringLiteral("下载升级程序失败");
    return Outcome(ProvisionStep::Firmware, r.status == TransferStatus::Done, text);
}

QString ProductionRun::MarkOldNumberReplaced(const QString& oldSerial, const QString& newSerial) {
    QString error;
    if (!m_store.OpenConnection(m_connection))
        return QStringLiteral("无法打开数据库文件！ (%1)").arg(m_store.lastError());
    // Returns an empty string on success and otherwise the error, which SerialStep puts into the
    // step text without failing the step.
    if (!MarkReplaced(m_store, oldSerial, newSerial, runId(), m_station, &error)) return error;
    return {};
}

void ProductionRun::RecordHistory(HandsetResult& result) {
    // Which menu is in which handset: the tables the handset acknowledged
    // (and, verifying, proved to hold), by the fingerprint of the bytes sent.
    HandsetHistoryEntry entry;
    // Written for every handset with a serial that reaches Finish unskipped, whether or not it
    // passed.
    entry.serial = result.serial;
    entry.runId = runId();
    entry.station = m_station;
    entry.kind = QString::fromLatin1(HistoryKind::kProvision);
    entry.result = QString::fromLatin1(result.ok ? HistoryResult::kOk : HistoryResult::kFailed);
    // A table counts only if its transfer finished and the batch has its fingerprint.
    for (const TableOutcome& o : m_tableOutcomes) {
        if (o.status != TransferStatus::Done) continue;
        const auto it = m_batch.tableFingerprints.find(o.entry);
        if (it != m_batch.tableFingerprints.end())
            entry.tables.push_back({TableFileName(Catalogue()[o.entry]), it->second});
    }
    // The firmware fingerprint is recorded only if the Firmware step succeeded.
    for (const StepResult& s : result.steps)
        if (s.step == ProvisionStep::Firmware && s.state == StepState::Ok) entry.firmware = m_batch.firmwareFingerprint;
    QString error;
    // A history failure is stored in historyError and does not change ok. When the record call
    // gives no text, the store's last error is used.
    if (!m_store.OpenConnection(m_connection))
        error = QStringLiteral("无法打开数据库文件！ (%1)").arg(m_store.lastError());
    else if (!RecordHandsetHistory(m_store, entry, &error) && error.isEmpty())
        error = m_store.lastError();
    result.historyError = error;
}

// A reserved row shows its reservation time; a registered row shows its registration time.
QString RegisteredText(const RegistryRow& row) {
    QString text =
        QStringLiteral("点菜机已登记: 串号 %1, 用户 %2, 备注 %3, ").arg(row.serial, row.userName, row.remark);
    text +=
        row.isReserved() ? QStringLiteral("预留于 %1").arg(row.reserved) : QStringLiteral("登记时间 %1").arg(row.time);
    return text;
}

QString HandsetResultWord(const HandsetResult& result) {
    // Checked in this order: a stopped handset whose flags are all clear reads "stopped", and
    // anything else reads "failed".
    if (result.ok) return QStringLiteral("ok");
    if (result.skipped) return QStringLiteral("skipped");
    if (result.refused) return QStringLiteral("refused");
    if (result.stopped) return QStringLiteral("stopped");
    return QStringLiteral("failed");
}

void ProductionRun::Finish(HandsetResult& result) {
    // Counted first, so counters include this handset before its log line is written.
    m_shared->Count(result);
    // Returns before m_last and m_canRetry are touched.
    if (result.skipped || result.refused) {
        // Nothing was written: a failed handset waiting for its retry still
        // waits, and the next handset is judged as before.
        Log(result);
        return;
    }
    if (!result.serial.isEmpty()) RecordHistory(result);
    // Any failed or stopped handset can be retried, and a passing one ends the chance.
    m_canRetry = !result.ok;
    // Copied before Log, so the log error is copied in afterwards; a later retry clears it again.
    m_last = result;
    Log(result);
    m_last.logError = result.logError;
}

void ProductionRun::Log(HandsetResult& result) {
    // An empty log path turns logging off.
    if (m_logPath.isEmpty()) return;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The recipe column holds only the recipe file's name, without its folder.
    const QStringList fields = ProductionLogFields(now, m_station, runId(), QFileInfo(m_recipePath).fileName(), result);
    QString error;
    // A failed append is reported in the result's logError; the handset's outcome stays as it was.
    if (!AppendProductionLog(m_logPath, fields, &error)) result.logError = error;
}

}  // namespace tavok
