/*
 * Presents a VirtualHandset through the Transport interface, so host code drives the device model
 * without a real link; sharedHandset() lets other code hold the same handset.
 */
#pragma once
// The "virtual" transport: the virtual handset in this process.
#include <memory>

#include "device/Transport.h"
#include "handset/VirtualHandset.h"

namespace tavok {

class VirtualTransport : public Transport {
public:
    // Without an argument, each transport gets its own fresh handset.
    explicit VirtualTransport(std::shared_ptr<VirtualHandset> handset = std::make_shared<VirtualHandset>());

    bool open() override;
    void close() override;
    // Unplugging the handset closes the channel without any call to close().
    bool isOpen() const override { return m_open && m_handset->plugged(); }
    bool write(const Report& report, int timeoutMs) override;
    ReadStatus read(Report& report, int timeoutMs) override;
    bool isPresent() override { return m_handset->plugged(); }
    QString describe() const override { return QStringLiteral("virtual"); }

    VirtualHandset& handset() { return *m_handset; }
    std::shared_ptr<VirtualHandset> sharedHandset() { return m_handset; }

private:
    std::shared_ptr<VirtualHandset> m_handset;
    bool m_open = false;
};

}  // namespace tavok
