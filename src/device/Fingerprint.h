#pragma once
// The fingerprint of bytes sent to a handset (a table image, the firmware, a
// recipe): SHA-256 as 64 lowercase hexadecimal digits. Two fingerprints are
// equal exactly when the bytes are, so a log line or a registry row can say
// which menu a handset got without keeping the menu.
#include <QByteArray>
#include <QString>

namespace tavok {

QString Fingerprint(const QByteArray& bytes);
// The first 12 digits: enough to tell two versions of one file apart in a
// line an operator reads.
QString ShortFingerprint(const QString& fingerprint);

}  // namespace tavok
