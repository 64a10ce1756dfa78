#include "registry/ResponsiveStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace tavok {

ResponsiveStore::~ResponsiveStore() {
    m_inner->Close();
}

void ResponsiveStore::wait(const std::function<void()>& work) {
    // Without an application object (a test, a command line) there are no
    // events to handle: the work runs right here.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        work();
        m_lastError = m_inner->lastError();
        return;
    }
    std::unique_ptr<QThread> worker(QThread::create(work));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // Input is held back meanwhile: the operator sees a live window but
    // cannot start a second command in the middle of this one.
    if (!worker->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    m_lastError = m_inner->lastError();
}

bool ResponsiveStore::OpenConnection(const RegistryConnection& connection) {
    bool ok = false;
    wait([&] { ok = m_inner->OpenConnection(connection); });
    return ok;
}

void ResponsiveStore::Close() {
    wait([&] { m_inner->Close(); });
}

bool ResponsiveStore::OpenQuery(RegistryStatement statement, const QStringList& params) {
    bool ok = false;
    wait([&] { ok = m_inner->OpenQuery(statement, params); });
    return ok;
}

bool ResponsiveStore::ExecuteStatement(RegistryStatement statement, const QStringList& params) {
    bool ok = false;
    wait([&] { ok = m_inner->ExecuteStatement(statement, params); });
    return ok;
}

RegistryStore::Preparation ResponsiveStore::PrepareReservations(QStringList* duplicates) {
    Preparation p = Preparation::Failed;
    wait([&] { p = m_inner->PrepareReservations(duplicates); });
    return p;
}

}  // namespace tavok
