#include "transfer/ReadBack.h"

#include <QDir>
#include <algorithm>

#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "transfer/Download.h"
#include "transfer/TableFile.h"

namespace tavok {

namespace {
constexpr int kFirstPacketTimeoutMs = 5000;
constexpr int kNextPacketTimeoutMs = 100;
constexpr int kClosingPauseMs = 1000;
}  // namespace

namespace {

// The stream itself: the request, the packets collected into `buffer` (the
// image is its first result.bytes bytes). Done when the whole table came in;
// otherwise `failure` holds the text the result line gets (empty when the
// line is left alone).
// `ownBar`: the bar runs over this stream's packets (otherwise only the
// status line follows them, and the caller's bar stays as it stands).
TransferResult ReceiveStream(DeviceSession& session, std::uint8_t code, const QString& title, QByteArray& buffer,
                             QString& failure, bool ownBar) {
    TransferResult result;
    ProgressSink* progress = session.sinks().progress;
    auto finish = [&](TransferStatus s) {
        result.status = s;
        return result;
    };

    session.SetOutReport(MakeReport(BuildRequest(code)));
    session.LogRequest();
    // Each table starts on a freshly opened device.
    DeviceLink& link = session.link();
    const bool found = link.Reopen();
    result.notices += session.TakeLinkNotices();
    if (!found) result.notices << FailureNotice(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
    // A device that kept its queue across the reopen (or a transport that
    // keeps one) may still hold reports of an earlier command.
    session.DiscardStaleReplies();
    if (!session.WriteReport()) {
        result.notices += session.TakeLinkNotices();
        result.notices << FailureNotice(QStringLiteral("下发数据失败，请重新发送！"), QStringLiteral("失败1"),
                                        MsgIcon::Warning);
        return finish(TransferStatus::LinkFailed);
    }
    // The stream belongs to the connection the request went to.
    const std::uint64_t generation = link.generation();

    session.AwaitReplyFor(code, kFirstPacketTimeoutMs, std::chrono::steady_clock::now());
    const Report& in = session.inReport();
    if (link.generation() != generation) return finish(TransferStatus::LinkLost);
    // No answer, another answer, or one outside the packet format or not
    // numbered 1: nothing to say and nothing to touch.
    if (!IsFirstStreamPacket(in, code)) return finish(TransferStatus::Failed);
    session.LogReport(QStringLiteral("Read :"));
    if (!HasValidChecksum(in)) {
        result.notices << FailureNotice(QStringLiteral("接受数据不正确，请检查主机是否正常工作！"),
                                        QStringLiteral("警告"), MsgIcon::Warning);
        return finish(TransferStatus::Failed);
    }

    const int count = PacketCountOf(in);
    const int first = PacketDataLength(in);
    if (progress && ownBar) progress->ShowProgress(count);
    buffer = QByteArray(static_cast<qsizetype>(count) * kPacketData, static_cast<char>(0xFF));
    std::copy_n(&in[kPacketDataOffset], first, buffer.data());
    result.packets = 1;
    result.bytes = first;

    TransferStatus failStatus = TransferStatus::Failed;
    for (int i = 2; i <= count; ++i) {
        session.PumpPendingMessages();
        if (session.TakeCancel()) {
            failure = QStringLiteral("  取消读取");
            failStatus = TransferStatus::Cancelled;
            break;
        }
        const bool got = session.ReadReport(kNextPacketTimeoutMs);
        if (link.generation() != generation) {
            failure = LinkLostText(TableDirection::ReadBack);
            failStatus = TransferStatus::LinkLost;
            break;
        }
        if (!got) {
            failure = QStringLiteral("  读取失败");
            break;
        }
        // Every packet must be whole (its checksum) and the next one of the
        // same stream; a damaged, missing or overtaken one ends the table.
        if (!IsNextStreamPacket(in, code, count, i)) {
            failure = QStringLiteral("  数据包错误");
            break;
        }
        // Packet i belongs at (i - 1) * 54; with at most 54 bytes it always
        // ends inside the buffer.
        const int m = PacketDataLength(in);
        std::copy_n(&in[kPacketDataOffset], m, buffer.data() + static_cast<qsizetype>(i - 1) * kPacketData);
        result.packets = i;
        result.bytes += m;
        session.LogReport(QString::asprintf("Read%03d:", i));
        if (progress) {
            if (ownBar) progress->SetProgressPos(i);
            progress->SetProgressStatus(PacketStatusText(title, count, i));
        }
    }

    return finish(failure.isEmpty() ? TransferStatus::Done : failStatus);
}

}  // namespace

TransferResult ReceiveFileInPackets(DeviceSession& session, std::uint8_t code, const QString& path,
                                    const QString& title, int width, bool closingPause) {
    QByteArray buffer;
    QString failure;
    TransferResult result = ReceiveStream(session, code, title, buffer, failure, true);
    ProgressSink* progress = session.sinks().progress;
    auto finish = [&](TransferStatus s) {
        result.status = s;
        return result;
    };
    auto close = [&](const QString& line) {
        result.resultLine = line;
        if (progress) progress->SetProgressResult(line);
        if (closingPause) session.Sleep(kClosingPauseMs);
        if (progress) progress->CloseProgress();
    };
    // The request never went out, or the stream never began: nothing to say.
    if (result.packets == 0) return result;
    TransferStatus failStatus = result.status;
    if (result.status == TransferStatus::Done) {
        // Success is announced only once the file really holds the table.
        if (WriteTableFile(path, width, reinterpret_cast<const std::uint8_t*>(buffer.constData()), result.bytes)) {
            close(title + QStringLiteral("发送成功"));
            return finish(TransferStatus::Done);
        }
        session.AppendStatusLine(QStringLiteral("无法写入 ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n"));
        failure = QStringLiteral("  写入文件失败");
        failStatus = TransferStatus::NotWritten;
    }
    close(title + failure);
    return finish(failStatus);
}

TransferResult ReceiveTableImage(DeviceSession& session, std::uint8_t code, const QString& title, QByteArray& image) {
    QByteArray buffer;
    QString failure;
    TransferResult result = ReceiveStream(session, code, title, buffer, failure, false);
    if (result.status == TransferStatus::Done) {
        image = buffer.left(static_cast<qsizetype>(result.bytes));
        return result;
    }
    image.clear();
    if (result.packets > 0) {
        result.resultLine = title + failure;
        if (ProgressSink* progress = session.sinks().progress) progress->SetProgressResult(result.resultLine);
    }
    return result;
}

int ReceivePacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                          int width) {
    return ReceiveFileInPackets(session, code, path, title, width).status == TransferStatus::Done ? 1 : 0;
}

std::vector<TableOutcome> ReadBackParameters(DeviceSession& session, const QString& appPath,
                                             const TableSelection& select, CancelScope scope) {
    return TransferTables(session, appPath, select, TableDirection::ReadBack, scope);
}

}  // namespace tavok
