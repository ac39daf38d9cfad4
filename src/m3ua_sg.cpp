// Signalling Gateways.
#define M3_MODULE "../src/m3ua_sg"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Keeps the table of Signalling Gateways: their traffic mode, their list of remote SGPs and the
// routes that run through them. m3ua_sg checks the id and hands each operation to a helper, which
// validates everything before it writes, so a refused add or modify leaves the SG as it was. The
// SGP list is linked both ways, since storing it also writes sg_id in each listed remote SGP, and
// m3uaSGOfRSGP follows that link back. Remote SGPs must therefore be provisioned before an SG can
// list them. Routes are kept as a packed array of pairs.
m3_sg_t m3_sg_table[M3_MAX_SG];

int m3uaInitSG(void) {
    m3uaTraceInitLine("Initialising SG information containers");
    for (uint32_t i = 0; i < M3_MAX_SG; i++) {
        m3_sg_t *sg = &m3_sg_table[i];
        sg->in_use = 0;
        sg->id = i;
        sg->sgp_count = 0;
        // -1 marks no reserved id, as 0 could be a real one; m3uaAddSG sets the same value again.
        sg->reserved_id = -1;
        sg->route_count = 0;
        sg->rt_per_rc = 0;
    }
    return 0;
}

// Shared by add and modify so that both accept the same two modes.
static bool m3uaValidSGMode(uint32_t mode) {
    return mode == M3_TRAFFIC_MODE_OVERRIDE || mode == M3_TRAFFIC_MODE_LOADSHARE;
}

// The list an SG is given: at most M3_MAX_SG_SGP provisioned remote SGPs, each named once.
// The count is checked before any id is read, as the container holds only that many.
static int m3uaCheckSGPList(const m3_sg_conf_t *conf) {
    if (conf->sgp_count > M3_MAX_SG_SGP) {
        M3_SET_ERR(M3_E_TOO_MANY_SGP);
        return -1;
    }
    for (uint32_t j = 0; j < conf->sgp_count; j++) {
        // Ids are compared by their index part, so a tagged id and a bare index for the same
        // remote SGP count as the same one.
        uint32_t r = conf->sgp_ids[j] & M3_SPID_INDEX_MASK;
        // The range test has to come first, as r indexes the table in the second half of the
        // condition.
        if (r >= M3_MAX_R_SGP || !m3_r_sgp_table[r].in_use) {
            M3_SET_ERR(M3_E_INVALID_R_SGP);
            return -1;
        }
        // Looks only at earlier entries, which is enough to find any pair. With indexes 5, 7, 5
        // the third entry meets the first and the list is refused, with the same error as a list
        // that is too long.
        for (uint32_t k = 0; k < j; k++) {
            if ((conf->sgp_ids[k] & M3_SPID_INDEX_MASK) == r) {
                M3_SET_ERR(M3_E_TOO_MANY_SGP);
                return -1;
            }
        }
    }
    return 0;
}

// Stores a checked list and tells each listed remote SGP which SG names it.
static void m3uaStoreSGPList(uint32_t idx, const m3_sg_conf_t *conf) {
    // Needs a list that m3uaCheckSGPList has passed: neither the count nor the indexes are tested
    // again here.
    m3_sg_t *sg = &m3_sg_table[idx];
    for (uint32_t j = 0; j < conf->sgp_count; j++) {
        sg->sgp_ids[j] = conf->sgp_ids[j];
        // A remote SGP holds one SG only, so the SG that stores its list last wins. The readers
        // mask the tag off to get the SG index back.
        m3_r_sgp_table[conf->sgp_ids[j] & M3_SPID_INDEX_MASK].sg_id = M3_SPID_SGP | idx;
    }
    // The count alone ends the list. After a change from three ids to one, slots 1 and 2 still
    // hold old ids, but no reader goes past the count.
    sg->sgp_count = conf->sgp_count;
}

static int m3uaAddSG(uint32_t idx, const m3_sg_conf_t *conf) {
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_sg_t *sg = &m3_sg_table[idx];
    if (sg->in_use) {
        M3_SET_ERR(M3_E_SG_EXISTS);
        return -1;
    }
    if (!m3uaValidSGMode(conf->traffic_mode)) {
        M3_SET_ERR(M3_E_INVALID_SG_MODE);
        return -1;
    }
    // The last check; from here on the add cannot fail, so the entry is filled without any undo.
    if (m3uaCheckSGPList(conf) != 0) return -1;
    m3uaStoreSGPList(idx, conf);
    sg->traffic_mode = conf->traffic_mode;
    sg->in_use = 1;
    sg->reserved_id = -1;
    sg->reserved_buf = nullptr;
    sg->rt_per_rc = conf->rt_per_rc;
    return 0;
}

static int m3uaDeleteSG(uint32_t idx) {
    m3_sg_t *sg = &m3_sg_table[idx];
    if (!sg->in_use) {
        M3_SET_ERR(M3_E_INVALID_SG);
        return -1;
    }
    // An SG has to be empty before it can go. A modify with a list of count 0 empties it, and
    // deleting a remote SGP takes that one out of the SG that named it last.
    if (sg->sgp_count != 0) {
        M3_SET_ERR(M3_E_SG_HAS_SGP);
        return -1;
    }
    // While still provisioned: the route delete refuses an SG that is not.
    const m3_route_conf_t all = {0xFFFFFFFFu, M3_NWAPP_NONE, M3_SPID_SGP | idx, 255};
    m3uaDeleteRoute(&all, -1);
    // The next add relies on an empty list, whatever the route delete managed.
    sg->route_count = 0;
    sg->in_use = 0;
    sg->sgp_count = 0;
    // m3uaAddSG sets this pointer to null without freeing it, so a buffer still held here would be
    // lost when the entry is used again.
    if (sg->reserved_buf != nullptr) {
        m3uaMemFree(sg->reserved_buf);
        sg->reserved_buf = nullptr;
    }
    return 0;
}

static int m3uaGetSGConf(uint32_t idx, m3_sg_conf_t *out) {
    if (out == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    const m3_sg_t *sg = &m3_sg_table[idx];
    if (!sg->in_use) {
        M3_SET_ERR(M3_E_INVALID_SG);
        return -1;
    }
    // The cap bounds the copy loop below by the size of the list, and the caller receives the
    // capped count along with the ids.
    uint8_t count = sg->sgp_count < M3_MAX_SG_SGP ? sg->sgp_count : (uint8_t)M3_MAX_SG_SGP;
    out->traffic_mode = sg->traffic_mode;
    out->sgp_count = count;
    for (uint32_t j = 0; j < count; j++)
        out->sgp_ids[j] = sg->sgp_ids[j];
    out->rt_per_rc = sg->rt_per_rc;
    return 0;
}

// conf_name selects which fields of mod->sg are read; the others are ignored and need not be
// valid.
static int m3uaModifySGConf(uint32_t idx, const m3_sg_modify_t *mod) {
    if (mod == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    m3_sg_t *sg = &m3_sg_table[idx];
    if (!sg->in_use) {
        M3_SET_ERR(M3_E_INVALID_SG);
        return -1;
    }
    switch (mod->conf_name) {
    case M3_SG_CONF_TRAFFIC_MODE:
        if (!m3uaValidSGMode(mod->sg.traffic_mode)) {
            M3_SET_ERR(M3_E_INVALID_SG_MODE);
            return -1;
        }
        sg->traffic_mode = mod->sg.traffic_mode;
        return 0;
    case M3_SG_CONF_SGP_LIST:
        // The new list replaces the old one whole, it is not merged. A count of 0 is accepted and
        // leaves the SG without remote SGPs.
        if (m3uaCheckSGPList(&mod->sg) != 0) return -1;
        m3uaStoreSGPList(idx, &mod->sg);
        return 0;
    case M3_SG_CONF_MODE_AND_SGP_LIST:
        if (!m3uaValidSGMode(mod->sg.traffic_mode)) {
            M3_SET_ERR(M3_E_INVALID_SG_MODE);
            return -1;
        }
        // Mode and list are both checked before either is stored, so a bad list cannot leave the
        // SG with the new mode and the old list.
        if (m3uaCheckSGPList(&mod->sg) != 0) return -1;
        m3uaStoreSGPList(idx, &mod->sg);
        sg->traffic_mode = mod->sg.traffic_mode;
        return 0;
    case M3_SG_CONF_RT_PER_RC:
        // The feature can be turned on later but not off again: 0 to 1 and 1 to 1 pass, 1 to 0 is
        // refused.
        if (sg->rt_per_rc == 1 && mod->sg.rt_per_rc == 0) {
            M3_FAIL(M3_E_RT_PER_RC_DISABLE,
                    "Disabling of RT-PER-RC feature for a SG is not allowed\n");
            return -1;
        }
        sg->rt_per_rc = mod->sg.rt_per_rc;
        return 0;
    default:
        M3_SET_ERR(M3_E_INVALID_CONF_NAME);
        return -1;
    }
}

// The type behind container depends on op: m3_sg_conf_t for add and get, m3_sg_modify_t for
// modify. A delete does not look at it.
int m3ua_sg(uint32_t id, uint8_t op, void *container) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_SG) {
        M3_SET_ERR(M3_E_INVALID_SG);
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddSG(idx, static_cast<const m3_sg_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteSG(idx);
    case M3_OP_GET:
        return m3uaGetSGConf(idx, static_cast<m3_sg_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifySGConf(idx, static_cast<const m3_sg_modify_t *>(container));
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// Appends without looking for an equal pair, so the same pair added twice takes two slots and two
// deletes.
int m3uaSGAddRoute(m3_sg_t *sg, const m3_route_conf_t *conf) {
    if (sg->route_count >= M3_MAX_SG_ROUTE) {
        M3_SET_ERR(M3_E_SG_ROUTES_FULL);
        return -1;
    }
    // route_count is the first free slot, as m3uaSGDeleteRoute leaves no holes; the test above
    // keeps it inside the array.
    sg->routes[sg->route_count] = {conf->dpc, conf->na};
    sg->route_count++;
    M3_TRACE(M3_TRACE_CONFIG, "Adding Route (NwApp,PtCode):%u,%u", conf->na, conf->dpc);
    M3_TRACE(M3_TRACE_CONFIG, "Number of Routes through SG:%u", sg->route_count);
    return 0;
}

int m3uaSGDeleteRoute(m3_sg_t *sg, const m3_route_conf_t *conf) {
    uint32_t count =
        sg->route_count < M3_MAX_SG_ROUTE ? sg->route_count : (uint32_t)M3_MAX_SG_ROUTE;
    for (uint32_t j = 0; j < count; j++) {
        if (sg->routes[j].dpc != conf->dpc || sg->routes[j].na != conf->na) continue;
        // Order is not kept: the last pair fills the gap.
        sg->routes[j] = sg->routes[count - 1];
        // With pairs A, B, C, deleting A leaves C, B and a count of 2. When the match is the last
        // pair it is copied onto itself and only the count drops.
        sg->route_count = (uint16_t)(count - 1);
        M3_TRACE(M3_TRACE_CONFIG, "Deleted Route (NwApp,PtCode):%u,%u", conf->na, conf->dpc);
        M3_TRACE(M3_TRACE_CONFIG, "Number of Routes through SG:%u", sg->route_count);
        return 0;
    }
    M3_SET_ERR(M3_E_SG_ROUTE_NOT_FOUND);
    return -1;
}

// A remote SGP's SG field is never cleared, and reads SG 0 for an SGP never listed: it counts
// only while that SG is in use and still lists the SGP.
uint32_t m3uaSGOfRSGP(uint32_t rsgp_id) {
    const uint32_t rsgp = m3uaSPIndex(rsgp_id);
    // M3_MAX_SG is the answer for no SG. It is one past the last index, so callers test the result
    // against it before indexing.
    if (!m3uaIsSGP(rsgp_id) || rsgp >= M3_MAX_R_SGP) return M3_MAX_SG;
    const uint32_t sg = m3uaSPIndex(m3_r_sgp_table[rsgp].sg_id);
    if (sg >= M3_MAX_SG || !m3_sg_table[sg].in_use) return M3_MAX_SG;
    const uint32_t n = m3uaCapped(m3_sg_table[sg].sgp_count, M3_MAX_SG_SGP);
    for (uint32_t i = 0; i < n; i++)
        if (m3_sg_table[sg].sgp_ids[i] == rsgp_id) return sg;
    return M3_MAX_SG;
}

} // extern "C"
