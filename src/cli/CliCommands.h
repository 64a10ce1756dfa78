#pragma once
// The handlers of tavokctl's commands; the table in CliCommands.cpp names
// them. Each returns the exit status.
#include <array>
#include <functional>
#include <optional>

#include "cli/Cli.h"
#include "cli/ResultJson.h"
#include "transfer/Catalogue.h"
#include "transfer/TableFingerprint.h"
#include "transfer/Transfer.h"

namespace tavok::cli {

// kNotRegisteredStatus (ResultJson.h), serial write: the handset took the
// number but the registry did not (it is in the journal; `registry
// reconcile` registers it later), or whether the handset took it is unknown
// (it stays reserved; `registry resolve` settles it once the handset can be
// read). registry resolve: the handset could not be read, the number stays
// reserved.

// DevicesCommands.cpp
int RunDevices(CliContext& c);
// DeviceCommands.cpp
int RunInit(CliContext& c);
int RunVersion(CliContext& c);
int RunSerialRead(CliContext& c);
// CompanyCommands.cpp
int RunCompany(CliContext& c);
// TransferCommands.cpp
int RunDownloadCommand(CliContext& c);
int RunReadBackCommand(CliContext& c);
int RunFirmware(CliContext& c);
int RunFontErase(CliContext& c);
int RunFontWrite(CliContext& c);
// Shared by the table commands: the tables named (none: those ticked when
// the window opens; "all"; `download`: only tables that have a download),
// nullopt after telling the operator what is wrong; a run with Ctrl-C as its
// cancel (`interrupted` tells whether it was pressed); the summary after it.
std::optional<TableSelection> ParseTables(CliContext& c, const QStringList& names, bool download);
std::vector<TableOutcome> RunCancellable(CliContext& c, const std::function<std::vector<TableOutcome>()>& run,
                                         bool& interrupted);
void PrintCancelSummary(CliContext& c, const std::vector<TableOutcome>& outcomes);
// The run's summary line ("12 个表：10 成功，2 失败") after a run of more than
// one table: on standard output when every table succeeded, on standard error
// otherwise (--quiet: only then). --json carries it instead as the field
// "summary" of the run's last record, which WriteTableRecords adds.
void PrintRunSummary(CliContext& c, const std::vector<TableOutcome>& outcomes);
void WriteTableRecords(CliContext& c, std::vector<ResultRecord> records, const std::vector<TableOutcome>& outcomes);
// A table run on the terminal: its result lines are printed at once, so the
// second a progress window stays open after the run is left out.
inline TransferOptions TerminalRun() {
    TransferOptions options;
    options.closingPause = false;
    return options;
}
// TableCommands.cpp
int RunCheck(CliContext& c);
int RunDiff(CliContext& c);
int RunSync(CliContext& c);
// RegistryCommands.cpp
int RunSerialWrite(CliContext& c);
int RunRegistryList(CliContext& c);
int RunRegistryFind(CliContext& c);
int RunRegistrySetUser(CliContext& c);
int RunRegistrySetRemark(CliContext& c);
int RunRegistryDelete(CliContext& c);
int RunRegistryInit(CliContext& c);
int RunRegistryReconcile(CliContext& c);
int RunRegistryResolve(CliContext& c);
int RunSample(CliContext& c);
// Opens the registry of the working folder; the message on standard error
// when it cannot.
bool OpenRegistry(CliContext& c, RegistryStore& store, const RegistryConnection& connection);
// HistoryCommands.cpp
int RunRegistryShow(CliContext& c);
int RunRegistryStale(CliContext& c);
// sync: the serial number of the attached handset, read before the run
// (nullopt, with one line saying the sync goes unrecorded, when it cannot be
// read); the fingerprints of its tables' files; after the run, one history
// row of kind sync, or one warning line when the registry does not take it.
std::optional<QString> ReadHistorySerial(CliContext& c);
void RecordSyncHistory(CliContext& c, const QString& serial, const std::vector<TableOutcome>& outcomes,
                       const std::vector<TableFingerprint>& before, const std::vector<TableFingerprint>& after,
                       bool interrupted);
// ProvisionCommands.cpp
int RunProvision(CliContext& c);
// SettingsCommands.cpp
int RunSetDatabasePassword(CliContext& c);
int RunSetDeletePassword(CliContext& c);
int RunSetAuthCode(CliContext& c);
int RunSetRegistry(CliContext& c);
int RunSetPacketPause(CliContext& c);

}  // namespace tavok::cli
