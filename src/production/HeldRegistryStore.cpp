#include "production/HeldRegistryStore.h"

namespace tavok {

bool HeldRegistryStore::Settle(bool ok) {
    m_lastError = m_inner.lastError();
    if (!ok) {
        m_inner.Close();
        m_prepared = false;
    }
    return ok;
}

bool HeldRegistryStore::OpenConnection(const RegistryConnection& connection) {
    if (m_inner.IsOpen()) return true;
    m_prepared = false;
    return Settle(m_inner.OpenConnection(connection));
}

bool HeldRegistryStore::OpenQuery(RegistryStatement statement, const QStringList& params) {
    return Settle(m_inner.OpenQuery(statement, params));
}

bool HeldRegistryStore::ExecuteStatement(RegistryStatement statement, const QStringList& params) {
    return Settle(m_inner.ExecuteStatement(statement, params));
}

RegistryStore::Preparation HeldRegistryStore::PrepareReservations(QStringList* duplicates) {
    // Once ready, the column and the unique key stay; no need to look again
    // while the connection is the same.
    if (m_prepared) return Preparation::Ready;
    const Preparation p = m_inner.PrepareReservations(duplicates);
    Settle(p != Preparation::Failed);
    m_prepared = p == Preparation::Ready;
    return p;
}

}  // namespace tavok
