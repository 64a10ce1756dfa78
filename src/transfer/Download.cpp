#include "transfer/Download.h"

#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "transfer/TableFile.h"

namespace tavok {

namespace {
constexpr int kFinalReplyTimeoutMs = 5000;
constexpr int kClosingPauseMs = 1000;

bool OwnsProgress(std::uint8_t code) {
    return code == kFirmwareCode || code == kFontWriteCode;
}
}  // namespace

QString PacketStatusText(const QString& title, int count, int number) {
    return title + QStringLiteral(",共有%1包数据,当前第%2包数据正在发送.......").arg(count).arg(number);
}

TransferResult SendFileInPackets(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                                 int width, FileNaming naming) {
    TransferResult result;
    ProgressSink* progress = session.sinks().progress;
    auto setResultLine = [&](const QString& text) {
        result.resultLine = text;
        if (progress) progress->SetProgressResult(text);
    };

    QByteArray image;
    TableFileStatus fileStatus = TableFileStatus::Ok;
    const std::int64_t length =
        ReadTableFile(session.sinks().status, path, image, width, &fileStatus, kMaxImageBytes, naming);
    if (fileStatus == TableFileStatus::TooLarge) {
        // Refused before anything goes out: the packet count could not even
        // describe it.
        setResultLine(title + QStringLiteral("发送失败"));
        result.status = TransferStatus::Refused;
        return result;
    }
    const int count = PacketCount(length);
    if (progress && OwnsProgress(code)) progress->ShowProgress(count);
    const int start = progress ? progress->ProgressPos() : 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());

    // Whatever waits from an earlier command must not pass for this table's
    // answer.
    session.DiscardStaleReplies();
    DeviceLink& link = session.link();
    std::uint64_t generation = 0;
    auto linkLost = [&]() {
        setResultLine(title + LinkLostText(TableDirection::Download));
        result.status = TransferStatus::LinkLost;
        return result;
    };

    for (int i = 1; i <= count; ++i) {
        const ExchangeResult written =
            session.ExchangeCommand(BuildPacket(kHostToDevice, code, bytes, length, i), false);
        result.notices += written.notices;
        if (!written) {
            result.status = TransferStatus::LinkFailed;
            return result;
        }
        const auto sent = std::chrono::steady_clock::now();
        // The stream belongs to the connection its first packet went to; a
        // device found again later has seen only the rest of it.
        if (i == 1)
            generation = link.generation();
        else if (link.generation() != generation)
            return linkLost();
        result.packets = i;
        result.bytes = std::min<std::int64_t>(length, static_cast<std::int64_t>(i) * kPacketData);
        session.PumpPendingMessages();
        if (session.TakeCancel()) {
            result.status = TransferStatus::Cancelled;
            return result;
        }
        if (progress) {
            progress->SetProgressPos(OwnsProgress(code) ? i : start + i);
            progress->SetProgressStatus(PacketStatusText(title, count, i));
        }
        // The pause runs from the packet's write: the log line, the bar and
        // the window's repaint all happen within it, so they cost the
        // transfer no time.
        session.PauseSince(sent, session.pacing().pauseAfter(i));
    }

    // The device answers the whole stream with one empty frame of the same
    // code; a reply that never came reads as zeros.
    // Valid replies to other commands are skipped until the wait's end.
    session.AwaitReplyFor(code, kFinalReplyTimeoutMs, std::chrono::steady_clock::now());
    if (count > 0 && link.generation() != generation) return linkLost();
    session.LogReport(QStringLiteral("Read :"));
    const bool ok = IsFinalReply(session.inReport(), code);
    setResultLine(title + (ok ? QStringLiteral("发送成功") : QStringLiteral("发送失败")));
    result.status = ok ? TransferStatus::Done : TransferStatus::Failed;
    return result;
}

int SendPacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                       int width) {
    const TransferStatus s = SendFileInPackets(session, code, path, title, width).status;
    return s == TransferStatus::Done || s == TransferStatus::Failed ? 1 : 0;
}

TransferResult SendFileWithProgress(DeviceSession& session, std::uint8_t code, const QString& path,
                                    const QString& title, bool closingPause) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(100);
    TransferResult result = SendFileInPackets(session, code, path, title, 0, FileNaming::Exact);
    // A cancel that came during the final wait has nothing left to stop; it
    // must not reach the next command.
    session.TakeCancel();
    if (closingPause) session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return result;
}

std::vector<TableOutcome> DownloadParameters(DeviceSession& session, const QString& appPath,
                                             const TableSelection& select, CancelScope scope) {
    return TransferTables(session, appPath, select, TableDirection::Download, scope);
}

}  // namespace tavok
