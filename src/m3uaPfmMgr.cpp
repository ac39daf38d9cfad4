// Performance counters: messages by class and type, timer starts and expiries, octets.
#define M3_MODULE "../src/m3uaPfmMgr"
#include <cstring>

#include "m3ua_priv.h"
#include "m3ua_wire.h"

namespace {

// One category's slice of m3uaPfmData: counters first to first + count - 1. Indexes passed around
// elsewhere are relative to first, so index 7 of M3_PFM_SSNM is counter 26 + 7 = 33.
struct Block {
    uint32_t category;
    uint32_t first;
    uint32_t count;
};

// The seven categories and their blocks in m3uaPfmData, in bit order.
constexpr Block kBlocks[] = {
    {M3_PFM_ASP, 0, 20},        {M3_PFM_TRANSFER, 20, 2}, {M3_PFM_MGMT, 22, 4},
    {M3_PFM_SSNM, 26, 12},      {M3_PFM_RKM, 38, 8},      {M3_PFM_TIMER, 46, 8},
    {M3_PFM_THROUGHPUT, 54, 4},
};
// Ties only the end of the last block to the array size; when a block in the middle grows, every
// later first has to be moved by hand.
static_assert(kBlocks[6].first + kBlocks[6].count == M3_PFM_NUM_COUNTERS);

// The seven low bits set, so any combination of categories from 1 to 127 passes the range check in
// m3ua_pfm.
constexpr uint32_t kAllCategories = 127;

// Throughput block: octets sent, octets received, Protocol Data sent, user data received.
enum { THR_TX = 54, THR_RX = 55, THR_PD_TX = 56, THR_UD_RX = 57 };

// Two counters per kind, start and expiry, fill the 8 of the timer block.
enum { TIMER_KINDS = 4 };

struct MapRow {
    uint8_t msg_class, msg_type;
    uint32_t tx_category, tx_index, rx_category, rx_index;
};

// Each ASP and RKM procedure owns four adjacent counters: request sent, acknowledgement
// received, request received, acknowledgement sent.
constexpr MapRow kMap[] = {
    {M3_CLASS_MGMT, M3_MSG_ERR, M3_PFM_MGMT, 2, M3_PFM_MGMT, 3},
    {M3_CLASS_MGMT, M3_MSG_NTFY, M3_PFM_MGMT, 0, M3_PFM_MGMT, 1},
    {M3_CLASS_TXR, M3_MSG_DATA, M3_PFM_TRANSFER, 0, M3_PFM_TRANSFER, 1},
    {M3_CLASS_SSNM, M3_MSG_DUNA, M3_PFM_SSNM, 0, M3_PFM_SSNM, 1},
    {M3_CLASS_SSNM, M3_MSG_DAVA, M3_PFM_SSNM, 2, M3_PFM_SSNM, 3},
    {M3_CLASS_SSNM, M3_MSG_DAUD, M3_PFM_SSNM, 4, M3_PFM_SSNM, 5},
    {M3_CLASS_SSNM, M3_MSG_SCON, M3_PFM_SSNM, 10, M3_PFM_SSNM, 11},
    {M3_CLASS_SSNM, M3_MSG_DUPU, M3_PFM_SSNM, 6, M3_PFM_SSNM, 7},
    {M3_CLASS_SSNM, M3_MSG_DRST, M3_PFM_SSNM, 8, M3_PFM_SSNM, 9},
    {M3_CLASS_ASPSM, M3_MSG_ASPUP, M3_PFM_ASP, 0, M3_PFM_ASP, 2},
    {M3_CLASS_ASPSM, M3_MSG_ASPDN, M3_PFM_ASP, 4, M3_PFM_ASP, 6},
    {M3_CLASS_ASPSM, M3_MSG_BEAT, M3_PFM_ASP, 16, M3_PFM_ASP, 18},
    {M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, M3_PFM_ASP, 3, M3_PFM_ASP, 1},
    {M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK, M3_PFM_ASP, 7, M3_PFM_ASP, 5},
    {M3_CLASS_ASPSM, M3_MSG_BEAT_ACK, M3_PFM_ASP, 19, M3_PFM_ASP, 17},
    {M3_CLASS_ASPTM, M3_MSG_ASPAC, M3_PFM_ASP, 12, M3_PFM_ASP, 14},
    {M3_CLASS_ASPTM, M3_MSG_ASPIA, M3_PFM_ASP, 8, M3_PFM_ASP, 10},
    {M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK, M3_PFM_ASP, 15, M3_PFM_ASP, 13},
    {M3_CLASS_ASPTM, M3_MSG_ASPIA_ACK, M3_PFM_ASP, 11, M3_PFM_ASP, 9},
    {M3_CLASS_RKM, M3_MSG_REG_REQ, M3_PFM_RKM, 0, M3_PFM_RKM, 2},
    {M3_CLASS_RKM, M3_MSG_REG_RSP, M3_PFM_RKM, 3, M3_PFM_RKM, 1},
    {M3_CLASS_RKM, M3_MSG_DEREG_REQ, M3_PFM_RKM, 4, M3_PFM_RKM, 6},
    {M3_CLASS_RKM, M3_MSG_DEREG_RSP, M3_PFM_RKM, 7, M3_PFM_RKM, 5},
};

// Matches one whole category value, so a combination of bits finds no block.
const Block *FindBlock(uint32_t category) {
    for (const Block &b : kBlocks)
        if (b.category == category) return &b;
    return nullptr;
}

// A pair inside the bounds but without a row in kMap yields a zeroed entry; its category 0 is then
// dropped by the mask test in m3_incr_kpi.
const m3_pfm_msg_map_t *MapEntry(uint32_t msg_class, uint32_t msg_type) {
    if (msg_class >= M3_PFM_MAX_CLASS || msg_type >= M3_PFM_MAX_TYPE) return nullptr;
    return &m3uaMsgClsToPfmTypMap[msg_class][msg_type];
}

// The timer kind is the first u32 of a timer's user information; -1 when there is none.
int64_t TimerKind(const void *user_inf) {
    if (user_inf == nullptr) return -1;
    uint32_t kind;
    // Copying the bytes makes no demand on the alignment or type of the user information. The
    // wider return type keeps every u32 value distinct from -1.
    std::memcpy(&kind, user_inf, sizeof kind);
    return kind;
}

// Offset 0 counts a start and 1 an expiry: the expiry of kind 2 is index 2 * 2 + 1 = 5, counter
// 51.
void CountTimer(const void *user_inf, uint32_t offset) {
    int64_t kind = TimerKind(user_inf);
    if (kind < 0) return;
    // Must come before the doubling below, which would wrap in 32 bits: kind 0x80000000 would turn
    // into index 0 and count as kind 0.
    if (kind >= TIMER_KINDS) {
        M3_TRACE(M3_TRACE_ERROR, "Invalid Timer Type:%d\n", (int)kind);
        return;
    }
    m3_incr_kpi(M3_PFM_TIMER, (uint32_t)kind * 2 + offset);
}

// Length field of the Protocol Data parameter of a DATA message, 0 when it has none that fits.
uint32_t ProtocolDataLen(const uint8_t *msg, uint32_t bytes) {
    uint32_t off = M3_MSG_HDR_LEN;
    // The first test keeps the subtraction from wrapping; the second ensures a whole parameter
    // header can be read at off.
    while (bytes >= M3_PARAM_HDR_LEN && off <= bytes - M3_PARAM_HDR_LEN) {
        uint16_t tag = m3wire::get16(msg + off);
        uint16_t len = m3wire::get16(msg + off + 2);
        // The length covers the parameter's own header, so a smaller value is malformed, and a
        // zero would keep the loop from advancing.
        if (len < M3_PARAM_HDR_LEN || len > bytes - off) return 0;
        if (tag == M3_TAG_PROTOCOL_DATA) return len;
        off += m3wire::pad4(len);
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t m3uaPfmData[M3_PFM_NUM_COUNTERS];
// Bit set of the enabled categories. It starts at 0, so m3_incr_kpi counts nothing until
// M3_PFM_ENABLE.
uint32_t m3uaPfmMap;
m3_pfm_msg_map_t m3uaMsgClsToPfmTypMap[M3_PFM_MAX_CLASS][M3_PFM_MAX_TYPE];

// Needed before messages can be counted, since it fills the class and type map. A later call also
// zeroes the counters and disables every category.
void m3uaPfmInit(void) {
    m3uaPfmMap = 0;
    std::memset(m3uaPfmData, 0, sizeof m3uaPfmData);
    std::memset(m3uaMsgClsToPfmTypMap, 0, sizeof m3uaMsgClsToPfmTypMap);
    for (const MapRow &r : kMap)
        m3uaMsgClsToPfmTypMap[r.msg_class][r.msg_type] = {r.tx_category, r.tx_index, r.rx_category,
                                                          r.rx_index};
}

int m3ua_pfm(uint8_t op, uint32_t category, m3_pfm_t *rec) {
    // Checked ahead of the operation, so even a read needs a category from 1 to 127.
    if (category == 0 || category > kAllCategories) {
        M3_FAIL(M3_E_PFM_CATEGORY, "Invalid Performace Category:%d\n", (int)category);
        return -1;
    }
    switch (op) {
    case M3_PFM_ENABLE:
        m3uaPfmMap |= category;
        return 0;
    case M3_PFM_DISABLE:
        // Counts gathered so far stay and can still be read.
        m3uaPfmMap &= ~category;
        return 0;
    case M3_PFM_GET:
        return m3_get_pfm(category, rec);
    default:
        M3_FAIL(M3_E_INVALID_OP, "Invalid operation code %u specified", (unsigned)op);
        return -1;
    }
}

// A read copies every counter; the category selects nothing, and a reset clears them all.
int m3_get_pfm(uint32_t category, m3_pfm_t *rec) {
    (void)category;
    if (rec == nullptr) {
        M3_FAIL(M3_E_NULL_INFO, "Null configuration information passed");
        return -1;
    }
    std::memcpy(rec->counters, m3uaPfmData, sizeof rec->counters);
    // Runs after the copy, so the caller gets the final values; only exactly 1 resets, and the
    // enabled categories stay as they are.
    if (rec->reset == 1) std::memset(m3uaPfmData, 0, sizeof m3uaPfmData);
    return 0;
}

void m3_incr_kpi(uint32_t category, uint32_t index) {
    if ((category & m3uaPfmMap) == 0) return;
    const Block *b = FindBlock(category);
    if (b == nullptr || index >= b->count) return;
    m3uaPfmData[b->first + index]++;
}

void m3_incr_msg_kpi_tx(uint32_t msg_class, uint32_t msg_type) {
    const m3_pfm_msg_map_t *e = MapEntry(msg_class, msg_type);
    if (e != nullptr) m3_incr_kpi(e->tx_category, e->tx_index);
}

void m3_incr_msg_kpi_rx(uint32_t msg_class, uint32_t msg_type) {
    const m3_pfm_msg_map_t *e = MapEntry(msg_class, msg_type);
    if (e != nullptr) m3_incr_kpi(e->rx_category, e->rx_index);
}

void m3_incr_kpi_timer_init(const void *user_inf) {
    CountTimer(user_inf, 0);
}

// m3timer_ckexpiry calls this before the expiry handler, which takes over the user information;
// the kind must be read while that memory is still valid.
void m3_incr_kpi_timer_expr(const void *user_inf) {
    CountTimer(user_inf, 1);
}

// Throughput counts whatever the map holds.
void m3_incr_thrpt_kpi_tx(const uint8_t *hdr, const uint8_t *msg, uint32_t bytes) {
    // Added before the checks, so octets count even for a message too short to inspect.
    m3uaPfmData[THR_TX] += bytes;
    if (hdr == nullptr || msg == nullptr || bytes < M3_MSG_HDR_LEN) return;
    if (hdr[2] == M3_CLASS_TXR && hdr[3] == M3_MSG_DATA)
        m3uaPfmData[THR_PD_TX] += ProtocolDataLen(msg, bytes);
}

// Feeds the same two counters as m3_incr_thrpt_kpi_tx from a length already known, without a
// parameter scan; using both for one message would count it twice.
void m3uaCountDATATx(uint32_t bytes, uint32_t pd_len) {
    m3uaPfmData[THR_TX] += bytes;
    m3uaPfmData[THR_PD_TX] += pd_len;
}

void m3_incr_thrpt_kpi_tot_rx(uint32_t bytes) {
    m3uaPfmData[THR_RX] += bytes;
}

void m3_incr_thrpt_kpi_prt_data_rx(uint32_t len) {
    m3uaPfmData[THR_UD_RX] += len;
}

} // extern "C"
