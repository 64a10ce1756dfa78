/*
 * Paints icons in code with QPainter: PaintIcon makes a transparent square image, scales the
 * painter so the 32-unit drawings fill it, and picks the drawing by IconRole. Arrow, Tray and
 * Handset are shared pieces, and the production drawing reuses Handset twice at smaller scales.
 * ApplicationIcon asks PaintIcon for several sizes and puts each into one QIcon.
 */
#include "app/base/ButtonIcons.h"

#include <QPainter>
#include <QPainterPath>

#include "app/base/DialogUnits.h"

namespace tavok {

namespace {

// Everything is drawn on a 32 x 32 grid and scaled.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& c) {
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The wings start at the tip and point back along the shaft, 40 degrees either side of it,
    // each 8 units long.
    const QLineF line(to, from);
    QLineF wing1 = line;
    wing1.setLength(8);
    wing1.setAngle(line.angle() + 40);
    QLineF wing2 = line;
    wing2.setLength(8);
    wing2.setAngle(line.angle() - 40);
    p.drawLine(wing1);
    p.drawLine(wing2);
}

void Tray(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF tray;
    // An open tray: left side, bottom and right side, with no top edge, so an arrow can pass
    // through.
    tray << QPointF(4, 20) << QPointF(4, 28) << QPointF(28, 28) << QPointF(28, 20);
    p.drawPolyline(tray);
}

void Handset(QPainter& p) {
    p.setPen(QPen(QColor(20, 60, 70), 1.5));
    p.setBrush(QColor(10, 100, 120));
    p.drawRoundedRect(QRectF(8, 2, 16, 28), 3, 3);
    p.setBrush(QColor(200, 235, 240));
    p.drawRect(QRectF(11, 5, 10, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 230, 230));
    // A 3 x 3 keypad: dots 2.6 units wide, 3.6 apart across and 3.8 down, starting at (11, 16).
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) p.drawEllipse(QRectF(11 + col * 3.6, 16 + row * 3.8, 2.6, 2.6));
}

}  // namespace

QImage PaintIcon(IconRole role, int size) {
    // Premultiplied ARGB filled with transparent, so anything not painted stays see-through.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Example: size 16 gives a factor of 0.5, so the 32-unit drawings fit exactly.
    p.scale(size / 32.0, size / 32.0);
    switch (role) {
        case IconRole::Application:
            Handset(p);
            break;
        case IconRole::Initialise: {
            // A power sign: the host unit starts afresh.
            const QColor green(30, 150, 60);
            p.setPen(QPen(green, 4, Qt::SolidLine, Qt::RoundCap));
            // Qt arc angles are in sixteenths of a degree: the start is 120 degrees and the
            // negative span runs 240 degrees clockwise.
            p.drawArc(QRectF(5, 6, 22, 22), 120 * 16, -240 * 16);
            p.drawLine(QPointF(16, 3), QPointF(16, 15));
            break;
        }
        case IconRole::Download: {
            const QColor blue(30, 90, 200);
            Tray(p, QColor(70, 70, 70));
            // Down into the tray: the tip at y = 23 sits inside its walls, which start at y = 20.
            Arrow(p, QPointF(16, 2), QPointF(16, 23), blue);
            break;
        }
        case IconRole::ReadBack: {
            const QColor orange(220, 120, 20);
            Tray(p, QColor(70, 70, 70));
            Arrow(p, QPointF(16, 24), QPointF(16, 3), orange);
            break;
        }
        case IconRole::Exit: {
            // A door with an arrow leaving it.
            const QColor red(200, 40, 40);
            p.setPen(QPen(QColor(90, 60, 30), 2.5));
            p.setBrush(QColor(190, 140, 80));
            p.drawRect(QRectF(4, 3, 14, 26));
            p.setBrush(QColor(90, 60, 30));
            p.drawEllipse(QRectF(13, 15, 2.5, 2.5));
            // From the door handle out past the right edge of the door, which ends at x = 18.
            Arrow(p, QPointF(14, 16), QPointF(29, 16), red);
            break;
        }
        case IconRole::Write: {
            // A pencil over a line.
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.drawLine(QPointF(4, 29), QPointF(28, 29));
            QPainterPath pencil;
            pencil.moveTo(6, 26);
            pencil.lineTo(8, 19);
            pencil.lineTo(23, 4);
            pencil.lineTo(28, 9);
            pencil.lineTo(13, 24);
            pencil.closeSubpath();
            p.setPen(QPen(QColor(120, 70, 10), 1.5));
            p.setBrush(QColor(240, 180, 40));
            p.drawPath(pencil);
            p.setBrush(QColor(230, 110, 110));
            QPolygonF rubber;
            rubber << QPointF(23, 4) << QPointF(28, 9) << QPointF(25.5, 11.5) << QPointF(20.5, 6.5);
            p.drawPolygon(rubber);
            break;
        }
        case IconRole::Read: {
            // A page under a magnifying glass.
            p.setPen(QPen(QColor(90, 90, 90), 1.5));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(3, 2, 18, 24));
            p.setPen(QPen(QColor(150, 150, 150), 1.5));
            for (int y = 7; y <= 19; y += 4) p.drawLine(QPointF(6, y), QPointF(18, y));
            p.setPen(QPen(QColor(30, 90, 200), 3));
            p.setBrush(QColor(200, 225, 255, 160));
            p.drawEllipse(QRectF(13, 12, 12, 12));
            p.setPen(QPen(QColor(30, 90, 200), 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(23, 22), QPointF(29, 28));
            break;
        }
        case IconRole::FontLibrary: {
            // A glyph on a tile.
            p.setPen(QPen(QColor(110, 40, 130), 1.5));
            p.setBrush(QColor(235, 215, 245));
            p.drawRoundedRect(QRectF(2, 2, 28, 28), 4, 4);
            QFont font = DialogFont(9);
            // The pixel size replaces whatever size DialogFont set; under the painter's scale 20
            // units are 20/32 of the icon.
            font.setPixelSize(20);
            font.setBold(true);
            p.setFont(font);
            p.setPen(QColor(110, 40, 130));
            p.drawText(QRectF(2, 2, 28, 28), Qt::AlignCenter, QStringLiteral("字"));
            break;
        }
        case IconRole::Production: {
            // Handsets one behind the other, and the arrow that goes round
            // to the next.
            p.save();
            p.translate(-5, 2);
            // Example: at 0.6 the 32-unit handset takes about 19 units, shifted 5 left, and is
            // painted first so the larger one drawn next covers part of it.
            p.scale(0.6, 0.6);
            Handset(p);
            p.restore();
            p.save();
            p.translate(9, 6);
            p.scale(0.75, 0.75);
            Handset(p);
            p.restore();
            const QColor green(30, 150, 60);
            p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // An arc over the top from 20 to 160 degrees, with a filled arrowhead near its right
            // end.
            p.drawArc(QRectF(3, 1, 22, 12), 20 * 16, 140 * 16);
            QPolygonF head;
            head << QPointF(23.5, 2.5) << QPointF(28, 8) << QPointF(21, 8.5);
            p.setPen(Qt::NoPen);
            p.setBrush(green);
            p.drawPolygon(head);
            break;
        }
    }
    p.end();
    return img;
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size is painted on its own rather than scaled from one image.
    for (int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(PaintIcon(IconRole::Application, size)));
    return icon;
}

}  // namespace tavok
