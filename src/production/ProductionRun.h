#pragma once
// Production: one handset after another gets the recipe's steps (host
// initialisation, serial number, company information, tables, firmware),
// each handset one line in the production log.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "device/DeviceSession.h"
#include "production/HeldRegistryStore.h"
#include "production/ProductionBatch.h"
#include "production/ProductionLog.h"
#include "production/Recipe.h"
#include "registry/RegistryStore.h"
#include "transfer/Transfer.h"

namespace tavok {

enum class ProvisionStep { InitHost, Serial, Company, Tables, Firmware };
// "初始化主机", "串号", "公司信息", "参数表", "升级程序".
QString StepTitle(ProvisionStep step);
// "init", "serial", "company", "tables", "firmware": the log's and the JSON's keys.
QString StepKey(ProvisionStep step);

enum class StepState { Pending, Running, Ok, Failed, Skipped };
// "pending", "running", "ok", "failed", "skipped".
QString StepStateKey(StepState state);

struct StepResult {
    ProvisionStep step = ProvisionStep::Serial;
    StepState state = StepState::Pending;
    QString text;  // what the step said (the captured message, the table outcomes)
    double seconds = 0;
};

// What the handset attached now is, read before anything is written: the
// number it holds and its program version.
struct HandsetIdentity {
    enum class Kind {
        Unreadable,  // no device, or the handset did not say its number or version: nothing is written
        WrongModel,  // its program version is not the recipe's expectVersion: nothing is written
        New,         // it holds no number of the registry: the recipe's steps with the next number
        FailedHere,  // it holds the number of this run's failed handset: on from the failed step
        Registered,  // it holds a registered number: the operator decides (RegisteredChoice)
    };
    Kind kind = Kind::Unreadable;
    QString serial;            // the number it holds ("" when unreadable)
    QString version;           // its program version
    QString text;              // Unreadable, WrongModel: why; Registered: whose number it is
    RegistryRow registration;  // Registered: the registry's row of its number
    QString run;               // Registered: the run that provisioned it last (when the history says)
};

// Whose number a registered handset holds: "点菜机已登记: 串号 …, 用户 …,
// 备注 …, 登记时间 …".
QString RegisteredText(const RegistryRow& row);

struct HandsetResult;
// "ok", "failed", "stopped", "skipped", "refused": the log's and the
// command line's word for a handset.
QString HandsetResultWord(const HandsetResult& result);

// What becomes of a handset that holds a registered number.
enum class RegisteredChoice {
    Skip,         // nothing is written
    Reprovision,  // it keeps its number; the other steps run again
    NewNumber,    // a new number (the old registration is marked as replaced)
};

struct HandsetResult {
    QString serial;  // the number this handset got ("" before the serial step)
    bool ok = false;
    bool stopped = false;           // Stop ended it between steps
    bool retry = false;             // this result came from Retry
    bool skipped = false;           // a registered handset the operator left as it was
    bool refused = false;           // the handset could not be identified, or is the wrong model
    QString identity;               // what was read of it and why it was refused or skipped
    QStringList batchChanges;       // batch files changed on disk since the start, reported once
    QString tables;                 // the fingerprints of the tables sent (the log's cell)
    QString firmware;               // the firmware's fingerprint ("" without firmware)
    std::vector<StepResult> steps;  // the recipe's steps, in order
    double seconds = 0;             // this attempt's time
    QString logError;               // the log line could not be appended: why
    QString historyError;           // the handset's history could not be recorded: why
    // The first step that failed (or nullptr).
    const StepResult* failedStep() const;
};

// The window's status area / the command line's progress.
class ProvisionSink {
public:
    virtual ~ProvisionSink() = default;
    virtual void StepChanged(const QString& serial, const StepResult& step) = 0;
};

// What the runs of one production start share, one run per lane (host
// unit): the run id, the batch read once, the report of files changed on
// disk (once for all lanes), and the next sequence number as far as any lane
// has used it. Every member may be used from any lane's thread.
class SharedRun {
public:
    // Reads the batch (batchError() says when it could not be) and makes a
    // run id unique across stations and processes.
    SharedRun(const QString& appPath, const Recipe& recipe, const QString& recipePath, const QString& station);

    // "YYYYMMDD-hhmmss-<station>-<4 hex>".
    QString runId() const { return m_runId; }
    const ProductionBatch& batch() const { return m_batch; }
    QString batchError() const { return m_batchError; }
    // Batch files changed on disk since the start that no lane has reported yet.
    QStringList NewChanges();
    // The next sequence number a lane may try: the larger of its own and
    // the one any lane has moved on to.
    int NextSequence(int own) const { return std::max(own, m_nextSequence.load()); }
    // A lane used the numbers before `next`.
    void Used(int next);

    // The handsets over every lane: done, failed (a failed handset that
    // goes through on its retry no longer counts as failed; one skipped
    // counts as neither) and the last serial numbers written, newest first.
    void Count(const HandsetResult& result);
    int done() const;
    int failed() const;
    QStringList lastSerials() const;

private:
    QString m_runId;
    ProductionBatch m_batch;
    QString m_batchError;
    std::unique_ptr<BatchWatch> m_watch;
    std::mutex m_watchMutex;
    std::atomic<int> m_nextSequence{0};
    mutable std::mutex m_countMutex;  // guards what follows
    int m_done = 0;
    int m_failed = 0;
    QStringList m_lastSerials;
};

class ProductionRun {
public:
    // `recipePath`: where the recipe's next sequence is written back
    // (empty: nowhere). `logPath`: the production log (empty: no log).
    // `appPath`: the working folder whose "TXT" holds the tables.
    // The recipe's tables and firmware are read here, once (batchError()
    // says when one could not be).
    ProductionRun(DeviceSession& session, QString appPath, Recipe recipe, QString recipePath, RegistryStore& store,
                  RegistryConnection connection, QString logPath, QString station);
    // One lane of several: the batch, the run id and the numbers used are
    // `shared`'s.
    ProductionRun(DeviceSession& session, QString appPath, Recipe recipe, QString recipePath, RegistryStore& store,
                  RegistryConnection connection, QString logPath, QString station, std::shared_ptr<SharedRun> shared);

    // Why the batch could not be read (empty: it was): such a run provisions
    // nothing.
    QString batchError() const { return m_shared->batchError(); }
    const ProductionBatch& batch() const { return m_shared->batch(); }

    // "YYYYMMDD-hhmmss-<station>": names this run in the log and the registry.
    QString runId() const { return m_shared->runId(); }

    // Reads the handset attached now (a freshly opened device): its number
    // and program version, and what they make of it.
    HandsetIdentity Identify();
    // The handset Identify() described: refused, skipped, on from its failed
    // step, or through the recipe's steps (`choice` for a registered one).
    HandsetResult Provision(const HandsetIdentity& identity, ProvisionSink* sink,
                            RegisteredChoice choice = RegisteredChoice::Skip);
    // The handset attached now, identified and provisioned (a registered one
    // is skipped).
    HandsetResult ProvisionNext(ProvisionSink* sink);
    // The last handset failed or was stopped.
    bool canRetry() const { return m_canRetry; }
    // The last handset's result (its serial number, its failed step).
    const HandsetResult& lastResult() const { return m_last; }
    // The same handset again, from the failed step, with the same serial
    // number. Without a failed handset it returns a result with no steps.
    HandsetResult Retry(ProvisionSink* sink);
    // Ends the current handset after the step under way (safe from a signal
    // handler's flag poll or a window's button).
    void RequestStop() { m_stopRequested = true; }
    bool stopRequested() const { return m_stopRequested; }

    // Over the whole run (every lane sharing it).
    int done() const { return m_shared->done(); }
    int failed() const { return m_shared->failed(); }
    QStringList lastSerials() const { return m_shared->lastSerials(); }  // newest first
    const Recipe& recipe() const { return m_recipe; }                    // nextSequence as it now stands
    // Every number of the recipe's range is in a handset and none waits for
    // a retry: the run is over.
    bool rangeUsedUp() const {
        return m_shared->NextSequence(m_recipe.nextSequence) > m_recipe.lastSequence && !m_canRetry;
    }
    // Writing the next sequence back into the recipe file failed: why (empty
    // when it never did). The run goes on; the registry still refuses a
    // number twice.
    QString recipeSaveError() const { return m_recipeSaveError; }

private:
    HandsetResult Fresh(const QString& keptSerial);
    HandsetResult NotProvisioned(const HandsetIdentity& identity, bool refused);
    HandsetResult Run(HandsetResult result, std::size_t from, ProvisionSink* sink);
    StepResult RunStep(ProvisionStep step, HandsetResult& result);
    StepResult InitHostStep();
    StepResult SerialStep(HandsetResult& result);
    StepResult CompanyStep();
    StepResult TablesStep();
    StepResult FirmwareStep();
    void Finish(HandsetResult& result);
    void Log(HandsetResult& result);
    // The handset's attempt into the registry's history.
    void RecordHistory(HandsetResult& result);
    // Marks the registration of `oldSerial` as replaced by `newSerial`; why
    // it could not be (empty: it was).
    QString MarkOldNumberReplaced(const QString& oldSerial, const QString& newSerial);
    void SaveNextSequence(int next);

    DeviceSession& m_session;
    QString m_appPath;
    Recipe m_recipe;
    QString m_recipePath;
    HeldRegistryStore m_store;  // open from the first handset to the end of the run
    RegistryConnection m_connection;
    QString m_logPath;
    QString m_station;
    std::vector<ProvisionStep> m_steps;  // the recipe's steps, in order
    // The handset under way: its sequence number once one is chosen (-1:
    // none yet), and whether that number is in the registry as its own.
    int m_sequence = -1;
    bool m_registered = false;
    HandsetResult m_last;
    bool m_canRetry = false;
    std::atomic<bool> m_stopRequested{false};
    QString m_recipeSaveError;
    std::shared_ptr<SharedRun> m_shared;
    const ProductionBatch& m_batch;  // m_shared's
    // A registered handset getting a new number: the number it held.
    QString m_replacing;
    // A registered handset provisioned again: the number it keeps.
    QString m_keptSerial;
    // The last tables step of the handset under way.
    std::vector<TableOutcome> m_tableOutcomes;
};

}  // namespace tavok
