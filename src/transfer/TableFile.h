#pragma once
// Conversion between the operator's parameter files and the table images the
// device keeps. A text table is one record of the table's width per line of
// its file, cut or padded with spaces; width 0 means the file's bytes as they
// stand (pictures, firmware, font library).
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tavok {

class StatusSink;

// The longest image the sender accepts: 55,556 packets, the most the 16-bit
// packet count can describe with room to spare.
constexpr std::int64_t kMaxImageBytes = 3000000;

// The most bytes the reader takes from a file: lines longer than their
// record are cut, but every byte of them is still read.
constexpr std::int64_t kMaxFileBytes = 64 * 1024 * 1024;

enum class TableFileStatus { Ok, CannotOpen, TooLarge };

// Exact: the name as given. Lenient: when no file has exactly that name, a
// file in the same folder whose name differs only in letter case, or is the
// name in GBK bytes (what unpacking an archive made on Windows leaves), is
// used instead, and the status pane says which one.
enum class FileNaming { Exact, Lenient };

// Reads `path` into `image` (replaced). Text rules (width > 0): a line ends
// at LF, a CR directly before it belongs to the line end, the last line needs
// no line end, a byte 0x1A ends the file. Returns the image length, 0 when the
// file cannot be opened or is empty, and then also when the image would
// exceed `limit` bytes (`image` stays empty then). The file is read the way
// every operator file is (OperatorFile.h): without blocking, only a regular
// file, no more than kMaxFileBytes (a picture: `limit`) bytes. A missing file
// is noted in the status pane (`statusPane`, may be null) as
// "无法打开 <path>\r\n"; anything else that cannot be read (a FIFO, a
// directory, a device, a link to nowhere) as "无法打开 <path>: <why>\r\n". A
// file too large as "文件超过3000000字节,无法发送 <path>\r\n".
std::int64_t ReadTableFile(StatusSink* statusPane, const QString& path, QByteArray& image, int width,
                           TableFileStatus* status = nullptr, std::int64_t limit = kMaxImageBytes,
                           FileNaming naming = FileNaming::Exact);

// Builds the image of text-file content (the rules above) without a file.
QByteArray TextToImage(const QByteArray& content, int width);

// Writes a received image: records of `width` bytes, each followed by CR LF
// (a remainder shorter than the width is not written); width 0 writes the
// bytes as they stand. The name is replaced atomically: the new content goes
// to a temporary file in the same folder that is renamed onto the name only
// when complete, so a failed write leaves the old file as it was. Whatever
// stood at the name is replaced, a symbolic link included (never written
// through: its target stays as it was). A missing folder is created. False
// when the file could not be written.
bool WriteTableFile(const QString& path, int width, const std::uint8_t* data, std::int64_t length);

}  // namespace tavok
