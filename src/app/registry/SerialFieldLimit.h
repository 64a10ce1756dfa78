#pragma once
// The typing limit of the serial-number fields, counted in GBK bytes (a
// Chinese character takes two of the three or four). Text the program puts
// into a field itself is not limited: after sequence 999 the field shows 1000.
#include <QValidator>

class QLineEdit;

namespace tavok {

class GbkLengthValidator : public QValidator {
public:
    GbkLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), m_maxBytes(maxBytes) {}
    State validate(QString& input, int& pos) const override;
    // GBK bytes of `text`; a character GBK cannot hold counts as two.
    static int GbkLength(const QString& text);

private:
    int m_maxBytes;
};

// Limits typing into `edit` to `maxBytes` GBK bytes (and lifts the character
// limit, which would also cut text the program sets).
void LimitGbkBytes(QLineEdit* edit, int maxBytes);

}  // namespace tavok
