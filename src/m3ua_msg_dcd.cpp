// Message decoders: the parameter area of a received message into its family's record.
#define M3_MODULE "../src/m3ua_msg_dcd"
#include "m3ua_priv.h"

#include "m3ua/m3ua_codec.h"
#include "m3ua_wire.h"

using m3wire::get16;
using m3wire::get32;
using m3wire::pad4;

namespace {

// Absent marker for 32-bit fields. The decoders store it before parsing and compare against it
// afterwards, so a field that still holds it counts as not received.
constexpr uint32_t kAbsent32 = 0xFFFFFFFFu;
// The 16-bit counterpart. Status and User/Cause values keep only their low octet, so a received
// value is 0 to 255 and cannot equal this marker.
constexpr uint16_t kAbsent16 = 0xFFFFu;

// Returned by a tag handler for a tag it does not accept; the loop applies the foreign-tag rule.
constexpr int kForeign = 1;

// Cursor and remaining count handed to every tag handler.
using Cur = const uint8_t **;
using Rem = uint32_t *;

// Gives -1 so that a handler can store the error and stop the parse in one return. Callers that
// see -1 pass it up without storing another code, so the one set by the innermost check is the one
// left.
int fail(int32_t code) {
    M3_SET_ERR(code);
    return -1;
}

// Called once the parse itself has succeeded; after a failed parse a more exact code is already
// stored.
int require(bool present) { return present ? 0 : fail(M3_ERR_MISSING_PARAM); }

// Tags of the protocol's own ranges (0x0000..0x0014, 0x0200..0x0214) are unexpected here;
// anything else is unknown to the stack.
int foreignTag(uint16_t tag) {
    // Split into octets so that one test covers both ranges: 0x0214 gives 0x02 and 0x14 and is
    // unexpected, while 0x0215 gives a low octet of 0x15 and is unknown.
    uint8_t hi = (uint8_t)(tag >> 8), lo = (uint8_t)tag;
    bool ours = (hi == 0x00 || hi == 0x02) && lo <= 0x14;
    return fail(ours ? M3_ERR_UNEXPECTED_PARAM : M3_E_UNKNOWN_PARAM);
}

// Length field of the parameter at p when it lies in [min, max], is a multiple of unit and
// fits in rem; otherwise stores 18 and gives 0.
uint32_t paramLen(const uint8_t *p, uint32_t rem, uint32_t min, uint32_t max, uint32_t unit) {
    // The length sits in octets 2 and 3 and counts the 4-octet header but not the padding. Those
    // octets can be read because both loops call a handler only with at least 4 octets left.
    uint32_t len = get16(p + 2);
    // Callers pass a min of at least 4. That keeps 0 free as the failure result and makes each
    // accepted parameter move the cursor, so the loops end. The test against rem uses the unpadded
    // length, which lets a last parameter without its padding through.
    if (len < min || len > max || len > rem || len % unit != 0) {
        fail(M3_ERR_PARAM_FIELD_ERROR);
        return 0;
    }
    return len;
}

// Past a parameter whose length is already a multiple of 4.
void skipExact(const uint8_t **cur, uint32_t *rem, uint32_t len) {
    *cur += len;
    *rem -= len;
}

// Past a parameter and its padding; padding missing at the end of the area is forgiven.
void skipPadded(const uint8_t **cur, uint32_t *rem, uint32_t len) {
    // len was already checked against rem, so the step is never shorter than the parameter itself.
    // With len 5 and 6 octets left, pad4 gives 8 and the step is cut to 6, so rem ends at 0
    // instead of wrapping.
    uint32_t adv = pad4(len) < *rem ? pad4(len) : *rem;
    *cur += adv;
    *rem -= adv;
}

// Message level: parameters while more than 4 octets remain; up to 4 trailing octets are ignored.
template <typename F> int decodeBody(uint32_t body_len, const uint8_t *body, F &&param) {
    // Local copies that the handler moves through their addresses. A handler that returns 0 must
    // have stepped both past its parameter, or the loop would read the same tag again.
    const uint8_t *cur = body;
    uint32_t rem = body_len;
    // With 12 octets, an 8-octet parameter leaves 4 and the loop stops. A body of 4 octets or
    // fewer gives 0 without being read, so a missing mandatory parameter is found by the caller's
    // own check afterwards.
    while (rem > 4) {
        uint16_t tag = get16(cur);
        int rc = param(tag, &cur, &rem);
        // The foreign-tag error is stored here and not in the handlers; a handler that gives -1
        // has stored its own code.
        if (rc == kForeign) return foreignTag(tag);
        if (rc != 0) return -1;
    }
    return 0;
}

// Inside a nested parameter: the value must be used up exactly.
template <typename F> int decodeNested(const uint8_t *cur, uint32_t rem, F &&param) {
    while (rem != 0) {
        // One to three octets cannot hold a parameter header. decodeBody ignores such a rest, but
        // here it makes the enclosing parameter malformed.
        if (rem < 4) return fail(M3_ERR_PARAM_FIELD_ERROR);
        uint16_t tag = get16(cur);
        int rc = param(tag, &cur, &rem);
        if (rc == kForeign) return foreignTag(tag);
        if (rc != 0) return -1;
    }
    return 0;
}

} // namespace

// ---- parameter decoders: the tag is already matched; each checks the length field first ----

static int m3uaDecodeU32(const uint8_t **cur, uint32_t *rem, uint32_t *out) {
    // min and max are both 8, the header plus one value, so no other length is accepted.
    uint32_t len = paramLen(*cur, *rem, 8, 8, 1);
    if (len == 0) return -1;
    *out = get32(*cur + 4);
    skipExact(cur, rem, len);
    return 0;
}

// A single value inside a nested parameter, where a second occurrence is refused.
static int decodeOnce(const uint8_t **cur, uint32_t *rem, uint32_t *out) {
    // Relies on the field being set to kAbsent32 before the nested parse, which m3uaDecodeRKEY and
    // decodeResult both do. At message level m3uaDecodeU32 is called directly, so there a repeated
    // parameter replaces the earlier value.
    if (*out != kAbsent32) return fail(M3_E_DUP_PARAM);
    return m3uaDecodeU32(cur, rem, out);
}

// N is deduced from the array in the record, so the accepted length follows the array's capacity
// if that is changed.
template <size_t N>
static int m3uaDecodeU32List(const uint8_t **cur, uint32_t *rem, uint16_t *count,
                             uint32_t (&list)[N]) {
    // Between one and N values: for N = 4 the length may be 8 to 20. The upper bound is what keeps
    // the copy loop inside list, and the unit of 4 refuses a partial value.
    uint32_t len = paramLen(*cur, *rem, 8, 4 + 4 * N, 4);
    if (len == 0) return -1;
    *count = (uint16_t)((len - 4) / 4);
    // Filling starts at index 0 each time, so a second list in the same message replaces the first
    // and is not appended to it.
    for (uint16_t i = 0; i < *count; i++) list[i] = get32(*cur + 4 + 4 * i);
    skipExact(cur, rem, len);
    return 0;
}

// Octet version of the list decoder. Its min of 4 lets an empty list through with a count of 0,
// and as the length need not be a multiple of 4, padding has to be skipped too.
template <size_t N>
static int m3uaDecodeU8List(const uint8_t **cur, uint32_t *rem, uint16_t *count,
                            uint8_t (&list)[N]) {
    uint32_t len = paramLen(*cur, *rem, 4, 4 + N, 1);
    if (len == 0) return -1;
    *count = (uint16_t)(len - 4);
    for (uint16_t i = 0; i < *count; i++) list[i] = (*cur)[4 + i];
    skipPadded(cur, rem, len);
    return 0;
}

// Stores a pointer into the message body and copies nothing, so the string can be used only as
// long as the body buffer stays intact.
static int m3uaDecodeInfoStr(const uint8_t **cur, uint32_t *rem, const uint8_t **info,
                             uint8_t *info_len) {
    // A min of 5 asks for at least one octet of text.
    uint32_t len = paramLen(*cur, *rem, 5, 0xFFFF, 1);
    if (len == 0) return -1;
    *info = *cur + 4;
    *info_len = (uint8_t)(len - 4); // the record holds 8 bits: a longer string wraps
    skipPadded(cur, rem, len);
    return 0;
}

// Same scheme as the INFO String, again pointing into the body, but the 16-bit data_len holds even
// the longest value, 65535 - 4 = 65531 octets, in full.
static int m3uaDecodeBinData(const uint8_t **cur, uint32_t *rem, const uint8_t **data,
                             uint16_t *data_len) {
    uint32_t len = paramLen(*cur, *rem, 5, 0xFFFF, 1);
    if (len == 0) return -1;
    *data = *cur + 4;
    *data_len = (uint16_t)(len - 4);
    skipPadded(cur, rem, len);
    return 0;
}

static int m3uaDecodeProtData(const uint8_t **cur, uint32_t *rem, m3_rtlbl_t *label,
                              const uint8_t **data, uint16_t *data_len) {
    // 16 is the header plus the 12-octet label, so the user data may be empty: a length of 16
    // gives data_len 0 and a length of 21 gives 5.
    uint32_t len = paramLen(*cur, *rem, 16, 0xFFFF, 1);
    if (len == 0) return -1;
    // From here the value holds opc and dpc in four octets each, then si, ni, mp and sls in one
    // each, then the user data. m3uaEncodeDATA writes the same layout, so the two must change
    // together.
    const uint8_t *v = *cur + 4;
    label->opc = get32(v);
    label->dpc = get32(v + 4);
    label->si = v[8];
    label->ni = v[9];
    label->mp = v[10];
    label->sls = v[11];
    *data = v + 12;
    *data_len = (uint16_t)(len - 16);
    skipPadded(cur, rem, len);
    return 0;
}

// Keeps octet 7, the low octet of the 32-bit value in octets 4 to 7. The upper three are not
// looked at: 0x00000102 gives level 2.
static int m3uaDecodeCongInd(const uint8_t **cur, uint32_t *rem, uint8_t *level) {
    uint32_t len = paramLen(*cur, *rem, 8, 8, 1);
    if (len == 0) return -1;
    *level = (*cur)[7];
    skipExact(cur, rem, len);
    return 0;
}

// Two u16 fields of which only the low octets are kept (User/Cause, Status).
static int decodeTwoLow(const uint8_t **cur, uint32_t *rem, uint16_t *first, uint16_t *second) {
    // The halves start at octets 4 and 6 with the high octet first, so octets 5 and 7 are the low
    // ones: 0x0001 followed by 0x0203 gives 1 and 3.
    uint32_t len = paramLen(*cur, *rem, 8, 8, 1);
    if (len == 0) return -1;
    *first = (*cur)[5];
    *second = (*cur)[7];
    skipExact(cur, rem, len);
    return 0;
}

// The cause is the first half on the wire and the user the second, as m3uaEncodeDUPU writes them.
static int m3uaDecodeUsrCause(const uint8_t **cur, uint32_t *rem, uint16_t *cause,
                              uint16_t *user) {
    return decodeTwoLow(cur, rem, cause, user);
}

static int m3uaDecodeStatus(const uint8_t **cur, uint32_t *rem, uint16_t *type, uint16_t *info) {
    return decodeTwoLow(cur, rem, type, info);
}

template <size_t N>
static int m3uaDecodeCktRangeList(const uint8_t **cur, uint32_t *rem, uint16_t *count,
                                  m3_ckt_range_t (&list)[N]) {
    // A trailing half range (4 octets) is skipped, so the bound allows one.
    uint32_t len = paramLen(*cur, *rem, 12, 4 + 8 * N + 4, 4);
    // On failure neither the count nor the list has been touched.
    if (len == 0) return -1;
    *count = (uint16_t)((len - 4) / 8);
    // The division drops a half range: length 16 carries 12 octets and gives a count of 1. The
    // longest accepted length gives (8N + 4) / 8 = N, so the loop stays inside list.
    for (uint16_t i = 0; i < *count; i++) {
        const uint8_t *r = *cur + 4 + 8 * i;
        list[i].opc = get32(r);
        list[i].cic_low = get16(r + 4);
        list[i].cic_high = get16(r + 6);
    }
    // Steps by len and not by count times 8, which also takes the cursor past a trailing half
    // range.
    skipExact(cur, rem, len);
    return 0;
}

// Key n of a REG REQ. The enclosing area is stepped past the whole key, padding included.
static int m3uaDecodeRKEY(const uint8_t **cur, uint32_t *rem, m3_reg_req_t *req, uint16_t n) {
    // 20 is the header plus two 8-octet parameters, the local key id and one DPC, the least that
    // can pass the check at the end.
    uint32_t len = paramLen(*cur, *rem, 20, 0xFFFF, 1);
    if (len == 0) return -1;
    m3_reg_req_key_t *key = &req->keys[n];
    m3_routing_key_t *rk = &key->rk;
    // These markers must be in place before the nested parse, because decodeOnce takes any other
    // value for an earlier occurrence.
    key->lrk_id = kAbsent32;
    rk->traffic_mode = kAbsent32;
    rk->na = kAbsent32;
    rk->dpc_count = 0;
    const uint8_t *inner = *cur + 4;
    // inner keeps the start of the value, so the outer cursor can move on now. The nested parse
    // works on a cursor and count of its own.
    skipPadded(cur, rem, len);

    // Number of DPCs seen so far. While it is 0, the list parameters below have no DPC to belong
    // to.
    uint8_t dpcs = 0;
    m3_rk_alias_t *alias = &rk->alias[0];
    // len - 4 is the value without the key's own padding; with the padding included, decodeNested
    // would try to read it as another parameter.
    int rc = decodeNested(inner, len - 4, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_LOCAL_RK_ID: return decodeOnce(c, r, &key->lrk_id);
        case M3_TAG_TRAFFIC_MODE: return decodeOnce(c, r, &rk->traffic_mode);
        case M3_TAG_NETWORK_APPEARANCE: return decodeOnce(c, r, &rk->na);
        case M3_TAG_DPC:
            if (dpcs == M3_MAX_RK_DPC) return fail(M3_E_DUP_PARAM);
            dpcs++;
            // A count of 0 means that list has not been seen for this DPC, which is what the
            // duplicate checks below test.
            alias->si_count = alias->opc_count = alias->ckt_count = 0;
            return m3uaDecodeU32(c, r, &alias->dpc);
        case M3_TAG_SI:
            // The lists qualify the DPC ahead of them, so order matters here: one that arrives
            // before any DPC is refused as a missing parameter.
            if (dpcs == 0) return fail(M3_ERR_MISSING_PARAM);
            if (alias->si_count != 0) return fail(M3_E_DUP_PARAM);
            return m3uaDecodeU8List(c, r, &alias->si_count, alias->si_list);
        case M3_TAG_OPC_LIST:
            if (dpcs == 0) return fail(M3_ERR_MISSING_PARAM);
            if (alias->opc_count != 0) return fail(M3_E_DUP_PARAM);
            return m3uaDecodeU32List(c, r, &alias->opc_count, alias->opc_list);
        case M3_TAG_CIRCUIT_RANGE:
            if (dpcs == 0) return fail(M3_ERR_MISSING_PARAM);
            if (alias->ckt_count != 0) return fail(M3_E_DUP_PARAM);
            return m3uaDecodeCktRangeList(c, r, &alias->ckt_count, alias->ckt_list);
        default: return kForeign;
        }
    });
    if (rc != 0) return -1;
    // Parameters outside the DPC group may come in any order, so presence can be judged only after
    // the whole key. Traffic mode and network appearance are optional and keep their marker.
    if (require(dpcs != 0 && key->lrk_id != kAbsent32) != 0) return -1;
    // Set last, so a key that fails leaves dpc_count at 0.
    rk->dpc_count = dpcs;
    return 0;
}

// A result: a nested parameter of u32 parameters (8 octets each), all mandatory, none repeated.
namespace {
// Ties an inner tag to the record field it fills, so one parser serves both kinds of result. out
// points into the caller's record.
struct ResultField {
    uint16_t tag;
    uint32_t *out;
};
} // namespace

// Accepts the fields in any order. The callers pass a braced list whose temporary array lives
// until the call ends, and nothing here keeps a reference to it longer.
template <size_t N>
static int decodeResult(const uint8_t **cur, uint32_t *rem, const ResultField (&fields)[N]) {
    // The header plus 8 octets per field: 28 for a registration result, 20 for a deregistration
    // result. The max is left wide because the nested parse deals with extra parameters.
    uint32_t len = paramLen(*cur, *rem, 4 + 8 * N, 0xFFFF, 4);
    if (len == 0) return -1;
    // Needed by decodeOnce for its duplicate test and by the presence check at the end, so it has
    // to come before the nested parse.
    for (const ResultField &f : fields) *f.out = kAbsent32;
    const uint8_t *inner = *cur + 4;
    skipExact(cur, rem, len);
    int rc = decodeNested(inner, len - 4, [&](uint16_t tag, Cur c, Rem r) {
        for (const ResultField &f : fields)
            if (f.tag == tag) return decodeOnce(c, r, f.out);
        return kForeign;
    });
    if (rc != 0) return -1;
    for (const ResultField &f : fields)
        if (*f.out == kAbsent32) return fail(M3_ERR_MISSING_PARAM);
    return 0;
}

static int m3uaDecodeRegResult(const uint8_t **cur, uint32_t *rem, m3_reg_rsp_t *rsp,
                               uint16_t n) {
    m3_reg_result_t *res = &rsp->results[n];
    return decodeResult(cur, rem, {{M3_TAG_LOCAL_RK_ID, &res->lrk_id},
                                   {M3_TAG_REG_STATUS, &res->status},
                                   {M3_TAG_ROUTING_CONTEXT, &res->rc}});
}

// The fields are matched by tag, so the order of this list does not have to follow the order on
// the wire.
static int m3uaDecodeDeRegResult(const uint8_t **cur, uint32_t *rem, m3_dereg_rsp_t *rsp,
                                 uint16_t n) {
    m3_dereg_result_t *res = &rsp->results[n];
    return decodeResult(cur, rem, {{M3_TAG_ROUTING_CONTEXT, &res->rc},
                                   {M3_TAG_DEREG_STATUS, &res->status}});
}

// REG REQ, REG RSP and DEREG RSP: one to M3_MAX_RKM_ENTRIES nested parameters of one tag, the
// n-th decoded by entry(cur, rem, inf, n) into the record.
template <typename Rec>
static int decodeEntries(uint32_t body_len, const uint8_t *body, uint16_t entry_tag, Rec *inf,
                         int (*entry)(const uint8_t **, uint32_t *, Rec *, uint16_t)) {
    inf->count = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        if (tag != entry_tag) return kForeign;
        // Tested before entry runs, because entry writes to the slot numbered by the current
        // count.
        if (inf->count == M3_MAX_RKM_ENTRIES) return fail(M3_ERR_PARAM_FIELD_ERROR);
        if (entry(c, r, inf, inf->count) != 0) return -1;
        // Raised only after the entry has been decoded, so after a failure count covers just the
        // complete entries before it.
        inf->count++;
        return 0;
    });
    return rc != 0 ? -1 : require(inf->count != 0);
}

// ---- message decoders ----

extern "C" {

int m3uaDecodeDATA(uint32_t body_len, const uint8_t *body, m3_data_inf_t *inf) {
    // label.opc doubles as the presence flag for Protocol Data, since m3uaDecodeProtData sets it
    // whenever it succeeds. The other three stay at the marker when their parameter is not sent.
    inf->na = inf->rc = inf->correlation_id = inf->label.opc = kAbsent32;
    inf->data_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_NETWORK_APPEARANCE: return m3uaDecodeU32(c, r, &inf->na);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32(c, r, &inf->rc);
        case M3_TAG_PROTOCOL_DATA:
            return m3uaDecodeProtData(c, r, &inf->label, &inf->data, &inf->data_len);
        case M3_TAG_CORRELATION_ID: return m3uaDecodeU32(c, r, &inf->correlation_id);
        default: return kForeign;
        }
    });
    return rc != 0 ? -1 : require(inf->label.opc != kAbsent32);
}

// Affected PC is the only mandatory parameter. info is not set when no INFO String arrives, so
// info_len has to be tested before the pointer is used.
int m3uaDecodeDUNA(uint32_t body_len, const uint8_t *body, m3_ssnm_inf_t *inf) {
    inf->na = kAbsent32;
    inf->rc_count = inf->apc_count = 0;
    inf->info_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_NETWORK_APPEARANCE:
            if (m3uaDecodeU32(c, r, &inf->na) != 0) return -1;
            M3_TRACE(M3_TRACE_SSNM, "NwApp: 0x%x", inf->na);
            return 0;
        case M3_TAG_ROUTING_CONTEXT:
            if (m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list) != 0) return -1;
            // Reading element 0 is valid because an accepted list has at least one value.
            M3_TRACE(M3_TRACE_SSNM, "RoutCtx: 0x%x", inf->rc_list[0]);
            return 0;
        case M3_TAG_AFFECTED_PC: return m3uaDecodeU32List(c, r, &inf->apc_count, inf->apc_list);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
    return rc != 0 ? -1 : require(inf->apc_count != 0);
}

int m3uaDecodeSCON(uint32_t body_len, const uint8_t *body, m3_scon_inf_t *inf) {
    inf->na = inf->concerned_dpc = kAbsent32;
    inf->rc_count = inf->apc_count = 0;
    // Marks a message without a congestion level, as 0 is an ordinary level.
    inf->cong_level = 255;
    inf->info_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_NETWORK_APPEARANCE: return m3uaDecodeU32(c, r, &inf->na);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_AFFECTED_PC: return m3uaDecodeU32List(c, r, &inf->apc_count, inf->apc_list);
        case M3_TAG_CONCERNED_DEST: return m3uaDecodeU32(c, r, &inf->concerned_dpc);
        case M3_TAG_CONGESTION_IND: return m3uaDecodeCongInd(c, r, &inf->cong_level);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
    return rc != 0 ? -1 : require(inf->apc_count != 0);
}

// Takes exactly one Affected PC, not a list: a parameter with two of them has length 12 and fails
// the length check.
int m3uaDecodeDUPU(uint32_t body_len, const uint8_t *body, m3_dupu_inf_t *inf) {
    inf->na = inf->apc = kAbsent32;
    // user gets no marker of its own. It is written together with cause, so it holds a received
    // value whenever the final check passes.
    inf->cause = kAbsent16;
    inf->rc_count = 0;
    inf->info_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_NETWORK_APPEARANCE: return m3uaDecodeU32(c, r, &inf->na);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_AFFECTED_PC: return m3uaDecodeU32(c, r, &inf->apc);
        case M3_TAG_USER_CAUSE: return m3uaDecodeUsrCause(c, r, &inf->cause, &inf->user);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
    return rc != 0 ? -1 : require(inf->apc != kAbsent32 && inf->cause != kAbsent16);
}

// No parameter is mandatory: an empty body gives 0, with asp_id at the marker and info_len 0.
int m3uaDecodeASPUP(uint32_t body_len, const uint8_t *body, m3_aspup_inf_t *inf) {
    inf->asp_id = kAbsent32;
    inf->info_len = 0;
    return decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_ASP_ID: return m3uaDecodeU32(c, r, &inf->asp_id);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
}

// One parser is enough although the encoder orders the Ack's parameters differently, because tags
// are accepted in any order.
int m3uaDecodeASPUPACK(uint32_t body_len, const uint8_t *body, m3_aspup_inf_t *inf) {
    return m3uaDecodeASPUP(body_len, body, inf);
}

int m3uaDecodeASPDN(uint32_t body_len, const uint8_t *body, m3_aspdn_inf_t *inf) {
    inf->info_len = 0;
    return decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        if (tag != M3_TAG_INFO_STRING) return kForeign;
        return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
    });
}

int m3uaDecodeASPDNACK(uint32_t body_len, const uint8_t *body, m3_aspdn_inf_t *inf) {
    return m3uaDecodeASPDN(body_len, body, inf);
}

// hb_data points into the received body, so an answer built from this record must be encoded while
// that buffer is still intact. Without heartbeat data the result is still 0, with hb_len 0.
int m3uaDecodeHBEAT(uint32_t body_len, const uint8_t *body, m3_hbeat_inf_t *inf) {
    inf->hb_len = 0;
    return decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        if (tag != M3_TAG_HEARTBEAT_DATA) return kForeign;
        return m3uaDecodeBinData(c, r, &inf->hb_data, &inf->hb_len);
    });
}

int m3uaDecodeHBEATACK(uint32_t body_len, const uint8_t *body, m3_hbeat_inf_t *inf) {
    return m3uaDecodeHBEAT(body_len, body, inf);
}

// Every parameter is optional; an rc_count of 0 tells the caller that no Routing Context was sent.
int m3uaDecodeASPAC(uint32_t body_len, const uint8_t *body, m3_aspac_inf_t *inf) {
    inf->traffic_mode = kAbsent32;
    inf->rc_count = 0;
    inf->info_len = 0;
    return decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_TRAFFIC_MODE: return m3uaDecodeU32(c, r, &inf->traffic_mode);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
}

int m3uaDecodeASPACACK(uint32_t body_len, const uint8_t *body, m3_aspac_inf_t *inf) {
    return m3uaDecodeASPAC(body_len, body, inf);
}

int m3uaDecodeASPIA(uint32_t body_len, const uint8_t *body, m3_aspia_inf_t *inf) {
    inf->rc_count = 0;
    inf->info_len = 0;
    return decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
}

int m3uaDecodeASPIAACK(uint32_t body_len, const uint8_t *body, m3_aspia_inf_t *inf) {
    return m3uaDecodeASPIA(body_len, body, inf);
}

// Only the error code is mandatory. diag points into the body and is set only when diag_len is not
// 0.
int m3uaDecodeERROR(uint32_t body_len, const uint8_t *body, m3_err_inf_t *inf) {
    inf->err_code = inf->na = kAbsent32;
    inf->rc_count = inf->apc_count = 0;
    inf->diag_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_ERROR_CODE: return m3uaDecodeU32(c, r, &inf->err_code);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_AFFECTED_PC: return m3uaDecodeU32List(c, r, &inf->apc_count, inf->apc_list);
        case M3_TAG_NETWORK_APPEARANCE: return m3uaDecodeU32(c, r, &inf->na);
        case M3_TAG_DIAGNOSTIC_INFO: return m3uaDecodeBinData(c, r, &inf->diag, &inf->diag_len);
        default: return kForeign;
        }
    });
    return rc != 0 ? -1 : require(inf->err_code != kAbsent32);
}

int m3uaDecodeNTFY(uint32_t body_len, const uint8_t *body, m3_ntfy_inf_t *inf) {
    inf->status_type = inf->status_info = kAbsent16;
    inf->asp_id = kAbsent32;
    inf->rc_count = 0;
    inf->info_len = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        switch (tag) {
        case M3_TAG_STATUS: return m3uaDecodeStatus(c, r, &inf->status_type, &inf->status_info);
        case M3_TAG_ASP_ID: return m3uaDecodeU32(c, r, &inf->asp_id);
        case M3_TAG_ROUTING_CONTEXT: return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
        case M3_TAG_INFO_STRING: return m3uaDecodeInfoStr(c, r, &inf->info, &inf->info_len);
        default: return kForeign;
        }
    });
    // status_info comes from the same parameter, so testing status_type covers both.
    return rc != 0 ? -1 : require(inf->status_type != kAbsent16);
}

// The handler's record type must match inf, which the shared template parameter of decodeEntries
// enforces at compile time.
int m3uaDecodeREGREQ(uint32_t body_len, const uint8_t *body, m3_reg_req_t *inf) {
    return decodeEntries(body_len, body, M3_TAG_ROUTING_KEY, inf, m3uaDecodeRKEY);
}

int m3uaDecodeREGRSP(uint32_t body_len, const uint8_t *body, m3_reg_rsp_t *inf) {
    return decodeEntries(body_len, body, M3_TAG_REG_RESULT, inf, m3uaDecodeRegResult);
}

// The list is the whole content of this message, so a body without one fails as a missing
// parameter, and a second one replaces the first.
int m3uaDecodeDEREGREQ(uint32_t body_len, const uint8_t *body, m3_dereg_req_t *inf) {
    inf->rc_count = 0;
    int rc = decodeBody(body_len, body, [&](uint16_t tag, Cur c, Rem r) {
        if (tag != M3_TAG_ROUTING_CONTEXT) return kForeign;
        return m3uaDecodeU32List(c, r, &inf->rc_count, inf->rc_list);
    });
    return rc != 0 ? -1 : require(inf->rc_count != 0);
}

int m3uaDecodeDEREGRSP(uint32_t body_len, const uint8_t *body, m3_dereg_rsp_t *inf) {
    return decodeEntries(body_len, body, M3_TAG_DEREG_RESULT, inf, m3uaDecodeDeRegResult);
}

} // extern "C"
