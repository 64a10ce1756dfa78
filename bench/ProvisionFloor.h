#pragma once
// The protocol's floor for provisioning one handset: the time the device's
// pace alone takes to receive every table of the working folder (30 ms
// after the first packet, 5 ms after each further one) and, with verify, to
// stream it back (one millisecond per further packet). The single commands
// (serial, company) cost a round trip each and count zero in it.
#include <QString>

#include "device/Frame.h"
#include "transfer/Catalogue.h"
#include "transfer/Verify.h"

namespace tavok::bench {

struct Floor {
    double ms = 0;
    int packets = 0;
};

inline Floor ProtocolFloor(const QString& appPath, bool verify) {
    Floor floor;
    for (int entry = 0; entry < kTableCount; ++entry) {
        if (!HasDownload(Catalogue()[entry])) continue;
        const auto image = FileTableImage(appPath, entry);
        if (!image) continue;
        const int n = static_cast<int>((image->size() + kPacketData - 1) / kPacketData);
        if (n == 0) continue;
        floor.packets += n;
        floor.ms += 30.0 + (n - 1) * 5.0;       // download
        if (verify) floor.ms += (n - 1) * 1.0;  // verify: the stream at one report per millisecond
    }
    return floor;
}

}  // namespace tavok::bench
