// Set-up for the connection tests: the stack's services and the connection table, with a few
// SPs marked provisioned directly, so the tests do not depend on the other tables' calls.
#pragma once

#include "m3ua/m3ua.h"
#include "m3ua_int.h"

namespace m3test {

// Provisioned: local ASPs 0 and 2, local SGP 0x10000, remote ASPs 0 and 2, remote SGPs 0x10000
// and 0x10002. Index 1 of every kind stays unprovisioned. Every connection slot is -1, every
// association unmapped.
inline void ConnSetUp() {
    m3uaInitConn();
    m3uaInitTimer();
    m3uaTimerInit();
    m3uaMemInit();
    m3uaPfmInit();
    for (int32_t &c : m3_assoc_conn_map) c = -1;
    for (m3_asp_t &a : m3_asp_table) {
        for (m3_asp_peer_t &p : a.rasp_peer) p.conn = -1;
        for (m3_asp_peer_t &p : a.rsgp_peer) p.conn = -1;
    }
    for (m3_sgp_t &s : m3_sgp_table)
        for (m3_sgp_peer_t &p : s.rasp_peer) p.conn = -1;
    m3_asp_table[0].in_use = m3_asp_table[2].in_use = 1;
    m3_sgp_table[0].in_use = 1;
    m3_r_asp_table[0].in_use = m3_r_asp_table[2].in_use = 1;
    m3_r_sgp_table[0].in_use = m3_r_sgp_table[2].in_use = 1;
}

} // namespace m3test
