#pragma once
// The host side of one conversation with the handset: the two report buffers,
// the cancel request and the command transaction. The window owns one, the
// command line owns one; every command reaches the device through it.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Notice.h"
#include "device/Pacing.h"
#include "device/Report.h"
#include "device/Sinks.h"

namespace tavok {

// What became of one command transaction.
enum class ExchangeStatus {
    Done,        // written (and, when a reply was awaited, a valid reply echoing the code came)
    NotWritten,  // no report could be written at all
    NoReply,     // written, but no reply came within the wait
    BadReply,    // written, but what came was not a valid reply (start, length or checksum)
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NoReply;
    // The text of a version or serial-number reply: its data bytes up to the
    // first zero byte, from GBK.
    QString replyText;
    // What the operator is told about the link: the device search's own
    // errors, and "设备未连接，请连接设备！" when nothing could be written.
    Notices notices;

    bool ok() const { return status == ExchangeStatus::Done; }
    explicit operator bool() const { return ok(); }
};

class DeviceSession {
public:
    static constexpr int kWriteAttempts = 5;
    static constexpr int kReplyTimeoutMs = 1000;
    // Monitor prefix of a report that answers an earlier command and was
    // dropped; as wide as "Write:" and "Read :".
    static constexpr char kStalePrefix[] = "Stale:";

    DeviceSession(DeviceLink& link, Sinks sinks = {});

    DeviceLink& link() { return m_link; }
    const Sinks& sinks() const { return m_sinks; }
    void setSinks(Sinks sinks);

    // Puts the payload (direction, code, L, data, checksum; 4..62 bytes) into
    // the output report, writes it with up to five attempts, logs it, and when
    // awaitReply waits for a valid reply echoing the code. Reports already
    // waiting before the write are discarded first (see
    // DiscardStaleReplies); valid replies for other codes are logged as stale
    // and skipped, but the reply wait runs from the write and skipping does
    // not extend it. Nothing is shown: the result says what happened.
    ExchangeResult ExchangeCommand(const std::uint8_t* payload, int n, bool awaitReply);
    ExchangeResult ExchangeCommand(const std::vector<std::uint8_t>& payload, bool awaitReply) {
        return ExchangeCommand(payload.data(), static_cast<int>(payload.size()), awaitReply);
    }

    // The two report buffers. The input report holds the last report read
    // (all zeros when none came); the output report what goes out next.
    const Report& inReport() const { return m_inReport; }
    const Report& outReport() const { return m_outReport; }
    void SetOutReport(const Report& report) { m_outReport = report; }

    bool ReadReport(int timeoutMs) { return m_link.ReadReport(m_inReport, timeoutMs); }
    bool WriteReport() { return m_link.WriteReport(m_outReport, m_inReport); }
    // The device search's errors met since the last call, as notices.
    Notices TakeLinkNotices();
    bool PumpPendingMessages() { return m_link.PumpPendingMessages(); }
    void AppendMonitorLine(const QString& line);
    // Before a command's first report: the reports already waiting belong to
    // an earlier command (a late acknowledgement, the rest of a stream read
    // no further). Each is logged as a "Stale:" line and dropped, with one
    // status-pane note; returns how many.
    int DiscardStaleReplies();
    // Waits until `timeoutMs` after `since` for a report that is not a valid
    // reply for another command; those are logged as "Stale:" lines and
    // skipped without extending the wait. True with the report in
    // m_inReport; false when none came in time (m_inReport is all zeros).
    bool AwaitReplyFor(std::uint8_t code, int timeoutMs, std::chrono::steady_clock::time_point since);
    // Logs the output report as a "Write:" line.
    void LogRequest();
    // Logs the input report under `prefix` ("Read :", "Read002:", ...).
    void LogReport(const QString& prefix);
    void AppendStatusLine(const QString& line);

    // The cancel request (the progress window's Cancel, Ctrl-C, a window
    // being closed). Any thread may request it; the running transfer looks
    // at it between packets and takes it when it acts on it.
    void RequestCancel() { m_cancel = 1; }
    bool cancelRequested() const { return m_cancel != 0; }
    // True (and the request cleared) when a cancel was requested.
    bool TakeCancel() { return m_cancel.exchange(0) != 0; }
    // The cancel request for the whole command (the window is being
    // closed): the transfer under way stops at its next check like any
    // cancel, and a run over several tables starts no further table. It
    // lasts until the command ends.
    void RequestStop() {
        m_stop = true;
        m_cancel = 1;
    }
    bool stopRequested() const { return m_stop; }
    // Run (1) / pause (0) as the progress window's pause button reports it;
    // no transfer consults it.
    void setRunning(int running) { m_running = running; }
    int running() const { return m_running; }

    // Waits without dispatching messages (the fixed pauses of the commands).
    // Tests may replace the clock to run the animations without waiting.
    void Sleep(int ms);
    // A pause measured from `since` (e.g. the moment a packet was written):
    // whatever the host did meanwhile counts towards it, so the device gets
    // at least `ms` between two packets and the host's own work does not add
    // to the transfer time.
    void PauseSince(std::chrono::steady_clock::time_point since, int ms);
    // Tests replace the clock: the sleeper then gets every pause and wait in
    // milliseconds instead of the thread sleeping.
    void setSleeper(std::function<void(int)> sleeper) { m_sleeper = std::move(sleeper); }
    // Time spent in PauseSince so far (the benchmarks tell host work apart
    // from the protocol's pauses with it).
    std::chrono::nanoseconds pausedTime() const { return m_pausedTime; }
    // The pauses between the packets of a download (the device's own pace
    // unless the front end sets its settings' pace).
    const Pacing& pacing() const { return m_pacing; }
    void setPacing(const Pacing& pacing) { m_pacing = pacing; }

    // One command at a time: the report buffers are shared. BeginCommand
    // refuses while another command runs and clears any cancel request left
    // from an earlier command. A session is used by one thread at a time
    // (the window's, or a DeviceWorker's); from other threads only
    // RequestCancel, cancelRequested and isBusy may be called.
    bool BeginCommand();
    void EndCommand();
    bool isBusy() const { return m_busy; }
    // RAII form; check ok() before doing anything.
    class Command {
    public:
        explicit Command(DeviceSession& s) : m_session(s), m_ok(s.BeginCommand()) {}
        ~Command() {
            if (m_ok) m_session.EndCommand();
        }
        bool ok() const { return m_ok; }
        Command(const Command&) = delete;
        Command& operator=(const Command&) = delete;

    private:
        DeviceSession& m_session;
        bool m_ok;
    };

private:
    Report m_inReport{};
    Report m_outReport{};
    std::atomic<int> m_cancel{0};  // pending cancel request
    std::atomic<int> m_running{1};
    std::atomic<bool> m_stop{false};  // the whole command is to stop
    DeviceLink& m_link;
    Sinks m_sinks;
    std::function<void(int)> m_sleeper;
    std::chrono::nanoseconds m_pausedTime{0};
    Pacing m_pacing;
    std::atomic<bool> m_busy{false};
    bool m_inExchange = false;
};

}  // namespace tavok
