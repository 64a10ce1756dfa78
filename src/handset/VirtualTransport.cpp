/*
 * Passes transport calls to an in-process VirtualHandset: writes go to its receive(), reads take
 * from its modelled host queue, and opening or closing empties that queue as a new channel would.
 */
#include "handset/VirtualTransport.h"

namespace tavok {

VirtualTransport::VirtualTransport(std::shared_ptr<VirtualHandset> handset) : m_handset(std::move(handset)) {}

bool VirtualTransport::open() {
    m_open = m_handset->plugged();
    if (m_open) m_handset->discardArrived();  // a fresh channel starts empty
    return m_open;
}

void VirtualTransport::close() {
    if (m_open) m_handset->discardArrived();
    m_open = false;
}

bool VirtualTransport::write(const Report& report, int) {
    if (!isOpen()) return false;
    return m_handset->receive(report);
}

ReadStatus VirtualTransport::read(Report& report, int timeoutMs) {
    if (!isOpen()) return ReadStatus::Gone;
    switch (m_handset->take(report, timeoutMs)) {
        case VirtualHandset::Take::Report:
            return ReadStatus::Report;
        case VirtualHandset::Take::Timeout:
            return ReadStatus::Timeout;
        case VirtualHandset::Take::Gone:
            break;
    }
    // Gone means the handset was unplugged, so the channel counts as closed until open() is called
    // again.
    m_open = false;
    return ReadStatus::Gone;
}

}  // namespace tavok
