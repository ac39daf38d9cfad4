// Stack initialisation, default timer values and the feature bitmap.
#define M3_MODULE "../src/m3ua_init"
#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

m3_timer_conf_t m3_timer_table;
uint32_t m3_feature_bitmap = 0;

// Every line of an initialisation names it, whichever module's table is being reset.
void m3uaTraceInitLine(const char *text) {
    M3_TRACE(M3_TRACE_INIT, "%s", text);
}

int m3uaInitTimer(void) {
    M3_TRACE(M3_TRACE_INIT, "Initialising M3UA with default timer configuration");
    m3_timer_table.aspm_max_retx = 16;
    m3_timer_table.aspm_long_after = 8;
    m3_timer_table.aspm_short = 2;
    m3_timer_table.aspm_long = 5;
    m3_timer_table.pd_ticks = 4;
    m3_timer_table.hbeat_max_retx = 8;
    m3_timer_table.hbeat_interval = 8;
    m3_timer_table.rkm_max_retx = 4;
    m3_timer_table.rkm_interval = 4;
    return 0;
}

// The feature bitmap, trace map, default network appearance and m3errno keep their values
// across a second call. Both notification rings start empty: what they held names tables and
// points into messages of the stack as it was. -1 when the timer manager or a pool cannot be
// made, with the code those services stored; every other step is taken all the same.
int m3ua_init(void) {
    M3_TRACE(M3_TRACE_INIT, "Initialising M3UA");
    m3uaInitASP();
    m3uaInitSGP();
    m3uaInitAS();
    m3uaInitRASP();
    m3uaInitRSGP();
    m3uaInitRAS();
    m3uaInitSG();
    m3uaInitConn();
    m3uaInitNwApp();
    m3uaInitUsr();
    m3uaInitTimer();
    const bool timers = m3uaTimerInit() == 0;
    const bool pools = m3uaMemInit() == 1;
    m3uaPfmInit();
    m3uaInitRouteTbl();
    m3uaInitLocalRouteTbl();
    for (int32_t &c : m3_assoc_conn_map) c = -1;
    m3_mgmt_ntfy_table.hdr = {};
    m3_user_ntfy_table.hdr = {};
    return timers && pools ? 0 : -1;
}

int m3ua_feature(uint8_t op, uint32_t bitmap) {
    if (bitmap > M3_FEATURE_RT_PER_RC) {
        M3_FAIL(M3_E_INVALID_FEATURE, "Invalid Feature Bitmap %u", bitmap);
        return -1;
    }
    if (op == M3_OP_ENABLE)
        m3_feature_bitmap |= bitmap;
    else if (op == M3_OP_DISABLE)
        m3_feature_bitmap &= ~bitmap;
    return 0;
}

bool m3uaIsFeatureEnabled(uint32_t bits) { return (m3_feature_bitmap & bits) != 0; }

} // extern "C"
