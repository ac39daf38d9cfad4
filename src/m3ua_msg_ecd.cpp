// Message encoders: one whole message, header included, from a record into the caller's buffer.
// Buffers come from reused pools, so every octet up to the encoded length is written here,
// reserved and padding octets included; nothing past it is touched.
#define M3_MODULE "../src/m3ua_msg_ecd"
#include "m3ua_priv.h"

#include <cstring>

#include "m3ua/m3ua_codec.h"
#include "m3ua_wire.h"

using m3wire::pad4;
using m3wire::put16;
using m3wire::put32;

namespace {

// Absent marker, the same value the decoders leave in fields that were not received, so a decoded
// record can be encoded again without sending those parameters.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// Default mask of u32_list, which leaves each value unchanged.
constexpr uint32_t kWhole = 0xFFFFFFFFu;
// Keeps the low 24 bits of a point code: 0x12345678 goes out as 0x00345678.
constexpr uint32_t kPc24 = 0x00FFFFFFu;
// A parameter's length field is 16 bits: longer values would wrap it.
constexpr uint32_t kMaxValue = 0xFFFFu - M3_PARAM_HDR_LEN;
// 16 octets are the parameter header and the label, which leaves 65519 for user data.
constexpr uint32_t kMaxProtData = 0xFFFFu - 16u;

// The record's count, or its capacity when the count is larger.
inline uint32_t clamp(uint32_t n, uint32_t cap) {
    // Too large a count is cut without an error, so the encoded message then holds only the
    // leading entries.
    return n < cap ? n : cap;
}

// Cursor over the output buffer; parameters go out back to back from the header on.
class Writer {
  public:
    // Fills octets 0 to 3 and leaves octets 4 to 7 for finish(), which is why each encoder must
    // end with that call. No buffer size is passed in, so the caller has to provide room for the
    // whole message.
    Writer(uint8_t *buf, uint8_t msg_class, uint8_t msg_type)
        : msg_(buf), p_(buf + M3_MSG_HDR_LEN) {
        buf[0] = M3_VERSION;
        buf[1] = 0;
        buf[2] = msg_class;
        buf[3] = msg_type;
    }

    // Tag and length of a parameter whose value follows.
    void tl(uint16_t tag, uint32_t len) {
        // len counts these 4 octets and the value but not padding, so it can be less than the
        // distance to the next parameter.
        put16(p_, tag);
        put16(p_ + 2, (uint16_t)len);
        p_ += M3_PARAM_HDR_LEN;
    }
    void word(uint32_t v) {
        put32(p_, v);
        p_ += 4;
    }
    void half(uint16_t v) {
        put16(p_, v);
        p_ += 2;
    }
    // n octets, then zero octets up to the next multiple of 4.
    void octets(const uint8_t *v, uint32_t n) {
        // For n = 5 this is 8: the zero word covers octets 4 to 7, then the copy overwrites octet
        // 4 and leaves 5 to 7 zero. The zeroing must come first or it would wipe the end of the
        // value.
        uint32_t padded = pad4(n);
        // Returns before the subtraction below, which for an empty value would reach back into the
        // header just written.
        if (padded == 0) return;
        put32(p_ + padded - 4, 0); // the padding; the value overwrites the rest of that word
        std::memcpy(p_, v, n);
        p_ += padded;
    }

    // Always written, even for kAbsent, so it suits mandatory parameters; opt_u32 is the one that
    // tests the marker.
    void u32(uint16_t tag, uint32_t v) {
        tl(tag, 8);
        word(v);
    }
    void opt_u32(uint16_t tag, uint32_t v) {
        if (v != kAbsent) u32(tag, v);
    }
    // Two u16 in one parameter (Status, User/Cause).
    void u16_pair(uint16_t tag, uint16_t first, uint16_t second) {
        tl(tag, 8);
        half(first);
        half(second);
    }
    // Written whatever the count; an empty list is a parameter of length 4.
    void u32_list(uint16_t tag, const uint32_t *v, uint32_t n, uint32_t cap,
                  uint32_t mask = kWhole) {
        // Done before the length is written, so that the length agrees with the number of words
        // that follow: 3 values give 4 + 12 = 16.
        n = clamp(n, cap);
        tl(tag, 4 + 4 * n);
        for (uint32_t i = 0; i < n; i++)
            word(v[i] & mask);
    }
    void opt_u32_list(uint16_t tag, const uint32_t *v, uint32_t n, uint32_t cap) {
        // Tests the record's count, so a list with no entries leaves no parameter at all.
        if (n != 0) u32_list(tag, v, n, cap);
    }
    // An octet string with its padding, left out when empty.
    void opt_str(uint16_t tag, const uint8_t *v, uint32_t n) {
        if (n == 0) return;
        // Keeps the length within 16 bits: 65531 octets of value give 65535. For a short string of
        // 5 octets the length is 9, while 12 octets are written.
        n = clamp(n, kMaxValue);
        tl(tag, 4 + n);
        octets(v, n);
    }

    // A nested parameter: open() before its inner parameters, close() after them.
    uint8_t *open(uint16_t tag) {
        // Remembers where the header starts. The length is not known yet, so a 0 holds its place
        // until close() gets this pointer back.
        uint8_t *at = p_;
        tl(tag, 0);
        return at;
    }
    // The distance includes the header and any padding of the inner parameters: three u32
    // parameters give 4 + 24 = 28. The cursor does not move, so the next parameter follows
    // directly.
    void close(uint8_t *at) { put16(at + 2, (uint16_t)(p_ - at)); }

    int finish(uint32_t *len) {
        // Covers the message header and the padding of the last parameter, since p_ stands past
        // both. The same number goes into the message and to the caller.
        uint32_t n = (uint32_t)(p_ - msg_);
        put32(msg_ + 4, n);
        *len = n;
        return 0;
    }

  private:
    // Start of the message, kept so that finish() can measure the total and reach the header's
    // length field.
    uint8_t *const msg_;
    // Next octet to write. It only moves forward; open(), close() and finish() fill in earlier
    // fields through saved addresses.
    uint8_t *p_;
};

// Shared body of DUNA, DAVA, DAUD and DRST, which differ only in the type octet. The Affected PC
// list is written without a presence test because m3uaDecodeDUNA treats it as mandatory.
int ssnm(const m3_ssnm_inf_t *inf, uint8_t type, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_SSNM, type);
    w.opt_u32(M3_TAG_NETWORK_APPEARANCE, inf->na);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    w.u32_list(M3_TAG_AFFECTED_PC, inf->apc_list, inf->apc_count, M3_MAX_APC_LIST);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

int aspdn(const m3_aspdn_inf_t *inf, uint8_t type, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPSM, type);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

// The data goes out unchanged, so a record decoded from a heartbeat yields an Ack with the same
// octets. hb_data must not overlap buf, as it is copied with memcpy.
int hbeat(const m3_hbeat_inf_t *inf, uint8_t type, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPSM, type);
    w.opt_str(M3_TAG_HEARTBEAT_DATA, inf->hb_data, inf->hb_len);
    return w.finish(len);
}

// Used for both the request and its Ack. With all fields absent the result is a message header
// alone.
int aspac(const m3_aspac_inf_t *inf, uint8_t type, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPTM, type);
    w.opt_u32(M3_TAG_TRAFFIC_MODE, inf->traffic_mode);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

int aspia(const m3_aspia_inf_t *inf, uint8_t type, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPTM, type);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

// Point codes inside a routing key go out with their top octet zero.
void rk_alias(Writer &w, const m3_rk_alias_t &a) {
    w.u32(M3_TAG_DPC, a.dpc & kPc24);
    // Cut to the array's capacity first; the limit inside opt_str concerns only the 16-bit length
    // field.
    w.opt_str(M3_TAG_SI, a.si_list, clamp(a.si_count, M3_MAX_RK_SI));
    // Tested here because opt_u32_list takes no mask, and these codes need kPc24.
    if (a.opc_count != 0)
        w.u32_list(M3_TAG_OPC_LIST, a.opc_list, a.opc_count, M3_MAX_RK_OPC, kPc24);
    if (a.ckt_count != 0) {
        uint32_t n = clamp(a.ckt_count, M3_MAX_RK_CIC_RANGE);
        // Each range is a word and two halves, 8 octets, so two ranges give a length of 20. No
        // padding is needed.
        w.tl(M3_TAG_CIRCUIT_RANGE, 4 + 8 * n);
        for (uint32_t i = 0; i < n; i++) {
            w.word(a.ckt_list[i].opc & kPc24);
            w.half(a.ckt_list[i].cic_low);
            w.half(a.ckt_list[i].cic_high);
        }
    }
}

} // namespace

extern "C" {

int m3uaEncodeDATA(const m3_data_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_TXR, M3_MSG_DATA);
    w.opt_u32(M3_TAG_NETWORK_APPEARANCE, inf->na);
    w.opt_u32(M3_TAG_ROUTING_CONTEXT, inf->rc);
    // The length field is the limit: a data_len of 65535 is cut to 65519, which makes the
    // parameter exactly 65535 long.
    uint32_t n = clamp(inf->data_len, kMaxProtData);
    w.tl(M3_TAG_PROTOCOL_DATA, 16 + n);
    w.word(inf->label.opc);
    w.word(inf->label.dpc);
    // Packs the four octets in wire order: si 3, ni 2, mp 0 and sls 7 give 0x03020007. The casts
    // keep the shift by 24 unsigned, as a plain uint8_t would be promoted to int.
    w.word((uint32_t)inf->label.si << 24 | (uint32_t)inf->label.ni << 16 |
           (uint32_t)inf->label.mp << 8 | inf->label.sls);
    // Padding goes out here but is not in the length above: 5 octets of data give a length of 21
    // and occupy 8. It has to be there for the Correlation Id to start on a multiple of 4.
    w.octets(inf->data, n);
    w.opt_u32(M3_TAG_CORRELATION_ID, inf->correlation_id);
    return w.finish(len);
}

int m3uaEncodeDUNA(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return ssnm(inf, M3_MSG_DUNA, len, buf);
}
int m3uaEncodeDAVA(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return ssnm(inf, M3_MSG_DAVA, len, buf);
}
int m3uaEncodeDAUD(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return ssnm(inf, M3_MSG_DAUD, len, buf);
}
int m3uaEncodeDRST(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return ssnm(inf, M3_MSG_DRST, len, buf);
}

int m3uaEncodeSCON(const m3_scon_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_SSNM, M3_MSG_SCON);
    w.opt_u32(M3_TAG_NETWORK_APPEARANCE, inf->na);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    w.u32_list(M3_TAG_AFFECTED_PC, inf->apc_list, inf->apc_count, M3_MAX_APC_LIST);
    // The marker is tested before masking, because afterwards it would read 0x00FFFFFF and no
    // longer match.
    if (inf->concerned_dpc != kAbsent) w.u32(M3_TAG_CONCERNED_DEST, inf->concerned_dpc & kPc24);
    // 255 is the absent marker, so that level cannot be sent.
    if (inf->cong_level != 255) w.u32(M3_TAG_CONGESTION_IND, inf->cong_level);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

int m3uaEncodeDUPU(const m3_dupu_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_SSNM, M3_MSG_DUPU);
    w.opt_u32(M3_TAG_NETWORK_APPEARANCE, inf->na);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    // A single point code, sent with all 32 bits; unlike the concerned destination above, it is
    // not masked.
    w.u32(M3_TAG_AFFECTED_PC, inf->apc);
    // Both halves are written in full, while m3uaDecodeDUPU keeps only their low octets.
    w.u16_pair(M3_TAG_USER_CAUSE, inf->cause, inf->user);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

int m3uaEncodeASPUP(const m3_aspup_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPSM, M3_MSG_ASPUP);
    w.opt_u32(M3_TAG_ASP_ID, inf->asp_id);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

// The Ack carries the INFO String ahead of the ASP Identifier.
int m3uaEncodeASPUPACK(const m3_aspup_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    w.opt_u32(M3_TAG_ASP_ID, inf->asp_id);
    return w.finish(len);
}

int m3uaEncodeASPDN(const m3_aspdn_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspdn(inf, M3_MSG_ASPDN, len, buf);
}
int m3uaEncodeASPDNACK(const m3_aspdn_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspdn(inf, M3_MSG_ASPDN_ACK, len, buf);
}

int m3uaEncodeHBEAT(const m3_hbeat_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return hbeat(inf, M3_MSG_BEAT, len, buf);
}
int m3uaEncodeHBEATACK(const m3_hbeat_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return hbeat(inf, M3_MSG_BEAT_ACK, len, buf);
}

int m3uaEncodeASPAC(const m3_aspac_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspac(inf, M3_MSG_ASPAC, len, buf);
}
int m3uaEncodeASPACACK(const m3_aspac_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspac(inf, M3_MSG_ASPAC_ACK, len, buf);
}

int m3uaEncodeASPIA(const m3_aspia_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspia(inf, M3_MSG_ASPIA, len, buf);
}
int m3uaEncodeASPIAACK(const m3_aspia_inf_t *inf, uint32_t *len, uint8_t *buf) {
    return aspia(inf, M3_MSG_ASPIA_ACK, len, buf);
}

int m3uaEncodeERROR(const m3_err_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_MGMT, M3_MSG_ERR);
    // Written without a marker test, so the caller must have set it.
    w.u32(M3_TAG_ERROR_CODE, inf->err_code);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    // Optional in this message, unlike in the SSNM ones, so an empty list leaves nothing behind.
    w.opt_u32_list(M3_TAG_AFFECTED_PC, inf->apc_list, inf->apc_count, M3_MAX_APC_LIST);
    w.opt_u32(M3_TAG_NETWORK_APPEARANCE, inf->na);
    w.opt_str(M3_TAG_DIAGNOSTIC_INFO, inf->diag, inf->diag_len);
    return w.finish(len);
}

int m3uaEncodeNTFY(const m3_ntfy_inf_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_MGMT, M3_MSG_NTFY);
    w.u16_pair(M3_TAG_STATUS, inf->status_type, inf->status_info);
    w.opt_u32(M3_TAG_ASP_ID, inf->asp_id);
    w.opt_u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    w.opt_str(M3_TAG_INFO_STRING, inf->info, inf->info_len);
    return w.finish(len);
}

int m3uaEncodeREGREQ(const m3_reg_req_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_RKM, M3_MSG_REG_REQ);
    // Limits the loop to the slots that exist in keys.
    uint32_t keys = clamp(inf->count, M3_MAX_RKM_ENTRIES);
    for (uint32_t k = 0; k < keys; k++) {
        const m3_reg_req_key_t &key = inf->keys[k];
        uint8_t *rk = w.open(M3_TAG_ROUTING_KEY);
        w.u32(M3_TAG_LOCAL_RK_ID, key.lrk_id);
        w.opt_u32(M3_TAG_TRAFFIC_MODE, key.rk.traffic_mode);
        w.opt_u32(M3_TAG_NETWORK_APPEARANCE, key.rk.na);
        uint32_t dpcs = clamp(key.rk.dpc_count, M3_MAX_RK_DPC);
        // Each DPC is followed at once by its own lists, the order the decoder needs to tell which
        // DPC they belong to.
        for (uint32_t d = 0; d < dpcs; d++)
            rk_alias(w, key.rk.alias[d]);
        // Must come before the next key is opened, or that key would be counted into this one's
        // length.
        w.close(rk);
    }
    return w.finish(len);
}

int m3uaEncodeREGRSP(const m3_reg_rsp_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_RKM, M3_MSG_REG_RSP);
    uint32_t n = clamp(inf->count, M3_MAX_RKM_ENTRIES);
    for (uint32_t i = 0; i < n; i++) {
        // All three fields are always written, as m3uaDecodeRegResult refuses a result that lacks
        // one.
        uint8_t *res = w.open(M3_TAG_REG_RESULT);
        w.u32(M3_TAG_LOCAL_RK_ID, inf->results[i].lrk_id);
        w.u32(M3_TAG_REG_STATUS, inf->results[i].status);
        w.u32(M3_TAG_ROUTING_CONTEXT, inf->results[i].rc);
        w.close(res);
    }
    return w.finish(len);
}

int m3uaEncodeDREGREQ(const m3_dereg_req_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_RKM, M3_MSG_DEREG_REQ);
    // The list is mandatory here, so it is written through u32_list and not through its optional
    // form.
    w.u32_list(M3_TAG_ROUTING_CONTEXT, inf->rc_list, inf->rc_count, M3_MAX_RC_LIST);
    return w.finish(len);
}

int m3uaEncodeDREGRSP(const m3_dereg_rsp_t *inf, uint32_t *len, uint8_t *buf) {
    Writer w(buf, M3_CLASS_RKM, M3_MSG_DEREG_RSP);
    uint32_t n = clamp(inf->count, M3_MAX_RKM_ENTRIES);
    for (uint32_t i = 0; i < n; i++) {
        // Two inner parameters bring the length set by close() to 4 + 16 = 20, the min that
        // decodeResult asks for with two fields.
        uint8_t *res = w.open(M3_TAG_DEREG_RESULT);
        w.u32(M3_TAG_ROUTING_CONTEXT, inf->results[i].rc);
        w.u32(M3_TAG_DEREG_STATUS, inf->results[i].status);
        w.close(res);
    }
    return w.finish(len);
}

} // extern "C"
