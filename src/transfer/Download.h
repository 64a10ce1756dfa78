#pragma once
// The packetised download: a table image cut into numbered packets of at most
// 54 data bytes, sent without per-packet answers, then judged by the device's
// one final reply.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "transfer/Catalogue.h"
#include "transfer/TableFile.h"
#include "transfer/Transfer.h"

namespace tavok {

class DeviceSession;

// The table images a run sends, by catalogue index, read once before it
// starts: a run given them sends exactly these bytes and opens no file.
using TableImages = std::map<int, QByteArray>;

// Sends the file at `path` (read with ReadTableFile at `width`) under `code`.
// Progress: for the firmware and font-library codes the sender shows the
// progress window and runs the bar over the packets itself; for a table the
// caller has shown it and the bar counts on from where it stands.
// Per packet the status line reads
// "<title>,共有N包数据,当前第i包数据正在发送.......", after the last packet the
// result line reads "<title>发送成功" or "<title>发送失败". Reports waiting
// from earlier commands are dropped before the first packet, and the final
// wait skips valid replies to other commands. A stream that spans a lost
// link (a device found again after its first packet) stops there and ends
// with "<title>通讯中断，发送失败". `naming` as in ReadTableFile.
TransferResult SendFileInPackets(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title,
                                 int width, FileNaming naming = FileNaming::Exact);
// The file at `path` read once the way the download reads it; nullopt when
// it is too large to send, and then `refusal` is the Refused result with its
// result line shown. A missing or empty file gives an empty image.
std::optional<QByteArray> ImageToSend(DeviceSession& session, const QString& path, const QString& title, int width,
                                      FileNaming naming, TransferResult& refusal);
// The packets of `image` (as SendFileInPackets, without a file). An empty
// image sends nothing and fails at once with "<title>发送失败": no packet
// went out, so no answer can come.
TransferResult SendImageInPackets(DeviceSession& session, std::uint8_t code, const QByteArray& image,
                                  const QString& title);
// The same as 1 / 0: 1 when every packet went out and the final reply was
// judged (whatever it said), 0 when it stopped early (a packet could not be
// written, a cancel request, a file too large).
int SendPacketisedFile(DeviceSession& session, std::uint8_t code, const QString& path, const QString& title, int width);

// A file sent byte for byte with a progress window of its own: the window,
// the packets (the bar runs over the packet count), the result line, one
// second, the window closes. Firmware and font library go this way. Without
// `closingPause` the window closes at once (production: the next handset
// waits for nobody's eyes).
TransferResult SendFileWithProgress(DeviceSession& session, std::uint8_t code, const QString& path,
                                    const QString& title, bool closingPause = true);
// The same for bytes read earlier (a frozen production batch).
TransferResult SendImageWithProgress(DeviceSession& session, std::uint8_t code, const QByteArray& image,
                                     const QString& title, bool closingPause = true);

// "下载参数": every selected table that has a download (see TransferTables).
std::vector<TableOutcome> DownloadParameters(DeviceSession& session, const QString& appPath,
                                             const TableSelection& select, CancelScope scope = CancelScope::Table);

// The status line of packet i of n.
QString PacketStatusText(const QString& title, int count, int number);

}  // namespace tavok
