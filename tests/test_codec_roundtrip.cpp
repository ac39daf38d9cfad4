// Encode then decode: every field of full and minimal records of each family comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "m3ua/m3ua_codec.h"

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

template <class R> using EncodeFn = int (*)(const R *, uint32_t *, uint8_t *);
template <class R> using DecodeFn = int (*)(uint32_t, const uint8_t *, R *);

const uint8_t *Text() {
    static uint8_t text[2048];
    for (size_t i = 0; i < sizeof text; i++)
        text[i] = (uint8_t)(i * 7 + 1);
    return text;
}

// ---- record fields as comparable values ----------------------------------------------------

using U32s = std::vector<uint32_t>;
template <size_t N> U32s List(const uint32_t (&v)[N], unsigned n) {
    return U32s(v, v + std::min<size_t>(n, N));
}
std::string Str(const uint8_t *p, unsigned n) {
    return n ? std::string((const char *)p, n) : "";
}

auto Fields(const m3_data_inf_t &r) {
    return std::make_tuple(r.na, r.rc, r.correlation_id, r.label.opc, r.label.dpc,
                           (unsigned)r.label.si, (unsigned)r.label.ni, (unsigned)r.label.mp,
                           (unsigned)r.label.sls, Str(r.data, r.data_len));
}
auto Fields(const m3_ssnm_inf_t &r) {
    return std::make_tuple(r.na, r.rc_count, List(r.rc_list, r.rc_count), r.apc_count,
                           List(r.apc_list, r.apc_count), Str(r.info, r.info_len));
}
auto Fields(const m3_scon_inf_t &r) {
    return std::make_tuple(r.na, r.rc_count, List(r.rc_list, r.rc_count), r.apc_count,
                           List(r.apc_list, r.apc_count), r.concerned_dpc, (unsigned)r.cong_level,
                           Str(r.info, r.info_len));
}
auto Fields(const m3_dupu_inf_t &r) {
    return std::make_tuple(r.na, r.rc_count, List(r.rc_list, r.rc_count), r.apc, r.cause, r.user,
                           Str(r.info, r.info_len));
}
auto Fields(const m3_aspup_inf_t &r) {
    return std::make_tuple(r.asp_id, Str(r.info, r.info_len));
}
auto Fields(const m3_aspdn_inf_t &r) {
    return Str(r.info, r.info_len);
}
auto Fields(const m3_hbeat_inf_t &r) {
    return Str(r.hb_data, r.hb_len);
}
auto Fields(const m3_aspac_inf_t &r) {
    return std::make_tuple(r.traffic_mode, r.rc_count, List(r.rc_list, r.rc_count),
                           Str(r.info, r.info_len));
}
auto Fields(const m3_aspia_inf_t &r) {
    return std::make_tuple(r.rc_count, List(r.rc_list, r.rc_count), Str(r.info, r.info_len));
}
auto Fields(const m3_err_inf_t &r) {
    return std::make_tuple(r.err_code, r.rc_count, List(r.rc_list, r.rc_count), r.apc_count,
                           List(r.apc_list, r.apc_count), r.na, Str(r.diag, r.diag_len));
}
auto Fields(const m3_ntfy_inf_t &r) {
    return std::make_tuple(r.status_type, r.status_info, r.asp_id, r.rc_count,
                           List(r.rc_list, r.rc_count), Str(r.info, r.info_len));
}
auto Fields(const m3_rk_alias_t &a) {
    std::vector<unsigned> si(a.si_list, a.si_list + std::min<unsigned>(a.si_count, M3_MAX_RK_SI));
    std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> ckt;
    for (unsigned i = 0; i < std::min<unsigned>(a.ckt_count, M3_MAX_RK_CIC_RANGE); i++)
        ckt.emplace_back(a.ckt_list[i].opc, a.ckt_list[i].cic_low, a.ckt_list[i].cic_high);
    return std::make_tuple(a.dpc, si, List(a.opc_list, a.opc_count), ckt);
}
auto Fields(const m3_reg_req_key_t &k) {
    using Alias = decltype(Fields(k.rk.alias[0]));
    return std::make_tuple(k.lrk_id, k.rk.traffic_mode, k.rk.na, (unsigned)k.rk.dpc_count,
                           k.rk.dpc_count ? Fields(k.rk.alias[0]) : Alias{});
}
auto Fields(const m3_reg_req_t &r) {
    std::vector<decltype(Fields(r.keys[0]))> keys;
    for (unsigned k = 0; k < std::min<unsigned>(r.count, M3_MAX_RKM_ENTRIES); k++)
        keys.push_back(Fields(r.keys[k]));
    return std::make_tuple(r.count, keys);
}
auto Fields(const m3_reg_rsp_t &r) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> res;
    for (unsigned i = 0; i < std::min<unsigned>(r.count, M3_MAX_RKM_ENTRIES); i++)
        res.emplace_back(r.results[i].lrk_id, r.results[i].status, r.results[i].rc);
    return std::make_tuple(r.count, res);
}
auto Fields(const m3_dereg_req_t &r) {
    return std::make_tuple(r.rc_count, List(r.rc_list, r.rc_count));
}
auto Fields(const m3_dereg_rsp_t &r) {
    std::vector<std::tuple<uint32_t, uint32_t>> res;
    for (unsigned i = 0; i < std::min<unsigned>(r.count, M3_MAX_RKM_ENTRIES); i++)
        res.emplace_back(r.results[i].rc, r.results[i].status);
    return std::make_tuple(r.count, res);
}

// Encodes, checks class and type, decodes body = buf + 8 over len - 8 into a record full of
// garbage (the decoder must set all it reports) and compares every field.
template <class R>
void RoundTrip(EncodeFn<R> enc, DecodeFn<R> dec, uint8_t msg_class, uint8_t msg_type, const R &in) {
    std::vector<uint8_t> buf(8192, 0xAA);
    uint32_t len = 0;
    ASSERT_EQ(enc(&in, &len, buf.data()), 0);
    ASSERT_GE(len, 8u);
    ASSERT_LE(len, buf.size());
    EXPECT_EQ(buf[2], msg_class);
    EXPECT_EQ(buf[3], msg_type);
    R out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(dec(len - 8, buf.data() + 8, &out), 0) << "m3errno " << m3errno;
    EXPECT_EQ(Fields(out), Fields(in));
}

// ---- full and minimal records (point codes that the encoder masks have a zero top octet) ----

void FillRc(uint16_t *count, uint32_t (&list)[M3_MAX_RC_LIST]) {
    *count = M3_MAX_RC_LIST;
    for (uint32_t i = 0; i < M3_MAX_RC_LIST; i++)
        list[i] = 0x80000000u + i;
}
void FillApc(uint16_t *count, uint32_t (&list)[M3_MAX_APC_LIST]) {
    *count = M3_MAX_APC_LIST;
    for (uint32_t i = 0; i < M3_MAX_APC_LIST; i++)
        list[i] = (i % 4) << 24 | (0x123400 + i);
}

TEST(RoundTrip, Data) {
    m3_data_inf_t full{0x102, 0x1001, 0x99, {0xfe010203, 0x00040506, 3, 2, 1, 15}, 120, Text()};
    m3_data_inf_t minimal{kAbsent, kAbsent, kAbsent, {1, 2, 0, 0, 0, 0}, 0, nullptr};
    m3_data_inf_t odd = full;
    odd.data_len = 1021;
    for (const m3_data_inf_t &in : {full, minimal, odd}) {
        SCOPED_TRACE(in.data_len);
        RoundTrip(m3uaEncodeDATA, m3uaDecodeDATA, M3_CLASS_TXR, M3_MSG_DATA, in);
    }
}

TEST(RoundTrip, SsnmFourTypesThroughOneDecoder) {
    m3_ssnm_inf_t full{};
    full.na = 0x102;
    FillRc(&full.rc_count, full.rc_list);
    FillApc(&full.apc_count, full.apc_list);
    full.info_len = 255;
    full.info = Text();
    m3_ssnm_inf_t minimal{};
    minimal.na = kAbsent;
    minimal.apc_count = 1;
    minimal.apc_list[0] = 0xff000001;
    const struct {
        EncodeFn<m3_ssnm_inf_t> enc;
        uint8_t type;
    } types[] = {{m3uaEncodeDUNA, M3_MSG_DUNA},
                 {m3uaEncodeDAVA, M3_MSG_DAVA},
                 {m3uaEncodeDAUD, M3_MSG_DAUD},
                 {m3uaEncodeDRST, M3_MSG_DRST}};
    for (const auto &t : types)
        for (const m3_ssnm_inf_t &in : {full, minimal}) {
            SCOPED_TRACE((int)t.type);
            RoundTrip(t.enc, m3uaDecodeDUNA, M3_CLASS_SSNM, t.type, in);
        }
}

TEST(RoundTrip, Scon) {
    m3_scon_inf_t full{};
    full.na = 0x102;
    FillRc(&full.rc_count, full.rc_list);
    FillApc(&full.apc_count, full.apc_list);
    full.concerned_dpc = 0x00123456;
    full.cong_level = 3;
    full.info_len = 255;
    full.info = Text();
    m3_scon_inf_t minimal{};
    minimal.na = minimal.concerned_dpc = kAbsent;
    minimal.apc_count = 1;
    minimal.apc_list[0] = 7;
    minimal.cong_level = 255;
    for (const m3_scon_inf_t &in : {full, minimal})
        RoundTrip(m3uaEncodeSCON, m3uaDecodeSCON, M3_CLASS_SSNM, M3_MSG_SCON, in);
}

TEST(RoundTrip, Dupu) {
    m3_dupu_inf_t full{};
    full.na = 0x102;
    FillRc(&full.rc_count, full.rc_list);
    full.apc = 0x01020304;
    full.cause = 2;
    full.user = 5;
    full.info_len = 255;
    full.info = Text();
    m3_dupu_inf_t minimal{};
    minimal.na = kAbsent;
    minimal.apc = 0x00000304;
    minimal.cause = 1;
    minimal.user = 3;
    for (const m3_dupu_inf_t &in : {full, minimal})
        RoundTrip(m3uaEncodeDUPU, m3uaDecodeDUPU, M3_CLASS_SSNM, M3_MSG_DUPU, in);
}

TEST(RoundTrip, AspupAndAck) {
    const m3_aspup_inf_t full{0x12345678, 255, Text(), 0, nullptr};
    const m3_aspup_inf_t minimal{kAbsent, 0, nullptr, 0, nullptr};
    for (const m3_aspup_inf_t &in : {full, minimal}) {
        RoundTrip(m3uaEncodeASPUP, m3uaDecodeASPUP, M3_CLASS_ASPSM, M3_MSG_ASPUP, in);
        RoundTrip(m3uaEncodeASPUPACK, m3uaDecodeASPUPACK, M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, in);
    }
}

TEST(RoundTrip, AspdnAndAck) {
    for (const m3_aspdn_inf_t &in : {m3_aspdn_inf_t{255, Text()}, m3_aspdn_inf_t{0, nullptr}}) {
        RoundTrip(m3uaEncodeASPDN, m3uaDecodeASPDN, M3_CLASS_ASPSM, M3_MSG_ASPDN, in);
        RoundTrip(m3uaEncodeASPDNACK, m3uaDecodeASPDNACK, M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK, in);
    }
}

TEST(RoundTrip, BeatAndAck) {
    for (const m3_hbeat_inf_t &in :
         {m3_hbeat_inf_t{301, Text()}, m3_hbeat_inf_t{1, Text()}, m3_hbeat_inf_t{0, nullptr}}) {
        SCOPED_TRACE(in.hb_len);
        RoundTrip(m3uaEncodeHBEAT, m3uaDecodeHBEAT, M3_CLASS_ASPSM, M3_MSG_BEAT, in);
        RoundTrip(m3uaEncodeHBEATACK, m3uaDecodeHBEATACK, M3_CLASS_ASPSM, M3_MSG_BEAT_ACK, in);
    }
}

TEST(RoundTrip, AspacAndAck) {
    m3_aspac_inf_t full{};
    full.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    FillRc(&full.rc_count, full.rc_list);
    full.info_len = 255;
    full.info = Text();
    m3_aspac_inf_t minimal{};
    minimal.traffic_mode = kAbsent;
    for (const m3_aspac_inf_t &in : {full, minimal}) {
        RoundTrip(m3uaEncodeASPAC, m3uaDecodeASPAC, M3_CLASS_ASPTM, M3_MSG_ASPAC, in);
        RoundTrip(m3uaEncodeASPACACK, m3uaDecodeASPACACK, M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK, in);
    }
}

TEST(RoundTrip, AspiaAndAck) {
    m3_aspia_inf_t full{};
    FillRc(&full.rc_count, full.rc_list);
    full.info_len = 255;
    full.info = Text();
    for (const m3_aspia_inf_t &in : {full, m3_aspia_inf_t{}}) {
        RoundTrip(m3uaEncodeASPIA, m3uaDecodeASPIA, M3_CLASS_ASPTM, M3_MSG_ASPIA, in);
        RoundTrip(m3uaEncodeASPIAACK, m3uaDecodeASPIAACK, M3_CLASS_ASPTM, M3_MSG_ASPIA_ACK, in);
    }
}

TEST(RoundTrip, Err) {
    m3_err_inf_t full{};
    full.err_code = M3_ERR_INVALID_RC;
    FillRc(&full.rc_count, full.rc_list);
    FillApc(&full.apc_count, full.apc_list);
    full.na = 0x102;
    full.diag_len = 357;
    full.diag = Text();
    m3_err_inf_t minimal{};
    minimal.err_code = M3_ERR_PROTOCOL_ERROR;
    minimal.na = kAbsent;
    for (const m3_err_inf_t &in : {full, minimal})
        RoundTrip(m3uaEncodeERROR, m3uaDecodeERROR, M3_CLASS_MGMT, M3_MSG_ERR, in);
}

TEST(RoundTrip, Ntfy) {
    m3_ntfy_inf_t full{};
    full.status_type = M3_STATUS_TYPE_OTHER;
    full.status_info = M3_STATUS_ASP_FAILURE;
    full.asp_id = 0x0a0b0c0d;
    FillRc(&full.rc_count, full.rc_list);
    full.info_len = 255;
    full.info = Text();
    m3_ntfy_inf_t minimal{};
    minimal.status_type = M3_STATUS_TYPE_AS_STATE_CHANGE;
    minimal.status_info = M3_STATUS_AS_PENDING;
    minimal.asp_id = kAbsent;
    for (const m3_ntfy_inf_t &in : {full, minimal})
        RoundTrip(m3uaEncodeNTFY, m3uaDecodeNTFY, M3_CLASS_MGMT, M3_MSG_NTFY, in);
}

TEST(RoundTrip, RegReq) {
    static m3_reg_req_t full{}, minimal{};
    full.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t k = 0; k < M3_MAX_RKM_ENTRIES; k++) {
        m3_reg_req_key_t &key = full.keys[k];
        key.lrk_id = 100 + k;
        key.rk.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
        key.rk.na = 0x102;
        key.rk.dpc_count = 1;
        m3_rk_alias_t &a = key.rk.alias[0];
        a.dpc = 0x00010200 + k;
        a.si_count = M3_MAX_RK_SI;
        for (uint32_t i = 0; i < M3_MAX_RK_SI; i++)
            a.si_list[i] = (uint8_t)(3 + i);
        a.opc_count = M3_MAX_RK_OPC;
        for (uint32_t i = 0; i < M3_MAX_RK_OPC; i++)
            a.opc_list[i] = 0x00020000 + k * 256 + i;
        a.ckt_count = M3_MAX_RK_CIC_RANGE;
        for (uint32_t i = 0; i < M3_MAX_RK_CIC_RANGE; i++)
            a.ckt_list[i] = {0x00030000 + i, (uint16_t)(i * 100), (uint16_t)(i * 100 + 99)};
    }
    // One key of the mandatory parameters, one with a single SI (padded) and one OPC.
    minimal.count = 2;
    minimal.keys[0].lrk_id = 1;
    minimal.keys[0].rk.traffic_mode = minimal.keys[0].rk.na = kAbsent;
    minimal.keys[0].rk.dpc_count = 1;
    minimal.keys[0].rk.alias[0].dpc = 0x000001;
    minimal.keys[1] = minimal.keys[0];
    minimal.keys[1].lrk_id = 2;
    minimal.keys[1].rk.alias[0].si_count = 1;
    minimal.keys[1].rk.alias[0].si_list[0] = 5;
    minimal.keys[1].rk.alias[0].opc_count = 1;
    minimal.keys[1].rk.alias[0].opc_list[0] = 9;
    for (const m3_reg_req_t *in : {&full, &minimal})
        RoundTrip(m3uaEncodeREGREQ, m3uaDecodeREGREQ, M3_CLASS_RKM, M3_MSG_REG_REQ, *in);
}

TEST(RoundTrip, RegRsp) {
    m3_reg_rsp_t full{};
    full.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        full.results[i] = {i + 1, i % 13, 0x80000000u + i};
    m3_reg_rsp_t minimal{};
    minimal.count = 1;
    minimal.results[0] = {7, M3_REG_STATUS_SUCCESS, 0x100};
    for (const m3_reg_rsp_t &in : {full, minimal})
        RoundTrip(m3uaEncodeREGRSP, m3uaDecodeREGRSP, M3_CLASS_RKM, M3_MSG_REG_RSP, in);
}

TEST(RoundTrip, DeregReq) {
    m3_dereg_req_t full{};
    FillRc(&full.rc_count, full.rc_list);
    m3_dereg_req_t minimal{};
    minimal.rc_count = 1;
    minimal.rc_list[0] = 0x100;
    for (const m3_dereg_req_t &in : {full, minimal})
        RoundTrip(m3uaEncodeDREGREQ, m3uaDecodeDEREGREQ, M3_CLASS_RKM, M3_MSG_DEREG_REQ, in);
}

TEST(RoundTrip, DeregRsp) {
    m3_dereg_rsp_t full{};
    full.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        full.results[i] = {0x80000000u + i, i % 6};
    m3_dereg_rsp_t minimal{};
    minimal.count = 1;
    minimal.results[0] = {0x100, M3_DEREG_STATUS_SUCCESS};
    for (const m3_dereg_rsp_t &in : {full, minimal})
        RoundTrip(m3uaEncodeDREGRSP, m3uaDecodeDEREGRSP, M3_CLASS_RKM, M3_MSG_DEREG_RSP, in);
}

} // namespace
