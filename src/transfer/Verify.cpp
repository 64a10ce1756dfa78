/*
 * Reads parameter tables back from the handset into memory and compares them with images: checking
 * a download, diffing against the files in "TXT", and syncing by sending only the tables that
 * differ. DiffTables and SyncTables hand a per-table lambda to RunTableLoop. That lambda gets the
 * file image and the handset image through FileAndHandsetImages, which calls ReadBackImage. A sync
 * that finds a difference sends the compared bytes, through DownloadAndVerifyImage when verifying,
 * which downloads and then calls VerifyTable. SetResult keeps an outcome's result text and the
 * progress window's result line the same.
 */
#include "transfer/Verify.h"

#include "device/DeviceSession.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/TableFile.h"

namespace tavok {

namespace {
// A table that was downloaded: its counts, and whether it went in.
TableOutcome SentOutcome(int entry, const TransferResult& r) {
    // `sent` is true only when the device acknowledged the download; a refusal or failed stream
    // keeps it false.
    TableOutcome o = FromResult(entry, r);
    o.sent = r.status == TransferStatus::Done;
    return o;
}
}  // namespace

namespace {

// With no progress sink, only the outcome gets the line.
void SetResult(DeviceSession& session, TableOutcome& outcome, const QString& line) {
    outcome.result = line;
    if (ProgressSink* progress = session.sinks().progress) progress->SetProgressResult(line);
}

// Reads the table back into `image`; the outcome of a stream that failed.
std::optional<TableOutcome> ReadBackImage(DeviceSession& session, int entry, QByteArray& image) {
    const TableEntry& e = Catalogue()[entry];
    const TransferResult r = ReceiveTableImage(session, e.readBackCode, TableTitle(e), image);
    // nullopt means `image` holds the whole table. Otherwise the failed stream's status, result
    // line and notices become the outcome.
    if (r.status == TransferStatus::Done) return std::nullopt;
    return FromResult(entry, r);
}

}  // namespace

namespace {

// The table's file image and what the handset holds, for diff and sync; the
// outcome that ended it when either could not be had.
std::optional<TableOutcome> FileAndHandsetImages(DeviceSession& session, const QString& appPath, int entry,
                                                 QByteArray& file, QByteArray& received,
                                                 const std::map<int, QByteArray>* images = nullptr) {
    std::optional<QByteArray> image;
    if (images) {
        // An empty image in the map counts as missing, so the table ends Refused without being
        // read back.
        if (const auto it = images->find(entry); it != images->end() && !it->second.isEmpty()) image = it->second;
    } else {
        image = FileTableImage(appPath, entry, session.sinks().status);
    }
    if (!image) {
        // Refused falls into the failure count of RunSummaryLine.
        TableOutcome failed{entry, TransferStatus::Refused, {}};
        SetResult(session, failed, TableTitle(Catalogue()[entry]) + QStringLiteral("  无法读取文件"));
        return failed;
    }
    // `file` is set before the read-back, so sync has the image to send once the handset's copy is
    // known.
    file = *image;
    return ReadBackImage(session, entry, received);
}

}  // namespace

std::optional<QByteArray> FileTableImage(const QString& appPath, int entry, StatusSink* statusPane) {
    const TableEntry& e = Catalogue()[entry];
    QByteArray image;
    TableFileStatus status = TableFileStatus::Ok;
    // The status is what decides success: any status other than Ok drops whatever was read.
    // Lenient naming and the kMaxImageBytes limit match the way a download reads the file.
    ReadTableFile(statusPane, DownloadPath(appPath, e), image, e.recordWidth, &status, kMaxImageBytes,
                  FileNaming::Lenient);
    if (status != TableFileStatus::Ok) return std::nullopt;
    return image;
}

TableOutcome VerifyTable(DeviceSession& session, int entry, const QByteArray& sent) {
    const TableEntry& e = Catalogue()[entry];
    QByteArray received;
    if (auto failed = ReadBackImage(session, entry, received)) {
        // A stream that already set its own result line keeps it; only a silent failure gets the
        // verify failure text.
        if (failed->result.isEmpty())
            SetResult(session, *failed, TableTitle(e) + QStringLiteral("校验失败,没有读回数据"));
        if (failed->status == TransferStatus::Done) failed->status = TransferStatus::Failed;
        return *failed;
    }
    TableOutcome outcome{entry, TransferStatus::Done, {}};
    // FirstDifference is enough here: the result text and the detail lines name only the first
    // differing record.
    outcome.comparison = CompareTableImages(sent, received, e.recordWidth, CompareScope::FirstDifference);
    SetResult(session, outcome, VerifyResultText(TableTitle(e), *outcome.comparison));
    if (!outcome.comparison->equal()) {
        outcome.status = TransferStatus::Failed;
        // Each detail line goes to the status pane prefixed with the title and ending in CRLF, for
        // example "机器参数 <line>\r\n".
        for (const QString& line : VerifyDetailLines(*outcome.comparison))
            session.AppendStatusLine(TableTitle(e) + QLatin1Char(' ') + line + QStringLiteral("\r\n"));
    }
    return outcome;
}

std::optional<QByteArray> DownloadImage(DeviceSession& session, const QString& appPath, int entry,
                                        const std::map<int, QByteArray>* images, TransferResult& refusal) {
    const TableEntry& e = Catalogue()[entry];
    if (images) {
        const auto it = images->find(entry);
        // A table missing from `images` yields an empty image rather than nullopt, and `refusal`
        // is left untouched.
        return it == images->end() ? QByteArray() : it->second;
    }
    // ImageToSend fills `refusal` whenever it returns nullopt.
    return ImageToSend(session, DownloadPath(appPath, e), TableTitle(e), e.recordWidth, FileNaming::Lenient, refusal);
}

TableOutcome DownloadAndVerifyTable(DeviceSession& session, const QString& appPath, int entry) {
    TransferResult refusal;
    const std::optional<QByteArray> image = DownloadImage(session, appPath, entry, nullptr, refusal);
    // The refusal becomes the outcome, so nothing was sent.
    if (!image) return SentOutcome(entry, refusal);
    return DownloadAndVerifyImage(session, entry, *image);
}

TableOutcome DownloadAndVerifyImage(DeviceSession& session, int entry, const QByteArray& image) {
    const TableEntry& e = Catalogue()[entry];
    // The file is read once: the bytes compared are the bytes that went.
    const TransferResult r =
        SendImageInPackets(session, static_cast<std::uint8_t>(e.downloadCode), image, TableTitle(e));
    // A cancel that came during the download leaves the table unverified:
    // its result stays what the device answered.
    if (r.status != TransferStatus::Done || session.cancelRequested()) return SentOutcome(entry, r);
    // The acknowledgement says only that the device took the packets; the
    // read-back says whether it holds the table.
    TableOutcome v = VerifyTable(session, entry, image);
    v.sent = true;
    // The download's notices come first, then the read-back's, in the order the operator met them.
    v.notices = r.notices + v.notices;
    return v;
}

std::vector<TableOutcome> DiffTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope) {
    return DiffTables(session, appPath, select, scope, TransferOptions{});
}

std::vector<TableOutcome> DiffTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope, TransferOptions options) {
    // Diff always reads the files in "TXT": `options` only shapes the loop, and its `images` are
    // not passed on.
    return RunTableLoop(session, select, true, scope, options, [&](int entry) -> TableOutcome {
        const TableEntry& e = Catalogue()[entry];
        QByteArray file, received;
        if (auto failed = FileAndHandsetImages(session, appPath, entry, file, received)) return *failed;
        TableOutcome outcome{entry, TransferStatus::Done, {}};
        // A difference does not make the table fail: the status stays Done and the differences
        // live in `comparison`.
        outcome.comparison = CompareTableImages(file, received, e.recordWidth, CompareScope::AllDifferences);
        return outcome;
    });
}

std::vector<TableOutcome> SyncTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     bool verify, CancelScope scope) {
    TransferOptions options;
    options.verify = verify;
    return SyncTables(session, appPath, select, scope, options);
}

std::vector<TableOutcome> SyncTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope, TransferOptions options) {
    const bool verify = options.verify;
    return RunTableLoop(session, select, true, scope, options, [&](int entry) -> TableOutcome {
        const TableEntry& e = Catalogue()[entry];
        QByteArray file, received;
        if (auto failed = FileAndHandsetImages(session, appPath, entry, file, received, options.images)) return *failed;
        // An equal table ends Done with `sent` false, which SyncOutcomeText shows as "未改动".
        if (CompareTableImages(file, received, e.recordWidth, CompareScope::FirstDifference).equal())
            return {entry, TransferStatus::Done, {}};
        // The cancel is checked only after the read-back and before any packet goes, so a
        // differing table is left unsent and Cancelled.
        if (session.cancelRequested()) return {entry, TransferStatus::Cancelled, {}};
        // What goes is the image just compared, not the file read again.
        if (verify) return DownloadAndVerifyImage(session, entry, file);
        const TransferResult r =
            SendImageInPackets(session, static_cast<std::uint8_t>(e.downloadCode), file, TableTitle(e));
        return SentOutcome(entry, r);
    });
}

QString SyncOutcomeText(const TableOutcome& outcome) {
    const QString title = TableTitle(Catalogue()[outcome.entry]);
    if (outcome.status == TransferStatus::Done) {
        if (!outcome.sent) return title + QStringLiteral(": 未改动");
        // `comparison` is set only when the table was verified after sending; `result` then holds
        // the verify text.
        if (outcome.comparison) return title + QStringLiteral(": 已发送, ") + outcome.result;
        return title + QStringLiteral(": 已发送");
    }
    if (outcome.status == TransferStatus::NotStarted) return title + QStringLiteral(": 未开始");
    // A result line names its table already ("<title>  数据包错误").
    const QString line = outcome.result.trimmed();
    // "机器参数  数据包错误" starts with the title and is returned as it is; any other line becomes "机器参数:
    // <line>".
    if (!line.isEmpty()) return line.startsWith(title) ? line : title + QStringLiteral(": ") + line;
    return title + QStringLiteral(": 失败");
}

}  // namespace tavok
