// Runs every message decoder on arbitrary octets: first the whole input as a parameter area,
// then, when it holds a header, the decoder its class and type select. Besides what the
// sanitizers catch, a decoded record must stay inside its capacities and point into the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_select.h"
#include "m3ua/m3ua_codec.h"

namespace {

const uint8_t *g_lo;
const uint8_t *g_hi;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void inBody(const uint8_t *p, uint32_t len) {
    if (len != 0) check(p >= g_lo && p + len <= g_hi);
}

template <typename Rec> using Decoder = int (*)(uint32_t, const uint8_t *, Rec *);

void verify(const m3_data_inf_t &r) { inBody(r.data, r.data_len); }
void verify(const m3_ssnm_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST && r.apc_count <= M3_MAX_APC_LIST && r.apc_count != 0);
    inBody(r.info, r.info_len);
}
void verify(const m3_scon_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST && r.apc_count <= M3_MAX_APC_LIST && r.apc_count != 0);
    inBody(r.info, r.info_len);
}
void verify(const m3_dupu_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST);
    inBody(r.info, r.info_len);
}
void verify(const m3_aspup_inf_t &r) { inBody(r.info, r.info_len); }
void verify(const m3_aspdn_inf_t &r) { inBody(r.info, r.info_len); }
void verify(const m3_hbeat_inf_t &r) { inBody(r.hb_data, r.hb_len); }
void verify(const m3_aspac_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST);
    inBody(r.info, r.info_len);
}
void verify(const m3_aspia_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST);
    inBody(r.info, r.info_len);
}
void verify(const m3_err_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST && r.apc_count <= M3_MAX_APC_LIST);
    inBody(r.diag, r.diag_len);
}
void verify(const m3_ntfy_inf_t &r) {
    check(r.rc_count <= M3_MAX_RC_LIST);
    inBody(r.info, r.info_len);
}
void verify(const m3_reg_req_t &r) {
    check(r.count >= 1 && r.count <= M3_MAX_RKM_ENTRIES);
    for (uint16_t i = 0; i < r.count; i++) {
        const m3_routing_key_t &k = r.keys[i].rk;
        check(k.dpc_count == 1);
        const m3_rk_alias_t &a = k.alias[0];
        check(a.si_count <= M3_MAX_RK_SI && a.opc_count <= M3_MAX_RK_OPC &&
              a.ckt_count <= M3_MAX_RK_CIC_RANGE);
    }
}
void verify(const m3_reg_rsp_t &r) { check(r.count >= 1 && r.count <= M3_MAX_RKM_ENTRIES); }
void verify(const m3_dereg_req_t &r) { check(r.rc_count >= 1 && r.rc_count <= M3_MAX_RC_LIST); }
void verify(const m3_dereg_rsp_t &r) { check(r.count >= 1 && r.count <= M3_MAX_RKM_ENTRIES); }

template <typename Rec> void run(Decoder<Rec> fn, const uint8_t *body, uint32_t len) {
    // Heap record: an overrun of its arrays lands in a redzone.
    auto rec = std::make_unique<Rec>();
    std::memset(rec.get(), 0xA5, sizeof(Rec));
    g_lo = body;
    g_hi = body + len;
    if (fn(len, body, rec.get()) == 0) verify(*rec);
}

void runAll(const uint8_t *body, uint32_t len) {
    run(m3uaDecodeDATA, body, len);
    run(m3uaDecodeDUNA, body, len);
    run(m3uaDecodeSCON, body, len);
    run(m3uaDecodeDUPU, body, len);
    run(m3uaDecodeASPUP, body, len);
    run(m3uaDecodeASPUPACK, body, len);
    run(m3uaDecodeASPDN, body, len);
    run(m3uaDecodeASPDNACK, body, len);
    run(m3uaDecodeHBEAT, body, len);
    run(m3uaDecodeHBEATACK, body, len);
    run(m3uaDecodeASPAC, body, len);
    run(m3uaDecodeASPACACK, body, len);
    run(m3uaDecodeASPIA, body, len);
    run(m3uaDecodeASPIAACK, body, len);
    run(m3uaDecodeERROR, body, len);
    run(m3uaDecodeNTFY, body, len);
    run(m3uaDecodeREGREQ, body, len);
    run(m3uaDecodeREGRSP, body, len);
    run(m3uaDecodeDEREGREQ, body, len);
    run(m3uaDecodeDEREGRSP, body, len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // Exactly size octets on the heap, so any read past them hits a redzone.
    auto buf = std::make_unique<uint8_t[]>(size);
    if (size) std::memcpy(buf.get(), data, size);
    const uint8_t *msg = buf.get();
    uint32_t n = (uint32_t)size;

    runAll(msg, n);

    if (n >= M3_MSG_HDR_LEN) {
        // Like the receive path: the header length, but never beyond what arrived.
        uint32_t len = (uint32_t)msg[4] << 24 | (uint32_t)msg[5] << 16 | (uint32_t)msg[6] << 8 | msg[7];
        if (len < M3_MSG_HDR_LEN || len > n) len = n;
        WithDecoder(msg[2], msg[3],
                    [&](auto fn) { run(fn, msg + M3_MSG_HDR_LEN, len - M3_MSG_HDR_LEN); });
    }
    return 0;
}
