#pragma once
// How fast the host sends the packets of a download. The device sets up the
// table after packet 1 and needs a pause after each later one; the pauses
// run from each packet's write. The device's own minimum is the default, and
// no setting may go below it: a packet that comes sooner is one the device
// may miss.
#include <QString>

namespace tavok {

struct Pacing {
    static constexpr int kDeviceFirstPauseMs = 30;  // after packet 1
    static constexpr int kDevicePauseMs = 5;        // after every later packet
    // A longer pause than this is a typing slip, not a slow device.
    static constexpr int kMaxPauseMs = 1000;

    int firstPauseMs = kDeviceFirstPauseMs;
    int pauseMs = kDevicePauseMs;

    // The pause after packet `number` (1 = the first).
    int pauseAfter(int number) const { return number == 1 ? firstPauseMs : pauseMs; }
    bool operator==(const Pacing&) const = default;
};

// The device's own pace.
inline constexpr Pacing kDevicePacing{};

// Reads a pause in milliseconds for `name` (a settings key or an option) that
// must lie between `minimum` and Pacing::kMaxPauseMs. Why it cannot be used
// (naming `name` and the value, never empty), or empty with `*ms` set.
QString ParsePauseMs(const QString& name, const QString& text, int minimum, int* ms);

}  // namespace tavok
