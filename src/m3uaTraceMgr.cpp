// Trace map, trace lines and the error store.
#define M3_MODULE "../src/m3uaTraceMgr"
#include <cstdarg>
#include <cstdio>

#include "m3ua_priv.h"

extern "C" {

// Holds the trace bit map, the last error code and a parameter-error flag as plain globals;
// m3uaStoreErr prints a code only while the error bit is set in the map, but records it in m3errno
// either way.
uint32_t m3uaTraceMap = 0;
int32_t m3errno = 10000;
uint32_t m3uaRxMissingParam = 0;

void m3ua_set_trace_map(uint32_t map) { m3uaTraceMap = map; }
void m3ua_add_trace(uint32_t bits) { m3uaTraceMap |= bits; }
void m3ua_del_trace(uint32_t bits) { m3uaTraceMap &= ~bits; }
uint32_t m3ua_get_trace_map(void) { return m3uaTraceMap; }

void m3uaTracePrint(const char *module, int line, const char *fmt, ...) {
    std::printf("[M3UA@%s:%d]", module, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    std::fflush(stdout);
}

// The octets of a message after its " Number of bytes" line: 16 to a row.
void m3uaTraceDump(const uint8_t *msg, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        std::printf("%02x ", msg[i]);
        if ((i + 1) % 16 == 0) {
            std::putchar('\n');
            std::fflush(stdout);
        }
    }
    std::putchar('\n');
}

void m3uaStoreErr(const char *module, int line, int32_t code) {
    if (m3uaTraceMap & M3_TRACE_ERROR) m3uaTracePrint(module, line, "ErrorNo:%d", code);
    m3errno = code;
    // Set here and not cleared by a later error of another kind, so whoever wants to judge one
    // step by this flag has to reset it before that step.
    if (code == M3_ERR_UNEXPECTED_PARAM || code == M3_ERR_MISSING_PARAM) m3uaRxMissingParam = 1;
}

} // extern "C"
