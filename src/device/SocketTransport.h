#pragma once
// The "socket:PATH" transport: an external handset on a local stream socket.
// Every report is exactly 65 bytes in each direction and nothing else goes
// over the wire. A successful connect means the handset is present; the peer
// closing means it was unplugged.
#include <QByteArray>
#include <QLocalSocket>
#include <memory>

#include "device/Transport.h"

namespace tavok {

class SocketTransport : public Transport {
public:
    static constexpr int kConnectTimeoutMs = 1000;

    explicit SocketTransport(QString path);
    ~SocketTransport() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool write(const Report& report, int timeoutMs) override;
    ReadStatus read(Report& report, int timeoutMs) override;
    bool isPresent() override;
    QString describe() const override { return QStringLiteral("socket:") + m_path; }

private:
    QString m_path;
    std::unique_ptr<QLocalSocket> m_socket;
    QByteArray m_buffer;  // bytes of a report not yet complete
};

}  // namespace tavok
