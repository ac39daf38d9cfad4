// Scenario support: a send hook that records what the stack sends, feeding messages in, and
// ring draining.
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

// What the tests' send hook (m3ua_send_hook.cpp) does with each message: records it, or fails
// it, or hands it to the hook set below. Tests of the programs link the harness's hook instead.
int RecordSend(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *buf);
// Every message handed to m3ua_sendmsg since the last TakeSent().
std::vector<SentMsg> TakeSent();
// Make the next n sends fail (-1) as a transport would.
void FailNextSends(int n);
// Let the next n pool allocations succeed and fail every one after them; -1 lets all succeed
// again. (The tests link with m3uaMemAlloc wrapped, so this reaches the stack's own calls.)
void FailAllocsAfter(int n);
// Where m3ua_sendmsg hands every message instead of recording it; null restores the recording.
using SendHook = int (*)(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *buf);
void SetSendHook(SendHook hook);

// A message received on stream 0 of an association; m3ua_recvmsg's result.
int Feed(uint32_t assoc_id, const std::vector<uint8_t> &msg);

// Every queued management notification, oldest first; leaves the ring empty.
std::vector<m3_mgmt_ntfy_t> DrainMgmt();
// The notifications of one kind, in order.
std::vector<m3_mgmt_ntfy_t> OfKind(const std::vector<m3_mgmt_ntfy_t> &all, uint8_t kind);

} // namespace m3test
