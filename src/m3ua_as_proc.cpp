// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_as_proc"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

int m3uaRAS(m3_conn_t *, uint32_t, uint32_t, void *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3uaSendNtfy(m3_r_as_t *, m3_conn_t *, uint32_t, m3_ntfy_inf_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // extern "C"
