// Shortcuts for the ASP state maintenance tests: the ASPSM messages a peer sends, state
// requests, and the ASPM retransmission timers.
#pragma once

#include <cstdint>
#include <initializer_list>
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

// ASPAC or its ACK (traffic mode unless absent, RCs unless none) and ASPIA or its ACK.
inline Bytes Aspac(uint32_t mode, const std::vector<uint32_t> &rcs = {},
                   uint8_t type = M3_MSG_ASPAC) {
    std::vector<Bytes> params;
    if (mode != kAbsentAspId) params.push_back(Param(M3_TAG_TRAFFIC_MODE, U32(mode)));
    if (!rcs.empty()) params.push_back(U32ListParam(M3_TAG_ROUTING_CONTEXT, rcs));
    return Msg(M3_CLASS_ASPTM, type, params);
}
inline Bytes AspacAck(uint32_t mode, const std::vector<uint32_t> &rcs = {}) {
    return Aspac(mode, rcs, M3_MSG_ASPAC_ACK);
}
inline Bytes Aspia(const std::vector<uint32_t> &rcs = {}, uint8_t type = M3_MSG_ASPIA) {
    if (rcs.empty()) return Msg(M3_CLASS_ASPTM, type);
    return Msg(M3_CLASS_ASPTM, type, {U32ListParam(M3_TAG_ROUTING_CONTEXT, rcs)});
}
inline Bytes AspiaAck(const std::vector<uint32_t> &rcs = {}) {
    return Aspia(rcs, M3_MSG_ASPIA_ACK);
}

// Asks local ASP asp to go to target towards remote_sp for the listed ASs.
inline int AskState(uint32_t asp, uint32_t remote_sp, uint8_t target,
                    std::initializer_list<uint32_t> as_ids = {}) {
    m3_asp_state_modify_t req{};
    for (uint32_t a : as_ids) req.as_ids[req.as_count++] = a;
    req.target = target;
    return m3ua_asp_state(asp, remote_sp, M3_OP_MODIFY, &req);
}

// The ASPM retransmission values: the number of retries, the retry from which the long interval
// applies, and the short and long intervals in ticks.
inline int SetAspmTimers(uint16_t max_retx, uint16_t long_after, uint16_t short_ticks,
                         uint16_t long_ticks) {
    m3_timer_req_t req{};
    req.timer_group = M3_TIMER_ASPM;
    req.new_values[0] = max_retx;
    req.new_values[1] = long_after;
    req.new_values[2] = short_ticks;
    req.new_values[3] = long_ticks;
    return m3ua_timer(M3_OP_MODIFY, &req);
}

} // namespace m3test
