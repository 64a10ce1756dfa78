#include "device/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace tavok {

std::optional<QByteArray> ToGbk(const QString& text) {
    QStringEncoder enc("GBK", QStringConverter::Flag::Stateless);
    if (!enc.isValid()) return std::nullopt;
    QByteArray out = enc.encode(text);
    if (enc.hasError()) return std::nullopt;
    // ICU substitutes unmappable characters with 0x1A or '?' without always
    // flagging it: a round trip tells.
    QStringDecoder dec("GBK", QStringConverter::Flag::Stateless);
    if (QString(dec.decode(out)) != text) return std::nullopt;
    return out;
}

QString FromGbk(const QByteArray& bytes) {
    QStringDecoder dec("GBK", QStringConverter::Flag::Stateless);
    if (!dec.isValid()) return QString::fromLatin1(bytes);
    return dec.decode(bytes);
}

QString FromGbk(const char* bytes, int n) {
    return FromGbk(QByteArray(bytes, n));
}

}  // namespace tavok
