#pragma once
// All texts of the device and of its files are GBK (code page 936). The
// conversion sits behind these two functions only.
#include <QByteArray>
#include <QString>
#include <optional>

namespace tavok {

// Encodes to GBK; nullopt when a character cannot be held in GBK (never '?').
std::optional<QByteArray> ToGbk(const QString& text);
// Decodes GBK bytes; invalid sequences become U+FFFD.
QString FromGbk(const QByteArray& bytes);
QString FromGbk(const char* bytes, int n);

}  // namespace tavok
