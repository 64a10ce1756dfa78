/*
 * Checks one pause setting against its allowed range and returns the reason it is refused, or an
 * empty string.
 */
#include "device/Pacing.h"

namespace tavok {

QString ParsePauseMs(const QString& name, const QString& text, int minimum, int* ms) {
    bool ok = false;
    // Surrounding whitespace is refused, not trimmed: " 5" leaves ok false.
    const int value = text.trimmed() == text ? text.toInt(&ok, 10) : 0;
    if (!ok || value < minimum || value > Pacing::kMaxPauseMs)
        return QStringLiteral("%1 的值 \"%2\" 无效(只能是 %3 到 %4 之间的整数, 单位毫秒; 设备至少要 %3 毫秒)")
            .arg(name, text)
            .arg(minimum)
            .arg(Pacing::kMaxPauseMs);
    *ms = value;
    return {};
}

}  // namespace tavok
