// Network appearances and the default network appearance.
#define M3_MODULE "../src/m3ua_nwapp"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Network appearances live in a fixed table whose in_use flag marks the provisioned ones.
// m3ua_nwapp adds and deletes them, while m3ua_default_nwapp reads or changes the default, taking
// only a provisioned NA or M3_NWAPP_NONE. m3uaGetMaxSLS turns an NA, or the local SP's own when
// none is given, into the SLS range of its standard.
m3_nwapp_t m3_nwapp_table[M3_MAX_NWAPP];
uint32_t m3_def_nwapp = M3_NWAPP_NONE;

} // extern "C"

namespace {

// SLS range of an ITU network; also the answer for a network nobody describes, since callers
// divide by it and the smaller range is a safe divisor.
constexpr uint32_t kSlsItu = 16;
// A range is a count of values: an ANSI SLS runs from 0 to 255, an ITU one from 0 to 15.
constexpr uint32_t kSlsAnsi = 256;

int m3uaAddNwApp(const m3_nwapp_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Adding Network Appearance");
    // An add of M3_NWAPP_NONE is refused here too, because m3uaAssertNwApp answers true for it.
    if (m3uaAssertNwApp(conf->na)) {
        M3_FAIL(M3_E_NA_EXISTS, "Network Appearance:%u already provisioned", conf->na);
        return -1;
    }
    if (conf->standard != M3_STANDARD_ANSI && conf->standard != M3_STANDARD_ITU) {
        M3_FAIL(M3_E_INVALID_STANDARD, "Invalid Standard:%u", conf->standard);
        return -1;
    }
    // Takes the first free entry and rewrites its NA, standard and restart state, since a delete
    // leaves the old values behind.
    for (m3_nwapp_t &e : m3_nwapp_table) {
        if (e.in_use) continue;
        e.in_use = 1;
        e.na = conf->na;
        e.standard = conf->standard;
        e.restart_state = 1;
        return 0;
    }
    M3_FAIL(M3_E_NO_FREE_NA, "No free entry in NwApp information container");
    return -1;
}

int m3uaDeleteNwApp(const m3_nwapp_conf_t *conf) {
    M3_TRACE(M3_TRACE_CONFIG, "Deleting Network Appearance");
    for (m3_nwapp_t &e : m3_nwapp_table) {
        if (!e.in_use || e.na != conf->na) continue;
        e.in_use = 0;
        // The default must not name a deleted entry: if it is 5 and NA 5 goes, it falls back to
        // M3_NWAPP_NONE until a modify sets another.
        if (m3_def_nwapp == conf->na) {
            m3_def_nwapp = M3_NWAPP_NONE;
            M3_TRACE(M3_TRACE_ERROR, "Default NWAPP deleted, set Default NWAPP again");
        }
        return 0;
    }
    M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned Network Appearance:%u", conf->na);
    return -1;
}

} // namespace

extern "C" {

int m3uaInitNwApp(void) {
    m3uaTraceInitLine("Initialising Network Appearance information containers");
    for (m3_nwapp_t &e : m3_nwapp_table)
        e.in_use = 0;
    return 0;
}

int m3ua_nwapp(uint8_t op, m3_nwapp_conf_t *conf) {
    if (conf == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL Information container");
        return -1;
    }
    switch (op) {
    case M3_OP_ADD:
        return m3uaAddNwApp(conf);
    case M3_OP_DELETE:
        return m3uaDeleteNwApp(conf);
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

int m3ua_default_nwapp(uint8_t op, m3_default_nwapp_req_t *req) {
    if (req == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL Information container");
        return -1;
    }
    switch (op) {
    case M3_OP_GET:
        req->cur_default = m3_def_nwapp;
        return 0;
    case M3_OP_MODIFY:
        // M3_NWAPP_NONE passes this check, so a modify can also clear the default.
        if (!m3uaAssertNwApp(req->new_default)) {
            M3_FAIL(M3_E_NA_NOT_PROVISIONED, "Non-provisioned Network Appearance:%u",
                    req->new_default);
            return -1;
        }
        m3_def_nwapp = req->new_default;
        return 0;
    default:
        M3_SET_ERR(M3_E_INVALID_OP);
        return -1;
    }
}

// M3_NWAPP_NONE counts as provisioned even with an empty table, which lets a routing key for any
// NA pass; other values need an entry in use.
bool m3uaAssertNwApp(uint32_t na) {
    if (na == M3_NWAPP_NONE) return true;
    for (const m3_nwapp_t &e : m3_nwapp_table)
        if (e.in_use && e.na == na) return true;
    return false;
}

// An entry freed since keeps its values and still answers, as the first entry holding the NA.
uint32_t m3uaGetMaxSLS(uint32_t local_sp, uint32_t na) {
    // Without an NA, the local SP decides: an ASP's default NA or an SGP's own. The index is
    // checked before either table is read.
    if (na == M3_NWAPP_NONE) {
        uint32_t idx = m3uaSPIndex(local_sp);
        if (m3uaIsASP(local_sp)) {
            if (idx >= M3_MAX_ASP) return kSlsItu;
            na = m3_asp_table[idx].def_nwapp;
        } else if (m3uaIsSGP(local_sp)) {
            if (idx >= M3_MAX_SGP) return kSlsItu;
            na = m3_sgp_table[idx].na;
        } else {
            return kSlsItu;
        }
    }
    for (const m3_nwapp_t &e : m3_nwapp_table)
        if (e.na == na) return e.standard == M3_STANDARD_ANSI ? kSlsAnsi : kSlsItu;
    return kSlsItu;
}

// An NA that matches no entry changes nothing and still returns 0.
int m3uaSetRestartState(uint32_t na, uint32_t state) {
    for (m3_nwapp_t &e : m3_nwapp_table)
        if (e.na == na) e.restart_state = state;
    return 0;
}

} // extern "C"
