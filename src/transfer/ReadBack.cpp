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
constexpr int kDataOffset = 10;  // report byte of the first data byte
} // namespace

bool IsStreamPacket(const Report& r, std::uint8_t code, bool first) {
    if (r[0] != 0x00 || r[1] != kLead0 || r[2] != kLead1 || r[3] != kDeviceToHost || r[4] != code) return false;
    const int length = r[5];
    if (length < kPacketHeader || length > kPacketHeader + kPacketData) return false;
    return !first || GetBigEndian16(&r[6]) >= 1;
}

int ReceivePacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                          int width, TransferStatus* status) {
    auto finish = [&](int result, TransferStatus s) {
        if (status) *status = s;
        return result;
    };
    ProgressSink* progress = session.sinks().progress;
    DeviceLink& link = session.link();

    session.m_outReport = MakeReport(BuildRequest(code));
    session.AppendMonitorLine(FormatReportLine("Write:", session.m_outReport));
    // Each table starts on a freshly opened device.
    link.g_bDeviceFound = false;
    if (!link.FindDevice())
        session.ShowMessage(QStringLiteral("无法连接到设备，请检查后再进行操作！"));
    if (!session.WriteReport()) {
        session.ShowMessage(QStringLiteral("下发数据失败，请重新发送！"), QStringLiteral("失败1"), MsgButtons::Ok,
                            MsgIcon::Warning);
        return finish(0, TransferStatus::LinkFailed);
    }

    session.ReadReport(kFirstPacketTimeoutMs);
    const Report& in = session.m_inReport;
    // No answer, another answer, or one outside the packet format: nothing to
    // say and nothing to touch.
    if (!IsStreamPacket(in, code, true)) return finish(0, TransferStatus::Failed);
    const int first = in[5] - kPacketHeader;
    const std::uint8_t expected = Checksum(&in[3], first + 7);
    session.AppendMonitorLine(FormatReportLine("Read :", in));
    if (in[kDataOffset + first] != expected) {
        session.ShowMessage(QStringLiteral("接受数据不正确，请检查主机是否正常工作！"), QStringLiteral("警告"),
                            MsgButtons::Ok, MsgIcon::Warning);
        return finish(0, TransferStatus::Failed);
    }

    const int count = GetBigEndian16(&in[6]);
    if (progress) progress->ShowProgress(count);
    QByteArray buffer(static_cast<qsizetype>(count) * kPacketData, static_cast<char>(0xFF));
    std::copy_n(&in[kDataOffset], first, buffer.data());
    std::int64_t length = first;

    QString failure;
    TransferStatus failStatus = TransferStatus::Failed;
    for (int i = 2; i <= count; ++i) {
        session.PumpPendingMessages();
        if (session.m_bCancel) {
            session.m_bCancel = 0;
            failure = QStringLiteral("  取消读取");
            failStatus = TransferStatus::Cancelled;
            break;
        }
        if (!session.ReadReport(kNextPacketTimeoutMs)) {
            failure = QStringLiteral("  读取失败");
            break;
        }
        if (!IsStreamPacket(in, code, false)) {
            failure = QStringLiteral("  数据包错误");
            break;
        }
        // Packet i belongs at (i - 1) * 54 whatever came before it; with at
        // most 54 bytes it always ends inside the buffer.
        const int m = in[5] - kPacketHeader;
        std::copy_n(&in[kDataOffset], m, buffer.data() + static_cast<qsizetype>(i - 1) * kPacketData);
        length += m;
        session.AppendMonitorLine(FormatReportLine(QString::asprintf("Read%03d:", i), in));
        if (progress) {
            progress->SetProgressPos(i);
            progress->SetProgressStatus(PacketStatusText(title, count, i));
        }
    }

    if (failure.isEmpty()) {
        // Success is announced only once the file really holds the table.
        if (WriteTableFile(path, width, reinterpret_cast<const std::uint8_t*>(buffer.constData()), length)) {
            if (progress) progress->SetProgressResult(title + QStringLiteral("发送成功"));
            session.Sleep(kClosingPauseMs);
            if (progress) progress->CloseProgress();
            return finish(1, TransferStatus::Done);
        }
        session.AppendStatusLine(QStringLiteral("无法写入 ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n"));
        failure = QStringLiteral("  写入文件失败");
        failStatus = TransferStatus::NotWritten;
    }
    if (progress) progress->SetProgressResult(title + failure);
    session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return finish(0, failStatus);
}

std::vector<TableOutcome> OnReadBackParameters(DeviceSession& session, std::span<const int, kTableCount> select) {
    ProgressSink* progress = session.sinks().progress;
    if (progress) progress->ShowProgress(CountSelected(select) * 100);
    std::vector<TableOutcome> outcomes;
    const auto& catalogue = Catalogue();
    for (int i = 0; i < kTableCount; ++i) {
        if (!select[i]) continue;
        const TableEntry& e = catalogue[i];
        TransferStatus status = TransferStatus::Failed;
        ResultCapture capture(session);
        ReceivePacketisedFile(session, e.readBackCode, ReadBackPath(e), TableTitle(e), e.recordWidth, &status);
        outcomes.push_back({i, status, capture.result()});
    }
    session.Sleep(kClosingPauseMs);
    if (progress) progress->CloseProgress();
    return outcomes;
}

} // namespace tavok
