/* Compiled as C: the public headers must stay C-compatible. */
#include "m3ua/m3ua.h"
#include "m3ua/m3ua_codec.h"

int m3ua_c_header_check(void);
int m3ua_c_header_check(void) {
    m3_data_inf_t data;
    data.na = 0xFFFFFFFFu;
    return (int)sizeof(data) + (int)sizeof(m3_reg_req_t) + m3errno;
}
