// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_txr"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

void m3uaProcTXR(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

bool m3uaAssertASPActiveInSG(uint32_t, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return false;
}

} // extern "C"
