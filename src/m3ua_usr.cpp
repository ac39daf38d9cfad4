// Users: the MTP3 users of the stack, each on a local ASP (serving one local AS) or a local SGP.
#define M3_MODULE "../src/m3ua_usr"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_usr_t m3_usr_table[M3_MAX_USR];

} // extern "C"

namespace {

// The local routes of a user on a local ASP: its AS's DPCs, in the key's NA or, for a key of
// every NA, in each NA provisioned now. -1 at the first route the block has no room for, with
// the block's code stored; the routes made before it stay for the caller to remove.
int AddASRoutes(uint16_t user, const m3_as_t &as) {
    const uint32_t dpcs = m3uaCapped(as.rk.dpc_count, M3_MAX_RK_DPC);
    for (uint32_t d = 0; d < dpcs; d++) {
        m3_local_route_conf_t lr = {as.rk.alias[d].dpc, as.rk.na, user};
        if (as.rk.na != M3_NWAPP_NONE) {
            if (m3uaAddLocalRoute(&lr) != 0) return -1;
            continue;
        }
        for (const m3_nwapp_t &na : m3_nwapp_table) {
            if (!na.in_use) continue;
            lr.nwapp = na.na;
            if (m3uaAddLocalRoute(&lr) != 0) return -1;
        }
    }
    return 0;
}

// Every local route of the user: point code 0xFFFFFFFF is the delete's wildcard.
void DeleteRoutes(uint16_t user) {
    const m3_local_route_conf_t all = {0xFFFFFFFFu, M3_NWAPP_NONE, user};
    m3uaDeleteLocalRoute(&all);
}

int AddOnASP(m3_usr_t *usr, const m3_usr_conf_t *conf) {
    const uint32_t asp = m3uaSPIndex(conf->local_sp);
    if (asp >= M3_MAX_ASP || !m3_asp_table[asp].in_use) {
        M3_SET_ERR(M3_E_INVALID_ASP);
        return -1;
    }
    usr->all_traffic = conf->all_traffic;
    // Per-AS tables are indexed by the low half, and the AS delete compares it.
    const uint32_t as = m3uaSPIndex(conf->as_id);
    if (as >= M3_MAX_AS || !m3_as_table[as].in_use) {
        M3_SET_ERR(M3_E_INVALID_AS);
        return -1;
    }
    usr->as_id = as;
    // Without all its routes the user would lose its DATA for good. A free user owns no local
    // route, so the routes of its id are exactly those just made.
    if (AddASRoutes((uint16_t)usr->id, m3_as_table[as]) != 0) {
        DeleteRoutes((uint16_t)usr->id);
        return -1;
    }
    usr->in_use = 1;
    return 0;
}

int AddOnSGP(m3_usr_t *usr, const m3_usr_conf_t *conf) {
    const uint32_t idx = m3uaSPIndex(conf->local_sp);
    if (idx >= M3_MAX_SGP || !m3_sgp_table[idx].in_use) {
        M3_SET_ERR(M3_E_INVALID_SGP);
        return -1;
    }
    m3_sgp_t &sgp = m3_sgp_table[idx];
    if (sgp.user_id != M3_USR_NONE) {
        M3_SET_ERR(M3_E_SGP_HAS_USER);
        return -1;
    }
    sgp.user_id = (uint16_t)usr->id;
    usr->all_traffic = conf->all_traffic;
    usr->in_use = 1;
    return 0;
}

int m3uaAddUser(m3_usr_t *usr, const m3_usr_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding user");
    if (conf == nullptr) {
        M3_SET_ERR(M3_E_NULL_INFO);
        return -1;
    }
    if (usr->in_use) {
        M3_SET_ERR(M3_E_USER_EXISTS);
        return -1;
    }
    usr->local_sp = conf->local_sp;
    int added;
    switch (conf->local_sp & M3_SPID_TYPE_MASK) {
    case M3_SPID_ASP:
        added = AddOnASP(usr, conf);
        break;
    case M3_SPID_SGP:
        added = AddOnSGP(usr, conf);
        break;
    default:
        M3_SET_ERR(M3_E_INVALID_LSP_TYPE);
        return -1;
    }
    // What is still queued for the id was its predecessor's, TRANSFER data pointing into
    // messages long gone: the new user starts with none of it.
    if (added == 0) m3uaUserNtfyPurge((uint16_t)usr->id);
    return added;
}

} // namespace

extern "C" {

int m3uaInitUsr(void) {
    m3uaTraceInitLine("Initialising M3UA user information containers");
    for (uint32_t i = 0; i < M3_MAX_USR; i++) {
        m3_usr_table[i].in_use = 0;
        m3_usr_table[i].id = i;
    }
    return 0;
}

int m3uaDeleteUser(m3_usr_t *usr) {
    if (!usr->in_use) {
        M3_SET_ERR(M3_E_INVALID_USER);
        return -1;
    }
    DeleteRoutes((uint16_t)usr->id);
    const uint32_t idx = m3uaSPIndex(usr->local_sp);
    if (m3uaIsSGP(usr->local_sp) && idx < M3_MAX_SGP && m3_sgp_table[idx].user_id == usr->id)
        m3_sgp_table[idx].user_id = M3_USR_NONE;
    usr->in_use = 0;
    return 0;
}

int m3ua_user(uint16_t id, uint8_t op, m3_usr_conf_t *conf) {
    if (id >= M3_MAX_USR) {
        M3_FAIL(M3_E_INVALID_USER, "Invalid User:%u", (unsigned)id);
        return -1;
    }
    m3_usr_t *usr = &m3_usr_table[id];
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddUser(usr, conf);
    case M3_OP_DELETE:
        return m3uaDeleteUser(usr);
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation:%u", (unsigned)op);
        return -1;
    }
}

} // extern "C"
