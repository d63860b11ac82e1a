#pragma once
// The system's random source (getrandom on Linux, ProcessPrng on Windows).

#include <cstdint>
#include <span>

namespace orvanta::platform {

// Fills `bytes` from the system's random source; it does not fail.
void random_bytes(std::span<std::uint8_t> bytes);

}  // namespace orvanta::platform
