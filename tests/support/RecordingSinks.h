#pragma once
// Sinks that record what the operator would have seen, for every test binary.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <vector>

#include "device/Sinks.h"

namespace tavok::test {

struct ProgressEvent {
    enum Kind { Show, Close, Pos, Status, Result } kind;
    int value = 0;
    QString text;
};

// Records everything the core shows while it runs and runs `onPump`
// whenever the core lets the interface breathe.
class RecordingSinks : public MonitorSink, public StatusSink, public ProgressSink, public EventPump {
public:
    void AppendMonitorLine(const QString& line) override { monitor << line; }
    void AppendStatusLine(const QString& line) override { status << line; }
    void ShowProgress(int r) override {
        shown = true;
        range = r;
        events.push_back({ProgressEvent::Show, r, {}});
    }
    void CloseProgress() override {
        shown = false;
        events.push_back({ProgressEvent::Close, 0, {}});
    }
    // Like the bar control: a position beyond the range stops at its end.
    void SetProgressPos(int p) override {
        pos = std::clamp(p, 0, range);
        events.push_back({ProgressEvent::Pos, p, {}});
    }
    int ProgressPos() const override { return pos; }
    void SetProgressStatus(const QString& t) override { events.push_back({ProgressEvent::Status, 0, t}); }
    void SetProgressResult(const QString& t) override {
        results << t;
        events.push_back({ProgressEvent::Result, 0, t});
    }
    bool PumpPendingMessages() override {
        if (onPump) onPump();
        return true;
    }

    // Every sink pointing here.
    Sinks sinks() {
        Sinks s;
        s.monitor = this;
        s.status = this;
        s.progress = this;
        s.pump = this;
        return s;
    }

    std::vector<int> positions() const {
        std::vector<int> v;
        for (const auto& e : events)
            if (e.kind == ProgressEvent::Pos) v.push_back(e.value);
        return v;
    }
    QStringList statusTexts() const {
        QStringList v;
        for (const auto& e : events)
            if (e.kind == ProgressEvent::Status) v << e.text;
        return v;
    }
    int count(ProgressEvent::Kind k) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [k](const auto& e) { return e.kind == k; }));
    }

    QStringList monitor, status, results;
    std::vector<ProgressEvent> events;
    bool shown = false;
    int range = 0;
    int pos = 0;
    std::function<void()> onPump;
};

}  // namespace tavok::test
