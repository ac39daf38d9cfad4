// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_route"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

void m3uaSetRTStatex(m3_sg_route_key_t, uint32_t, uint8_t, uint32_t, uint32_t, uint16_t,
                     const uint32_t *, m3_conn_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

int m3uaAddRoute(const m3_route_conf_t *, int32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

int m3uaDeleteRoute(const m3_route_conf_t *, int32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // extern "C"
