#pragma once
// Reading tables back into memory to prove what the handset holds: verify
// after a download, diff against the files in "TXT", and sync (send only the
// tables that differ). Nothing here writes into "TXT1".
#include <QByteArray>
#include <optional>
#include <span>
#include <vector>

#include "transfer/Catalogue.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;
class StatusSink;

// The image the download makes of the table's file (catalogue index
// `entry`), read as the download reads it; nullopt when the file cannot be
// opened or is too large to send.
std::optional<QByteArray> FileTableImage(const QString& appPath, int entry, StatusSink* statusPane = nullptr);

// Reads the table back and compares it with `sent`: Done with
// "<title>校验通过", or Failed with "<title>校验失败,第N条记录不同" and the
// differing record's sent and received text in the status pane. A stream
// that did not come in whole is its own failure (nothing compared).
TableOutcome VerifyTable(DeviceSession& session, int entry, const QByteArray& sent);

// One table downloaded, then verified when it was acknowledged.
TableOutcome DownloadAndVerifyTable(DeviceSession& session, const QString& appPath, int entry);
// The same for an image read earlier: the bytes sent are the bytes compared.
TableOutcome DownloadAndVerifyImage(DeviceSession& session, int entry, const QByteArray& image);
// The image a download sends for the table: from `images` when given (a
// table missing there has an empty image, which fails at once), else its
// file in "TXT" read once. nullopt: the file is too large and `refusal` says so.
std::optional<QByteArray> DownloadImage(DeviceSession& session, const QString& appPath, int entry,
                                        const std::map<int, QByteArray>* images, TransferResult& refusal);

// `tavokctl diff`: every selected table that has a download, read back and
// compared record by record with its file (all differences). A table whose
// file cannot be read is Failed without being read back.
std::vector<TableOutcome> DiffTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope = CancelScope::Table);
// The same with `options` (the closing pause).
std::vector<TableOutcome> DiffTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope, TransferOptions options);

// Sync: every selected table that has a download is read back; one equal to
// its file is left alone (Done, not sent), one that differs is downloaded
// (sent) and, with `verify`, verified.
std::vector<TableOutcome> SyncTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     bool verify, CancelScope scope = CancelScope::Table);
// The same with `options` (verify, the closing pause).
std::vector<TableOutcome> SyncTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                     CancelScope scope, TransferOptions options);

// What sync did with the table: "<title>: 未改动", "<title>: 已发送", or
// the failure's result line (which names the table).
QString SyncOutcomeText(const TableOutcome& outcome);

}  // namespace tavok
