#pragma once
// A registry store for the window: every call that may wait for the
// registry (a lock held by another station, a slow server) runs on a worker
// thread while the calling thread keeps handling its events, so the window
// repaints and its timers run during the wait. The calls still run one after
// the other, in order, and return only when done.
#include <functional>

#include "registry/RegistryStore.h"

namespace tavok {

class ResponsiveStore : public RegistryStore {
public:
    explicit ResponsiveStore(std::unique_ptr<RegistryStore> inner) : m_inner(std::move(inner)) {}
    ~ResponsiveStore() override;

    bool OpenConnection(const RegistryConnection& connection) override;
    bool IsOpen() const override { return m_inner->IsOpen(); }
    void Close() override;
    bool OpenQuery(RegistryStatement statement, const QStringList& params) override;
    bool AtEnd() const override { return m_inner->AtEnd(); }
    void NextRow() override { m_inner->NextRow(); }
    QString GetFieldText(const QString& column) const override { return m_inner->GetFieldText(column); }
    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override;
    int RowsAffected() const override { return m_inner->RowsAffected(); }
    Preparation PrepareReservations(QStringList* duplicates) override;

private:
    // Runs `work` on a worker thread and handles events until it is done.
    void wait(const std::function<void()>& work);
    std::unique_ptr<RegistryStore> m_inner;
};

}  // namespace tavok
