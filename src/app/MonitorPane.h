#pragma once
// The communication monitor (pane 1024): one line per report, the newest on
// top. A long transfer logs tens of thousands of lines, so the pane keeps the
// newest kLineCap lines in a ring (the oldest drop out at the bottom) and
// paints only the lines in view: adding a line costs the same however many
// are kept, and memory stays bounded (about 180 bytes per line, ~3.6 MB at
// the cap). Lines come in batches (see FrameBatcher: at most one batch and
// one repaint per frame, whatever the number of devices feeding it). Lines
// can be selected with the mouse and copied (Ctrl+C).
//
// The decoded view (setDecoded) shows each kept line in words
// (DecodeMonitorLine) instead of hexadecimal; what is kept does not change,
// so switching back and forth shows the same lines either way. A line that
// came with a device name shows it in front: "[name] Write:...".
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace tavok {

// One kept line: the report line as it came (ASCII, without "\r\n") and the
// device it came from (empty with one device).
struct MonitorEntry {
    QByteArray text;
    QString device;
};

class MonitorPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kLineCap = 20000;
    explicit MonitorPane(QWidget* parent = nullptr, int lineCap = kLineCap);

    // Puts a line on top (a trailing "\r\n" is dropped) and brings the top
    // into view.
    void appendLine(const QString& line, const QString& device = {});
    // Puts the lines on top in their order (the last one ends up first), then
    // brings the top into view and repaints once. Takes the entries' texts.
    void appendEntries(std::vector<MonitorEntry>& entries);
    void clear();
    // The text a line is kept as: the line without its line end.
    static QByteArray KeptText(const QString& line);

    // The decoded view (off: the report lines in hexadecimal).
    void setDecoded(bool on);
    bool isDecoded() const { return m_decoded; }

    int lineCount() const { return static_cast<int>(m_count); }
    int lineCap() const { return static_cast<int>(m_ring.size()); }
    // Line `i` counted from the top (0 = newest), as shown.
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
    const MonitorEntry& at(int i) const;
    QString shown(const MonitorEntry& e) const;
    int lineAt(int y) const;  // index from the top, or -1
    void updateScrollBars();
    void refresh();
    void putOnTop(MonitorEntry&& entry);
    std::uint64_t seqOf(int i) const { return m_total - 1 - static_cast<std::uint64_t>(i); }
    bool isSelected(int i) const;

    std::vector<MonitorEntry> m_ring;  // fixed size = cap
    std::size_t m_head = 0;            // slot of the next line
    std::size_t m_count = 0;
    std::uint64_t m_total = 0;
    int m_lineHeight = 14;
    int m_maxWidth = 0;
    // Selection by line sequence number, so it stays on its lines while new
    // ones come in on top.
    std::uint64_t m_anchor = 0;
    std::uint64_t m_cursor = 0;
    bool m_hasSelection = false;
    bool m_decoded = false;
};

}  // namespace tavok
