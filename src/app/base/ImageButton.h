#pragma once
// A flat push button with an icon: a grey copy of the icon while the mouse is
// away, the colour icon and a lightened background while it is over the
// button. With setTransparent the face shows the parent's background and
// only the text colour changes on hover.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

namespace tavok {

class ImageButton : public QPushButton {
    Q_OBJECT
public:
    explicit ImageButton(const QString& text, QWidget* parent = nullptr);

    // The colour icon; the grey copy is made from it.
    void setIconImage(const QImage& colour);
    void setTransparent(bool transparent) {
        m_transparent = transparent;
        update();
    }
    void setHoverTextColor(const QColor& c) {
        m_hoverText = c;
        update();
    }

    bool isHovered() const { return m_hovered; }
    // The icon as drawn now: colour while hovered, grey otherwise.
    QImage currentIcon() const { return m_hovered ? m_colour : m_grey; }
    QImage colourIcon() const { return m_colour; }
    QImage greyIcon() const { return m_grey; }
    // The face colour lightened for the hover state.
    QColor hoverBackground() const { return Lightened(palette().color(QPalette::Button)); }

    // Each channel raised by `by`, or by the smallest headroom to 255 of the
    // three when that is less, so the hue stays.
    static QColor Lightened(const QColor& face, int by = 30);
    static QImage GreyCopy(const QImage& colour);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_colour;
    QImage m_grey;
    bool m_hovered = false;
    bool m_transparent = false;
    QColor m_hoverText;
};

}  // namespace tavok
