#pragma once
// The communication monitor (pane 1024): one line per report, the newest on
// top. A long transfer logs tens of thousands of lines, so the pane keeps the
// newest kLineCap lines in a ring (the oldest drop out at the bottom) and
// paints only the lines in view: adding a line costs the same however many
// are kept, and memory stays bounded (about 170 bytes per line, ~3.4 MB at
// the cap). The screen follows at most every kRefreshMs, so a transfer that
// lets the window breathe after every packet does not pay for a repaint per
// line. Lines can be selected with the mouse and copied (Ctrl+C).
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

namespace tavok {

class MonitorPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kLineCap = 20000;
    static constexpr int kRefreshMs = 40;

    explicit MonitorPane(QWidget* parent = nullptr, int lineCap = kLineCap);

    // Puts a line on top (a trailing "\r\n" is dropped) and brings the top
    // into view.
    void appendLine(const QString& line);
    void clear();

    int lineCount() const { return static_cast<int>(m_count); }
    int lineCap() const { return static_cast<int>(m_ring.size()); }
    // Line `i` counted from the top (0 = newest).
    QString line(int i) const;
    // All kept lines, newest first, one per line.
    QString toPlainText() const;
    // The selected lines, newest first (empty without a selection).
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // Lines appended since the pane was made (also those dropped at the cap).
    std::uint64_t totalAppended() const { return m_total; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const QByteArray& at(int i) const;
    int lineAt(int y) const;  // index from the top, or -1
    void updateScrollBars();
    void refresh();
    std::uint64_t seqOf(int i) const { return m_total - 1 - static_cast<std::uint64_t>(i); }
    bool isSelected(int i) const;

    std::vector<QByteArray> m_ring;  // fixed size = cap
    std::size_t m_head = 0;          // slot of the next line
    std::size_t m_count = 0;
    std::uint64_t m_total = 0;
    int m_lineHeight = 14;
    int m_maxWidth = 0;
    // Selection by line sequence number, so it stays on its lines while new
    // ones come in on top.
    std::uint64_t m_anchor = 0;
    std::uint64_t m_cursor = 0;
    bool m_hasSelection = false;
    QTimer m_refresh;
};

}  // namespace tavok
