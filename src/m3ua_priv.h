// Internal helpers shared by the stack's modules: trace lines and the one way to fail.
// Each module defines M3_MODULE ("../src/<module>") before including this header.
#pragma once

#include <cstdint>

#include "m3ua/m3ua.h"

extern "C" {
// Set while the current received message met a decoding failure that answers with ERR 22
// (codes 19 and 22); the receive entry clears it before each message.
extern uint32_t m3uaRxMissingParam;

void m3uaTracePrint(const char *module, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void m3uaTraceDump(const uint8_t *msg, uint32_t len);
void m3uaStoreErr(const char *module, int line, int32_t code);
}

// Trace a line under a trace bit, from the caller's module and line.
#define M3_TRACE(bit, ...)                                                                         \
    do {                                                                                           \
        if (m3uaTraceMap & (bit)) m3uaTracePrint(M3_MODULE, __LINE__, __VA_ARGS__);               \
    } while (0)

// Trace "ErrorNo:%d" and store the code in m3errno.
#define M3_SET_ERR(code) m3uaStoreErr(M3_MODULE, __LINE__, (int32_t)(code))

// Trace the failure's text, then its "ErrorNo" line and code; the caller returns -1.
#define M3_FAIL(code, ...)                                                                         \
    do {                                                                                           \
        M3_TRACE(M3_TRACE_ERROR, __VA_ARGS__);                                                     \
        M3_SET_ERR(code);                                                                          \
    } while (0)

// Store a code without its error line (the empty results of the notification readers).
#define M3_SET_ERR_SILENT(code) (m3errno = (int32_t)(code))

// Addresses in diagnostics print as their low 32 bits.
#define M3_ADDR32(p) ((unsigned)(uintptr_t)(p))
