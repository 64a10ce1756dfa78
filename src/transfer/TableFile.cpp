#include "transfer/TableFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "device/Gbk.h"
#include "device/OperatorFile.h"
#include "device/Sinks.h"

namespace tavok {

namespace {

constexpr char kEndOfText = 0x1A;

// Appends the records of the lines in `bytes` (text rules). Returns false as
// soon as the image would grow beyond `limit`.
class TextImageBuilder {
public:
    TextImageBuilder(QByteArray& image, int width, std::int64_t limit)
        : m_image(image), m_width(width), m_limit(limit) {}

    // Feeds a piece of the file; false when the image grew too large or the
    // end-of-text byte was met (tooLarge() tells which).
    bool feed(const char* data, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == kEndOfText) return false;
            if (c == '\n') {
                // CR LF is a line end as much as LF alone.
                if (!m_line.isEmpty() && m_line.back() == '\r') m_line.chop(1);
                if (!emitLine()) return false;
                continue;
            }
            // Only the first `width` bytes of a line matter, but a CR that might
            // precede the LF has to be kept until the LF shows.
            if (m_line.size() <= m_width) m_line.append(c);
        }
        return true;
    }

    // The last line needs no line end.
    bool finish() {
        if (m_tooLarge) return false;
        return m_line.isEmpty() || emitLine();
    }

    bool tooLarge() const { return m_tooLarge; }

private:
    bool emitLine() {
        if (m_image.size() + m_width > m_limit) {
            m_tooLarge = true;
            return false;
        }
        const qsizetype n = std::min<qsizetype>(m_line.size(), m_width);
        m_image.append(m_line.constData(), n);
        if (n < m_width) m_image.append(m_width - n, ' ');
        m_line.clear();
        return true;
    }

    QByteArray& m_image;
    int m_width;
    std::int64_t m_limit;
    QByteArray m_line;
    bool m_tooLarge = false;
};

}  // namespace

QByteArray TextToImage(const QByteArray& content, int width) {
    QByteArray image;
    if (width <= 0) return content;
    TextImageBuilder builder(image, width, std::numeric_limits<std::int64_t>::max());
    builder.feed(content.constData(), content.size());
    builder.finish();
    return image;
}

namespace {

// A file of the exact name's folder whose name is the wanted one in another
// letter case or in GBK bytes. Returns the native path and the name as the
// operator reads it; empty when there is none.
struct Alternate {
    QByteArray native;
    QString shown;
};

Alternate FindAlternateName(const QString& path) {
    const QFileInfo info(path);
    const QString wanted = info.fileName();
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray wantedGbk = ToGbk(wanted).value_or(QByteArray());
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return {};
    // Best first: another letter case, the GBK bytes, both.
    Alternate best;
    int bestRank = 3;
    QByteArray bestName;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const QString asLocal = QFile::decodeName(name);
        int rank = 3;
        QString shown;
        if (asLocal.compare(wanted, Qt::CaseInsensitive) == 0 && QFile::encodeName(asLocal) == name) {
            rank = 0;
            shown = asLocal;
        } else if (!wantedGbk.isEmpty() && name == wantedGbk) {
            rank = 1;
            shown = FromGbk(name);
        } else if (!wantedGbk.isEmpty() && FromGbk(name).compare(wanted, Qt::CaseInsensitive) == 0) {
            rank = 2;
            shown = FromGbk(name);
        }
        // Several candidates of one rank: the lowest name wins, so the choice
        // does not depend on the order the folder lists them in.
        if (rank < bestRank || (rank == bestRank && rank < 3 && name < bestName)) {
            bestRank = rank;
            bestName = name;
            best = {folder + '/' + name, info.absolutePath() + '/' + shown};
        }
    }
    ::closedir(dir);
    return best;
}

}  // namespace

std::int64_t ReadTableFile(StatusSink* statusPane, const QString& path, QByteArray& image, int width,
                           TableFileStatus* status, std::int64_t limit, FileNaming naming) {
    image.clear();
    auto note = [&](const QString& line) {
        if (statusPane) statusPane->AppendStatusLine(line);
    };
    auto result = [&](TableFileStatus s) {
        if (status) *status = s;
        if (s != TableFileStatus::Ok) image.clear();
        return static_cast<std::int64_t>(image.size());
    };

    QByteArray native = QFile::encodeName(path);
    if (naming == FileNaming::Lenient) {
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) {
            // An exact match always wins; only a missing name looks further.
            const Alternate other = FindAlternateName(path);
            if (!other.native.isEmpty()) {
                native = other.native;
                note(QStringLiteral("找不到 ") + QDir::toNativeSeparators(path) + QStringLiteral("，改用 ") +
                     QDir::toNativeSeparators(other.shown) + QStringLiteral("\r\n"));
            }
        }
    }

    // A text table is read whole (lines longer than their record still cost
    // reading), a picture up to its limit.
    const std::int64_t bound = width <= 0 ? limit : kMaxFileBytes;
    OperatorFileRead file = ReadOperatorFileNative(native, path, bound);
    auto tooLarge = [&](std::int64_t most) {
        note(QStringLiteral("文件超过%1字节,无法发送 ").arg(most) + QDir::toNativeSeparators(path) +
             QStringLiteral("\r\n"));
        return result(TableFileStatus::TooLarge);
    };
    switch (file.error) {
        case OperatorFileError::None:
            break;
        case OperatorFileError::TooLarge:
            return tooLarge(bound);
        case OperatorFileError::Missing:
            if (!file.danglingLink) {
                note(QStringLiteral("无法打开 ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n"));
                return result(TableFileStatus::CannotOpen);
            }
            [[fallthrough]];
        case OperatorFileError::NotRegular:
        case OperatorFileError::Unreadable:
            note(QStringLiteral("无法打开 ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.reason +
                 QStringLiteral("\r\n"));
            return result(TableFileStatus::CannotOpen);
    }

    if (width <= 0) {
        image = std::move(file.bytes);
        return result(TableFileStatus::Ok);
    }
    TextImageBuilder builder(image, width, limit);
    builder.feed(file.bytes.constData(), file.bytes.size());
    if (builder.tooLarge() || !builder.finish()) return tooLarge(limit);
    return result(TableFileStatus::Ok);
}

bool WriteTableFile(const QString& path, int width, const std::uint8_t* data, std::int64_t length) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    QByteArray out;
    const char* bytes = reinterpret_cast<const char*>(data);
    if (width <= 0) {
        out = QByteArray(bytes, static_cast<qsizetype>(std::max<std::int64_t>(length, 0)));
    } else {
        const std::int64_t records = length / width;
        out.reserve(static_cast<qsizetype>(records * (width + 2)));
        for (std::int64_t k = 0; k < records; ++k) {
            out.append(bytes + k * width, width);
            out.append("\r\n", 2);
        }
    }

    // The new content goes to a file of its own beside the name, then takes
    // the name over: rename replaces whatever stood there, a link itself
    // rather than its target.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) return false;
    // Made like any new file: read-write for all, as the umask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.handle(), 0666 & ~mask);
    if ((!out.isEmpty() && file.write(out) != out.size()) || !file.flush()) return false;
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

}  // namespace tavok
