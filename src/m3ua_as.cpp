// Local Application Servers and the routing-context lookups of the ASP side.
#define M3_MODULE "../src/m3ua_as"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_as_t m3_as_table[M3_MAX_AS];

} // extern "C"

namespace {

constexpr int32_t kNoRC = -1;
constexpr uint32_t kAllDPC = 0xFFFFFFFFu;

// The modify texts name circuit ranges differently from add.
enum class CktText { kAdd, kModify };

// Traffic mode, NA, DPC count, then the one DPC entry's DPC and list counts.
bool AssertRK(const m3_routing_key_t &rk, CktText ckt) {
    if (rk.traffic_mode < M3_TRAFFIC_MODE_OVERRIDE || rk.traffic_mode > M3_TRAFFIC_MODE_BROADCAST) {
        M3_FAIL(M3_E_INVALID_TRAFFIC_MODE, "Incorrect traffic mode %u", rk.traffic_mode);
        return false;
    }
    if (!m3uaAssertNwApp(rk.na)) {
        M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned Network Appearance %u", rk.na);
        return false;
    }
    if (rk.dpc_count == 0 || rk.dpc_count > M3_MAX_RK_DPC) {
        M3_FAIL(M3_E_RK_DPC_COUNT, "Invalid Number of DPC %u present in the Routing key",
                (unsigned)rk.dpc_count);
        return false;
    }
    const m3_rk_alias_t &a = rk.alias[0];
    // A DPC of all ones names no DPC: a user's local route for it would be every local route
    // of that user to a delete.
    if (a.dpc == kAllDPC) {
        M3_FAIL(M3_E_RK_DPC_COUNT, "Invalid DPC %x present in the Routing key", a.dpc);
        return false;
    }
    if (a.si_count > M3_MAX_RK_SI) {
        M3_FAIL(M3_E_RK_SI_COUNT, "Invalid Number of SI %u present in the Routing key",
                (unsigned)a.si_count);
        return false;
    }
    if (a.opc_count > M3_MAX_RK_OPC) {
        M3_FAIL(M3_E_RK_OPC_COUNT, "Invalid Number of OPC %u present in the Routing key",
                (unsigned)a.opc_count);
        return false;
    }
    if (a.ckt_count > M3_MAX_RK_CIC_RANGE) {
        if (ckt == CktText::kAdd)
            M3_FAIL(M3_E_RK_CKT_COUNT, "Invalid Number of CIC range %u present in the Routing key",
                    (unsigned)a.ckt_count);
        else
            M3_FAIL(M3_E_RK_CKT_COUNT,
                    "Invalid Number of Circuit range %u present in the Routing key",
                    (unsigned)a.ckt_count);
        return false;
    }
    return true;
}

uint32_t Index(const m3_as_t *as) {
    return (uint32_t)(as - m3_as_table);
}

int m3uaAddAS(m3_as_t *as, const m3_as_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding AS %u", as->id);
    if (conf == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null configuration information passed");
        return -1;
    }
    if (as->in_use) {
        M3_FAIL(M3_E_AS_EXISTS, "AS %u already added", as->id);
        return -1;
    }
    if (!AssertRK(conf->rk, CktText::kAdd)) return -1;
    as->in_use = 1;
    as->dynamic = 0;
    as->rc = (int32_t)conf->rc;
    as->rk = conf->rk;
    M3_TRACE(M3_TRACE_CONFIG, "AS %u added successfully", as->id);
    return 0;
}

// A REG REQ, or with dereg_too a DEREG REQ, of the AS still waits for its answer at some local
// ASP.
bool RegistrationPending(const m3_as_t *as, bool dereg_too) {
    const uint32_t idx = Index(as);
    for (const m3_asp_t &asp : m3_asp_table) {
        auto pending = [&](const m3_asp_peer_t &p) {
            uint8_t s = p.lrk[idx].state;
            return s == M3_LRK_REG_PENDING || (dereg_too && s == M3_LRK_DEREG_PENDING);
        };
        bool any = false;
        for (const m3_asp_peer_t &p : asp.rasp_peer)
            any = any || pending(p);
        for (const m3_asp_peer_t &p : asp.rsgp_peer)
            any = any || pending(p);
        if (any) {
            M3_FAIL(M3_E_IN_USE_BY_CONN, "AS %u has registration pending at ASP:%u", as->id,
                    asp.id);
            return true;
        }
    }
    return false;
}

// A registration in flight or a connection on which an ASP still holds the AS would be left
// pointing at a freed entry (and at its successor once it is added again).
bool ASInUse(const m3_as_t *as) {
    const uint32_t idx = Index(as);
    for (const m3_conn_t &c : m3_conn_table) {
        if (c.in_use && m3uaIsASP(c.local_sp) && c.as_state[idx] != M3_ASP_DOWN) {
            M3_FAIL(M3_E_IN_USE_BY_CONN, "AS %u in use by connection:%u", as->id, c.id);
            return true;
        }
    }
    return RegistrationPending(as, true);
}

int m3uaDeleteAS(m3_as_t *as) {
    M3_TRACE(M3_TRACE_CONFIG, "Deleting AS %u", as->id);
    if (!as->in_use) {
        M3_FAIL(M3_E_INVALID_AS, "AS %u not provisioned", as->id);
        return -1;
    }
    for (const m3_usr_t &u : m3_usr_table) {
        if (u.in_use && m3uaIsASP(u.local_sp) && u.as_id == Index(as)) {
            M3_FAIL(M3_E_AS_HAS_USER, "AS %u has user %u, delete user before deleting AS", as->id,
                    u.id);
            return -1;
        }
    }
    if (ASInUse(as)) return -1;
    const uint32_t idx = Index(as);
    for (m3_asp_t &asp : m3_asp_table) {
        asp.served[idx] = 0;
        for (m3_asp_peer_t &p : asp.rasp_peer)
            p.lrk[idx] = {kNoRC, M3_LRK_UNREGISTERED};
        for (m3_asp_peer_t &p : asp.rsgp_peer)
            p.lrk[idx] = {kNoRC, M3_LRK_UNREGISTERED};
    }
    as->in_use = 0;
    M3_TRACE(M3_TRACE_CONFIG, "Deleted AS %u", as->id);
    return 0;
}

int m3uaGetASConf(const m3_as_t *as, m3_as_conf_t *out) {
    M3_TRACE(M3_TRACE_CONFIG, "Reading configuration for AS %u", as->id);
    if (out == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null container passed for reading information");
        return -1;
    }
    if (!as->in_use) {
        M3_FAIL(M3_E_INVALID_AS, "AS %u not provisioned", as->id);
        return -1;
    }
    out->rc = (uint32_t)as->rc;
    out->rk = as->rk;
    M3_TRACE(M3_TRACE_CONFIG, "Configuration read for AS %u", as->id);
    return 0;
}

int m3uaModifyASConf(m3_as_t *as, const m3_as_modify_t *mod) {
    M3_TRACE(M3_TRACE_CONFIG, "Changing configuration for AS %u", as->id);
    if (mod == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null configuration information passed");
        return -1;
    }
    if (!as->in_use) {
        M3_FAIL(M3_E_INVALID_AS, "AS %u not provisioned", as->id);
        return -1;
    }
    switch (mod->conf_name) {
    case M3_AS_CONF_RC:
        M3_TRACE(M3_TRACE_CONFIG, "Changing Routing Context");
        as->rc = (int32_t)mod->as.rc;
        return 0;
    case M3_AS_CONF_RK:
        M3_TRACE(M3_TRACE_CONFIG, "Changing Routing key");
        // A REG REQ re-sent or rebuilt would name another key by the identifier of the first.
        if (!AssertRK(mod->as.rk, CktText::kModify) || RegistrationPending(as, false)) return -1;
        as->rk = mod->as.rk;
        return 0;
    case M3_AS_CONF_ALL:
        M3_TRACE(M3_TRACE_CONFIG, "Changing complete AS configuration");
        if (!AssertRK(mod->as.rk, CktText::kModify) || RegistrationPending(as, false)) return -1;
        as->rc = (int32_t)mod->as.rc;
        as->rk = mod->as.rk;
        return 0;
    default:
        M3_FAIL(M3_E_INVALID_CONF_NAME, "Invalid configuration name:%d", (int)mod->conf_name);
        return -1;
    }
}

} // namespace

extern "C" {

int m3uaInitAS(void) {
    m3uaTraceInitLine("Initialising AS information containers");
    for (uint32_t i = 0; i < M3_MAX_AS; i++) {
        m3_as_t &as = m3_as_table[i];
        as.in_use = 0;
        as.dynamic = 0;
        as.rc = kNoRC;
        as.id = i;
    }
    return 0;
}

int m3ua_as(uint32_t id, uint8_t op, void *container) {
    uint32_t idx = id & M3_SPID_INDEX_MASK;
    if (idx >= M3_MAX_AS) {
        M3_FAIL(M3_E_INVALID_AS, "Invalid AS Identifier %u passed", id);
        return -1;
    }
    m3_as_t *as = &m3_as_table[idx];
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddAS(as, static_cast<const m3_as_conf_t *>(container));
    case M3_OP_DELETE:
        return m3uaDeleteAS(as);
    case M3_OP_GET:
        return m3uaGetASConf(as, static_cast<m3_as_conf_t *>(container));
    case M3_OP_MODIFY:
        return m3uaModifyASConf(as, static_cast<const m3_as_modify_t *>(container));
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation code %u specified", (unsigned)op);
        return -1;
    }
}

int32_t m3uaGetASFromRC(m3_conn_t *conn, uint32_t rc) {
    m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp == nullptr) return -1;
    m3_asp_peer_t *peer = m3uaASPPeer(asp, conn->remote_sp);
    if (peer == nullptr) return -1;
    for (uint32_t a = 0; a < M3_MAX_AS; a++) {
        if (!m3_as_table[a].in_use || asp->served[a] != 1) continue;
        const m3_lrk_t &item = peer->lrk[a];
        int32_t have = item.state == M3_LRK_UNREGISTERED ? m3_as_table[a].rc : item.rc;
        if (m3uaSameRC(have, rc)) return (int32_t)a;
    }
    return -1;
}

// `except` is an AS whose registration waits, so that LRCUnique passes it over already.
bool m3uaRCNamesLocalAS(m3_conn_t *conn, uint32_t rc, uint32_t except) {
    m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp == nullptr) return false;
    if (!m3uaLRCUnique(conn, rc)) return true;
    for (uint32_t a = 0; a < M3_MAX_AS; a++)
        if (a != except && m3_as_table[a].in_use && asp->served[a] == 1 &&
            m3uaSameRC(m3_as_table[a].rc, rc))
            return true;
    return false;
}

// Only a value the peer has handed out and not yet taken back can clash: an unregistered item
// keeps no value, and a pending one has none yet.
bool m3uaLRCUnique(m3_conn_t *conn, uint32_t rc) {
    m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp == nullptr) return true;
    m3_asp_peer_t *peer = m3uaASPPeer(asp, conn->remote_sp);
    if (peer == nullptr) return true;
    for (uint32_t a = 0; a < M3_MAX_AS; a++) {
        if (asp->served[a] != 1) continue;
        const m3_lrk_t &item = peer->lrk[a];
        if (item.state != M3_LRK_REGISTERED && item.state != M3_LRK_DEREG_PENDING) continue;
        if ((uint32_t)item.rc == rc) return false;
    }
    return true;
}

} // extern "C"
