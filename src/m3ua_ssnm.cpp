// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_ssnm"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

void m3uaProcSSNM(m3_conn_t *, int32_t, const m3_msg_hdr_t *, const uint8_t *, uint32_t) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
}

} // extern "C"
