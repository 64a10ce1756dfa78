#pragma once
// Dialog units: the windows are laid out from the rectangles of their
// original templates, in units of the dialog font (a quarter of the average
// character width across, an eighth of the character height down). One
// conversion per window, from the font Qt actually uses there.
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QStringList>
#include <cmath>

namespace tavok {

// The CJK face at `points` that the windows use: 宋体 where it exists, else
// the free CJK faces Debian ships.
inline QFont DialogFont(double points = 9.0) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPointSizeF(points);
    return font;
}

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        m_baseX = (width / 26 + 1) / 2;  // average character width, rounded
        m_baseY = fm.height();
        if (m_baseX <= 0) m_baseX = 6;
        if (m_baseY <= 0) m_baseY = 12;
    }
    int x(int units) const { return static_cast<int>(std::lround(units * m_baseX / 4.0)); }
    int y(int units) const { return static_cast<int>(std::lround(units * m_baseY / 8.0)); }
    QSize size(int w, int h) const { return {x(w), y(h)}; }
    // A template rectangle: both corners are converted, so neighbours meet.
    QRect rect(int left, int top, int w, int h) const {
        return QRect(QPoint(x(left), y(top)), QPoint(x(left + w) - 1, y(top + h) - 1));
    }
    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace tavok
