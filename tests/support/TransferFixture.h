#pragma once
// A temporary program folder ("TXT", "TXT1") and a session on the virtual
// handset, with every sink recorded and the fixed pauses skipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>

#include "RecordingSinks.h"
#include "device/AppPath.h"
#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Gbk.h"
#include "handset/VirtualHandset.h"
#include "handset/VirtualTransport.h"

namespace tavok::test {

// The virtual handset, with waits for an answer that will not come cut short
// (the length of those waits is not what these tests look at).
class QuickTransport : public VirtualTransport {
public:
    using VirtualTransport::VirtualTransport;
    // A wait that has lasted timeoutCapMs in all (the link waits in slices)
    // ends as if the answer had timed out; the link treats both alike.
    ReadStatus read(Report& report, int timeoutMs) override {
        const int slice = std::max(0, std::min(timeoutMs, timeoutCapMs - m_waited));
        const ReadStatus status = VirtualTransport::read(report, slice);
        if (status != ReadStatus::Timeout) {
            m_waited = 0;
            return status;
        }
        m_waited += slice;
        if (m_waited < timeoutCapMs && slice == timeoutMs) return status;
        m_waited = 0;
        return ReadStatus::Gone;
    }
    int timeoutCapMs = 30;

private:
    int m_waited = 0;
};

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath("TXT");
        QDir(m_dir.path()).mkpath("TXT1");
        appPath = AppPathOf(m_dir.path());
        handset = std::make_shared<VirtualHandset>();
        auto t = std::make_unique<QuickTransport>(handset);
        transport = t.get();
        link = std::make_unique<DeviceLink>(std::move(t));
        Sinks s;
        s.monitor = &sinks;
        s.status = &sinks;
        s.progress = &sinks;
        s.pump = &sinks;
        session = std::make_unique<DeviceSession>(*link, s);
        session->setSleeper([this](int ms) { sleeps.push_back(ms); });
    }

    QString path(const QString& rel) const { return appPath + rel; }

    void writeFile(const QString& rel, const QByteArray& bytes) {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
        f.write(bytes);
    }
    QByteArray readFile(const QString& rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray gbk(const QString& s) { return ToGbk(s).value(); }

    // Reports the host wrote, from now on.
    void recordWrites() {
        handset->onReceive = [this](const Report& r) { written.push_back(r); };
    }

    QTemporaryDir m_dir;
    QString appPath;  // the working folder, ending in '/'
    std::shared_ptr<VirtualHandset> handset;
    QuickTransport* transport = nullptr;
    std::unique_ptr<DeviceLink> link;
    RecordingSinks sinks;
    std::unique_ptr<DeviceSession> session;
    std::vector<int> sleeps;
    std::vector<Report> written;
};

}  // namespace tavok::test
