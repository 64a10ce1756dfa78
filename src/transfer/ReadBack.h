#pragma once
// Read-back: one request per table, answered by the device with the whole
// table as a stream of numbered packets, collected and written into "TXT1".
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "transfer/Catalogue.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;

// Reads the table the device sends under `code` and writes it to `path` at
// `width`. The first packet is tested in full (header, format, checksum,
// number 1) and announces the packet count; every later packet is tested on
// its header, format and checksum, and must carry that count and the next
// number, or the table ends with "<title>  数据包错误" and nothing is written.
// Done only when the table was received and the file written.
// Reports left from earlier commands are dropped before the request; a
// stream that spans a lost link ends with "<title>  通讯中断，读取失败".
// The progress window shows the result line for a second before it closes,
// unless `closingPause` is false (the command line prints it at once).
TransferResult ReceiveFileInPackets(DeviceSession& session, std::uint8_t code, const QString& path,
                                    const QString& title, int width, bool closingPause = true);
// The same stream into memory: `image` is the table as the device sent it
// (empty unless Done). Nothing is written and the progress window stays
// open; a stream that broke off puts its failure on the result line, a whole
// one leaves the line to the caller.
TransferResult ReceiveTableImage(DeviceSession& session, std::uint8_t code, const QString& title, QByteArray& image);
// The same as 1 / 0: 1 when the table was received and the file written.
int ReceivePacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                          int width);

// "回读": every selected table (see TransferTables).
std::vector<TableOutcome> ReadBackParameters(DeviceSession& session, const QString& appPath,
                                             const TableSelection& select, CancelScope scope = CancelScope::Table);

}  // namespace tavok
