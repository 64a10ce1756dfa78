#include "transfer/Download.h"

#include <functional>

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

namespace {
void ShowResultLine(DeviceSession& session, TransferResult& result, const QString& text) {
    result.resultLine = text;
    if (ProgressSink* progress = session.sinks().progress) progress->SetProgressResult(text);
}
}  // namespace

std::optional<QByteArray> ImageToSend(DeviceSession& session, const QString& path, const QString& title, int width,
                                      FileNaming naming, TransferResult& refusal) {
    QByteArray image;
    TableFileStatus fileStatus = TableFileStatus::Ok;
    ReadTableFile(session.sinks().status, path, image, width, &fileStatus, kMaxImageBytes, naming);
    if (fileStatus == TableFileStatus::TooLarge) {
        // Refused before anything goes out: the packet count could not even
        // describe it.
        refusal = {};
        refusal.status = TransferStatus::Refused;
        ShowResultLine(session, refusal, title + QStringLiteral("发送失败"));
        return std::nullopt;
    }
    return image;
}

TransferResult SendFileInPackets(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                                 int width, FileNaming naming) {
    TransferResult refusal;
    const std::optional<QByteArray> image = ImageToSend(session, path, title, width, naming, refusal);
    if (!image) return refusal;
    return SendImageInPackets(session, code, *image, title);
}

TransferResult SendImageInPackets(DeviceSession& session, std::uint8_t code, const QByteArray& image,
                                  const QString& title) {
    TransferResult result;
    ProgressSink* progress = session.sinks().progress;
    auto setResultLine = [&](const QString& text) { ShowResultLine(session, result, text); };

    const std::int64_t length = image.size();
    if (length == 0) {
        // A missing or empty file: no packet goes out, so the device has
        // nothing to answer and nobody waits for it.
        setResultLine(title + QStringLiteral("发送失败"));
        result.status = TransferStatus::Failed;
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
    if (link.generation() != generation) return linkLost();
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

namespace {
// The progress window of its own around one send.
TransferResult SendWithProgress(DeviceSession& session, bool closingPause,
                                const std::function<TransferResult()>& send) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(100);
    TransferResult result = send();
    // A cancel that came during the final wait has nothing left to stop; it
    // must not reach the next command.
    session.TakeCancel();
    if (closingPause) session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return result;
}
}  // namespace

TransferResult SendFileWithProgress(DeviceSession& session, std::uint8_t code, const QString& path,
                                    const QString& title, bool closingPause) {
    return SendWithProgress(session, closingPause,
                            [&] { return SendFileInPackets(session, code, path, title, 0, FileNaming::Exact); });
}

TransferResult SendImageWithProgress(DeviceSession& session, std::uint8_t code, const QByteArray& image,
                                     const QString& title, bool closingPause) {
    return SendWithProgress(session, closingPause, [&] { return SendImageInPackets(session, code, image, title); });
}

std::vector<TableOutcome> DownloadParameters(DeviceSession& session, const QString& appPath,
                                             const TableSelection& select, CancelScope scope) {
    return TransferTables(session, appPath, select, TableDirection::Download, scope);
}

}  // namespace tavok
