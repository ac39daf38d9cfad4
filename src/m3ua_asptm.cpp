// Placeholders until this module's procedures are built: each reports "not handled".
#define M3_MODULE "../src/m3ua_asptm"
#include "m3ua_int.h"
#include "m3ua_priv.h"

namespace {

int NotHandled() {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // namespace

extern "C" {

// local ASP traffic maintenance
int m3ua_ASPINACTIVE_ESENDAC(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPINACTIVE_ERECVACACK(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPINACTIVE_ETIMEREXP(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPACTIVE_ESENDIA(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPACTIVE_ESENDAC(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPACTIVE_ERECVIAACK(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPACTIVE_ERECVACACK(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_ASPACTIVE_ETIMEREXP(m3_conn_t *, void *) {
    return NotHandled();
}

// remote ASP traffic maintenance
int m3ua_RASPINACTIVE_ERECVIA(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_RASPINACTIVE_ERECVAC(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_RASPACTIVE_ERECVIA(m3_conn_t *, void *) {
    return NotHandled();
}
int m3ua_RASPACTIVE_ERECVAC(m3_conn_t *, void *) {
    return NotHandled();
}

} // extern "C"
