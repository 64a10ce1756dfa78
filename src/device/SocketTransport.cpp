#include "device/SocketTransport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>

namespace tavok {

SocketTransport::SocketTransport(QString path) : m_path(std::move(path)) {}

SocketTransport::~SocketTransport() {
    close();
}

bool SocketTransport::open() {
    close();
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(m_path, QIODevice::ReadWrite);
    if (!socket->waitForConnected(kConnectTimeoutMs)) return false;
    m_socket = std::move(socket);
    m_buffer.clear();
    return true;
}

void SocketTransport::close() {
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_buffer.clear();
}

bool SocketTransport::isOpen() const {
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

bool SocketTransport::write(const Report& report, int timeoutMs) {
    if (!isOpen()) return false;
    // A peer that has gone is noticed only when the socket is looked at: look
    // first, so that a report written to nobody is not taken for sent. Bytes
    // that came in meanwhile stay in the socket for the next read.
    m_socket->waitForReadyRead(0);
    if (!isOpen()) return false;
    if (m_socket->write(reinterpret_cast<const char*>(report.data()), kReportSize) != kReportSize) return false;
    QElapsedTimer clock;
    clock.start();
    while (m_socket->bytesToWrite() > 0) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || !m_socket->waitForBytesWritten(left)) break;
    }
    // A failed send drops the pending bytes and the connection with them.
    return isOpen() && m_socket->bytesToWrite() == 0;
}

ReadStatus SocketTransport::read(Report& report, int timeoutMs) {
    if (!m_socket) return ReadStatus::Gone;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        m_buffer.append(m_socket->read(kReportSize - m_buffer.size()));
        if (m_buffer.size() == kReportSize) {
            std::copy(m_buffer.cbegin(), m_buffer.cend(), reinterpret_cast<char*>(report.data()));
            m_buffer.clear();
            return ReadStatus::Report;
        }
        if (m_socket->state() != QLocalSocket::ConnectedState) return ReadStatus::Gone;
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0) return ReadStatus::Timeout;
        if (!m_socket->waitForReadyRead(left)) {
            if (m_socket->state() != QLocalSocket::ConnectedState && m_socket->bytesAvailable() == 0)
                return ReadStatus::Gone;
            if (m_socket->bytesAvailable() == 0 && static_cast<int>(clock.elapsed()) >= timeoutMs)
                return ReadStatus::Timeout;
        }
    }
}

bool SocketTransport::isPresent() {
    if (isOpen()) return true;
    if (!QFileInfo::exists(m_path) && !m_path.contains('/')) {
        // an abstract or relative name: only a connect tells
    } else if (!QFileInfo::exists(m_path)) {
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(m_path);
    const bool ok = probe.waitForConnected(kConnectTimeoutMs);
    probe.abort();
    return ok;
}

}  // namespace tavok
