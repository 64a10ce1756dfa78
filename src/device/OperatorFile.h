#pragma once
// Reading a file the operator provides (a table, a picture, the firmware, the
// font library, a recipe, the settings). Such a name may stand for anything:
// a FIFO that never gets a writer, a directory, a device like /dev/zero, a
// link to nowhere, a file far too large. The file is opened without blocking,
// only a regular file is read, and never more than a bound the caller gives;
// whatever stands in the way is refused with a message naming the file.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tavok {

enum class OperatorFileError {
    None,
    Missing,     // no such file, or a link that leads nowhere
    NotRegular,  // a directory, a FIFO, a device, a socket
    TooLarge,    // more bytes than the bound, or it grew beyond it while read
    Unreadable,  // no permission, or the read itself failed
};

struct OperatorFileRead {
    OperatorFileError error = OperatorFileError::None;
    QByteArray bytes;           // the whole file (None only)
    std::int64_t size = 0;      // the file's size as the system gives it (also for TooLarge)
    QString reason;             // why it was refused, without the name: "不是普通文件(目录)"
    QString message;            // the refusal for the operator, naming the file
    bool danglingLink = false;  // Missing: the name is a symbolic link that leads nowhere
    bool ok() const { return error == OperatorFileError::None; }
};

// Reads the file at `path` whole, at most `maxBytes` bytes. The open never
// blocks (a FIFO is refused, not waited on), anything but a regular file is
// refused before a byte is read, and so is a file whose size exceeds the
// bound; a file that grows beyond it while it is read is refused as well.
OperatorFileRead ReadOperatorFile(const QString& path, std::int64_t maxBytes);
// The same for a name in the file system's own bytes (which need not be
// valid in the locale); `shown` is the name the messages give.
// Writes a file whole or not at all: into a new file beside it, put in its
// place only when complete, so a failure leaves the old file as it was.
// `ownerOnly`: readable and writable by its owner alone from the start.
// False with `error` (the system's reason) when it did not go in.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly, QString* error);
OperatorFileRead ReadOperatorFileNative(const QByteArray& native, const QString& shown, std::int64_t maxBytes);

}  // namespace tavok
