#include "m3ua_scenario.h"

// The application's send hook, as the harness provides it in the programs.
extern "C" int m3ua_sendmsg(uint32_t assoc_id, int32_t stream_id, uint32_t bytes,
                            const uint8_t *buf) {
    return m3test::RecordSend(assoc_id, stream_id, bytes, buf);
}
