/*
 * Hashes bytes with SHA-256 into lowercase hex text and trims such text to a short form for
 * display.
 */
#include "device/Fingerprint.h"

#include <QCryptographicHash>

namespace tavok {

QString Fingerprint(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString ShortFingerprint(const QString& fingerprint) {
    return fingerprint.left(12);
}

}  // namespace tavok
