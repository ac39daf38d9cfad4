// Provisioning shortcuts for the AS, ASP and remote-AS view tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "m3ua/m3ua.h"

namespace m3test {

// A one-DPC routing key with no SI, OPC or circuit lists.
inline m3_routing_key_t Key(uint32_t dpc, uint32_t na = M3_NWAPP_NONE,
                            uint32_t mode = M3_TRAFFIC_MODE_LOADSHARE) {
    m3_routing_key_t rk;
    std::memset(&rk, 0, sizeof rk);
    rk.traffic_mode = mode;
    rk.na = na;
    rk.dpc_count = 1;
    rk.alias[0].dpc = dpc;
    return rk;
}

inline int AddNA(uint32_t na, uint32_t standard = M3_STANDARD_ITU) {
    m3_nwapp_conf_t c = {na, standard};
    return m3ua_nwapp(M3_OP_ADD, &c);
}

inline int AddAS(uint32_t id, uint32_t rc, uint32_t dpc = 0x100) {
    m3_as_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.rc = rc;
    c.rk = Key(dpc);
    return m3ua_as(id, M3_OP_ADD, &c);
}

inline m3_asp_conf_t ASPConf(uint32_t asp_id, std::initializer_list<uint32_t> served = {}) {
    m3_asp_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.asp_id = asp_id;
    c.def_nwapp = M3_NWAPP_NONE;
    for (uint32_t a : served)
        c.served[a] = 1;
    return c;
}

inline int AddASP(uint32_t id, uint32_t asp_id, std::initializer_list<uint32_t> served = {}) {
    m3_asp_conf_t c = ASPConf(asp_id, served);
    return m3ua_asp(id, M3_OP_ADD, &c);
}

inline int AddRASP(uint32_t id) {
    m3_r_asp_conf_t c = {0};
    return m3ua_r_asp(id, M3_OP_ADD, &c);
}

// The remote AS API comes later: a provisioned entry is all the views look at.
inline void ProvisionRAS(uint32_t id, uint32_t rc) {
    m3_r_as_table[id].in_use = 1;
    m3_r_as_table[id].rc = rc;
}

// A connection through the API; its id, or -1.
inline int Connect(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id = 1) {
    m3_conn_conf_t c = {assoc_id, 4, 4};
    return m3ua_conn(local_sp, remote_sp, M3_OP_ADD, &c);
}

} // namespace m3test
