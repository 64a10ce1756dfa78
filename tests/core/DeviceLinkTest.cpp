// The device link: search on demand, zeroed input report, time-outs that
// close the link, the pump slicing of long waits, and the hid report lengths.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "device/DeviceLink.h"
#include "device/Frame.h"
#include "device/HidTransport.h"
#include "device/Sinks.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

namespace {

// Records the waits the link asks for; waits them out unless a report is due.
class WaitRecorder : public Transport {
public:
    bool open() override {
        ++opens;
        return m_open = present;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const Report&, int timeoutMs) override {
        writeTimeouts.push_back(timeoutMs);
        return m_open && writesComplete;
    }
    ReadStatus read(Report& r, int timeoutMs) override {
        readTimeouts.push_back(timeoutMs);
        if (!m_open) return ReadStatus::Gone;
        if (queued) {
            r = *queued;
            queued.reset();
            return ReadStatus::Report;
        }
        QThread::msleep(static_cast<unsigned long>(timeoutMs));
        return ReadStatus::Timeout;
    }
    bool isPresent() override { return present; }
    QString describe() const override { return "recorder"; }

    bool present = true;
    bool writesComplete = true;
    std::optional<Report> queued;
    int opens = 0;
    std::vector<int> readTimeouts, writeTimeouts;

private:
    bool m_open = false;
};

struct CountingPump : EventPump {
    int calls = 0;
    std::function<void()> action;
    bool PumpPendingMessages() override {
        ++calls;
        if (action) action();
        return true;
    }
};

Report Filled(std::uint8_t v) {
    Report r;
    r.fill(v);
    return r;
}

}  // namespace

TEST(DeviceLink, ReadTimeOutClosesTheLinkAndTheNextWriteSearchesAgain) {
    auto t = std::make_unique<WaitRecorder>();
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    Report in = Filled(0xEE), out = MakeReport(BuildRequest(kInitHostCode));

    EXPECT_FALSE(link.ReadReport(in, 30));
    EXPECT_EQ(rec->opens, 1);  // searched on demand
    EXPECT_FALSE(link.g_bDeviceFound);
    EXPECT_FALSE(rec->isOpen());
    EXPECT_EQ(in, Report{});

    EXPECT_TRUE(link.WriteReport(out, in));
    EXPECT_EQ(rec->opens, 2);
    EXPECT_TRUE(link.g_bDeviceFound);
    EXPECT_EQ(rec->writeTimeouts, std::vector<int>{DeviceLink::kWriteTimeoutMs});
}

TEST(DeviceLink, WriteZeroesTheInputReportAndForcesReportIdZero) {
    DeviceLink link(std::make_unique<WaitRecorder>());
    Report in = Filled(0xEE), out = MakeReport(BuildRequest(kInitHostCode));
    out[0] = 0x07;
    ASSERT_TRUE(link.WriteReport(out, in));
    EXPECT_EQ(in, Report{});
    EXPECT_EQ(out[0], 0x00);
}

TEST(DeviceLink, FailedWriteClosesTheLink) {
    auto t = std::make_unique<WaitRecorder>();
    t->writesComplete = false;
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    Report in{}, out{};
    EXPECT_FALSE(link.WriteReport(out, in));
    EXPECT_FALSE(link.g_bDeviceFound);
    EXPECT_FALSE(rec->isOpen());
}

TEST(DeviceLink, NoDeviceFailsAtOnceWithoutTouchingTheTransport) {
    auto t = std::make_unique<WaitRecorder>();
    t->present = false;
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    Report in = Filled(0xEE), out{};
    EXPECT_FALSE(link.ReadReport(in, 1000));
    EXPECT_FALSE(link.WriteReport(out, in));
    EXPECT_EQ(rec->opens, 2);
    EXPECT_TRUE(rec->readTimeouts.empty());
    EXPECT_TRUE(rec->writeTimeouts.empty());
    EXPECT_EQ(in, Report{});
}

TEST(DeviceLink, WithoutAPumpALongWaitIsOneWait) {
    auto t = std::make_unique<WaitRecorder>();
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    Report in{};
    EXPECT_FALSE(link.ReadReport(in, 120));
    EXPECT_EQ(rec->readTimeouts, std::vector<int>{120});
}

TEST(DeviceLink, WithAPumpALongWaitIsSlicedAndKeepsItsLimit) {
    auto t = std::make_unique<WaitRecorder>();
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    CountingPump pump;
    link.setPump(&pump);
    Report in{};
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(link.ReadReport(in, 200));
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, 195);
    // Far below one full wait per slice (20 slices of 200 ms), with room for
    // a slow, instrumented build.
    EXPECT_LT(took, 200 + 1000);
    ASSERT_GE(rec->readTimeouts.size(), 10u);
    for (int slice : rec->readTimeouts) EXPECT_LE(slice, DeviceLink::kPumpSliceMs);
    EXPECT_GE(pump.calls, static_cast<int>(rec->readTimeouts.size()));
    EXPECT_FALSE(link.g_bDeviceFound);
}

TEST(DeviceLink, ARemovalHandledByThePumpFailsTheWaitingRead) {
    auto t = std::make_unique<WaitRecorder>();
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    CountingPump pump;
    link.setPump(&pump);
    ASSERT_TRUE(link.FindDevice());
    pump.action = [&] {
        if (pump.calls == 3) link.CloseDevice();  // a removal message dispatched mid-wait
    };
    Report in{};
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(link.ReadReport(in, 5000));
    EXPECT_LT(clock.elapsed(), 5000 / 2);  // ended by the removal, not by the wait
    EXPECT_FALSE(link.g_bDeviceFound);
    EXPECT_FALSE(rec->isOpen());
}

TEST(DeviceLink, AReportAlreadyQueuedIsReturnedAtOnce) {
    auto handset = std::make_shared<VirtualHandset>();
    DeviceLink link(std::make_unique<VirtualTransport>(handset));
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    ASSERT_TRUE(link.WriteReport(out, in));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(link.ReadReport(in, 5000));
    EXPECT_LT(clock.elapsed(), 5000 / 2);  // did not wait for the time-out
    EXPECT_TRUE(IsFinalReply(in, 0xC0));
}

TEST(DeviceLink, ReportsThatArrivedBeforeTheLinkWasReopenedAreGone) {
    auto handset = std::make_shared<VirtualHandset>();
    DeviceLink link(std::make_unique<VirtualTransport>(handset));
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    ASSERT_TRUE(link.WriteReport(out, in));
    link.Forget();
    EXPECT_FALSE(link.ReadReport(in, 20));  // reopened: the old reply went with the old channel
}

TEST(DeviceLink, HidWithoutHandsetFailsCleanly) {
    if (!HidTransport::HandsetPaths().isEmpty()) GTEST_SKIP() << "a handset is attached";
    DeviceLink link(std::make_unique<HidTransport>());
    Report in = Filled(0xEE), out = MakeReport(BuildRequest(kInitHostCode));
    EXPECT_FALSE(link.FindDevice());
    EXPECT_FALSE(link.WriteReport(out, in));
    EXPECT_FALSE(link.ReadReport(in, 10));
    EXPECT_EQ(in, Report{});
}

// Report descriptors: a vendor-defined 64-byte in/out interface as the
// handset's, one with numbered reports of several lengths, and a keyboard.
TEST(HidReportDescriptor, LengthsIncludeTheReportIdByte) {
    const std::vector<std::uint8_t> handset = {0x06, 0x00, 0xFF,                          // usage page (vendor)
                                               0x09, 0x01,                                // usage
                                               0xA1, 0x01,                                // collection (application)
                                               0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  // usage, logical 0..255
                                               0x75, 0x08, 0x95, 0x40, 0x81, 0x02,        // 8 bits x 64, input
                                               0x09, 0x01, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  // 8 bits x 64, output
                                               0xC0};
    const std::vector<std::uint8_t> numbered = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02,  // id 1: 32 bytes in
        0x85, 0x02, 0x75, 0x08, 0x96, 0x00, 0x01, 0x81, 0x02,  // id 2: 256 bytes in (2-byte count)
        0xA4, 0x85, 0x03, 0x95, 0x10, 0x91, 0x02, 0xB4,        // push, id 3: 16 bytes out, pop
        0x95, 0x04, 0x91, 0x02,                                // back to id 2: 4 bytes out
        0xC0};
    const std::vector<std::uint8_t> keyboard = {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
        0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
        0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
        0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& bytes;
        int input, output;
    } cases[] = {
        {"handset", handset, 65, 65},
        {"numbered", numbered, 257, 17},
        {"keyboard", keyboard, 9, 2},
    };
    for (const auto& c : cases) {
        const auto l = HidTransport::ParseReportDescriptor(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(l.input, c.input) << c.what;
        EXPECT_EQ(l.output, c.output) << c.what;
    }
    // A truncated descriptor stops where it breaks off instead of reading on.
    const auto cut = HidTransport::ParseReportDescriptor(handset.data(), 20);
    EXPECT_EQ(cut.input, 65);
    EXPECT_EQ(cut.output, 0);
    EXPECT_EQ(HidTransport::ReportLengthsOf("/dev/hidraw-none").input, 0);
}

// The generation tells a transfer whether the device it talks to is still
// the one its stream started on.
TEST(DeviceLink, EachDeviceOpenedIsANewGenerationAndAFailedSearchIsNone) {
    auto t = std::make_unique<WaitRecorder>();
    WaitRecorder* rec = t.get();
    DeviceLink link(std::move(t));
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    const auto start = link.generation();
    ASSERT_TRUE(link.WriteReport(out, in));
    const auto first = link.generation();
    EXPECT_NE(first, start);
    ASSERT_TRUE(link.WriteReport(out, in));
    EXPECT_EQ(link.generation(), first);  // the same connection
    link.Forget();
    rec->present = false;
    EXPECT_FALSE(link.WriteReport(out, in));
    EXPECT_EQ(link.generation(), first);
    rec->present = true;
    ASSERT_TRUE(link.WriteReport(out, in));  // found again: not the same stream any more
    EXPECT_NE(link.generation(), first);
}

// What waits for the host is taken without waiting, and only from an open link.
TEST(DeviceLink, DiscardPendingTakesWhatWaitsAndNoMore) {
    auto handset = std::make_shared<VirtualHandset>();
    DeviceLink link(std::make_unique<VirtualTransport>(handset));
    Report in{}, out = MakeReport(BuildRequest(kInitHostCode));
    std::vector<Report> seen;
    auto keep = [&](const Report& r) { seen.push_back(r); };
    EXPECT_EQ(link.DiscardPending(in, keep), 0);  // nothing open: nothing searched for
    EXPECT_FALSE(link.g_bDeviceFound);
    ASSERT_TRUE(link.WriteReport(out, in));
    ASSERT_TRUE(link.WriteReport(out, in));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(link.DiscardPending(in, keep), 2);
    EXPECT_LT(clock.elapsed(), 1000);  // no wait for a report that is not there
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(IsFinalReply(seen[1], kInitHostCode));
    EXPECT_EQ(in, Report{});
    EXPECT_TRUE(link.g_bDeviceFound);  // the link stays as it was
}
