/*
 * Stands between the stack under test and its transport and allocator. Sends end in RecordSend,
 * which fails them, passes them to a hook or keeps a copy for TakeSent, while the wrapped
 * allocator counts down to a forced failure. The switches are process-wide and stay set until
 * changed, so a test that sets one has to undo it.
 */
#include "m3ua_scenario.h"

namespace {
std::vector<m3test::SentMsg> g_sent;
int g_fail_sends = 0;
m3test::SendHook g_hook = nullptr;
// Negative means no limit, and the count is then left alone; 2 lets two allocations through and
// refuses from the third on.
int g_allocs_left = -1;
} // namespace

extern "C" void *__real_m3uaMemAlloc(uint32_t size);
extern "C" void *__wrap_m3uaMemAlloc(uint32_t size) {
    if (g_allocs_left == 0) return nullptr;
    if (g_allocs_left > 0) g_allocs_left--;
    return __real_m3uaMemAlloc(size);
}

namespace m3test {

int RecordSend(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *buf) {
    // Forced failures come before the hook and the recording, so a refused message shows up in
    // neither.
    if (g_fail_sends > 0) {
        g_fail_sends--;
        return -1;
    }
    if (g_hook) return g_hook(assoc_id, stream_id, bytes, buf);
    g_sent.push_back({assoc_id, stream_id, std::vector<uint8_t>(buf, buf + bytes)});
    return static_cast<int>(bytes);
}

std::vector<SentMsg> TakeSent() {
    std::vector<SentMsg> out;
    out.swap(g_sent);
    return out;
}

void FailNextSends(int n) { g_fail_sends = n; }

void FailAllocsAfter(int n) { g_allocs_left = n; }

void SetSendHook(SendHook hook) { g_hook = hook; }

int Feed(uint32_t assoc_id, const std::vector<uint8_t> &msg) {
    return m3ua_recvmsg(assoc_id, 0, static_cast<uint32_t>(msg.size()), msg.data());
}

std::vector<m3_mgmt_ntfy_t> DrainMgmt() {
    std::vector<m3_mgmt_ntfy_t> out;
    // The read that finds the ring empty fails too, so the caller's m3errno is put back
    // afterwards.
    int32_t saved = m3errno;
    m3_mgmt_ntfy_t n;
    while (m3ua_mgmt_ntfy(&n) == 0) out.push_back(n);
    m3errno = saved;
    return out;
}

std::vector<m3_mgmt_ntfy_t> OfKind(const std::vector<m3_mgmt_ntfy_t> &all, uint8_t kind) {
    std::vector<m3_mgmt_ntfy_t> out;
    for (const m3_mgmt_ntfy_t &n : all)
        if (n.kind == kind) out.push_back(n);
    return out;
}

} // namespace m3test
