/*
 * Paints a flat push button by hand, with the hover flag deciding both the face colour and which
 * of two icon images is drawn. Setting the colour icon also makes the grey copy once, so painting
 * never converts pixels. Enter and leave events flip the hover flag and ask for a repaint.
 * paintEvent then fills the face, draws a raised or sunken edge, and places icon and text either
 * stacked or side by side depending on the button's height. Last, it adds the style's focus
 * rectangle.
 */
#include "app/base/ImageButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace tavok {

ImageButton::ImageButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    // Hover attribute and mouse tracking make Qt deliver the enter and leave events that keep
    // m_hovered current.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void ImageButton::setIconImage(const QImage& colour) {
    // ARGB32 lets GreyCopy and the painter treat every pixel as one QRgb that carries alpha.
    m_colour = colour.convertToFormat(QImage::Format_ARGB32);
    m_grey = GreyCopy(m_colour);
    update();
}

QColor ImageButton::Lightened(const QColor& face, int by) {
    // The smallest headroom wins, so all three channels rise by the same amount: face (200, 220,
    // 240) with by 30 gives d = min(30, 55, 35, 15) = 15, which becomes (215, 235, 255).
    const int d = std::min({by, 255 - face.red(), 255 - face.green(), 255 - face.blue()});
    return QColor(face.red() + d, face.green() + d, face.blue() + d);
}

QImage ImageButton::GreyCopy(const QImage& colour) {
    QImage grey = colour.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            // qGray gives a weighted luminance. Alpha is copied unchanged, so transparent edges of
            // the icon stay transparent in the grey copy.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return grey;
}

void ImageButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    // The base handler still runs after the flag changes, so QPushButton's own hover handling is
    // kept.
    QPushButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool down = isDown();
    if (!m_transparent) {
        // A transparent button fills nothing, so the parent's background shows through the face.
        p.fillRect(r, m_hovered ? hoverBackground() : palette().color(QPalette::Button));
    }
    // Flat face: the frame shows only while the mouse is over the button,
    // sunken while pressed; the focus shows as a dotted rectangle.
    if (m_hovered || down) {
        p.setPen(down ? palette().color(QPalette::Dark) : palette().color(QPalette::Light));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(down ? palette().color(QPalette::Light) : palette().color(QPalette::Dark));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else if (m_transparent) {
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }

    const QColor textColour = m_hovered && m_hoverText.isValid() ? m_hoverText
                              : isEnabled()                      ? palette().color(QPalette::ButtonText)
                                            : palette().color(QPalette::Disabled, QPalette::ButtonText);
    p.setPen(textColour);
    p.setFont(font());
    const QFontMetrics fm(font());
    // While pressed, icon and text move one pixel right and down, matching the sunken frame.
    const QPoint shift = down ? QPoint(1, 1) : QPoint();
    const QImage icon = currentIcon();
    if (icon.isNull()) {
        p.drawText(r.translated(shift), Qt::AlignCenter, text());
    } else {
        // Icon above the text where the button is tall enough, else beside it.
        const int tallest = std::min(icon.height(), 32);
        QRect iconRect;
        QRect textRect;
        Qt::Alignment align = Qt::AlignCenter;
        // Stacking needs room for a 16-pixel icon, one text line and 6 pixels of margin. With a
        // 12-pixel font line the button must be at least 34 pixels tall.
        if (r.height() >= 16 + fm.height() + 6) {
            const int s = std::min(tallest, r.height() - fm.height() - 6);
            // Centres the icon and text as one block: height 60, font 12 and s 32 give top
            // (60-32-12-2)/2 = 7. The icon then ends at 38 and the text starts at 40.
            const int top = (r.height() - s - fm.height() - 2) / 2;
            iconRect = QRect((r.width() - s) / 2, top, s, s);
            textRect = QRect(0, iconRect.bottom() + 2, r.width(), fm.height());
        } else {
            // Side by side, the icon keeps at least 8 pixels even on a very short button.
            const int s = std::max(8, std::min(tallest, r.height() - 6));
            const int textW = fm.horizontalAdvance(text());
            const int left = std::max(2, (r.width() - s - 4 - textW) / 2);
            iconRect = QRect(left, (r.height() - s) / 2, s, s);
            textRect = QRect(iconRect.right() + 4, 0, r.width() - iconRect.right() - 4, r.height());
            align = Qt::AlignLeft | Qt::AlignVCenter;
        }
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(iconRect.translated(shift), icon);
        // Elided at the right, so long text ends in an ellipsis instead of running past the
        // button's edge.
        p.drawText(textRect.translated(shift), align | Qt::TextSingleLine,
                   fm.elidedText(text(), Qt::ElideRight, textRect.width()));
    }
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The focus rectangle is inset 3 pixels so it stays clear of the edge lines.
        opt.rect = r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

}  // namespace tavok
