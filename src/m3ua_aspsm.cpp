// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_aspsm"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

int m3uaStartHBEAT(m3_conn_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3uaStopHBEAT(m3_conn_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3ua_EHBEAT_TIMEREXP(m3_conn_t *, m3_timer_evt_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // extern "C"
