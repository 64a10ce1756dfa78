#include "transfer/Transfer.h"

#include <QElapsedTimer>

#include "device/DeviceSession.h"
#include "device/EnumText.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/Verify.h"

namespace tavok {

namespace {
constexpr int kClosingPauseMs = 1000;

struct StatusTexts {
    const char* word;    // tavokctl's word for it
    const char* reason;  // after the table's title when the transfer left no result line
};

constexpr EnumEntry<TransferStatus, StatusTexts> kStatusTexts[] = {
    {TransferStatus::Done, {"done", "  没有收到数据"}},
    {TransferStatus::Failed, {"failed", "  没有收到数据"}},
    {TransferStatus::Cancelled, {"cancelled", "  取消发送"}},
    {TransferStatus::LinkFailed, {"link-failed", "  通讯失败"}},
    {TransferStatus::Refused, {"refused", "  没有收到数据"}},
    {TransferStatus::NotWritten, {"not-written", "  没有收到数据"}},
    {TransferStatus::LinkLost, {"link-lost", "  没有收到数据"}},
    {TransferStatus::NotStarted, {"not-started", "  未开始"}},
};
static_assert(CoversEnum(kStatusTexts));

// A value outside the enum reads as a failure.
StatusTexts TextsOf(TransferStatus status) {
    return EnumText(kStatusTexts, status, kStatusTexts[1].text);
}
}  // namespace

QString LinkLostText(TableDirection direction) {
    return direction == TableDirection::Download ? QStringLiteral("通讯中断，发送失败")
                                                 : QStringLiteral("  通讯中断，读取失败");
}

std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, const std::function<TableOutcome(int entry)>& one) {
    return RunTableLoop(session, select, downloadsOnly, scope, TransferOptions{}, one);
}

std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, TransferOptions options,
                                       const std::function<TableOutcome(int entry)>& one) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(select.count() * 100);
    std::vector<TableOutcome> outcomes;
    const auto& catalogue = Catalogue();
    bool stopped = false;
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = catalogue[i];
        if (!select[i]) continue;
        if (downloadsOnly && !HasDownload(e)) continue;
        if (stopped) {
            outcomes.push_back({i, TransferStatus::NotStarted, {}});
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        outcomes.push_back(one(i));
        outcomes.back().seconds = clock.elapsed() / 1000.0;
        // A cancel that came while the table waited for its answer (or after
        // its loop looked last) is for this run: it ends it here instead of
        // cutting the next table after its first packet.
        if (session.TakeCancel()) {
            stopped = true;
        } else if (outcomes.back().status == TransferStatus::Cancelled && scope == CancelScope::Run) {
            stopped = true;
        }
    }
    if (options.closingPause) session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return outcomes;
}

Notices RunNotices(const std::vector<TableOutcome>& outcomes) {
    Notices notices;
    for (const TableOutcome& o : outcomes) notices += o.notices;
    return notices;
}

QString OutcomeLine(const TableOutcome& outcome) {
    const QString line = outcome.result.trimmed();
    if (!line.isEmpty()) return line;
    return TableTitle(Catalogue()[outcome.entry]) + QString::fromUtf8(TextsOf(outcome.status).reason);
}

QString TransferStatusWord(TransferStatus status) {
    return QString::fromLatin1(TextsOf(status).word);
}

std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope) {
    return TransferTables(session, appPath, select, direction, scope, TransferOptions{});
}

std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope, TransferOptions options) {
    const bool download = direction == TableDirection::Download;
    return RunTableLoop(session, select, download, scope, options, [&](int i) -> TableOutcome {
        const TableEntry& e = Catalogue()[i];
        TransferResult refusal;
        if (!download) {
            const TransferResult r = ReceiveFileInPackets(session, e.readBackCode, ReadBackPath(appPath, e),
                                                          TableTitle(e), e.recordWidth, options.closingPause);
            return FromResult(i, r);
        }
        const std::optional<QByteArray> image = DownloadImage(session, appPath, i, options.images, refusal);
        if (!image) return FromResult(i, refusal);
        if (options.verify) return DownloadAndVerifyImage(session, i, *image);
        const TransferResult r =
            SendImageInPackets(session, static_cast<std::uint8_t>(e.downloadCode), *image, TableTitle(e));
        TableOutcome o = FromResult(i, r);
        o.sent = r.status == TransferStatus::Done;
        return o;
    });
}

}  // namespace tavok
