// Support for the ASP management tests: trace lines of one call, and pools run dry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"
#include "m3ua_test.h"

namespace m3test {

// The masked lines that f traces under the given trace bits; the trace map is 0 afterwards.
template <class F> std::vector<std::string> Traced(uint32_t map, F &&f) {
    m3ua_set_trace_map(map);
    BeginCapture();
    f();
    std::vector<std::string> lines = CapturedLines(EndCapture());
    m3ua_set_trace_map(0);
    return lines;
}

// The lines of one module ("m3ua_asp_proc"), in order.
inline std::vector<std::string> OfModule(const std::vector<std::string> &lines,
                                         const std::string &module) {
    std::vector<std::string> out;
    const std::string tag = "[M3UA@../src/" + module + ":N]";
    for (const std::string &l : lines)
        if (l.compare(0, tag.size(), tag) == 0) out.push_back(l);
    return out;
}

// Holds every pool buffer while it lives, so that any allocation fails.
class DryPools {
  public:
    // A small request falls through to the larger pools once its own is empty.
    DryPools() {
        for (void *b; (b = m3uaMemAlloc(1)) != nullptr;)
            held_.push_back(b);
    }
    ~DryPools() {
        for (void *b : held_)
            m3uaMemFree(b);
    }
    DryPools(const DryPools &) = delete;
    DryPools &operator=(const DryPools &) = delete;

  private:
    std::vector<void *> held_;
};

} // namespace m3test
