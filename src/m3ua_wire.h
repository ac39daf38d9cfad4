// Big-endian field access for message buffers; no struct is ever laid over the octets.
#pragma once

#include <cstdint>

namespace m3wire {

inline uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
constexpr uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

// The body length of a received message of bytes octets; false when it is shorter than a
// common header or than its header's length says, or the header's length is below 8.
inline bool bodyLen(const uint8_t *data, uint32_t bytes, uint32_t *body_len) {
    if (data == nullptr || bytes < 8) return false;
    const uint32_t len = get32(data + 4);
    if (len < 8 || len > bytes) return false;
    *body_len = len - 8;
    return true;
}

} // namespace m3wire
