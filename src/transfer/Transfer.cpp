#include "transfer/Transfer.h"

#include "device/DeviceSession.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

namespace tavok {

namespace {
constexpr int kClosingPauseMs = 1000;
} // namespace

std::vector<TableOutcome> TransferTables(DeviceSession& session, std::span<const int, kTableCount> select,
                                         TableDirection direction) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(CountSelected(select) * 100);
    std::vector<TableOutcome> outcomes;
    const auto& catalogue = Catalogue();
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = catalogue[i];
        if (!select[i]) continue;
        TransferResult r;
        if (direction == TableDirection::Download) {
            if (!HasDownload(e)) continue;
            r = SendFileInPackets(session, static_cast<std::uint8_t>(e.downloadCode), DownloadPath(e), TableTitle(e),
                                  e.recordWidth);
        } else {
            r = ReceiveFileInPackets(session, e.readBackCode, ReadBackPath(e), TableTitle(e), e.recordWidth);
        }
        outcomes.push_back({i, r.status, r.resultLine});
    }
    session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return outcomes;
}

} // namespace tavok
