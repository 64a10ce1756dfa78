#include "transfer/Transfer.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "device/DeviceSession.h"
#include "device/EnumText.h"
#include "device/Frame.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"
#include "transfer/Verify.h"

namespace tavok {

namespace {
constexpr int kClosingPauseMs = 1000;

struct StatusTexts {
    const char* word;    // tavokctl's word for it
    const char* reason;  // after the table's title when the transfer left no result line
};

constexpr EnumEntry<TransferStatus, StatusTexts> kStatusTexts[] = {
    {TransferStatus::Done, {"done", "  没有收到数据"}},
    {TransferStatus::Failed, {"failed", "  没有收到数据"}},
    {TransferStatus::Cancelled, {"cancelled", "  取消发送"}},
    {TransferStatus::LinkFailed, {"link-failed", "  通讯失败"}},
    {TransferStatus::Refused, {"refused", "  没有收到数据"}},
    {TransferStatus::NotWritten, {"not-written", "  没有收到数据"}},
    {TransferStatus::LinkLost, {"link-lost", "  没有收到数据"}},
    {TransferStatus::NotStarted, {"not-started", "  未开始"}},
};
static_assert(CoversEnum(kStatusTexts));

// A value outside the enum reads as a failure.
StatusTexts TextsOf(TransferStatus status) {
    return EnumText(kStatusTexts, status, kStatusTexts[1].text);
}
}  // namespace

QString LinkLostText(TableDirection direction) {
    return direction == TableDirection::Download ? QStringLiteral("通讯中断，发送失败")
                                                 : QStringLiteral("  通讯中断，读取失败");
}

std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, const std::function<TableOutcome(int entry)>& one) {
    return RunTableLoop(session, select, downloadsOnly, scope, TransferOptions{}, one);
}

namespace {

// The run's bar, between the transfers and the progress window: each table
// moves the bar over its own packets (a download from where the bar stands,
// a read-back over a range of its own), and this turns that into the share
// of the whole run that is done.
class RunProgress : public ProgressSink {
public:
    // `shares`: each table's share of the run, in the order they run; they
    // add up to 1.
    RunProgress(ProgressSink& window, int range, std::vector<double> shares)
        : m_window(window), m_range(range), m_shares(std::move(shares)) {}

    void StartRun() {
        m_window.ShowProgress(m_range);
        m_shown = true;
    }
    // Table `index` of the run begins; `packets` when known before it goes.
    void BeginTable(std::size_t index, int packets) {
        m_index = index;
        m_count = packets;
        m_pos = 0;
        showRunPos();
    }
    // The table has ended, however it ended: its share is done.
    void EndTable() {
        if (m_index < m_shares.size()) m_done += m_shares[m_index];
        m_index = m_shares.size();
        m_pos = 0;
        showRunPos();
    }

    // A read-back shows the window with its packet count as the range.
    void ShowProgress(int range) override {
        m_count = range;
        m_pos = 0;
        if (!m_shown) m_window.ShowProgress(m_range);
        m_shown = true;
        showRunPos();
    }
    // A read-back closes the window after each table; the next one shows it
    // again where the run stands.
    void CloseProgress() override {
        m_window.CloseProgress();
        m_shown = false;
    }
    void SetProgressPos(int pos) override {
        m_pos = pos;
        showRunPos();
    }
    // The table's own position: a download counts on from it.
    int ProgressPos() const override { return m_pos; }
    void SetProgressStatus(const QString& text) override { m_window.SetProgressStatus(text); }
    void SetProgressResult(const QString& text) override { m_window.SetProgressResult(text); }

private:
    void showRunPos() {
        if (!m_shown) return;
        double done = m_done;
        if (m_index < m_shares.size() && m_count > 0)
            done += m_shares[m_index] * std::clamp(static_cast<double>(m_pos) / m_count, 0.0, 1.0);
        m_window.SetProgressPos(static_cast<int>(std::lround(std::min(done, 1.0) * m_range)));
    }

    ProgressSink& m_window;
    int m_range;
    std::vector<double> m_shares;
    std::size_t m_index = 0;
    double m_done = 0;
    int m_count = 0;  // the table's packets, 0 while not known
    int m_pos = 0;    // the table's own position
    bool m_shown = false;
};

// The run's progress sink in place of the window's for as long as it runs.
class SinkSwap {
public:
    SinkSwap(DeviceSession& session, ProgressSink* progress) : m_session(session), m_saved(session.sinks()) {
        Sinks s = m_saved;
        s.progress = progress;
        m_session.setSinks(s);
    }
    ~SinkSwap() { m_session.setSinks(m_saved); }
    SinkSwap(const SinkSwap&) = delete;
    SinkSwap& operator=(const SinkSwap&) = delete;

private:
    DeviceSession& m_session;
    Sinks m_saved;
};

}  // namespace

std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, TransferOptions options,
                                       const std::function<TableOutcome(int entry)>& one) {
    return RunTableLoop(session, select, downloadsOnly, scope, options, nullptr, one);
}

std::vector<TableOutcome> RunTableLoop(DeviceSession& session, const TableSelection& select, bool downloadsOnly,
                                       CancelScope scope, TransferOptions options,
                                       const std::array<int, kTableCount>* packets,
                                       const std::function<TableOutcome(int entry)>& one) {
    const auto& catalogue = Catalogue();
    std::vector<int> entries;
    for (int i = 0; i < kTableCount; ++i)
        if (select[i] && (!downloadsOnly || HasDownload(catalogue[i]))) entries.push_back(i);

    // The shares of the bar: by packets when they are known (a table without
    // any still takes one packet's worth), otherwise equal.
    std::vector<double> shares;
    double total = 0;
    for (int i : entries) {
        shares.push_back(packets ? std::max((*packets)[i], 1) : 1);
        total += shares.back();
    }
    for (double& share : shares) share /= total;

    ProgressSink* window = session.sinks().progress;
    std::optional<RunProgress> bar;
    std::optional<SinkSwap> swap;
    if (window) {
        bar.emplace(*window, select.count() * 100, std::move(shares));
        bar->StartRun();
        swap.emplace(session, &*bar);
    }

    std::vector<TableOutcome> outcomes;
    bool stopped = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const int i = entries[k];
        if (stopped) {
            outcomes.push_back({i, TransferStatus::NotStarted, {}});
            continue;
        }
        if (bar) bar->BeginTable(k, packets ? (*packets)[i] : 0);
        QElapsedTimer clock;
        clock.start();
        outcomes.push_back(one(i));
        outcomes.back().seconds = clock.elapsed() / 1000.0;
        if (bar) bar->EndTable();
        // A cancel that came while the table waited for its answer (or after
        // its loop looked last) is for this run: it ends it here instead of
        // cutting the next table after its first packet.
        if (session.TakeCancel() || session.stopRequested()) {
            stopped = true;
        } else if (outcomes.back().status == TransferStatus::Cancelled && scope == CancelScope::Run) {
            stopped = true;
        }
    }
    swap.reset();
    if (options.closingPause) session.Sleep(kClosingPauseMs);
    if (window) window->CloseProgress();
    return outcomes;
}

QString RunSummaryLine(const std::vector<TableOutcome>& outcomes) {
    int done = 0, failed = 0, cancelled = 0, notStarted = 0;
    for (const TableOutcome& o : outcomes) {
        switch (o.status) {
            case TransferStatus::Done:
                ++done;
                break;
            case TransferStatus::Cancelled:
                ++cancelled;
                break;
            case TransferStatus::NotStarted:
                ++notStarted;
                break;
            default:
                ++failed;
        }
    }
    QString line = QStringLiteral("%1 个表：%2 成功").arg(outcomes.size()).arg(done);
    if (failed > 0) line += QStringLiteral("，%1 失败").arg(failed);
    if (cancelled > 0) line += QStringLiteral("，%1 取消").arg(cancelled);
    if (notStarted > 0) line += QStringLiteral("，%1 未开始").arg(notStarted);
    return line;
}

Notices RunNotices(const std::vector<TableOutcome>& outcomes) {
    Notices notices;
    for (const TableOutcome& o : outcomes) notices += o.notices;
    return notices;
}

QString OutcomeLine(const TableOutcome& outcome) {
    const QString line = outcome.result.trimmed();
    if (!line.isEmpty()) return line;
    return TableTitle(Catalogue()[outcome.entry]) + QString::fromUtf8(TextsOf(outcome.status).reason);
}

QString TransferStatusWord(TransferStatus status) {
    return QString::fromLatin1(TextsOf(status).word);
}

std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope) {
    return TransferTables(session, appPath, select, direction, scope, TransferOptions{});
}

std::vector<TableOutcome> TransferTables(DeviceSession& session, const QString& appPath, const TableSelection& select,
                                         TableDirection direction, CancelScope scope, TransferOptions options) {
    const bool download = direction == TableDirection::Download;
    // A download knows each table's packets before it goes: the bar's shares
    // follow them. A read-back learns them from each table's first packet.
    std::array<int, kTableCount> packets{};
    if (download)
        for (int i = 0; i < kTableCount; ++i) {
            if (!select[i] || !HasDownload(Catalogue()[i])) continue;
            if (options.images) {
                if (const auto it = options.images->find(i); it != options.images->end())
                    packets[i] = PacketCount(it->second.size());
            } else if (const auto image = FileTableImage(appPath, i)) {
                packets[i] = PacketCount(image->size());
            }
        }
    return RunTableLoop(
        session, select, download, scope, options, download ? &packets : nullptr, [&](int i) -> TableOutcome {
            const TableEntry& e = Catalogue()[i];
            TransferResult refusal;
            if (!download) {
                const TransferResult r = ReceiveFileInPackets(session, e.readBackCode, ReadBackPath(appPath, e),
                                                              TableTitle(e), e.recordWidth, options.closingPause);
                return FromResult(i, r);
            }
            const std::optional<QByteArray> image = DownloadImage(session, appPath, i, options.images, refusal);
            if (!image) return FromResult(i, refusal);
            if (options.verify) return DownloadAndVerifyImage(session, i, *image);
            const TransferResult r =
                SendImageInPackets(session, static_cast<std::uint8_t>(e.downloadCode), *image, TableTitle(e));
            TableOutcome o = FromResult(i, r);
            o.sent = r.status == TransferStatus::Done;
            return o;
        });
}

}  // namespace tavok
