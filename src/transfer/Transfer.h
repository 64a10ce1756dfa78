#pragma once
// What became of one table or file of a transfer.
#include <QString>
#include <vector>

#include "device/DeviceSession.h"
#include "device/Sinks.h"

namespace tavok {

enum class TransferStatus {
    Done,        // downloaded and acknowledged / received and written
    Failed,      // the device did not acknowledge, or the data did not come in whole
    Cancelled,   // the operator's cancel request ended it
    LinkFailed,  // a report could not be written (the operator has been told)
    Refused,     // the file is too large to send; nothing was sent
    NotWritten,  // read back in full, but the file could not be written
};

struct TableOutcome {
    int entry;  // catalogue index
    TransferStatus status;
    QString result;  // what the result line said; empty when it was left alone
};

// Passes everything on to the session's progress window and remembers the
// result line, for as long as it lives.
class ResultCapture : public ProgressSink {
public:
    explicit ResultCapture(DeviceSession& session) : m_session(session), m_inner(session.sinks().progress) {
        Sinks s = session.sinks();
        s.progress = this;
        session.setSinks(s);
    }
    ~ResultCapture() override {
        Sinks s = m_session.sinks();
        s.progress = m_inner;
        m_session.setSinks(s);
    }
    ResultCapture(const ResultCapture&) = delete;
    ResultCapture& operator=(const ResultCapture&) = delete;

    QString result() const { return m_result; }

    void ShowProgress(int range) override {
        if (m_inner) m_inner->ShowProgress(range);
    }
    void CloseProgress() override {
        if (m_inner) m_inner->CloseProgress();
    }
    void SetProgressPos(int pos) override {
        if (m_inner) m_inner->SetProgressPos(pos);
    }
    int ProgressPos() const override { return m_inner ? m_inner->ProgressPos() : 0; }
    void SetProgressStatus(const QString& text) override {
        if (m_inner) m_inner->SetProgressStatus(text);
    }
    void SetProgressResult(const QString& text) override {
        m_result = text;
        if (m_inner) m_inner->SetProgressResult(text);
    }

private:
    DeviceSession& m_session;
    ProgressSink* m_inner;
    QString m_result;
};

inline bool AllDone(const std::vector<TableOutcome>& outcomes) {
    for (const auto& o : outcomes)
        if (o.status != TransferStatus::Done) return false;
    return true;
}

} // namespace tavok
