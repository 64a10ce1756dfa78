#pragma once
// What became of one table or file of a transfer, and the run over the
// selected parameter tables that the window and the command line share.
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "transfer/Catalogue.h"

namespace tavok {

class DeviceSession;

enum class TransferStatus {
    Done,        // downloaded and acknowledged / received and written
    Failed,      // the device did not acknowledge, or the data did not come in whole
    Cancelled,   // the operator's cancel request ended it
    LinkFailed,  // a report could not be written (the operator has been told)
    Refused,     // the file is too large to send; nothing was sent
    NotWritten,  // read back in full, but the file could not be written
};

// The outcome of one packetised transfer, as it happened.
struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    QString resultLine;      // what the progress window's result line said; empty when left alone
    int packets = 0;         // packets written (download) or received (read-back)
    std::int64_t bytes = 0;  // image bytes those packets carried
};

struct TableOutcome {
    int entry;  // catalogue index
    TransferStatus status;
    QString result;  // what the result line said; empty when it was left alone
};

inline bool AllDone(const std::vector<TableOutcome>& outcomes) {
    for (const auto& o : outcomes)
        if (o.status != TransferStatus::Done) return false;
    return true;
}

enum class TableDirection { Download, ReadBack };

// The run over the selected tables: the progress window with a range of 100
// per selected table, every selected table that travels in `direction`, in
// catalogue order (a table that fails or is cancelled does not end the run),
// then one second and the progress window closes. One outcome per table
// tried.
std::vector<TableOutcome> TransferTables(DeviceSession& session, std::span<const int, kTableCount> select,
                                         TableDirection direction);

} // namespace tavok
