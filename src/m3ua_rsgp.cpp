// Remote SGPs.
#define M3_MODULE "../src/m3ua_rsgp"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps the table of remote SGPs and carries out add, delete and get on it through m3ua_r_sgp,
// which reduces the id to a table index and checks its range before a helper sees it. An entry is
// tied from outside to an SG, through sg_id and that SG's list, and to connections, through
// remote_sp, so a delete has to deal with both.
m3_r_sgp_t m3_r_sgp_table[M3_MAX_R_SGP];

// Each id equals its table index. The sg_id field is not set here; m3uaStoreSGPList writes it when
// an SG lists the entry.
int m3uaInitRSGP(void) {
    m3uaTraceInitLine("Initialising remote SGP information containers");
    for (uint32_t i = 0; i < M3_MAX_R_SGP; i++) {
        m3_r_sgp_table[i].in_use = 0;
        m3_r_sgp_table[i].id = i;
    }
    return 0;
}

static int m3uaAddRSGP(uint32_t idx, const m3_r_sgp_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_r_sgp_t *r = &m3_r_sgp_table[idx];
    if (r->in_use) {
        M3_SET_ERR(M3_E_R_SGP_EXISTS);
        return -1;
    }
    r->in_use = 1;
    r->conf = conf->conf;
    return 0;
}

static int m3uaDeleteRSGP(uint32_t idx) {
    m3_r_sgp_t *r = &m3_r_sgp_table[idx];
    if (!r->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_SGP);
        return -1;
    }
    uint32_t sp = M3_SPID_SGP | idx;
    // Connections hold the tagged id, so the comparison is with sp and not the bare index. A
    // connection in use refuses the delete before anything has changed.
    for (uint32_t c = 0; c < M3_MAX_CONN; c++) {
        if (m3_conn_table[c].in_use && m3_conn_table[c].remote_sp == sp) {
            M3_SET_ERR(M3_E_IN_USE_BY_CONN);
            return -1;
        }
    }
    // Out of the list of the SG that named it last (whether or not that SG still exists).
    uint32_t sg_idx = r->sg_id & M3_SPID_INDEX_MASK;
    if (sg_idx < M3_MAX_SG) {
        m3_sg_t *sg = &m3_sg_table[sg_idx];
        uint32_t count = sg->sgp_count < M3_MAX_SG_SGP ? sg->sgp_count : (uint32_t)M3_MAX_SG_SGP;
        for (uint32_t j = 0; j < count; j++) {
            // The SG accepted the id by its low half; match it the same way.
            if ((sg->sgp_ids[j] & M3_SPID_INDEX_MASK) != idx) continue;
            // Closes the gap and keeps the order: with ids 2, 5, 7 and idx 5, 7 moves to slot 1
            // and the count becomes 2.
            for (uint32_t k = j + 1; k < count; k++)
                sg->sgp_ids[k - 1] = sg->sgp_ids[k];
            sg->sgp_count = (uint8_t)(count - 1);
            break;
        }
    }
    r->in_use = 0;
    return 0;
}

static int m3uaGetRSGPConf(uint32_t idx, m3_r_sgp_conf_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const m3_r_sgp_t *r = &m3_r_sgp_table[idx];
    if (!r->in_use) {
        M3_SET_ERR(M3_E_INVALID_R_SGP);
        return -1;
    }
    out->conf = r->conf;
    return 0;
}

// conf is input for an add, output for a get and ignored by a delete.
int m3ua_r_sgp(uint32_t id, uint8_t op, m3_r_sgp_conf_t *conf) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_R_SGP) {
        M3_SET_ERR(M3_E_INVALID_R_SGP);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddRSGP(idx, conf);
    case M3_OP_DELETE:
        return m3uaDeleteRSGP(idx);
    case M3_OP_GET:
        return m3uaGetRSGPConf(idx, conf);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

} // extern "C"
