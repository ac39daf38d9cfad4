// Shortcuts for the ASP state maintenance tests: the ASPSM messages a peer sends, feeding them
// in, state requests, and picking notifications and trace lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

namespace m3test {

constexpr uint32_t kAbsentAspId = 0xFFFFFFFFu;

// ASPUP (or ASPUP ACK) with an ASP Identifier unless absent.
inline Bytes Aspup(uint32_t asp_id = kAbsentAspId, uint8_t type = M3_MSG_ASPUP) {
    if (asp_id == kAbsentAspId) return Msg(M3_CLASS_ASPSM, type);
    return Msg(M3_CLASS_ASPSM, type, {Param(M3_TAG_ASP_ID, U32(asp_id))});
}
inline Bytes AspupAck(uint32_t asp_id = kAbsentAspId) { return Aspup(asp_id, M3_MSG_ASPUP_ACK); }
inline Bytes Aspdn() { return Msg(M3_CLASS_ASPSM, M3_MSG_ASPDN); }
inline Bytes AspdnAck() { return Msg(M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK); }

inline int Feed(uint32_t assoc, const Bytes &m) {
    return m3ua_recvmsg(assoc, 0, (uint32_t)m.size(), m.data());
}

// Asks local ASP asp to go to target towards remote_sp for the listed ASs.
inline int AskState(uint32_t asp, uint32_t remote_sp, uint8_t target,
                    std::initializer_list<uint32_t> as_ids = {}) {
    m3_asp_state_modify_t req{};
    for (uint32_t a : as_ids) req.as_ids[req.as_count++] = a;
    req.target = target;
    return m3ua_asp_state(asp, remote_sp, M3_OP_MODIFY, &req);
}

inline std::vector<m3_mgmt_ntfy_t> OfKind(const std::vector<m3_mgmt_ntfy_t> &all, uint8_t kind) {
    std::vector<m3_mgmt_ntfy_t> out;
    for (const m3_mgmt_ntfy_t &n : all)
        if (n.kind == kind) out.push_back(n);
    return out;
}

// The octets of every recorded send, in order; each must have gone out on stream 0.
inline std::vector<Bytes> SentBytes(const std::vector<SentMsg> &sent) {
    std::vector<Bytes> out;
    for (const SentMsg &m : sent) out.push_back(m.stream_id == 0 ? m.bytes : Bytes{0xEE});
    return out;
}

// How many captured lines equal line.
inline size_t CountLines(const std::string &captured, const std::string &line) {
    size_t n = 0;
    for (const std::string &l : CapturedLines(captured))
        if (l == line) n++;
    return n;
}

} // namespace m3test
