// Placeholders until the SSNM senders of the SGP are built: each reports "not handled" and
// sends nothing.
#define M3_MODULE "../src/m3ua_ssnm_ui"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

int m3ua_EPAUSE(m3_conn_t *, const m3_pc_list_req_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3ua_ERESUME(m3_conn_t *, const m3_pc_list_req_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3ua_ESTATUS(m3_conn_t *, const m3_status_req_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // extern "C"
