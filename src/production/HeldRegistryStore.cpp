#include "production/HeldRegistryStore.h"

namespace tavok {

bool HeldRegistryStore::Settle(bool ok) {
    m_lastError = m_inner.lastError();
    if (!ok) m_inner.Close();
    return ok;
}

bool HeldRegistryStore::OpenConnection(const RegistryConnection& connection) {
    if (m_inner.IsOpen()) {
        // The connection held since the last handset may have died meanwhile
        // (a server restarted, the network dropped it): a look at the table
        // tells, and a dead one is opened afresh instead of failing the
        // handset.
        QStringList duplicates;
        if (m_inner.PrepareReservations(&duplicates) != Preparation::Failed) return true;
        m_inner.Close();
    }
    return Settle(m_inner.OpenConnection(connection));
}

bool HeldRegistryStore::OpenQuery(RegistryStatement statement, const QStringList& params) {
    return Settle(m_inner.OpenQuery(statement, params));
}

bool HeldRegistryStore::ExecuteStatement(RegistryStatement statement, const QStringList& params) {
    return Settle(m_inner.ExecuteStatement(statement, params));
}

RegistryStore::Preparation HeldRegistryStore::PrepareReservations(QStringList* duplicates) {
    const Preparation p = m_inner.PrepareReservations(duplicates);
    Settle(p != Preparation::Failed);
    return p;
}

}  // namespace tavok
