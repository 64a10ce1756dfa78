/*
 * Keeps report lines in a fixed ring and draws only the rows in view: putOnTop writes at m_head
 * and moves it on, overwriting the oldest once the ring is full, and at maps a row counted from
 * the top back to its slot. Each line also has a sequence number derived from m_total, which never
 * goes back, so a selection held by sequence stays on the same lines as new ones push them down.
 */
#include "app/MonitorPane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "transfer/MonitorDecode.h"

namespace tavok {

MonitorPane::MonitorPane(QWidget* parent, int lineCap) : QAbstractScrollArea(parent) {
    // At least one slot, so the modulo in at and putOnTop never divides by zero.
    m_ring.resize(static_cast<std::size_t>(std::max(1, lineCap)));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(9);
    setFont(mono);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    m_lineHeight = fontMetrics().lineSpacing();
    // Width of 140 digits plus a margin is the starting horizontal extent, before any wider
    // decoded or named line is painted.
    m_maxWidth = fontMetrics().horizontalAdvance(QString(140, QLatin1Char('0'))) + 8;
    updateScrollBars();
}

void MonitorPane::refresh() {
    // The newest line is on top: bring the top into view.
    if (verticalScrollBar()->value() != 0) verticalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

const MonitorEntry& MonitorPane::at(int i) const {
    const std::size_t cap = m_ring.size();
    // Example: cap 4 and head 1 put row 0 in slot 0 and row 1 in slot 3, the line written just
    // before it.
    return m_ring[(m_head + cap - 1 - static_cast<std::size_t>(i)) % cap];
}

QString MonitorPane::shown(const MonitorEntry& e) const {
    const QString text = QString::fromUtf8(e.text);
    const QString body = m_decoded ? DecodeMonitorLine(text) : text;
    return e.device.isEmpty() ? body : QLatin1Char('[') + e.device + QStringLiteral("] ") + body;
}

QByteArray MonitorPane::KeptText(const QString& line) {
    // Every trailing \r and \n goes, however many: "AB\r\n\r\n" is kept as "AB".
    QStringView view(line);
    while (view.endsWith(QLatin1Char('\n')) || view.endsWith(QLatin1Char('\r'))) view.chop(1);
    // Report lines are ASCII; anything else is kept as UTF-8.
    return view.toUtf8();
}

void MonitorPane::putOnTop(MonitorEntry&& entry) {
    m_ring[m_head] = std::move(entry);
    m_head = (m_head + 1) % m_ring.size();
    // Once full, m_count stays at the cap while m_total keeps counting, which moves the sequence
    // numbers on.
    if (m_count < m_ring.size()) ++m_count;
    ++m_total;
}

void MonitorPane::appendLine(const QString& text, const QString& device) {
    putOnTop(MonitorEntry{KeptText(text), device});
    refresh();
}

void MonitorPane::appendEntries(std::vector<MonitorEntry>& entries) {
    if (entries.empty()) return;
    for (MonitorEntry& e : entries) putOnTop(std::move(e));
    refresh();
}

void MonitorPane::clear() {
    for (auto& line : m_ring) line = MonitorEntry();
    // m_total is left as it is, so lines added later never reuse the sequence numbers of cleared
    // ones.
    m_head = 0;
    m_count = 0;
    m_hasSelection = false;
    refresh();
}

void MonitorPane::setDecoded(bool on) {
    if (m_decoded == on) return;
    m_decoded = on;
    viewport()->update();
}

QString MonitorPane::line(int i) const {
    if (i < 0 || i >= lineCount()) return {};
    return shown(at(i));
}

QString MonitorPane::toPlainText() const {
    QString out;
    out.reserve(static_cast<qsizetype>(m_count) * 140);
    for (int i = 0; i < lineCount(); ++i) {
        if (i) out += QLatin1Char('\n');
        out += shown(at(i));
    }
    return out;
}

bool MonitorPane::isSelected(int i) const {
    if (!m_hasSelection) return false;
    const std::uint64_t s = seqOf(i);
    // Example: m_total 10, anchor 7 and cursor 5 select rows 2 to 4; after three more lines
    // m_total is 13 and the same lines are rows 5 to 7.
    return s >= std::min(m_anchor, m_cursor) && s <= std::max(m_anchor, m_cursor);
}

QString MonitorPane::selectedText() const {
    QStringList lines;
    for (int i = 0; i < lineCount(); ++i)
        if (isSelected(i)) lines << shown(at(i));
    return lines.join(QLatin1Char('\n'));
}

void MonitorPane::selectAll() {
    if (m_count == 0) return;
    m_hasSelection = true;
    m_anchor = seqOf(0);
    m_cursor = seqOf(lineCount() - 1);
    viewport()->update();
}

void MonitorPane::copy() const {
    const QString text = selectedText();
    // A trailing newline is added so the pasted text ends with a line end; with no selection the
    // clipboard is left alone.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

void MonitorPane::updateScrollBars() {
    const int visible = std::max(1, viewport()->height() / std::max(1, m_lineHeight));
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(visible);
    v->setSingleStep(1);
    // The vertical bar counts lines, so its value is the first row shown; the horizontal bar below
    // counts pixels.
    v->setRange(0, std::max(0, lineCount() - visible));
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().averageCharWidth() * 4);
    h->setRange(0, std::max(0, m_maxWidth - viewport()->width()));
}

int MonitorPane::lineAt(int y) const {
    // Row under y is the first row shown plus the whole line heights above y; a y past the last
    // line gives -1.
    const int i = verticalScrollBar()->value() + y / std::max(1, m_lineHeight);
    return i >= 0 && i < lineCount() ? i : -1;
}

void MonitorPane::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int first = verticalScrollBar()->value();
    // One more row than fits, so a partly visible row at the bottom is drawn too.
    const int rows = viewport()->height() / std::max(1, m_lineHeight) + 1;
    const int x = 3 - horizontalScrollBar()->value();
    const QFontMetrics fm = fontMetrics();
    int widest = 0;
    for (int r = 0; r < rows; ++r) {
        const int i = first + r;
        if (i >= lineCount()) break;
        const int top = r * m_lineHeight;
        if (isSelected(i)) {
            p.fillRect(QRect(0, top, viewport()->width(), m_lineHeight), palette().color(QPalette::Highlight));
            p.setPen(palette().color(QPalette::HighlightedText));
        } else {
            p.setPen(palette().color(QPalette::Text));
        }
        const MonitorEntry& e = at(i);
        const QString text = shown(e);
        // Decoded lines and device names can be wider than a report line.
        if (m_decoded || !e.device.isEmpty()) widest = std::max(widest, fm.horizontalAdvance(text) + 8);
        p.drawText(x, top + fm.ascent(), text);
    }
    // The extent only grows here; a font change sets it back to the 140-digit width.
    if (widest > m_maxWidth) {
        m_maxWidth = widest;
        updateScrollBars();
    }
}

void MonitorPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void MonitorPane::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const int i = lineAt(event->position().toPoint().y());
    if (i < 0) {
        m_hasSelection = false;
    } else if (event->modifiers() & Qt::ShiftModifier && m_hasSelection) {
        m_cursor = seqOf(i);
    } else {
        m_hasSelection = true;
        m_anchor = m_cursor = seqOf(i);
    }
    viewport()->update();
}

void MonitorPane::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !m_hasSelection) return;
    // Clamped into the viewport, so dragging above or below it selects up to the edge row shown.
    const int y = std::clamp(event->position().toPoint().y(), 0, viewport()->height() - 1);
    const int i = lineAt(y);
    if (i >= 0) m_cursor = seqOf(i);
    viewport()->update();
}

void MonitorPane::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void MonitorPane::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Home && event->modifiers() & Qt::ControlModifier) {
        verticalScrollBar()->setValue(0);
    } else if (event->key() == Qt::Key_End && event->modifiers() & Qt::ControlModifier) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void MonitorPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("复制"));
    // Copy is greyed out without a selection; select all stays enabled even on an empty pane,
    // where it does nothing.
    copyAction->setEnabled(m_hasSelection);
    QAction* allAction = menu.addAction(QStringLiteral("全选"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyAction) copy();
    if (chosen == allAction) selectAll();
}

void MonitorPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_lineHeight = fontMetrics().lineSpacing();
        // Line height and base width follow the new font; a wider extent found before is dropped
        // and regained when such lines are painted again.
        m_maxWidth = fontMetrics().horizontalAdvance(QString(140, QLatin1Char('0'))) + 8;
        updateScrollBars();
    }
}

}  // namespace tavok
