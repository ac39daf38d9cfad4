/*
 * Builds M3UA messages as octet vectors in two ways. Msg joins ready parameters from Param and
 * U32ListParam behind a header without checking that they belong together, so a test chooses every
 * octet. The registration builders fill a codec record instead and let Encoded run the encoder on
 * it.
 */
#include "m3ua_wire_build.h"

namespace m3test {

Bytes U32(uint32_t v) {
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

Bytes Param(uint16_t tag, const Bytes &value) {
    // Taken before padding: a 5-octet value gives length 9 in a parameter of 12 octets.
    const uint32_t len = 4 + (uint32_t)value.size();
    Bytes p = {(uint8_t)(tag >> 8), (uint8_t)tag, (uint8_t)(len >> 8), (uint8_t)len};
    p.insert(p.end(), value.begin(), value.end());
    while (p.size() % 4 != 0)
        p.push_back(0);
    return p;
}

Bytes U32ListParam(uint16_t tag, const std::vector<uint32_t> &values) {
    Bytes v;
    for (uint32_t x : values) {
        Bytes w = U32(x);
        v.insert(v.end(), w.begin(), w.end());
    }
    return Param(tag, v);
}

Bytes Msg(uint8_t msg_class, uint8_t msg_type, const std::vector<Bytes> &params) {
    Bytes m = {1, 0, msg_class, msg_type, 0, 0, 0, 0};
    for (const Bytes &p : params)
        m.insert(m.end(), p.begin(), p.end());
    // Read only after the parameters are in, so padding counts: that 12-octet parameter makes 20.
    Bytes len = U32((uint32_t)m.size());
    for (int i = 0; i < 4; i++)
        m[4 + i] = len[i];
    return m;
}

Bytes ErrAnswer(uint32_t code, const Bytes &diag, const std::vector<uint32_t> &rcs) {
    // Without RCs the parameter is left out, as U32ListParam would still write an empty one of
    // length 4.
    if (rcs.empty()) return Msg(0, 0, {Param(0x000c, U32(code)), Param(0x0007, diag)});
    return Msg(0, 0, {Param(0x000c, U32(code)), U32ListParam(0x0006, rcs), Param(0x0007, diag)});
}

Bytes RegReqMsg(const std::vector<m3_reg_req_key_t> &keys) {
    // Zeroed, so count starts at 0 and serves as the next free index.
    m3_reg_req_t r{};
    for (const m3_reg_req_key_t &k : keys)
        r.keys[r.count++] = k;
    return Encoded(m3uaEncodeREGREQ, r);
}

Bytes RegRspMsg(const std::vector<m3_reg_result_t> &results) {
    m3_reg_rsp_t r{};
    for (const m3_reg_result_t &x : results)
        r.results[r.count++] = x;
    return Encoded(m3uaEncodeREGRSP, r);
}

Bytes DeregReqMsg(const std::vector<uint32_t> &rcs) {
    m3_dereg_req_t r{};
    for (uint32_t rc : rcs)
        r.rc_list[r.rc_count++] = rc;
    return Encoded(m3uaEncodeDREGREQ, r);
}

Bytes DeregRspMsg(const std::vector<m3_dereg_result_t> &results) {
    m3_dereg_rsp_t r{};
    for (const m3_dereg_result_t &x : results)
        r.results[r.count++] = x;
    return Encoded(m3uaEncodeDREGRSP, r);
}

} // namespace m3test
