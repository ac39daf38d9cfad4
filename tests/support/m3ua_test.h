// Test support shared by the unit and scenario tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"

namespace m3test {

// Standard output of the code under test, with the line numbers of trace prefixes masked
// ("[M3UA@../src/m3ua_conn:123]" reads "[M3UA@../src/m3ua_conn:N]").
void BeginCapture();
std::string EndCapture();
std::string MaskLines(const std::string &out);
// The captured output as lines, masked.
std::vector<std::string> CapturedLines(const std::string &out);

// Free buffers of every pool slot, and timers running now.
std::array<uint32_t, M3_MAX_MEM_POOLS> PoolFree();
uint32_t TimersActive();

// A buffer of hex octets, "01 00 03 01 00 00 00 08" (blanks ignored).
std::vector<uint8_t> Hex(const std::string &hex);

} // namespace m3test
