// Data transfer: outgoing route and peer selection, incoming delivery to the users.
#define M3_MODULE "../src/m3ua_txr"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

void m3uaProcTXR(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

int m3ua_ETXR(m3_usr_t *, const m3_transfer_req_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

// The SG is indexed by the low half of its id; an SG not in use lists no SGPs.
bool m3uaAssertASPActiveInSG(uint32_t asp_idx, uint32_t sg_id) {
    const uint32_t sg = m3uaSPIndex(sg_id);
    if (asp_idx >= M3_MAX_ASP || sg >= M3_MAX_SG) return false;
    const m3_sg_t &g = m3_sg_table[sg];
    const m3_asp_t &asp = m3_asp_table[asp_idx];
    for (uint32_t i = 0; i < m3uaCapped(g.sgp_count, M3_MAX_SG_SGP); i++) {
        const uint32_t rsgp = m3uaSPIndex(g.sgp_ids[i]);
        if (rsgp >= M3_MAX_R_SGP) continue;
        const m3_conn_t *c = m3uaSlotConn(asp.rsgp_peer[rsgp].conn);
        if (c != nullptr && c->aspm_state == M3_ASPM_ACTIVE) return true;
    }
    return false;
}

} // extern "C"
