#pragma once
// One HID report as the device sees it: byte 0 is the report ID (always 0x00),
// bytes 1..64 carry one command frame.
#include <array>
#include <cstdint>

namespace tavok {

constexpr int kReportSize = 65;
using Report = std::array<std::uint8_t, kReportSize>;

}  // namespace tavok
