#include "transfer/TableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <limits>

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

} // namespace

QByteArray TextToImage(const QByteArray& content, int width) {
    QByteArray image;
    if (width <= 0) return content;
    TextImageBuilder builder(image, width, std::numeric_limits<std::int64_t>::max());
    builder.feed(content.constData(), content.size());
    builder.finish();
    return image;
}

std::int64_t ReadTableFile(StatusSink* statusPane, const QString& path, QByteArray& image, int width,
                           TableFileStatus* status, std::int64_t limit) {
    image.clear();
    auto note = [&](const QString& line) {
        if (statusPane) statusPane->AppendStatusLine(line);
    };
    auto result = [&](TableFileStatus s) {
        if (status) *status = s;
        if (s != TableFileStatus::Ok) image.clear();
        return static_cast<std::int64_t>(image.size());
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        note(QStringLiteral("无法打开 ") + QDir::toNativeSeparators(path) + QStringLiteral("\r\n"));
        return result(TableFileStatus::CannotOpen);
    }
    auto tooLarge = [&]() {
        note(QStringLiteral("文件超过%1字节,无法发送 ").arg(limit) + QDir::toNativeSeparators(path) +
             QStringLiteral("\r\n"));
        return result(TableFileStatus::TooLarge);
    };

    if (width <= 0) {
        if (file.size() > limit) return tooLarge();
        image = file.read(limit + 1);
        if (image.size() > limit) return tooLarge();  // grew while we looked
        return result(TableFileStatus::Ok);
    }

    TextImageBuilder builder(image, width, limit);
    char piece[4096];
    for (;;) {
        const qint64 n = file.read(piece, sizeof piece);
        if (n <= 0) break;
        if (!builder.feed(piece, n)) break;
    }
    if (builder.tooLarge() || !builder.finish()) return tooLarge();
    return result(TableFileStatus::Ok);
}

bool WriteTableFile(const QString& path, int width, const std::uint8_t* data, std::int64_t length) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, size limit) shows in write()'s
    // result instead of getting lost in a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    const char* bytes = reinterpret_cast<const char*>(data);
    if (width <= 0) {
        if (length > 0 && file.write(bytes, length) != length) {
            file.cancelWriting();
            return false;
        }
    } else {
        QByteArray out;
        const std::int64_t records = length / width;
        out.reserve(static_cast<qsizetype>(records * (width + 2)));
        for (std::int64_t k = 0; k < records; ++k) {
            out.append(bytes + k * width, width);
            out.append("\r\n", 2);
        }
        if (!out.isEmpty() && file.write(out) != out.size()) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

} // namespace tavok
