#include "m3ua_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace m3test {

void BeginCapture() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

std::string EndCapture() {
    std::fflush(stdout);
    return MaskLines(testing::internal::GetCapturedStdout());
}

std::string MaskLines(const std::string &out) {
    static const std::regex prefix(R"(\[M3UA@([^:\]]+):[0-9]+\])");
    return std::regex_replace(out, prefix, "[M3UA@$1:N]");
}

std::vector<std::string> CapturedLines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::array<uint32_t, M3_MAX_MEM_POOLS> PoolFree() {
    std::array<uint32_t, M3_MAX_MEM_POOLS> free{};
    for (size_t i = 0; i < free.size(); i++) free[i] = m3MemPoolsList.pools[i].free_bufs;
    return free;
}

uint32_t TimersActive() {
    char text[1024];
    uint32_t len = m3uaTimerMgrDiag(text, sizeof text);
    std::string diag(text, len);
    unsigned active = 0;
    auto at = diag.find("Number of Active Timers:");
    if (at != std::string::npos) std::sscanf(diag.c_str() + at, "Number of Active Timers:%u", &active);
    return active;
}

std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace m3test
