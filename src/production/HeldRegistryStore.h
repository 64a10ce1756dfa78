#pragma once
// Keeps the registry open from one handset to the next during a production
// run. Opening the registry file derives its key, which takes longer than a
// handset's serial number step should; a run opens it once and keeps it.
// Closing it per write becomes a no-op; opening it checks that the held
// connection still answers and opens it afresh when it does not. A
// statement that fails closes it, so the next handset opens it anew.
#include "registry/RegistryStore.h"

namespace tavok {

class HeldRegistryStore : public RegistryStore {
public:
    explicit HeldRegistryStore(RegistryStore& inner) : m_inner(inner) {}
    ~HeldRegistryStore() override { m_inner.Close(); }
    HeldRegistryStore(const HeldRegistryStore&) = delete;
    HeldRegistryStore& operator=(const HeldRegistryStore&) = delete;

    bool OpenConnection(const RegistryConnection& connection) override;
    bool IsOpen() const override { return m_inner.IsOpen(); }
    // Kept open for the next handset; Release() closes it.
    void Close() override {}
    void Release() { m_inner.Close(); }

    bool OpenQuery(RegistryStatement statement, const QStringList& params) override;
    bool AtEnd() const override { return m_inner.AtEnd(); }
    void NextRow() override { m_inner.NextRow(); }
    QString GetFieldText(const QString& column) const override { return m_inner.GetFieldText(column); }
    bool ExecuteStatement(RegistryStatement statement, const QStringList& params) override;
    int RowsAffected() const override { return m_inner.RowsAffected(); }
    Preparation PrepareReservations(QStringList* duplicates) override;

private:
    // Takes the inner store's last error; a failure closes the connection.
    bool Settle(bool ok);

    RegistryStore& m_inner;
};

}  // namespace tavok
