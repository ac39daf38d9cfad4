/*
 * Captures what the stack prints while a call runs and makes it comparable by masking the line
 * numbers in trace prefixes. TraceOf is the core: it sets the trace map, captures around the
 * function and clears the map, and Traced and TraceCall build on it. Captures cannot nest, so the
 * function passed in must not start one itself.
 */
#include "m3ua_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace m3test {

void BeginCapture() {
    // Text still buffered from before would otherwise be written after the redirection and land in
    // the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

std::string EndCapture() {
    std::fflush(stdout);
    return MaskLines(testing::internal::GetCapturedStdout());
}

std::string MaskLines(const std::string &out) {
    // The module path may hold neither a colon nor a bracket, so the match stays within one prefix
    // and the message text is untouched.
    static const std::regex prefix(R"(\[M3UA@([^:\]]+):[0-9]+\])");
    return std::regex_replace(out, prefix, "[M3UA@$1:N]");
}

std::vector<std::string> CapturedLines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string TraceOf(uint32_t map, const std::function<void()> &f) {
    m3ua_set_trace_map(map);
    BeginCapture();
    f();
    std::string out = EndCapture();
    m3ua_set_trace_map(0);
    return out;
}

std::vector<std::string> Traced(uint32_t map, const std::function<void()> &f) {
    return CapturedLines(TraceOf(map, f));
}

TracedCall TraceCall(uint32_t map, const std::function<int()> &f) {
    TracedCall t{0, {}};
    // The call's result leaves through the captured reference, as TraceOf returns nothing but the
    // output.
    t.out = TraceOf(map, [&] { t.rc = f(); });
    return t;
}

std::vector<std::string> OfModule(const std::vector<std::string> &lines,
                                  const std::string &module) {
    std::vector<std::string> out;
    // The tag holds the masked ":N", so lines that have not been through MaskLines never match.
    const std::string tag = "[M3UA@../src/" + module + ":N]";
    for (const std::string &l : lines)
        if (l.compare(0, tag.size(), tag) == 0) out.push_back(l);
    return out;
}

size_t CountLines(const std::string &captured, const std::string &line) {
    size_t n = 0;
    for (const std::string &l : CapturedLines(captured))
        if (l == line) n++;
    return n;
}

uint32_t PfmCounter(uint32_t index) {
    // The index must lie within the record's counters; it is not checked here.
    m3_pfm_t rec{};
    m3ua_pfm(M3_PFM_GET, M3_PFM_MGMT, &rec);
    return rec.counters[index];
}

void ExpectRefusals(const std::vector<Refusal> &cases) {
    for (const Refusal &c : cases) {
        // Reset for each case, so that a code left by the previous refusal cannot pass for this
        // one's.
        m3errno = 10000;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(m3errno, c.code) << c.what;
    }
}

std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are paired after everything else is dropped, and an odd last digit is ignored: "01 0"
    // gives the one octet 01.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace m3test
