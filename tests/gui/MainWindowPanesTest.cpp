// The two panes of the main window: the monitor (newest line on top, bounded,
// "清空", decoded view, fed from any thread) and the status pane (alternating
// colours at the caret).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <thread>

#include "app/CTAVOKDlg.h"
#include "app/FrameBatcher.h"
#include "app/MonitorPane.h"
#include "app/transfer/CProgressDlg.h"
#include "device/Frame.h"
#include "handset/VirtualTransport.h"
#include "transfer/MonitorDecode.h"

using namespace tavok;

namespace {

// Builds a 136-character monitor line: "Write:", then n right-aligned in a 130-digit zero-padded
// field, then CRLF. For example, Line(7) is "Write:" followed by 129 zeros, a 7 and "\r\n". The
// tests compare against trimmed() because the pane shows each line without its CRLF.
QString Line(int n) {
    return QStringLiteral("Write:%1\r\n").arg(n, 130, 10, QLatin1Char('0'));
}

class PanesTest : public ::testing::Test {
protected:
    // Each test gets a main window on an unconnected virtual transport. Every message box is
    // answered Ok at once, so no box blocks a test.
    PanesTest() : dlg(std::make_unique<VirtualTransport>()) {
        dlg.setMessageHandler([](const QString&, const QString&, MsgButtons, MsgIcon) { return MsgResult::Ok; });
    }
    CTAVOKDlg dlg;
};

}  // namespace

TEST_F(PanesTest, MonitorShowsNewestFirstAndClearEmptiesIt) {
    // Through the session, as every command logs.
    for (int i = 1; i <= 3; ++i) dlg.session().AppendMonitorLine(Line(i));
    // Lines logged through the session are pushed to the pane before it is read.
    dlg.FlushScreen();
    MonitorPane* pane = dlg.control<MonitorPane>(1024);
    ASSERT_EQ(pane, dlg.monitorPane());
    // Newest first: the pane's plain text is the trimmed lines joined by single '\n' characters,
    // starting with the last one appended.
    EXPECT_EQ(pane->toPlainText(), Line(3).trimmed() + "\n" + Line(2).trimmed() + "\n" + Line(1).trimmed());

    // Control 1025 empties the pane. The lines after this check that appending still works once it
    // is cleared.
    QTest::mouseClick(dlg.control<QPushButton>(1025), Qt::LeftButton);
    EXPECT_EQ(pane->lineCount(), 0);
    EXPECT_EQ(pane->toPlainText(), QString());
    dlg.AppendMonitorLine(Line(4));
    dlg.FlushScreen();
    EXPECT_EQ(pane->toPlainText(), Line(4).trimmed());
}

TEST_F(PanesTest, OneTransactionReadsBottomUp) {
    // One command logs its request and then the reply, so the reply lands above the request.
    dlg.session().ExchangeCommand(BuildRequest(kInitHostCode), true);
    dlg.FlushScreen();
    const QStringList lines = dlg.monitorPane()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // 14 hex digits after the prefix plus 116 zeros gives 130 characters, the same width as the
    // field in Line().
    EXPECT_EQ(lines[0], QStringLiteral("Read :0055AA02C0003D") + QString(116, '0'));
    EXPECT_EQ(lines[1], QStringLiteral("Write:0055AA01C0003E") + QString(116, '0'));
}

TEST(MonitorPane, KeepsTheNewestLinesUpToItsCap) {
    MonitorPane pane(nullptr, 5);
    for (int i = 1; i <= 12; ++i) pane.appendLine(Line(i));
    EXPECT_EQ(pane.lineCount(), 5);
    EXPECT_EQ(pane.lineCap(), 5);
    EXPECT_EQ(pane.totalAppended(), 12u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pane.line(i), Line(12 - i).trimmed()) << i;
    EXPECT_EQ(pane.line(5), QString());
    // After clear(), the next line is the only text, and no dropped line comes back.
    pane.clear();
    pane.appendLine(Line(13));
    EXPECT_EQ(pane.toPlainText(), Line(13).trimmed());
}

TEST(MonitorPane, NewLineBringsTheTopIntoView) {
    MonitorPane pane;
    pane.resize(400, 120);
    pane.show();
    for (int i = 0; i < 200; ++i) pane.appendLine(Line(i));
    QScrollBar* bar = pane.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // The scroll bar has to be scrollable first (maximum above 0). Otherwise the check that
    // appending resets it to 0 would prove nothing.
    bar->setValue(bar->maximum());  // the operator scrolled down to older lines
    pane.appendLine(Line(200));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(pane.line(0), Line(200).trimmed());
}

TEST(MonitorPane, SelectedLinesStayOnTheirLinesAndCopy) {
    MonitorPane pane;
    pane.resize(400, 200);
    pane.show();
    for (int i = 1; i <= 3; ++i) pane.appendLine(Line(i));
    const int h = pane.fontMetrics().lineSpacing();
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(10, h / 2));                     // line 3
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, h + h / 2));  // line 2
    pane.appendLine(Line(4));
    EXPECT_EQ(pane.selectedText(), Line(3).trimmed() + "\n" + Line(2).trimmed());
}

TEST_F(PanesTest, StatusLinesAlternateColoursAtTheCaret) {
    for (const char* f : {"a.TXT", "b.TXT", "c.TXT"})
        dlg.session().AppendStatusLine(QStringLiteral("无法打开 /x/TXT/%1\r\n").arg(QLatin1String(f)));
    EXPECT_EQ(dlg.m_nStatusLines, 3);
    QTextEdit* pane = dlg.control<QTextEdit>(1023);
    // Two colours alternate from the first status line: first, second, first. The fourth line
    // therefore takes the second colour.
    const QColor colours[] = {QColor(56, 139, 30), QColor(112, 22, 60), QColor(56, 139, 30)};
    QTextBlock block = pane->document()->begin();
    for (int i = 0; i < 3; ++i, block = block.next()) {
        ASSERT_TRUE(block.isValid());
        // The stored block drops the trailing CRLF of each appended status line.
        EXPECT_EQ(block.text(), QStringLiteral("无法打开 /x/TXT/%1.TXT").arg(QChar('a' + i)));
        ASSERT_FALSE(block.textFormats().isEmpty());
        EXPECT_EQ(block.textFormats().first().format.foreground().color(), colours[i]) << i;
    }

    // The next line goes where the operator put the caret.
    QTextCursor caret = pane->textCursor();
    caret.movePosition(QTextCursor::Start);
    pane->setTextCursor(caret);
    dlg.AppendStatusLine(QStringLiteral("无法打开 first\r\n"));
    EXPECT_EQ(pane->document()->begin().text(), QStringLiteral("无法打开 first"));
    EXPECT_EQ(pane->document()->begin().textFormats().first().format.foreground().color(), QColor(112, 22, 60));
}

TEST_F(PanesTest, DecodeBoxShowsTheSameLinesInWordsAndBack) {
    auto* box = dlg.control<QCheckBox>(1051);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("解码"));
    // The decode box starts unchecked, so the pane first shows the raw hex lines.
    EXPECT_FALSE(box->isChecked());
    dlg.session().ExchangeCommand(BuildRequest(kReadVersionCode), true);
    dlg.FlushScreen();
    MonitorPane* pane = dlg.monitorPane();
    const QString hex = pane->toPlainText();

    QTest::mouseClick(box, Qt::LeftButton);
    const QStringList decoded = pane->toPlainText().split('\n');
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[1], QStringLiteral("Write: 主机→设备 E1 读取程序版本号"));
    // The reply line is decoded by the same DecodeMonitorLine function, applied to the first hex
    // line.
    EXPECT_EQ(decoded[0], DecodeMonitorLine(hex.section('\n', 0, 0)));

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(pane->toPlainText(), hex);  // byte for byte as before
}

// Devices on worker threads feed the one window: every line arrives, each
// device's lines in the order it sent them, named when it is one of several;
// status lines too; the bar shows the last position.
TEST_F(PanesTest, LinesFromManyThreadsArriveCompleteAndInOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    // The progress range is set to the per-device line count, so the last position every thread
    // sets is the range's end.
    dlg.ShowProgress(kLines);
    std::vector<std::unique_ptr<DeviceMonitorSink>> sinks;
    for (int t = 0; t < kThreads; ++t)
        sinks.push_back(std::make_unique<DeviceMonitorSink>(dlg.screenFeed(), QStringLiteral("台%1").arg(t)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kLines; ++i) {
                sinks[t]->AppendMonitorLine(Line(i));
                // Every thread's final call passes 500, so whichever call is made last by any
                // thread leaves 500.
                dlg.screenFeed().SetProgressPos(i);
                if (i % 100 == 0) dlg.AppendStatusLine(QStringLiteral("%1 %2\r\n").arg(t).arg(i));
            }
        });
    // The window's thread keeps pumping meanwhile, as it does while devices work.
    std::atomic<bool> done{false};
    // done turns true only after every worker has been joined. The loop below therefore stops
    // pumping only once all lines and status lines have been submitted.
    std::thread joiner([&] {
        for (auto& th : threads) th.join();
        done = true;
    });
    while (!done) QCoreApplication::processEvents();
    joiner.join();
    // This line is appended after the workers finish, so after the flush it is the newest and sits
    // at the top without a device name.
    dlg.AppendMonitorLine(Line(0));  // the window's own device: unnamed
    dlg.FlushScreen();

    MonitorPane* pane = dlg.monitorPane();
    // 4 × 500 + 1 = 2001 lines, so the window's pane keeps at least that many.
    ASSERT_EQ(pane->lineCount(), kThreads * kLines + 1);
    EXPECT_EQ(pane->line(0), Line(0).trimmed());
    // Each device's counter starts at 500 and drops as its lines are met newest first. Reaching 0
    // means all 500 arrived, each in its sending order.
    std::vector<int> next(kThreads, kLines);  // newest first: each device counts down
    for (int i = 1; i < pane->lineCount(); ++i) {
        const QString line = pane->line(i);
        // The character at index 2 is the device digit. Index 0 is '[' and index 1 is 台, a single
        // QChar. This reads only one digit, which is enough for four threads.
        const int t = line.mid(2, 1).toInt();
        ASSERT_TRUE(line.startsWith(QStringLiteral("[台%1] ").arg(t))) << line.toStdString();
        // Skipping past "] " leaves the line as the device sent it.
        ASSERT_EQ(line.mid(line.indexOf(']') + 2), Line(next[t]--).trimmed()) << i;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], 0) << t;
    EXPECT_EQ(dlg.progressDlg().ProgressPos(), kLines);
    // Each thread logs a status line every 100 lines: 4 × 500 / 100 = 20.
    EXPECT_EQ(dlg.m_nStatusLines, kThreads * kLines / 100);
    std::vector<int> status(kThreads, 0);
    for (const QString& line : dlg.statusPane()->toPlainText().split('\n', Qt::SkipEmptyParts)) {
        const int t = line.section(' ', 0, 0).toInt();
        // Each device's status numbers must read 100, 200, ... in pane order, so its status lines
        // keep their order.
        EXPECT_EQ(line.section(' ', 1).toInt(), status[t] += 100) << line.toStdString();
    }
    dlg.CloseProgress();
}
