// Test support shared by the unit and scenario tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"
#include "m3ua_calls.h"

namespace m3test {

// Standard output of the code under test, with the line numbers of trace prefixes masked
// ("[M3UA@../src/m3ua_conn:123]" reads "[M3UA@../src/m3ua_conn:N]").
void BeginCapture();
std::string EndCapture();
std::string MaskLines(const std::string &out);
// The captured output as lines, masked.
std::vector<std::string> CapturedLines(const std::string &out);

// What f writes under the trace bits map, masked; the trace map is 0 afterwards.
std::string TraceOf(uint32_t map, const std::function<void()> &f);
// The same, as lines.
std::vector<std::string> Traced(uint32_t map, const std::function<void()> &f);
// A call's result and what it traced, masked.
struct TracedCall {
    int rc;
    std::string out;
};
TracedCall TraceCall(uint32_t map, const std::function<int()> &f);
// The lines of one module ("m3ua_asp_proc"), in order.
std::vector<std::string> OfModule(const std::vector<std::string> &lines, const std::string &module);
// How many captured lines equal line.
size_t CountLines(const std::string &captured, const std::string &line);

// One counter of the performance block (they are read all at once).
uint32_t PfmCounter(uint32_t index);

// A call that must fail with -1 and leave code in m3errno.
struct Refusal {
    std::string what;
    std::function<int()> call;
    int32_t code;
};
// Runs each case in order, m3errno set to 10000 before each.
void ExpectRefusals(const std::vector<Refusal> &cases);

// A buffer of hex octets, "01 00 03 01 00 00 00 08" (blanks ignored).
std::vector<uint8_t> Hex(const std::string &hex);

} // namespace m3test
