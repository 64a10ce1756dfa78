// One device per worker thread: two workers on two socket handsets of one
// tavok-handset process work at the same time, each on its own thread; a
// cancel from another thread stops the running transfer; a worker destroyed
// while it works ends that work, drops what waits, and closes its transport
// on its own thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "device/Frame.h"
#include "frontend/DeviceWorker.h"
#include "handset/VirtualTransport.h"
#include "transfer/Download.h"
#include "transfer/ReadBack.h"

using namespace tavok;

namespace {

// Every wait on a future or promise is bounded by this limit, so a deadlocked worker fails the
// test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(20);

// Notes the thread of every sink call; fulfils `written` once `after`
// reports have been written.
class ThreadSinks : public MonitorSink, public StatusSink, public ProgressSink, public EventPump {
public:
    void AppendMonitorLine(const QString& line) override {
        note();
        // Only monitor lines starting with "Write:" are counted. The promise is fulfilled exactly
        // once, when the count equals after; with the default of -1 that never happens.
        if (line.startsWith("Write:") && ++m_writes == after) written.set_value();
    }
    void AppendStatusLine(const QString&) override { note(); }
    void ShowProgress(int) override { note(); }
    void CloseProgress() override { note(); }
    void SetProgressPos(int) override { note(); }
    int ProgressPos() const override { return 0; }
    void SetProgressStatus(const QString&) override { note(); }
    void SetProgressResult(const QString&) override { note(); }
    // A window's pump: never for a worker's thread.
    bool PumpPendingMessages() override {
        // The count lets tests assert that worker-thread code never drives a window's message
        // pump.
        ++pumps;
        return true;
    }
    // Hands this one object to the worker as all four sinks, so every call lands in note().
    Sinks sinks() {
        Sinks s;
        s.monitor = this;
        s.status = this;
        s.progress = this;
        s.pump = this;
        return s;
    }
    // Returns a copy taken under the lock, because the worker thread may still be inserting.
    std::set<QThread*> threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

    int after = -1;
    std::promise<void> written;
    std::atomic<int> pumps{0};

private:
    void note() {
        std::lock_guard lock(m_mutex);
        m_threads.insert(QThread::currentThread());
    }
    std::mutex m_mutex;
    std::set<QThread*> m_threads;
    int m_writes = 0;
};

// The virtual handset, noting the threads it is opened and destroyed on.
class WatchedTransport : public VirtualTransport {
public:
    // Atomics, because the worker thread writes these and the test thread reads them. They are
    // held through a shared_ptr so they outlive the transport destroyed inside the worker.
    struct Seen {
        std::atomic<QThread*> opened{nullptr};
        std::atomic<QThread*> destroyed{nullptr};
    };
    explicit WatchedTransport(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    ~WatchedTransport() override { m_seen->destroyed = QThread::currentThread(); }
    bool open() override {
        m_seen->opened = QThread::currentThread();
        return VirtualTransport::open();
    }

private:
    std::shared_ptr<Seen> m_seen;
};

class Workers : public ::testing::Test {
protected:
    // Files go in a TXT subfolder, and folder ends with '/', the form DeviceWorker receives it in.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("TXT"));
        folder = dir.path() + '/';
    }
    void TearDown() override {
        // Stops the handset process if a test left it running, waiting up to 5 s for it to exit.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            program.waitForFinished(5000);
        }
    }
    QString File(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath("TXT/" + name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // tavok-handset serving one handset on each of `paths`.
    void StartHandsets(const QStringList& paths) {
        QStringList args{"--quiet"};
        for (const QString& p : paths) args << "--listen" << p;
        program.start(QStringLiteral(TAVOK_HANDSET_PROGRAM), args);
        ASSERT_TRUE(program.waitForStarted(5000));
        // Polls each socket with 500 ms connect attempts and 20 ms pauses until it accepts,
        // failing after 5 s. Without this, the workers could start before the sockets exist.
        for (const QString& p : paths) {
            QElapsedTimer clock;
            clock.start();
            for (;;) {
                QLocalSocket probe;
                probe.connectToServer(p);
                if (probe.waitForConnected(500)) break;
                ASSERT_LT(clock.elapsed(), 5000) << "tavok-handset did not come up";
                QThread::msleep(20);
            }
        }
    }
    // A worker on an in-process virtual handset.
    std::unique_ptr<DeviceWorker> VirtualWorker(std::shared_ptr<WatchedTransport::Seen> seen, Sinks sinks) {
        // Builds a session over a fresh WatchedTransport; the QString* argument is ignored. seen
        // and sinks are captured by value, so the factory holds its own copies.
        return std::make_unique<DeviceWorker>([this, seen, sinks](QString*) {
            return std::make_unique<FrontendSession>(std::make_unique<WatchedTransport>(seen), sinks, folder);
        });
    }

    QTemporaryDir dir;
    QString folder;
    QProcess program;
};

QByteArray Image(int n, char seed) {
    QByteArray image(n, '\0');
    // The bytes cycle through 19 values starting at seed, so the two images differ and a read-back
    // shows whose data came back.
    for (int i = 0; i < n; ++i) image[i] = static_cast<char>(seed + i % 19);
    return image;
}

}  // namespace

TEST_F(Workers, TwoWorkersOnTwoSocketHandsetsWorkAtTheSameTimeEachOnItsOwnThread) {
    const QStringList paths{dir.filePath("a.sock"), dir.filePath("b.sock")};
    StartHandsets(paths);
    const QByteArray images[] = {Image(54 * 40, 'a'), Image(54 * 30 + 11, 'A')};
    const QString files[] = {File("a.bin", images[0]), File("b.bin", images[1])};

    ThreadSinks sinks[2];
    std::unique_ptr<DeviceWorker> workers[2];
    for (int i = 0; i < 2; ++i) {
        // A "socket:" device names one of the listening paths. On failure, isReady is false and
        // error() says why.
        workers[i] = std::make_unique<DeviceWorker>("socket:" + paths[i], folder, kDevicePacing, sinks[i].sinks());
        ASSERT_TRUE(workers[i]->isReady()) << workers[i]->error().toStdString();
        EXPECT_EQ(workers[i]->device(), "socket:" + paths[i]);
    }
    EXPECT_NE(workers[0]->thread(), workers[1]->thread());

    // Each download starts only once the other has started too: one worker
    // waiting for the other would never get there.
    std::promise<void> started[2];
    // Each item marks its own start and then waits for the other's. If both items ran on one
    // thread, the first would wait out kPatience and report together as false.
    std::shared_future<void> bothStarted[2] = {started[0].get_future().share(), started[1].get_future().share()};
    std::future<std::pair<TransferStatus, bool>> sent[2];
    for (int i = 0; i < 2; ++i) {
        DeviceWorker* worker = workers[i].get();
        // Capturing by reference is valid here because the test waits on both futures before these
        // locals leave scope.
        sent[i] = worker->submit([&, i, worker](FrontendSession& s) {
            started[i].set_value();
            const bool together = bothStarted[1 - i].wait_for(kPatience) == std::future_status::ready;
            const bool here = QThread::currentThread() == worker->thread();
            const TransferResult r = SendFileInPackets(s.session(), kDishesDownloadCode, files[i], "菜品参数", 0);
            return std::make_pair(r.status, together && here);
        });
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sent[i].wait_for(kPatience), std::future_status::ready);
        const auto [status, together] = sent[i].get();
        EXPECT_EQ(status, TransferStatus::Done) << i;
        EXPECT_TRUE(together) << i;
        // Every sink call came from that worker's own thread, and none tried to pump.
        EXPECT_EQ(sinks[i].threads(), std::set<QThread*>{workers[i]->thread()}) << i;
        EXPECT_EQ(sinks[i].pumps, 0) << i;
    }

    // Each handset holds its own table; the result of a read comes back on
    // this thread through post().
    QObject here;
    QByteArray back[2];
    int answered = 0;
    // post() runs the read on the worker and delivers the result through the event loop of here's
    // thread. The loop below processes events until both answers arrive or 20 s pass.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(workers[i]->post(
            [](FrontendSession& s) {
                QByteArray image;
                ReceiveTableImage(s.session(), kDishesReadBackCode, "菜品参数", image);
                return image;
            },
            &here,
            [&, i](QByteArray image) {
                EXPECT_EQ(QThread::currentThread(), here.thread());
                back[i] = image;
                ++answered;
            }));
    QElapsedTimer clock;
    clock.start();
    while (answered < 2 && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(answered, 2);
    // Each read-back equals that worker's own download, which shows the two handsets keep separate
    // tables.
    EXPECT_EQ(back[0], images[0]);
    EXPECT_EQ(back[1], images[1]);
}

TEST_F(Workers, ACancelFromAnotherThreadStopsTheRunningTransferAndNotTheNextWork) {
    auto seen = std::make_shared<WatchedTransport::Seen>();
    ThreadSinks sinks;
    // The signal fires on the third written report, so the cancel lands while the long transfer is
    // under way.
    sinks.after = 3;
    auto worker = VirtualWorker(seen, sinks.sinks());
    ASSERT_TRUE(worker->isReady());
    const QString file = File("long.bin", Image(54 * 2000, 'x'));
    auto sending = [file](FrontendSession& s) {
        return SendFileInPackets(s.session(), kDishesDownloadCode, file, "菜品参数", 0);
    };
    auto first = worker->submit(sending);
    // Queued behind the transfer, this item reports whether a cancel is pending when it starts.
    auto version = worker->submit([](FrontendSession& s) { return s.session().cancelRequested(); });
    ASSERT_EQ(sinks.written.get_future().wait_for(kPatience), std::future_status::ready);
    worker->RequestCancel();
    ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
    const TransferResult r = first.get();
    EXPECT_EQ(r.status, TransferStatus::Cancelled);
    // The transfer ended after it began writing but before it sent all its data.
    EXPECT_GE(r.packets, 3);
    EXPECT_LT(r.packets, 2000);
    // The next work item starts without the cancel of the one before.
    ASSERT_EQ(version.wait_for(kPatience), std::future_status::ready);
    // False means the cancel was cleared before the next item ran.
    EXPECT_FALSE(version.get());
    EXPECT_TRUE(worker->waitIdle(20000));
    EXPECT_FALSE(worker->isBusy());
    // The transport was opened on the worker's thread, not on the test thread that built the
    // worker.
    EXPECT_EQ(seen->opened.load(), worker->thread());
    EXPECT_EQ(sinks.pumps, 0);
}

TEST_F(Workers, DestroyedWhileWorkingItEndsTheWorkDropsTheRestAndClosesOnItsThread) {
    auto seen = std::make_shared<WatchedTransport::Seen>();
    ThreadSinks sinks;
    sinks.after = 3;
    auto worker = VirtualWorker(seen, sinks.sinks());
    ASSERT_TRUE(worker->isReady());
    QThread* thread = worker->thread();
    const QString file = File("long.bin", Image(54 * 2000, 'y'));
    // Two operations in one item: the stop reaches the second as well.
    auto first = worker->submit([file](FrontendSession& s) {
        const TransferResult a = SendFileInPackets(s.session(), kDishesDownloadCode, file, "菜品参数", 0);
        const TransferResult b = SendFileInPackets(s.session(), kDishesDownloadCode, file, "菜品参数", 0);
        return std::make_pair(a.status, b.status);
    });
    std::atomic<bool> secondRan{false};
    // Queued behind the long item; the destruction is expected to drop it unrun.
    auto second = worker->submit([&](FrontendSession&) { secondRan = true; });
    ASSERT_EQ(sinks.written.get_future().wait_for(kPatience), std::future_status::ready);
    // Destroying the worker mid-transfer must stop both transfers in the running item before the
    // destructor returns, so the first future is ready with no wait.
    worker.reset();

    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(first.get(), std::make_pair(TransferStatus::Cancelled, TransferStatus::Cancelled));
    EXPECT_FALSE(secondRan);
    // The dropped item's promise is abandoned, so get() throws std::future_error.
    EXPECT_THROW(second.get(), std::future_error);
    EXPECT_EQ(seen->opened.load(), thread);
    // The transport is destroyed on the worker's thread, the same one it was opened on.
    EXPECT_EQ(seen->destroyed.load(), thread);
}

TEST_F(Workers, AnUnknownDeviceGivesNoWorkerAndTakesNoWork) {
    // An unknown device leaves the worker not ready, with an error naming the device; post() then
    // refuses the work and returns false.
    DeviceWorker worker("usb:nothing", folder, kDevicePacing);
    EXPECT_FALSE(worker.isReady());
    EXPECT_TRUE(worker.error().contains("usb:nothing")) << worker.error().toStdString();
    EXPECT_FALSE(worker.post([](FrontendSession&) {}));
}
