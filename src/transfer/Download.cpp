#include "transfer/Download.h"

#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "transfer/TableFile.h"

namespace tavok {

namespace {
constexpr int kFinalReplyTimeoutMs = 5000;
constexpr int kFirstPauseMs = 30;  // the device sets up the table after packet 1
constexpr int kPauseMs = 5;
constexpr int kClosingPauseMs = 1000;

bool OwnsProgress(std::uint8_t code) { return code == 0xE0 || code == 0xE5; }
} // namespace

QString PacketStatusText(const QString& title, int count, int number) {
    return title + QStringLiteral(",共有%1包数据,当前第%2包数据正在发送.......").arg(count).arg(number);
}

int SendPacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                       int width, TransferStatus* status) {
    auto finish = [&](int result, TransferStatus s) {
        if (status) *status = s;
        return result;
    };
    ProgressSink* progress = session.sinks().progress;

    QByteArray image;
    TableFileStatus fileStatus = TableFileStatus::Ok;
    const std::int64_t length = ReadTableFile(session, path, image, width, &fileStatus);
    if (fileStatus == TableFileStatus::TooLarge) {
        // Refused before anything goes out: the packet count could not even
        // describe it.
        if (progress) progress->SetProgressResult(title + QStringLiteral("发送失败"));
        return finish(0, TransferStatus::Refused);
    }
    const int count = PacketCount(length);
    if (progress && OwnsProgress(code)) progress->ShowProgress(count);
    const int start = progress ? progress->ProgressPos() : 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());

    for (int i = 1; i <= count; ++i) {
        if (!session.ExchangeCommand(BuildPacket(kHostToDevice, code, bytes, length, i), false))
            return finish(0, TransferStatus::LinkFailed);
        const auto sent = std::chrono::steady_clock::now();
        session.PumpPendingMessages();
        if (session.m_bCancel) {
            session.m_bCancel = 0;
            return finish(0, TransferStatus::Cancelled);
        }
        if (progress) {
            progress->SetProgressPos(OwnsProgress(code) ? i : start + i);
            progress->SetProgressStatus(PacketStatusText(title, count, i));
        }
        // The pause runs from the packet's write: the log line, the bar and
        // the window's repaint all happen within it, so they cost the
        // transfer no time.
        session.PauseSince(sent, i == 1 ? kFirstPauseMs : kPauseMs);
    }

    // The device answers the whole stream with one empty frame of the same
    // code; a reply that never came reads as zeros.
    session.ReadReport(kFinalReplyTimeoutMs);
    session.AppendMonitorLine(FormatReportLine("Read :", session.m_inReport));
    const bool ok = IsFinalReply(session.m_inReport, code);
    if (progress) progress->SetProgressResult(title + (ok ? QStringLiteral("发送成功") : QStringLiteral("发送失败")));
    return finish(1, ok ? TransferStatus::Done : TransferStatus::Failed);
}

std::vector<TableOutcome> OnDownloadParameters(DeviceSession& session, std::span<const int, kTableCount> select) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(CountSelected(select) * 100);
    std::vector<TableOutcome> outcomes;
    const auto& catalogue = Catalogue();
    for (int i = 0; i < kTableCount; ++i) {
        const TableEntry& e = catalogue[i];
        if (!select[i] || !HasDownload(e)) continue;
        TransferStatus status = TransferStatus::Failed;
        ResultCapture capture(session);
        SendPacketisedFile(session, static_cast<std::uint8_t>(e.downloadCode), DownloadPath(e), TableTitle(e),
                           e.recordWidth, &status);
        outcomes.push_back({i, status, capture.result()});
    }
    session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return outcomes;
}

} // namespace tavok
