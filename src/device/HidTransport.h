#pragma once
// The "hid" transport: the real handset through hidapi (hidraw backend).
// All calls on one device stay on the thread that opened it.
#include <QString>

#include "device/Transport.h"

struct hid_device_;

namespace tavok {

constexpr unsigned short kVendorId = 0x0483;
constexpr unsigned short kProductId = 0x1234;

class HidTransport : public Transport {
public:
    HidTransport();
    ~HidTransport() override;

    bool open(MessageSink* message) override;
    void close() override;
    bool isOpen() const override { return m_device != nullptr; }
    bool write(const Report& report, int timeoutMs) override;
    ReadStatus read(Report& report, int timeoutMs) override;
    bool isPresent() override;
    QString describe() const override;

    // Paths of the attached handsets in enumeration order, each once.
    static QStringList HandsetPaths();

private:
    hid_device_* m_device = nullptr;
    QString m_path;
};

} // namespace tavok
