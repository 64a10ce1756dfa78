/*
 * Reads a file the operator names through POSIX calls and writes files whole through QSaveFile.
 * ReadOperatorFile turns the name into file-system bytes and hands it to ReadOperatorFileNative.
 * That function opens without blocking, checks the type and size on the open descriptor, then
 * reads in growing chunks up to one byte past the bound. Every refusal goes through a Refusal,
 * which fills the shared result with the error, the reason and a message naming the file.
 * SystemError and KindOf supply the wording of those reasons.
 */
#include "device/OperatorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device/EnumText.h"

namespace tavok {

namespace {

// Only reached for modes that are not regular files; any type not listed here gets the generic
// last text.
QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("目录");
    if (S_ISFIFO(mode)) return QStringLiteral("命名管道");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("设备");
    if (S_ISSOCK(mode)) return QStringLiteral("套接字");
    return QStringLiteral("特殊文件");
}

// The causes an operator meets, in the system's language; any other keeps
// the C library's words.
constexpr EnumEntry<int, const char*> kSystemErrors[] = {
    {EIO, "输入/输出错误"},       {ENOENT, "找不到文件"},
    {EACCES, "没有权限"},         {ENOTDIR, "路径中有一部分不是目录"},
    {EISDIR, "是一个目录"},       {EMFILE, "打开的文件太多"},
    {ENOSPC, "磁盘空间不足"},     {EROFS, "只读文件系统"},
    {ENAMETOOLONG, "文件名太长"}, {ELOOP, "符号链接层次太多"},
};

// Uses the table's own text when EnumText finds a non-null one; otherwise it uses strerror's
// words, decoded in the locale's 8-bit encoding.
QString SystemError(int error) {
    if (const char* text = EnumText(kSystemErrors, error, static_cast<const char*>(nullptr)))
        return QString::fromUtf8(text);
    return QString::fromLocal8Bit(std::strerror(error));
}

// Holds references to the caller's path and result, so it must not outlive
// ReadOperatorFileNative's locals; each call marks that result refused and returns a copy of it.
class Refusal {
public:
    Refusal(const QString& path, OperatorFileRead& out) : m_path(path), m_out(out) {}

    // Clearing bytes keeps a refused result from carrying partial data; size and danglingLink,
    // when set earlier, are kept.
    OperatorFileRead operator()(OperatorFileError error, const QString& reason) {
        m_out.error = error;
        m_out.bytes.clear();
        m_out.reason = reason;
        m_out.message = QStringLiteral("无法读取文件 %1: %2").arg(QDir::toNativeSeparators(m_path), reason);
        return m_out;
    }

private:
    const QString& m_path;
    OperatorFileRead& m_out;
};

}  // namespace

// The operator's spelling of the name is kept for the messages, while the encoded bytes are what
// the system calls use.
OperatorFileRead ReadOperatorFile(const QString& path, std::int64_t maxBytes) {
    return ReadOperatorFileNative(QFile::encodeName(path), path, maxBytes);
}

OperatorFileRead ReadOperatorFileNative(const QByteArray& native, const QString& path, std::int64_t maxBytes) {
    // Beyond what memory can hold anyway; keeps the bound plus one in range.
    maxBytes = std::clamp<std::int64_t>(maxBytes, 0, std::int64_t(1) << 40);
    OperatorFileRead out;
    Refusal refuse(path, out);
    // An empty name is refused as missing without any system call.
    if (native.isEmpty()) return refuse(OperatorFileError::Missing, QStringLiteral("文件不存在"));

    // Non-blocking: opening a FIFO without a writer would wait for ever.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // ENOENT and ENOTDIR count as missing, and ENXIO as a device. Any other errno, such as EACCES,
    // becomes Unreadable with the system's reason.
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            // lstat looks at the name itself without following it, so a link whose target is gone
            // still shows as a link here.
            struct stat link {};
            if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
                out.danglingLink = true;
                return refuse(OperatorFileError::Missing, QStringLiteral("符号链接指向的文件不存在"));
            }
            return refuse(OperatorFileError::Missing, QStringLiteral("文件不存在"));
        }
        if (error == ENXIO) return refuse(OperatorFileError::NotRegular, QStringLiteral("不是普通文件(设备)"));
        return refuse(OperatorFileError::Unreadable, QStringLiteral("无法打开(%1)").arg(SystemError(error)));
    }
    // Closes the descriptor on every return from here on, refusals included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // fstat on the open descriptor judges the very file that will be read, whatever the name
    // points to later.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(OperatorFileError::Unreadable, QStringLiteral("无法读取(%1)").arg(SystemError(errno)));
    if (!S_ISREG(st.st_mode))
        return refuse(OperatorFileError::NotRegular, QStringLiteral("不是普通文件(%1)").arg(KindOf(st.st_mode)));
    // Set before the bound check so that a TooLarge result still reports the size.
    out.size = st.st_size;
    const QString tooLarge = QStringLiteral("文件超过%1字节").arg(maxBytes);
    if (st.st_size > maxBytes) return refuse(OperatorFileError::TooLarge, tooLarge);

    // A regular file never blocks; the flag goes so that reads wait for the
    // disk as usual.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // One byte beyond the bound tells a file that grew while it was read.
    const std::int64_t want = std::min<std::int64_t>(maxBytes, st.st_size) + 1;
    // Example: with maxBytes 100 and a size of 40, want is 41, so a 41-byte buffer is used; a read
    // filling all 41 bytes shows the file has grown.
    QByteArray bytes;
    // The first buffer is capped at 64 KiB, so a large size claimed by stat is not allocated at
    // once.
    bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(want, 1 << 16)));
    std::int64_t taken = 0;
    for (;;) {
        // A full buffer holding more than maxBytes means the file passed the bound. Otherwise the
        // buffer doubles (at least 64 KiB) up to maxBytes+1; in the example, 41 bytes grow to
        // min(101, 65536) = 101.
        if (taken == bytes.size()) {
            if (taken > maxBytes) {
                // The reported size is the larger of stat's figure and the bytes actually seen.
                out.size = std::max<std::int64_t>(out.size, taken);
                return refuse(OperatorFileError::TooLarge, tooLarge);
            }
            const std::int64_t grown = std::max<std::int64_t>(taken * 2, 1 << 16);
            bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(maxBytes + 1, grown)));
        }
        const ssize_t n = ::read(fd, bytes.data() + taken, static_cast<size_t>(bytes.size() - taken));
        if (n < 0) {
            // A read cut short by a signal is retried.
            if (errno == EINTR) continue;
            return refuse(OperatorFileError::Unreadable, QStringLiteral("无法读取(%1)").arg(SystemError(errno)));
        }
        if (n == 0) break;
        taken += n;
    }
    if (taken > maxBytes) return refuse(OperatorFileError::TooLarge, tooLarge);
    // Drops the unused tail of the buffer, so bytes holds exactly what was read.
    bytes.truncate(static_cast<qsizetype>(taken));
    out.bytes = std::move(bytes);
    return out;
}

// The chain stops at the first step that fails. Permissions are set before any data goes in, an
// empty array skips the write so an empty file still commits, and on failure cancelWriting
// discards the new file.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly, QString* error) {
    QSaveFile out(path);
    const bool ok = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                    (!ownerOnly || out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) &&
                    (bytes.isEmpty() || out.write(bytes) == bytes.size()) && out.commit();
    if (!ok) {
        if (error) *error = out.errorString();
        out.cancelWriting();
    }
    return ok;
}

}  // namespace tavok
