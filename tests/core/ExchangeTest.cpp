// ExchangeCommand against the virtual handset (with its fault switches) and
// against scripted replies for byte-exact cases.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <deque>
#include <functional>
#include <thread>

#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Frame.h"
#include "device/Gbk.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

// Serves as both monitor sink and event pump. Monitor lines collect in lines, and each pump is
// counted, runs onPump if set and returns true. sinks() fills in only the monitor, so tests that
// need the pump hook add it to the Sinks themselves.
struct Recorder : MonitorSink, EventPump {
    QStringList lines;
    std::function<void()> onPump;
    int pumps = 0;

    void AppendMonitorLine(const QString& line) override { lines << line; }
    bool PumpPendingMessages() override {
        ++pumps;
        if (onPump) onPump();
        return true;
    }
    Sinks sinks() {
        Sinks s;
        s.monitor = this;
        return s;
    }
};

// Counts what the link asks of the transport and can refuse writes.
class CountingTransport : public Transport {
public:
    // Every call goes to the wrapped transport; only open and write calls are counted.
    explicit CountingTransport(std::unique_ptr<Transport> inner) : m_inner(std::move(inner)) {}
    bool open() override {
        ++opens;
        return m_inner->open();
    }
    void close() override { m_inner->close(); }
    bool isOpen() const override { return m_inner->isOpen(); }
    // With refuseWrites set, the short-circuit skips the inner write, so the handset never sees
    // the report, yet the attempt is still counted.
    bool write(const Report& r, int t) override {
        ++writes;
        return !refuseWrites && m_inner->write(r, t);
    }
    ReadStatus read(Report& r, int t) override { return m_inner->read(r, t); }
    bool isPresent() override { return m_inner->isPresent(); }
    QString describe() const override { return m_inner->describe(); }

    int opens = 0;
    int writes = 0;
    bool refuseWrites = false;

private:
    std::unique_ptr<Transport> m_inner;
};

// A transport that answers every write with the reports queued in `replies`.
class ScriptedTransport : public Transport {
public:
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const Report&, int) override { return m_open; }
    // Queued replies come out in order; when none is left the read returns Timeout at once,
    // whatever timeout was asked for.
    ReadStatus read(Report& r, int) override {
        if (replies.empty()) return ReadStatus::Timeout;
        r = replies.front();
        replies.pop_front();
        return ReadStatus::Report;
    }
    bool isPresent() override { return true; }
    QString describe() const override { return "scripted"; }
    std::deque<Report> replies;

private:
    bool m_open = false;
};

// Builds a device-to-host report for code with data as its payload, as the device would send it.
Report Reply(std::uint8_t code, const QByteArray& data = {}) {
    return MakeReport(BuildPayload(kDeviceToHost, code, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                   static_cast<int>(data.size())));
}

class Exchange : public ::testing::Test {
protected:
    // The raw pointer is taken before the link takes ownership, so tests can still read the
    // counters and switches. handset, link and rec are declared before session, so they exist when
    // it is built and outlive it.
    Exchange() {
        auto counting = std::make_unique<CountingTransport>(std::make_unique<VirtualTransport>(handset));
        transport = counting.get();
        link = std::make_unique<DeviceLink>(std::move(counting));
        session = std::make_unique<DeviceSession>(*link, rec.sinks());
    }
    // The exchange; its result stays in `last`.
    bool Send(std::uint8_t code, bool await = true) {
        // The whole result, notices and reply text included, stays in last; the return value says
        // only whether it succeeded.
        last = session->ExchangeCommand(BuildRequest(code), await);
        return last.ok();
    }

    std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>();
    CountingTransport* transport = nullptr;
    std::unique_ptr<DeviceLink> link;
    Recorder rec;
    std::unique_ptr<DeviceSession> session;
    ExchangeResult last;
};

// 116 hex zeros are the 58 zero bytes after the 7-byte header of a 65-byte report.
const QString kZeros116(116, '0');

}  // namespace

TEST_F(Exchange, InitLogsWriteThenReadExactly) {
    ASSERT_TRUE(Send(0xC0));
    ASSERT_EQ(rec.lines.size(), 2);
    // With no data the request is report id 00, lead-in 55AA, direction 01, code C0, length 00 and
    // its check byte; the reply carries direction 02 and its own check byte.
    EXPECT_EQ(rec.lines[0], "Write:0055AA01C0003E" + kZeros116 + "\r\n");
    EXPECT_EQ(rec.lines[1], "Read :0055AA02C0003D" + kZeros116 + "\r\n");
    EXPECT_TRUE(last.notices.isEmpty());
    EXPECT_TRUE(link->g_bDeviceFound);
    EXPECT_EQ(session->inReport(), Reply(0xC0));  // the reply stays in the input report
}

TEST_F(Exchange, SilentDeviceFailsAfterTheReplyWaitAndClosesTheLink) {
    handset->faults.silent = true;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Send(0xC0));
    // The lower bound allows 5 ms of timer slack.
    EXPECT_GE(clock.elapsed(), DeviceSession::kReplyTimeoutMs - 5);
    // One wait, not two: room for a slow build, none for a second time-out.
    EXPECT_LT(clock.elapsed(), 2 * DeviceSession::kReplyTimeoutMs);
    ASSERT_EQ(rec.lines.size(), 1);  // the Write line stays, no Read line
    EXPECT_TRUE(rec.lines[0].startsWith("Write:"));
    EXPECT_TRUE(last.notices.isEmpty());
    // A silent device clears g_bDeviceFound and closes the transport, so the next command has to
    // open it again, as the open count below confirms.
    EXPECT_FALSE(link->g_bDeviceFound);
    EXPECT_FALSE(transport->isOpen());

    // The next command searches again and gets through.
    handset->faults.silent = false;
    const int opens = transport->opens;
    EXPECT_TRUE(Send(0xC0));
    EXPECT_EQ(transport->opens, opens + 1);
}

TEST_F(Exchange, WrongChecksumIsRejectedWithoutReadLineAndLinkStaysOpen) {
    handset->faults.badChecksum = true;
    EXPECT_FALSE(Send(0xC0));
    // A reply that fails its check is not logged and does not close the link, unlike silence.
    EXPECT_EQ(rec.lines.size(), 1);
    EXPECT_TRUE(link->g_bDeviceFound);
    EXPECT_TRUE(transport->isOpen());
}

TEST_F(Exchange, ReplyForAnotherCodeIsSkipped) {
    handset->faults.otherCodeFirst = true;
    ASSERT_TRUE(Send(0xE1));
    // The skipped reply is logged as what it is, above it the one accepted.
    ASSERT_EQ(rec.lines.size(), 3);
    EXPECT_TRUE(rec.lines[1].startsWith("Stale:0055AA02"));
    // A Stale line is the 6-character prefix, 130 hex digits for the 65-byte report, and CRLF.
    EXPECT_EQ(rec.lines[1].size(), 6 + 130 + 2);
    EXPECT_TRUE(rec.lines[2].startsWith("Read :0055AA02E1"));
    EXPECT_EQ(session->inReport()[4], 0xE1);
}

TEST_F(Exchange, VersionTextIsDecodedFromGbkUpToTheFirstZeroByte) {
    handset->versionText = *ToGbk(QStringLiteral("点菜机 V1.0"));
    // The zero byte and the bytes after it go into the version reply; the decoded text stops at
    // the zero.
    handset->versionText += QByteArray("\0junk", 5);
    ASSERT_TRUE(Send(0xE1));
    EXPECT_EQ(last.replyText, QStringLiteral("点菜机 V1.0"));
    EXPECT_TRUE(last.notices.isEmpty());
    // The whole reply is logged, zero byte and all.
    EXPECT_TRUE(rec.lines[1].contains("006A756E6B"));

    // A later failed exchange leaves no text behind for its caller.
    handset->faults.badChecksum = true;
    // A failed exchange leaves replyText empty rather than keeping the earlier reply's text.
    EXPECT_FALSE(Send(0xE1));
    EXPECT_TRUE(last.replyText.isEmpty());
}

TEST_F(Exchange, SerialReplySetsTheLabel) {
    handset->serial = "ABC1234567";
    ASSERT_TRUE(Send(0xE9));
    EXPECT_EQ(last.replyText, QStringLiteral("ABC1234567"));
    EXPECT_TRUE(last.notices.isEmpty());
}

TEST_F(Exchange, NoDeviceShowsOneBoxAfterFiveAttemptsAndLogsNothing) {
    handset->setPlugged(false);
    EXPECT_FALSE(Send(0xC0));
    // Each of the kWriteAttempts attempts opens the transport again, and each fails while
    // unplugged. The caller gets status NotWritten and one notice, not one per attempt.
    EXPECT_EQ(transport->opens, DeviceSession::kWriteAttempts);  // each attempt searches
    EXPECT_EQ(last.status, ExchangeStatus::NotWritten);
    ASSERT_EQ(last.notices.size(), 1);
    EXPECT_EQ(last.notices[0], DeviceNotConnectedNotice());
    EXPECT_EQ(last.notices[0].text, QStringLiteral("设备未连接，请连接设备！"));
    EXPECT_EQ(last.notices[0].caption, QStringLiteral("失败1"));
    EXPECT_EQ(last.notices[0].icon, MsgIcon::None);
    EXPECT_TRUE(rec.lines.isEmpty());
}

TEST_F(Exchange, WritesThatNeverCompleteAreTriedFiveTimes) {
    // FindDevice opens the link first, so the failures come from the refused writes alone.
    ASSERT_TRUE(link->FindDevice());
    transport->refuseWrites = true;
    EXPECT_FALSE(Send(0xC0));
    EXPECT_EQ(transport->writes, DeviceSession::kWriteAttempts);
    EXPECT_EQ(last.notices.size(), 1);
    EXPECT_TRUE(rec.lines.isEmpty());
    EXPECT_FALSE(link->g_bDeviceFound);
}

TEST_F(Exchange, WithoutAwaitingOnlyTheWriteLineIsLogged) {
    const std::uint8_t image[] = {'1', '2', '3', '4'};
    // With await false the packet is written and nothing is read, which leaves the input report
    // zeroed.
    ASSERT_TRUE(session->ExchangeCommand(BuildPacket(kHostToDevice, 0xCE, image, 4, 1), false));
    ASSERT_EQ(rec.lines.size(), 1);
    EXPECT_TRUE(rec.lines[0].startsWith("Write:0055AA01CE0800010001313233345C"));
    EXPECT_EQ(session->inReport(), Report{});  // nothing was read
    // The device's final reply is still waiting for the sender to read it.
    ASSERT_TRUE(session->ReadReport(100));
    EXPECT_TRUE(IsFinalReply(session->inReport(), 0xCE));
}

TEST_F(Exchange, ReentrantExchangeIsRefusedAndLeavesTheBuffersAlone) {
    // Adds the recorder as the pump, so pumps during the exchange run onPump.
    session->setSinks([&] {
        Sinks s = rec.sinks();
        s.pump = &rec;
        return s;
    }());
    int inner = -1;
    ExchangeResult innerResult;
    // The hook tries a second exchange once, from inside the first. inner stays -1 until then,
    // becomes 0 if refused and 1 if accepted.
    rec.onPump = [&] {
        if (inner != -1) return;
        innerResult = session->ExchangeCommand(BuildRequest(0xE9), true);
        inner = innerResult.ok() ? 1 : 0;
    };
    ASSERT_TRUE(Send(0xC0));
    EXPECT_EQ(inner, 0);
    // Only the outer request reached the handset, and the log holds only its Write and Read, so
    // the refused exchange touched neither the transport nor the monitor.
    EXPECT_EQ(handset->reportsReceived, 1u);
    ASSERT_EQ(rec.lines.size(), 2);
    EXPECT_TRUE(rec.lines[0].startsWith("Write:0055AA01C0003E"));
    EXPECT_TRUE(rec.lines[1].startsWith("Read :0055AA02C0003D"));
    EXPECT_TRUE(innerResult.replyText.isEmpty());
    // Once the first has ended, the next one runs.
    EXPECT_TRUE(Send(0xE9));
}

TEST_F(Exchange, UnplugAfterTheWriteFailsTheReadAndTheNextCommandSearches) {
    // The handset disconnects after its first report, so the write gets through and the read
    // fails.
    handset->faults.unplugAfterReports = 1;
    EXPECT_FALSE(Send(0xC0));
    EXPECT_EQ(rec.lines.size(), 1);
    EXPECT_FALSE(link->g_bDeviceFound);
    // A failed read brings no notice; the failed write of the next send does.
    EXPECT_TRUE(last.notices.isEmpty());

    EXPECT_FALSE(Send(0xC0));  // still unplugged: the box, nothing logged
    EXPECT_EQ(last.notices.size(), 1);
    EXPECT_EQ(rec.lines.size(), 1);

    // -1 switches the unplug fault off before the handset is plugged back in.
    handset->faults.unplugAfterReports = -1;
    handset->setPlugged(true);
    EXPECT_TRUE(Send(0xC0));
}

// Byte-exact replies that must fail the reply test: no Read line, false.
TEST(ExchangeReplyTest, MalformedRepliesAreRejected) {
    // Copies a report and changes one byte of the copy.
    auto withByte = [](Report r, int at, std::uint8_t v) {
        r[at] = v;
        return r;
    };
    // tooLong claims 59 data bytes, one more than the longest reply accepted. The valid reply's
    // check byte is 0x3D, as the Read line in the first test shows, so 0x3E in the checksum case
    // is one off.
    Report tooLong = Reply(0xC0);
    tooLong[5] = 59;  // the checksum would lie outside the report
    tooLong[64] = 0;
    struct Case {
        const char* what;
        Report reply;
    } cases[] = {
        {"report id", withByte(Reply(0xC0), 0, 0x01)},
        {"lead-in", withByte(Reply(0xC0), 1, 0x54)},
        {"second lead-in", withByte(Reply(0xC0), 2, 0xAB)},
        {"direction", MakeReport(BuildRequest(kInitHostCode))},
        {"checksum off by one", withByte(Reply(0xC0), 6, 0x3E)},
        {"length over 58", tooLong},
        {"all zeros", Report{}},
    };
    // Each case gets a fresh link, recorder and session with only its malformed reply queued. It
    // expects false with just the Write line logged.
    for (const auto& c : cases) {
        auto scripted = std::make_unique<ScriptedTransport>();
        scripted->replies.push_back(c.reply);
        DeviceLink link(std::move(scripted));
        Recorder rec;
        DeviceSession session(link, rec.sinks());
        EXPECT_FALSE(session.ExchangeCommand(BuildRequest(kInitHostCode), true)) << c.what;
        EXPECT_EQ(rec.lines.size(), 1) << c.what;
    }
}

TEST(ExchangeReplyTest, LongestValidReplyAndOtherCodesBeforeIt) {
    auto scripted = std::make_unique<ScriptedTransport>();
    // 58 data bytes fill the reply to the greatest length the check accepts.
    const QByteArray text(58, 'A');
    // Both replies with other codes are logged as Stale and skipped before the 0xE1 reply answers
    // kReadVersionCode; with the Write line that makes four lines.
    scripted->replies = {Reply(0xC0), Reply(0xE4, "x"), Reply(0xE1, text)};
    DeviceLink link(std::move(scripted));
    Recorder rec;
    DeviceSession session(link, rec.sinks());
    const ExchangeResult r = session.ExchangeCommand(BuildRequest(kReadVersionCode), true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.replyText, QString(text));
    EXPECT_EQ(rec.lines.filter("Stale:").size(), 2);
    EXPECT_EQ(rec.lines.size(), 4);
}

namespace {
// A confused device: every 300 ms a valid reply for another command, never
// the one asked for.
class ChattyTransport : public ScriptedTransport {
public:
    // A reply of kInitHostCode falls due every 300 ms from construction. If the next one is due
    // within this read's timeout, the read sleeps until then and returns it; otherwise it sleeps
    // the whole timeout and reports Timeout.
    ReadStatus read(Report& r, int timeoutMs) override {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (m_next <= now + milliseconds(timeoutMs)) {
            std::this_thread::sleep_until(m_next);
            m_next += milliseconds(300);
            r = Reply(kInitHostCode);
            return ReadStatus::Report;
        }
        std::this_thread::sleep_for(milliseconds(timeoutMs));
        return ReadStatus::Timeout;
    }

private:
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
};
}  // namespace

TEST(ExchangeReplyTest, ADeviceAnsweringOnlyOtherCodesEndsTheCommandWithinItsWait) {
    // Both codes are tried, each on a fresh link and session.
    for (const std::uint8_t code : {kReadVersionCode, kFontEraseCode}) {
        SCOPED_TRACE(code);
        DeviceLink link(std::make_unique<ChattyTransport>());
        Recorder rec;
        DeviceSession session(link, rec.sinks());
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(session.ExchangeCommand(BuildRequest(code), true));
        // The wait runs from the write; the skipped replies do not extend it.
        EXPECT_LT(clock.elapsed(), 2 * DeviceSession::kReplyTimeoutMs);
        // At least two skipped replies arrive inside the wait, and none of them is logged as a
        // Read.
        EXPECT_GE(rec.lines.filter("Stale:").size(), 2);
        EXPECT_TRUE(rec.lines.filter("Read :").isEmpty());
    }
}

TEST(ExchangeReplyTest, ReportsWaitingBeforeTheWriteAreDroppedNotTakenForTheAnswer) {
    // Left from an earlier command: its own code's reply (the trap) and a
    // stream packet of another; the device answers the new request properly.
    auto scripted = std::make_unique<ScriptedTransport>();
    ScriptedTransport* t = scripted.get();
    DeviceLink link(std::move(scripted));
    // The link is opened before the leftovers are queued, so they are already waiting when the
    // exchange starts.
    ASSERT_TRUE(link.FindDevice());
    Recorder rec;
    Sinks sinks = rec.sinks();
    sinks.pump = &rec;
    DeviceSession session(link, sinks);
    // The serial-code reply queued here would pass as the answer if it were read after the write.
    t->replies = {Reply(kReadSerialCode, "OLD0000000"), Reply(kDishesReadBackCode, QByteArray(8, 'x'))};
    // The answer arrives only once the request is on its way.
    rec.onPump = [&] {
        // The real answer is queued only once the request is in the output report and both
        // leftovers have been read, so it can only come after them.
        if (session.outReport()[4] == kReadSerialCode && t->replies.empty())
            t->replies.push_back(Reply(kReadSerialCode, "NEW1234567"));
    };
    const ExchangeResult r = session.ExchangeCommand(BuildRequest(kReadSerialCode), true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.replyText, QStringLiteral("NEW1234567"));
    // Both leftovers are logged as Stale before the Write line, and the answer follows as the one
    // Read line.
    ASSERT_EQ(rec.lines.size(), 4);
    EXPECT_TRUE(rec.lines[0].startsWith("Stale:0055AA02E9"));
    EXPECT_TRUE(rec.lines[1].startsWith("Stale:0055AA02D1"));
    EXPECT_TRUE(rec.lines[2].startsWith("Write:0055AA01E9"));
    EXPECT_TRUE(rec.lines[3].startsWith("Read :0055AA02E9"));
}
