// Users and local routes (placeholder: the table only).
#define M3_MODULE "../src/m3ua_usr"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_usr_t m3_usr_table[M3_MAX_USR];

// Placeholder until the user procedures are built: reports "not handled".
int m3uaDeleteUser(m3_usr_t *) {
    M3_SET_ERR(M3_E_EVENT_NOT_HANDLED);
    return -1;
}

} // extern "C"
