#pragma once
// Read-back: one request per table, answered by the device with the whole
// table as a stream of numbered packets, collected and written into "TXT1".
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "device/Report.h"
#include "transfer/Catalogue.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;

// Reads the table the device sends under `code` and writes it to `path` at
// `width`. The first packet is tested in full (header, format, checksum) and
// announces the packet count; later packets are tested on their header and
// format. Returns 1 when the table was received and the file written.
int ReceivePacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                          int width, TransferStatus* status = nullptr);

// "回读": every selected table in catalogue order; one second, then the
// progress window closes. One outcome per table tried.
std::vector<TableOutcome> OnReadBackParameters(DeviceSession& session, std::span<const int, kTableCount> select);

// A packet of the read-back stream for `code`: 00 55 AA 02 c, a length byte
// of 4..58 (count, number, up to 54 data bytes) and, for the first packet, a
// count of at least 1. Nothing outside the report is looked at.
bool IsStreamPacket(const Report& report, std::uint8_t code, bool first);

} // namespace tavok
