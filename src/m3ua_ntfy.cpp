// The layer-management notification ring and its reader.
#define M3_MODULE "../src/m3ua_ntfy"
#include <cstring>

#include "m3ua_int.h"
#include "m3ua_priv.h"

extern "C" {

// Notifications pass through a fixed ring in two steps. A producer fills the slot from
// m3uaMgmtNtfySlot in place, then m3uaMgmtNtfyCommit makes it visible to m3ua_mgmt_ntfy, which
// copies out the oldest. The shared count tells full from empty, as the two indexes are equal in
// both.
m3_mgmt_ntfy_ring_t m3_mgmt_ntfy_table;

// Null when full, so unread entries are never overwritten; without a commit, the next call clears
// and returns the same slot.
m3_mgmt_ntfy_t *m3uaMgmtNtfySlot(void) {
    m3_ntfy_ring_hdr_t &h = m3_mgmt_ntfy_table.hdr;
    if (h.count >= M3_MGMT_NTFY_MAX) return nullptr;
    m3_mgmt_ntfy_t *slot = &m3_mgmt_ntfy_table.entries[h.write_idx % M3_MGMT_NTFY_MAX];
    std::memset(slot, 0, sizeof *slot);
    return slot;
}

// Call only after a non-null slot was filled: fullness is not checked again here.
void m3uaMgmtNtfyCommit(void) {
    m3_ntfy_ring_hdr_t &h = m3_mgmt_ntfy_table.hdr;
    h.count++;
    h.write_idx = (h.write_idx + 1) % M3_MGMT_NTFY_MAX;
}

int m3ua_mgmt_ntfy(m3_mgmt_ntfy_t *dst) {
    if (dst == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "NULL information container");
        return -1;
    }
    m3_ntfy_ring_hdr_t &h = m3_mgmt_ntfy_table.hdr;
    if (h.count == 0) {
        // The application polls until it sees this: no error line.
        M3_SET_ERR_SILENT(M3_E_MGMT_NTFY_EMPTY);
        return -1;
    }
    *dst = m3_mgmt_ntfy_table.entries[h.read_idx % M3_MGMT_NTFY_MAX];
    h.count--;
    h.read_idx = (h.read_idx + 1) % M3_MGMT_NTFY_MAX;
    return 0;
}

} // extern "C"
