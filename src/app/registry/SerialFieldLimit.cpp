/*
 * Counts text in GBK bytes, one code point at a time, and refuses any edit that would take a line
 * edit past the byte limit LimitGbkBytes gave it.
 */
#include "app/registry/SerialFieldLimit.h"

#include <QLineEdit>

#include "device/Gbk.h"

namespace tavok {

int GbkLengthValidator::GbkLength(const QString& text) {
    int n = 0;
    for (int i = 0; i < text.size();) {
        // A surrogate pair is encoded as one character; a high surrogate with nothing after it is
        // encoded alone.
        const int len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const auto bytes = ToGbk(text.mid(i, len));
        n += bytes ? static_cast<int>(bytes->size()) : 2;
        i += len;
    }
    return n;
}

QValidator::State GbkLengthValidator::validate(QString& input, int&) const {
    return GbkLength(input) <= m_maxBytes ? Acceptable : Invalid;
}

void LimitGbkBytes(QLineEdit* edit, int maxBytes) {
    edit->setMaxLength(32767);
    edit->setValidator(new GbkLengthValidator(maxBytes, edit));
}

}  // namespace tavok
