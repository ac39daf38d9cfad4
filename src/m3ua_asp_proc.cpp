// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_asp_proc"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

int m3uaASPM(m3_conn_t *, uint32_t, void *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

void m3uaProcASPSM(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

void m3uaProcASPTM(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

} // extern "C"
