#include "device/DeviceSession.h"

#include <QThread>
#include <thread>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <algorithm>

#include "device/Frame.h"
#include "device/Gbk.h"

namespace tavok {

DeviceSession::DeviceSession(DeviceLink& link, Sinks sinks) : m_link(link) {
    setSinks(sinks);
}

void DeviceSession::setSinks(Sinks sinks) {
    m_sinks = sinks;
    m_link.setPump(sinks.pump);
}

void DeviceSession::AppendMonitorLine(const QString& line) {
    if (m_sinks.monitor) m_sinks.monitor->AppendMonitorLine(line);
}

void DeviceSession::LogRequest() {
    AppendMonitorLine(FormatReportLine("Write:", m_outReport));
}

void DeviceSession::LogReport(const QString& prefix) {
    AppendMonitorLine(FormatReportLine(prefix, m_inReport));
}

int DeviceSession::DiscardStaleReplies() {
    const int n = m_link.DiscardPending(
        m_inReport, [this](const Report& r) { AppendMonitorLine(FormatReportLine(kStalePrefix, r)); });
    if (n > 0) AppendStatusLine(QStringLiteral("丢弃 %1 个过时的回复\r\n").arg(n));
    return n;
}

bool DeviceSession::AwaitReplyFor(std::uint8_t code, int timeoutMs, std::chrono::steady_clock::time_point since) {
    using namespace std::chrono;
    for (;;) {
        const auto left = duration_cast<milliseconds>(since + milliseconds(timeoutMs) - steady_clock::now()).count();
        if (left <= 0) {
            m_inReport.fill(0);
            return false;
        }
        if (!ReadReport(static_cast<int>(left))) return false;
        if (!IsValidReply(m_inReport) || m_inReport[4] == code) return true;
        // A valid reply, but to another command: not this one's answer.
        LogReport(QString::fromLatin1(kStalePrefix));
    }
}

void DeviceSession::AppendStatusLine(const QString& line) {
    if (m_sinks.status) m_sinks.status->AppendStatusLine(line);
}

Notices DeviceSession::TakeLinkNotices() {
    Notices notices;
    for (const QString& why : m_link.TakeSearchErrors()) notices << FailureNotice(why);
    return notices;
}

namespace {
// Short pauses must be short: the default timer slack of 50 us would add up
// over thousands of packets.
void TightenTimerSlack() {
#ifdef __linux__
    thread_local bool done = false;
    if (!done) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        done = true;
    }
#endif
}
}  // namespace

void DeviceSession::PauseSince(std::chrono::steady_clock::time_point since, int ms) {
    if (ms <= 0) return;
    if (m_sleeper) {
        m_sleeper(ms);
        return;
    }
    TightenTimerSlack();
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto deadline = since + milliseconds(ms);
    // With a window attached the pause is cut into slices with the pump in
    // between: repaints and timers fall due inside the pause, not after it.
    constexpr auto kSlice = microseconds(1000);
    if (m_sinks.pump) {
        while (deadline - steady_clock::now() > kSlice) {
            PumpPendingMessages();
            std::this_thread::sleep_until(std::min(deadline - kSlice / 2, steady_clock::now() + kSlice));
        }
    }
    // The kernel wakes a sleeper some 50-100 us late; over thousands of
    // packets that adds up, so the last stretch is waited out on the clock.
    constexpr auto kSpin = microseconds(150);
    std::this_thread::sleep_until(deadline - kSpin);
    while (steady_clock::now() < deadline) {
    }
    m_pausedTime += steady_clock::now() - start;
}

void DeviceSession::Sleep(int ms) {
    if (ms <= 0) return;
    if (m_sleeper)
        m_sleeper(ms);
    else
        QThread::msleep(static_cast<unsigned long>(ms));
}

bool DeviceSession::BeginCommand() {
    if (m_busy.exchange(true)) return false;
    m_cancel = 0;
    m_stop = false;
    return true;
}

void DeviceSession::EndCommand() {
    m_busy = false;
    m_cancel = 0;
    m_stop = false;
}

ExchangeResult DeviceSession::ExchangeCommand(const std::uint8_t* payload, int n, bool awaitReply) {
    ExchangeResult result;
    // A second transaction must not run on the shared buffers while one waits
    // (a handler re-entered through the pump).
    if (m_inExchange) {
        result.status = ExchangeStatus::NotWritten;
        return result;
    }
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_inExchange);

    n = std::clamp(n, 0, kReportSize - 3);
    FillReport(m_outReport, payload, n);

    if (awaitReply) DiscardStaleReplies();
    bool written = false;
    for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) written = WriteReport();
    result.notices = TakeLinkNotices();
    if (!written) {
        result.status = ExchangeStatus::NotWritten;
        result.notices << DeviceNotConnectedNotice();
        return result;
    }
    const auto sent = std::chrono::steady_clock::now();
    LogRequest();
    if (!awaitReply) {
        result.status = ExchangeStatus::Done;
        return result;
    }

    const std::uint8_t code = m_outReport[4];
    if (!AwaitReplyFor(code, kReplyTimeoutMs, sent)) {
        result.status = ExchangeStatus::NoReply;
        return result;
    }
    if (!IsValidReply(m_inReport)) {
        result.status = ExchangeStatus::BadReply;
        return result;
    }
    if (code == kReadVersionCode || code == kReadSerialCode) {
        const int m = m_inReport[5];
        const char* data = reinterpret_cast<const char*>(&m_inReport[6]);
        const int visible = static_cast<int>(std::find(data, data + m, '\0') - data);
        result.replyText = FromGbk(data, visible);
    }
    LogReport(QStringLiteral("Read :"));
    result.status = ExchangeStatus::Done;
    return result;
}

}  // namespace tavok
