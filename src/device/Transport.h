#pragma once
// The one seam to the hardware. A transport moves whole 65-byte reports
// (report ID 0x00 first) between the host and one handset.
#include <QString>
#include <memory>

#include "device/Report.h"

namespace tavok {

enum class ReadStatus { Report, Timeout, Gone };

class Transport {
public:
    virtual ~Transport() = default;

    // Opens the first handset found. False when none is present or it cannot
    // be opened; openError() then says why when the search met an error the
    // operator should hear of (empty when simply none is attached).
    virtual bool open() = 0;
    virtual QString openError() const { return {}; }
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends one report; false when it did not go out within timeoutMs.
    virtual bool write(const Report& report, int timeoutMs) = 0;
    // Waits up to timeoutMs for one input report.
    virtual ReadStatus read(Report& report, int timeoutMs) = 0;
    // Whether a handset is attached now (no need to open it): used by the
    // window's connection watch.
    virtual bool isPresent() = 0;
    virtual QString describe() const = 0;
};

}  // namespace tavok
