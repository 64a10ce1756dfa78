#pragma once
// What became of one table or file of a transfer, and the run over the
// selected parameter tables that the window and the command line share.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "device/Notice.h"
#include "transfer/Catalogue.h"
#include "transfer/TableCompare.h"

namespace tavok {

class DeviceSession;

enum class TransferStatus {
    Done,        // downloaded and acknowledged / received and written
    Failed,      // the device did not acknowledge, or the data did not come in whole
    Cancelled,   // the operator's cancel request ended it
    LinkFailed,  // a report could not be written (the operator has been told)
    Refused,     // the file is too large to send; nothing was sent
    NotWritten,  // read back in full, but the file could not be written
    LinkLost,    // the link was lost mid-stream and a device found again: nothing after the loss counts
    NotStarted,  // a cancel ended the run before this table began
};

// The outcome of one packetised transfer, as it happened.
struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    QString resultLine;      // what the progress window's result line said; empty when left alone
    int packets = 0;         // packets written (download) or received (read-back)
    std::int64_t bytes = 0;  // image bytes those packets carried
    Notices notices;         // what the operator is told besides the result line, in order
};

struct TableOutcome {
    int entry;  // catalogue index
    TransferStatus status;
    QString result;          // what the result line said; empty when it was left alone
    int packets = 0;         // packets that went through
    std::int64_t bytes = 0;  // image bytes those packets carried
    double seconds = 0;      // how long the table took
    bool sent = false;       // the table was downloaded (sync: it differed from its file)
    // Read back and compared with the image of its file (verify, diff, sync);
    // a verification that found a difference is Failed.
    std::optional<TableComparison> comparison = std::nullopt;
    Notices notices = {};  // what the operator is told besides the result line, in order
};

// A table's outcome from what its transfer returned.
inline TableOutcome FromResult(int entry, const TransferResult& r) {
    TableOutcome o{entry, r.status, r.resultLine};
    o.packets = r.packets;
    o.bytes = r.bytes;
    o.notices = r.notices;
    return o;
}

// One line for a table's outcome: the progress window's result line, or the
// title and what ended it when the transfer left that line alone.
QString OutcomeLine(const TableOutcome& outcome);

// tavokctl's word for a status: "done", "link-lost", …
QString TransferStatusWord(TransferStatus status);

// Every notice of a run, table after table.
Notices RunNotices(const std::vector<TableOutcome>& outcomes);

// The line that sums a run up: "12 个表：12 成功", "12 个表：10 成功，2 失败";
// tables a cancel ended or kept from starting are counted apart ("，1 取消",
// "，3 未开始"), never as failures. The window's status pane and tavokctl's
// table commands both show it after a run of more than one table.
QString RunSummaryLine(const std::vector<TableOutcome>& outcomes);
// A run of more than one table gets the summary line.
inline bool HasRunSummary(const std::vector<TableOutcome>& outcomes) {
    return outcomes.size() > 1;
}

inline bool AllDone(const std::vector<TableOutcome>& outcomes) {
    for (const auto& o : outcomes)
        if (o.status != TransferStatus::Done) return false;
    return true;
}

enum class TableDirection { Download, ReadBack };

// What a cancel request ends. Table: a cancel that stops a table's packet
// loop ends that table only and the run goes on (the window's Cancel). Run:
// it ends the run (Ctrl-C on the command line). Either way, a cancel that
// arrives while a table waits for the device's answer lets that table take
// its answer, and no later table starts.
enum class CancelScope { Table, Run };

// The run over the selected tables of the working folder `appPath` (its
// "TXT" and "TXT1"): the progress window with a range of 100
// per selected table (the bar shows the share of the run done, see
// RunTableLoop), every selected table that travels in `direction`, in
// catalogue order (a table that fails does not end the run), then one second
// and the progress window closes. One outcome per selected table that travels
// that way: those a cancel kept from starting are NotStarted. No cancel
// request is left behind for a later command.
std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope = CancelScope::Table);

// What a run does besides the transfer itself.
struct TransferOptions {
    // Download: read each table that was acknowledged back into memory and
    // compare it with the image that was sent ("<title>校验通过" / "<title>
    // 校验失败,第N条记录不同"; the differing record's texts go to the status
    // pane). Nothing is written into "TXT1".
    bool verify = false;
    // The one second the progress window stays after the run (and, reading
    // back, after each table). Production and the command line leave it out:
    // nobody waits for a window there.
    bool closingPause = true;
    // Download and sync: the images to send, read once before the run (a
    // production batch), instead of the files in "TXT". A selected table
    // without an image fails at once.
    const std::map<int, QByteArray>* images = nullptr;
};

std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope, TransferOptions options);

// The loop itself, for runs that do something else per table (diff, sync):
// the progress window over the selected tables (only those with a download
// when `downloadsOnly`), `one` per table in catalogue order, the cancel
// handling described above, one second, the window closes. A stop request
// (DeviceSession::RequestStop) ends the run after the table under way.
//
// The bar shows the share of the whole run that is done. Each table has a
// share of it: in proportion to its packets when they are known before the
// run (`packets`, one per catalogue entry: a download knows them from the
// images), otherwise an equal share. Within its share a table's bar runs over
// its packets: the count the download was given, or the one a read-back
// learns from its first packet; a table whose count is not known fills its
// share when it ends.
std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, TransferOptions options,
                                       const std::array<int, kTableCount>* packets,
                                       const std::function<TableOutcome(int entry)>& one);
std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, const std::function<TableOutcome(int entry)>& one);
// The same with the closing pause as `options` say.
std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, TransferOptions options,
                                       const std::function<TableOutcome(int entry)>& one);

// "通讯中断" results: a table whose stream spanned a lost link.
QString LinkLostText(TableDirection direction);

}  // namespace tavok
