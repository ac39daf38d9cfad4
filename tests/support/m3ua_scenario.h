// Scenario support: a send hook that records what the stack sends, and ring draining.
#pragma once

#include <cstdint>
#include <vector>

#include "m3ua/m3ua.h"

namespace m3test {

struct SentMsg {
    uint32_t assoc_id;
    int32_t stream_id;
    std::vector<uint8_t> bytes;
};

// Every message handed to m3ua_sendmsg since the last TakeSent().
std::vector<SentMsg> TakeSent();
// Make the next n sends fail (-1) as a transport would.
void FailNextSends(int n);
// Where m3ua_sendmsg hands every message instead of recording it; null restores the recording.
using SendHook = int (*)(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *buf);
void SetSendHook(SendHook hook);

// Every queued management notification, oldest first; leaves the ring empty.
std::vector<m3_mgmt_ntfy_t> DrainMgmt();

} // namespace m3test
