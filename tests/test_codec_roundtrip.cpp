// Encode then decode: every field of full and minimal records of each family comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"

namespace {

using namespace m3test;

// RoundTrip deduces R from the encoder, the decoder and the record together, so pairing functions
// of two different record types does not compile.
template <class R> using EncodeFn = int (*)(const R *, uint32_t *, uint8_t *);
template <class R> using DecodeFn = int (*)(uint32_t, const uint8_t *, R *);

// ---- record fields as comparable values ----------------------------------------------------

using U32s = std::vector<uint32_t>;
// The count may be garbage if a decoder failed to set it, so it is capped at the array size N to
// keep the read inside the record.
template <size_t N> U32s List(const uint32_t (&v)[N], unsigned n) {
    return U32s(v, v + std::min<size_t>(n, N));
}
// No cap applies here, so n must be a real length. With n of 0 the pointer is not touched, which
// matters because a decoded record may leave it null or garbage.
std::string Str(const uint8_t *p, unsigned n) {
    return n ? std::string((const char *)p, n) : "";
}

// Payloads are compared by content, since the two records may point at different memory. The casts
// turn the label's small members into plain unsigned copies, which print as numbers when a
// comparison fails.
auto Fields(const m3_data_inf_t &r) {
    return std::make_tuple(r.na, r.rc, r.correlation_id, r.label.opc, r.label.dpc,
                           (unsigned)r.label.si, (unsigned)r.label.ni, (unsigned)r.label.mp,
                           (unsigned)r.label.sls, Str(r.data, r.data_len));
}
// The raw counts stand beside the lists because List caps its length: a decoded count above the
// array size would otherwise look like a full list.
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
// No counts are listed separately here; the length of each vector stands for its count, up to the
// cap. The circuit ranges become tuples so that whole vectors can be compared with ==.
auto Fields(const m3_rk_alias_t &a) {
    std::vector<unsigned> si(a.si_list, a.si_list + std::min<unsigned>(a.si_count, M3_MAX_RK_SI));
    std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> ckt;
    for (unsigned i = 0; i < std::min<unsigned>(a.ckt_count, M3_MAX_RK_CIC_RANGE); i++)
        ckt.emplace_back(a.ckt_list[i].opc, a.ckt_list[i].cic_low, a.ckt_list[i].cic_high);
    return std::make_tuple(a.dpc, si, List(a.opc_list, a.opc_count), ckt);
}
// Overloads returning auto must be defined before something uses their type, so the order alias,
// key, request has to stay.
auto Fields(const m3_reg_req_key_t &k) {
    using Alias = decltype(Fields(k.rk.alias[0]));
    // Alias 0 is read only when the key has a DPC. Otherwise both sides yield the same empty
    // value, and garbage left in an unused alias cannot cause a mismatch.
    return std::make_tuple(k.lrk_id, k.rk.traffic_mode, k.rk.na, (unsigned)k.rk.dpc_count,
                           k.rk.dpc_count ? Fields(k.rk.alias[0]) : Alias{});
}
auto Fields(const m3_reg_req_t &r) {
    std::vector<decltype(Fields(r.keys[0]))> keys;
    // The loop is capped but r.count is compared as it stands, so an oversized count fails the
    // test without reading past the keys.
    for (unsigned k = 0; k < std::min<unsigned>(r.count, M3_MAX_RKM_ENTRIES); k++)
        keys.push_back(Fields(r.keys[k]));
    return std::make_tuple(r.count, keys);
}
auto Fields(const m3_reg_rsp_t &r) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> res;
    // Status and routing context are paired with their key id in one tuple, so results that come
    // back in a different order fail.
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
    // No argument tells the encoder how large the buffer is, so it has to exceed the largest
    // record tested. The nonzero fill shows up bytes that the encoder should have written as zero
    // but skipped.
    std::vector<uint8_t> buf(8192, 0xAA);
    uint32_t len = 0;
    ASSERT_EQ(enc(&in, &len, buf.data()), 0);
    // This has to stop the helper, not just report: the lengths are unsigned, so a len of 4 would
    // make len - 8 equal 4294967292. ASSERT leaves only RoundTrip, and the caller's loop goes on
    // with its next record.
    ASSERT_GE(len, 8u);
    ASSERT_LE(len, buf.size());
    // In the common header, byte 2 holds the class and byte 3 the type. The decoder is handed only
    // the body, so this is the one place where a wrong type is noticed.
    EXPECT_EQ(buf[2], msg_class);
    EXPECT_EQ(buf[3], msg_type);
    R out;
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(dec(len - 8, buf.data() + 8, &out), 0) << "m3errno " << m3errno;
    // A memcmp would fail on good records, because pointers, padding and list entries past the
    // count may differ. Fields picks out just the values that must survive.
    EXPECT_EQ(Fields(out), Fields(in));
}

// ---- full and minimal records of each family ----

TEST(RoundTrip, Data) {
    for (const m3_data_inf_t &in : {FullData(120), MinData(), FullData(1021)}) {
        // RoundTrip's messages do not say which record was used, so the trace adds the payload
        // length to a failure.
        SCOPED_TRACE(in.data_len);
        RoundTrip(m3uaEncodeDATA, m3uaDecodeDATA, M3_CLASS_TXR, M3_MSG_DATA, in);
    }
}

// One decoder can serve all four messages because the type sits in the header, which RoundTrip
// strips before decoding. The table therefore pairs each encoder with the type it must write.
TEST(RoundTrip, SsnmFourTypesThroughOneDecoder) {
    const struct {
        EncodeFn<m3_ssnm_inf_t> enc;
        uint8_t type;
    } types[] = {{m3uaEncodeDUNA, M3_MSG_DUNA},
                 {m3uaEncodeDAVA, M3_MSG_DAVA},
                 {m3uaEncodeDAUD, M3_MSG_DAUD},
                 {m3uaEncodeDRST, M3_MSG_DRST}};
    for (const auto &t : types)
        for (const m3_ssnm_inf_t &in : {FullSsnm(), MinSsnm()}) {
            // A uint8_t would be printed as a character, hence the cast.
            SCOPED_TRACE((int)t.type);
            RoundTrip(t.enc, m3uaDecodeDUNA, M3_CLASS_SSNM, t.type, in);
        }
}

TEST(RoundTrip, Scon) {
    for (const m3_scon_inf_t &in : {FullScon(), MinScon()})
        RoundTrip(m3uaEncodeSCON, m3uaDecodeSCON, M3_CLASS_SSNM, M3_MSG_SCON, in);
}

TEST(RoundTrip, Dupu) {
    for (const m3_dupu_inf_t &in : {FullDupu(), MinDupu()})
        RoundTrip(m3uaEncodeDUPU, m3uaDecodeDUPU, M3_CLASS_SSNM, M3_MSG_DUPU, in);
}

TEST(RoundTrip, AspupAndAck) {
    for (const m3_aspup_inf_t &in : {FullAspup(), MinAspup()}) {
        // Request and acknowledgement share a record type, so the same input goes through both
        // pairs and the expected message type is what tells them apart.
        RoundTrip(m3uaEncodeASPUP, m3uaDecodeASPUP, M3_CLASS_ASPSM, M3_MSG_ASPUP, in);
        RoundTrip(m3uaEncodeASPUPACK, m3uaDecodeASPUPACK, M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, in);
    }
}

TEST(RoundTrip, AspdnAndAck) {
    for (const m3_aspdn_inf_t &in : {FullAspdn(), MinAspdn()}) {
        RoundTrip(m3uaEncodeASPDN, m3uaDecodeASPDN, M3_CLASS_ASPSM, M3_MSG_ASPDN, in);
        RoundTrip(m3uaEncodeASPDNACK, m3uaDecodeASPDNACK, M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK, in);
    }
}

TEST(RoundTrip, BeatAndAck) {
    for (const m3_hbeat_inf_t &in : {FullBeat(301), FullBeat(1), MinBeat()}) {
        SCOPED_TRACE(in.hb_len);
        RoundTrip(m3uaEncodeHBEAT, m3uaDecodeHBEAT, M3_CLASS_ASPSM, M3_MSG_BEAT, in);
        RoundTrip(m3uaEncodeHBEATACK, m3uaDecodeHBEATACK, M3_CLASS_ASPSM, M3_MSG_BEAT_ACK, in);
    }
}

TEST(RoundTrip, AspacAndAck) {
    for (const m3_aspac_inf_t &in : {FullAspac(), MinAspac()}) {
        RoundTrip(m3uaEncodeASPAC, m3uaDecodeASPAC, M3_CLASS_ASPTM, M3_MSG_ASPAC, in);
        RoundTrip(m3uaEncodeASPACACK, m3uaDecodeASPACACK, M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK, in);
    }
}

TEST(RoundTrip, AspiaAndAck) {
    for (const m3_aspia_inf_t &in : {FullAspia(), MinAspia()}) {
        RoundTrip(m3uaEncodeASPIA, m3uaDecodeASPIA, M3_CLASS_ASPTM, M3_MSG_ASPIA, in);
        RoundTrip(m3uaEncodeASPIAACK, m3uaDecodeASPIAACK, M3_CLASS_ASPTM, M3_MSG_ASPIA_ACK, in);
    }
}

TEST(RoundTrip, Err) {
    for (const m3_err_inf_t &in : {FullErr(357), MinErr()})
        RoundTrip(m3uaEncodeERROR, m3uaDecodeERROR, M3_CLASS_MGMT, M3_MSG_ERR, in);
}

TEST(RoundTrip, Ntfy) {
    for (const m3_ntfy_inf_t &in : {FullNtfy(), MinNtfy()})
        RoundTrip(m3uaEncodeNTFY, m3uaDecodeNTFY, M3_CLASS_MGMT, M3_MSG_NTFY, in);
}

TEST(RoundTrip, RegReq) {
    // Static storage keeps both requests off the stack. The edits below store fixed values and
    // leave key 0 alone, so repeating the test in one process gives the same input.
    static m3_reg_req_t full = FullRegReq(M3_MAX_RKM_ENTRIES, 0x102), minimal = MinRegReq();
    // A second key with a single SI (padded) and one OPC.
    minimal.count = 2;
    // Copying key 0 first gives the second key everything MinRegReq filled in; the lines after it
    // change only what should differ.
    minimal.keys[1] = minimal.keys[0];
    minimal.keys[1].lrk_id = 2;
    minimal.keys[1].rk.alias[0].si_count = 1;
    minimal.keys[1].rk.alias[0].si_list[0] = 5;
    minimal.keys[1].rk.alias[0].opc_count = 1;
    minimal.keys[1].rk.alias[0].opc_list[0] = 9;
    // Looping over pointers avoids the extra copies that an initializer list of whole records
    // would make.
    for (const m3_reg_req_t *in : {&full, &minimal})
        RoundTrip(m3uaEncodeREGREQ, m3uaDecodeREGREQ, M3_CLASS_RKM, M3_MSG_REG_REQ, *in);
}

TEST(RoundTrip, RegRsp) {
    for (const m3_reg_rsp_t &in : {FullRegRsp(), MinRegRsp()})
        RoundTrip(m3uaEncodeREGRSP, m3uaDecodeREGRSP, M3_CLASS_RKM, M3_MSG_REG_RSP, in);
}

TEST(RoundTrip, DeregReq) {
    for (const m3_dereg_req_t &in : {FullDeregReq(), MinDeregReq()})
        RoundTrip(m3uaEncodeDREGREQ, m3uaDecodeDEREGREQ, M3_CLASS_RKM, M3_MSG_DEREG_REQ, in);
}

TEST(RoundTrip, DeregRsp) {
    for (const m3_dereg_rsp_t &in : {FullDeregRsp(), MinDeregRsp()})
        RoundTrip(m3uaEncodeDREGRSP, m3uaDecodeDEREGRSP, M3_CLASS_RKM, M3_MSG_DEREG_RSP, in);
}

} // namespace
