// Message decoders: parameter loop, length rules, foreign tags, nested routing-key parameters
// and record capacities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3ua/m3ua_codec.h"
#include "m3ua_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using m3test::Hex;

// The left operand is taken by value, so a chain such as a + b + c appends to a working copy and
// leaves the named operands unchanged. Every nested message in these tests is assembled through
// this.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Most significant octet first, as M3UA puts integers on the wire: 0x00010203 becomes 00 01 02 03.
Bytes Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes Fill(size_t n, uint8_t v = 0x41) { return Bytes(n, v); }

// One parameter: length 4 + value, zero padding unless pad is false.
Bytes Param(uint16_t tag, const Bytes &value, bool pad = true) {
    // The length counts the four header octets and the value but not the padding. A 5-octet value
    // gives length 9 and, once padded, takes 12 octets, so tests that compute offsets must use the
    // padded size.
    size_t len = 4 + value.size();
    // Only the low 16 bits of the length are written, so a value must stay at or below 65531
    // octets for the field to match it.
    Bytes p = {uint8_t(tag >> 8), uint8_t(tag), uint8_t(len >> 8), uint8_t(len)};
    p = p + value;
    while (pad && p.size() % 4) p.push_back(0);
    return p;
}

Bytes U32(uint16_t tag, uint32_t v) { return Param(tag, Be32(v)); }

// Values count upwards from first, so a check on the last entry also proves the order: n = 3 and
// first = 20 gives 20, 21, 22. With n = 0 the result is a bare header of length 4.
Bytes U32List(uint16_t tag, size_t n, uint32_t first = 1) {
    Bytes v;
    for (size_t i = 0; i < n; i++) v = v + Be32(first + uint32_t(i));
    return Param(tag, v);
}

// A Routing Key around its inner parameters.
Bytes Key(const Bytes &inner) { return Param(M3_TAG_ROUTING_KEY, inner); }
// The default id 7 is shared by every key built without an argument, so tests that tell keys apart
// must pass their own.
Bytes Lrk(uint32_t id = 7) { return U32(M3_TAG_LOCAL_RK_ID, id); }
Bytes Dpc(uint32_t pc = 0x123) { return U32(M3_TAG_DPC, pc); }

// Runs a decoder on fresh state and gives its result; m3errno is reset first so a stale code
// cannot pass for the expected one.
template <typename Rec>
int Decode(int (*fn)(uint32_t, const uint8_t *, Rec *), const Bytes &body, Rec *rec) {
    m3errno = 10000;
    // For an empty body the length is 0 and data() may be a null pointer, so a decoder must check
    // the length before it touches the buffer.
    return fn(uint32_t(body.size()), body.data(), rec);
}

// Hides the record type behind a plain function pointer so that decoders with different records
// can sit in one table and be driven by one loop.
struct AnyDecoder {
    const char *name;
    bool empty_ok; // decodes an empty body (no mandatory parameter)
    int (*run)(const Bytes &);
};

// The decoder is a template argument rather than a call argument, which gives each instantiation
// the uniform signature int(const Bytes &). The record is zeroed and thrown away; only the return
// value and m3errno reach the caller.
template <typename Rec, int (*Fn)(uint32_t, const uint8_t *, Rec *)> int RunOn(const Bytes &b) {
    Rec rec{};
    return Decode(Fn, b, &rec);
}

// The stringized function name becomes the label in failure messages. A new decoder needs one
// entry here, with ok set to false if it has a mandatory parameter.
#define DEC(fn, rec, ok) {#fn, ok, RunOn<rec, fn>}
const AnyDecoder kDecoders[] = {
    DEC(m3uaDecodeDATA, m3_data_inf_t, false),     DEC(m3uaDecodeDUNA, m3_ssnm_inf_t, false),
    DEC(m3uaDecodeSCON, m3_scon_inf_t, false),     DEC(m3uaDecodeDUPU, m3_dupu_inf_t, false),
    DEC(m3uaDecodeASPUP, m3_aspup_inf_t, true),    DEC(m3uaDecodeASPUPACK, m3_aspup_inf_t, true),
    DEC(m3uaDecodeASPDN, m3_aspdn_inf_t, true),    DEC(m3uaDecodeASPDNACK, m3_aspdn_inf_t, true),
    DEC(m3uaDecodeHBEAT, m3_hbeat_inf_t, true),    DEC(m3uaDecodeHBEATACK, m3_hbeat_inf_t, true),
    DEC(m3uaDecodeASPAC, m3_aspac_inf_t, true),    DEC(m3uaDecodeASPACACK, m3_aspac_inf_t, true),
    DEC(m3uaDecodeASPIA, m3_aspia_inf_t, true),    DEC(m3uaDecodeASPIAACK, m3_aspia_inf_t, true),
    DEC(m3uaDecodeERROR, m3_err_inf_t, false),     DEC(m3uaDecodeNTFY, m3_ntfy_inf_t, false),
    DEC(m3uaDecodeREGREQ, m3_reg_req_t, false),    DEC(m3uaDecodeREGRSP, m3_reg_rsp_t, false),
    DEC(m3uaDecodeDEREGREQ, m3_dereg_req_t, false), DEC(m3uaDecodeDEREGRSP, m3_dereg_rsp_t, false),
};
#undef DEC

// ---- message level ----

TEST(MsgDcd, BodiesOfAtMostFourOctetsHoldNoParameter) {
    // Even octets that read as a valid tag are not looked at.
    const Bytes tail = Hex("00 11 00 08");
    // The same five bodies go through every decoder. Those without a mandatory parameter succeed,
    // and the others report the missing parameter rather than a length error, since the parameter
    // loop is never entered.
    for (const auto &d : kDecoders) {
        for (size_t n = 0; n <= 4; n++) {
            Bytes body(tail.begin(), tail.begin() + long(n));
            int rc = d.run(body);
            if (d.empty_ok) {
                EXPECT_EQ(rc, 0) << d.name << " n=" << n;
            } else {
                EXPECT_EQ(rc, -1) << d.name << " n=" << n;
                EXPECT_EQ(m3errno, M3_ERR_MISSING_PARAM) << d.name << " n=" << n;
            }
        }
    }
}

// The value 0xFFFFFFFF marks an absent 32-bit field, while a list or string is absent when its
// count or length is 0.
TEST(MsgDcd, EmptyBodyGivesAbsentMarkers) {
    // The records are loaded beforehand with values other than the markers, so the checks pass
    // only if the decoder itself resets the fields.
    m3_aspup_inf_t up{0, 9, nullptr, 0, nullptr};
    ASSERT_EQ(Decode(m3uaDecodeASPUP, {}, &up), 0);
    EXPECT_EQ(up.asp_id, 0xFFFFFFFFu);
    EXPECT_EQ(up.info_len, 0);

    m3_aspac_inf_t ac{};
    ac.rc_count = 3;
    ac.info_len = 3;
    ASSERT_EQ(Decode(m3uaDecodeASPACACK, {}, &ac), 0);
    EXPECT_EQ(ac.traffic_mode, 0xFFFFFFFFu);
    EXPECT_EQ(ac.rc_count, 0);
    EXPECT_EQ(ac.info_len, 0);

    m3_hbeat_inf_t hb{5, nullptr};
    ASSERT_EQ(Decode(m3uaDecodeHBEAT, {}, &hb), 0);
    EXPECT_EQ(hb.hb_len, 0);
}

TEST(MsgDcd, TrailingOctetsAfterLastParameterAreIgnored) {
    for (size_t n = 1; n <= 4; n++) {
        // The trailing octets begin like a foreign tag; they must not be read as one.
        const Bytes tail = Hex("ff ff 00 08");
        // The first parameter takes 8 octets and leaves n = 1 to 4 behind it. Even with n = 4,
        // where a whole header would fit, the loop ends and the decode succeeds.
        Bytes body = U32(M3_TAG_AFFECTED_PC, 0x01000203) + Bytes(tail.begin(), tail.begin() + long(n));
        m3_ssnm_inf_t ssnm;
        EXPECT_EQ(Decode(m3uaDecodeDUNA, body, &ssnm), 0) << n;
        EXPECT_EQ(ssnm.apc_count, 1);
        EXPECT_EQ(ssnm.apc_list[0], 0x01000203u);
    }
}

TEST(MsgDcd, MissingPaddingAtEndOfBodyIsAccepted) {
    Bytes body = U32(M3_TAG_ASP_ID, 0x55) + Param(M3_TAG_INFO_STRING, Fill(5), false);
    // 8 octets of ASP Identifier plus 4 + 5 for the unpadded string make 17. Rounding the last
    // parameter up to 20 must not count as running past the body.
    ASSERT_EQ(body.size(), 17u);
    m3_aspup_inf_t up;
    ASSERT_EQ(Decode(m3uaDecodeASPUP, body, &up), 0);
    EXPECT_EQ(up.asp_id, 0x55u);
    EXPECT_EQ(up.info_len, 5);
    // The record points into the message buffer instead of holding a copy: 8 octets of the first
    // parameter plus a 4-octet header give offset 12. The buffer must therefore outlive the
    // record.
    EXPECT_EQ(up.info, body.data() + 12);

    // Also inside a routing key: an unpadded Service Indicators ends the key, and the next key
    // starts at the padded boundary.
    Bytes key1 = Param(M3_TAG_ROUTING_KEY, Lrk(1) + Dpc() + Param(M3_TAG_SI, Hex("03"), false),
                       true);
    // The inner parameters of key1 take 8 + 8 + 5 = 21 octets, so its length field says 25 and
    // three zero octets follow. The second key starts at 28; stepping by the raw length would land
    // inside the padding.
    Bytes req = key1 + Key(Lrk(2) + Dpc());
    m3_reg_req_t rr;
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, req, &rr), 0);
    ASSERT_EQ(rr.count, 2);
    EXPECT_EQ(rr.keys[0].rk.alias[0].si_count, 1);
    EXPECT_EQ(rr.keys[0].rk.alias[0].si_list[0], 3);
    EXPECT_EQ(rr.keys[1].lrk_id, 2u);
}

TEST(MsgDcd, DataFields) {
    // The label takes 12 octets: OPC, DPC, then one octet each for SI, NI, MP and SLS. The three
    // octets after it are the user data, which makes the parameter length 4 + 12 + 3 = 19.
    Bytes pd = Be32(0x00010203) + Be32(0xA0B0C0D0) + Hex("03 02 01 0f") + Hex("de ad be");
    Bytes body = U32(M3_TAG_NETWORK_APPEARANCE, 8) + U32(M3_TAG_ROUTING_CONTEXT, 100) +
                 Param(M3_TAG_PROTOCOL_DATA, pd) + U32(M3_TAG_CORRELATION_ID, 0x77);
    m3_data_inf_t d;
    ASSERT_EQ(Decode(m3uaDecodeDATA, body, &d), 0);
    EXPECT_EQ(d.na, 8u);
    EXPECT_EQ(d.rc, 100u);
    EXPECT_EQ(d.correlation_id, 0x77u);
    EXPECT_EQ(d.label.opc, 0x00010203u);
    EXPECT_EQ(d.label.dpc, 0xA0B0C0D0u);
    EXPECT_EQ(d.label.si, 3);
    EXPECT_EQ(d.label.ni, 2);
    EXPECT_EQ(d.label.mp, 1);
    EXPECT_EQ(d.label.sls, 0x0f);
    EXPECT_EQ(d.data_len, 3);
    // The first 16 covers the two 8-octet parameters ahead, the second the Protocol Data header
    // (4) and the label (12).
    EXPECT_EQ(d.data, body.data() + 16 + 16);

    // Protocol Data of length 16: a label without user data.
    Bytes empty = Param(M3_TAG_PROTOCOL_DATA, Be32(1) + Be32(2) + Hex("03 02 01 00"));
    ASSERT_EQ(Decode(m3uaDecodeDATA, empty, &d), 0);
    EXPECT_EQ(d.data_len, 0);
    // The record still holds 8, 100 and 0x77 from the decode above, so the markers show that each
    // decode resets the optional fields first.
    EXPECT_EQ(d.na, 0xFFFFFFFFu);
    EXPECT_EQ(d.rc, 0xFFFFFFFFu);
    EXPECT_EQ(d.correlation_id, 0xFFFFFFFFu);

    // An OPC of 0xFFFFFFFF reads as no Protocol Data at all.
    Bytes marker = Param(M3_TAG_PROTOCOL_DATA, Be32(0xFFFFFFFF) + Be32(2) + Hex("03 02 01 00"));
    // The mandatory check relies on the stored OPC and not on a separate flag, so this one OPC
    // value cannot be told from an absent parameter.
    EXPECT_EQ(Decode(m3uaDecodeDATA, marker, &d), -1);
    EXPECT_EQ(m3errno, M3_ERR_MISSING_PARAM);
}

TEST(MsgDcd, LowOctetsOfSmallFields) {
    m3_dupu_inf_t dupu;
    // User/Cause is two 16-bit halves, and only the low octet of each is kept: 01 02 gives cause 2
    // and 03 05 gives user 5.
    Bytes body = U32(M3_TAG_AFFECTED_PC, 0x00000302) + Param(M3_TAG_USER_CAUSE, Hex("01 02 03 05"));
    ASSERT_EQ(Decode(m3uaDecodeDUPU, body, &dupu), 0);
    EXPECT_EQ(dupu.apc, 0x302u);
    EXPECT_EQ(dupu.cause, 2);
    EXPECT_EQ(dupu.user, 5);
    EXPECT_EQ(dupu.rc_count, 0);

    m3_ntfy_inf_t nt;
    // The same rule applies to Status: ff 01 gives type 1 and 12 03 gives info 3, with the high
    // octets dropped and not refused.
    ASSERT_EQ(Decode(m3uaDecodeNTFY, Param(M3_TAG_STATUS, Hex("ff 01 12 03")), &nt), 0);
    EXPECT_EQ(nt.status_type, 1);
    EXPECT_EQ(nt.status_info, 3);
    EXPECT_EQ(nt.asp_id, 0xFFFFFFFFu);

    m3_scon_inf_t sc;
    body = U32(M3_TAG_AFFECTED_PC, 9) + U32(M3_TAG_CONCERNED_DEST, 0xAB000102) +
           Param(M3_TAG_CONGESTION_IND, Hex("11 22 33 02"));
    ASSERT_EQ(Decode(m3uaDecodeSCON, body, &sc), 0);
    EXPECT_EQ(sc.concerned_dpc, 0xAB000102u); // kept whole, reserved octet included
    // Only the last octet of 11 22 33 02 is the level; the three before it are ignored whatever
    // they hold.
    EXPECT_EQ(sc.cong_level, 2);
    EXPECT_EQ(sc.na, 0xFFFFFFFFu);
}

TEST(MsgDcd, ErrFields) {
    Bytes body = U32(M3_TAG_ERROR_CODE, 22) + U32List(M3_TAG_ROUTING_CONTEXT, 2, 10) +
                 U32List(M3_TAG_AFFECTED_PC, 3, 0x100) + U32(M3_TAG_NETWORK_APPEARANCE, 4) +
                 Param(M3_TAG_DIAGNOSTIC_INFO, Fill(6));
    m3_err_inf_t e;
    ASSERT_EQ(Decode(m3uaDecodeERROR, body, &e), 0);
    EXPECT_EQ(e.err_code, 22u);
    ASSERT_EQ(e.rc_count, 2);
    EXPECT_EQ(e.rc_list[1], 11u);
    ASSERT_EQ(e.apc_count, 3);
    EXPECT_EQ(e.apc_list[2], 0x102u);
    EXPECT_EQ(e.na, 4u);
    EXPECT_EQ(e.diag_len, 6);
    // The diagnostic value of 6 octets has length 10 and is padded to 12. It is the last
    // parameter, so its value starts 12 octets before the end plus the 4-octet header.
    EXPECT_EQ(e.diag, body.data() + body.size() - 12 + 4);
}

// Repeats at message level are accepted and overwrite what came before. Inside routing keys and
// results a repeat is refused with 10085 instead, so the two levels cannot share one storing rule.
TEST(MsgDcd, LastOccurrenceWinsAtMessageLevel) {
    Bytes body = U32(M3_TAG_NETWORK_APPEARANCE, 1) + U32List(M3_TAG_ROUTING_CONTEXT, 3, 20) +
                 U32(M3_TAG_NETWORK_APPEARANCE, 2) + U32List(M3_TAG_AFFECTED_PC, 1) +
                 U32List(M3_TAG_ROUTING_CONTEXT, 1, 30);
    m3_ssnm_inf_t s;
    ASSERT_EQ(Decode(m3uaDecodeDUNA, body, &s), 0);
    EXPECT_EQ(s.na, 2u);
    EXPECT_EQ(s.rc_count, 1); // the whole list is replaced, count included
    EXPECT_EQ(s.rc_list[0], 30u);
}

TEST(MsgDcd, InfoStringLengthWrapsAtEightBits) {
    Bytes body = Param(M3_TAG_INFO_STRING, Fill(300));
    m3_aspdn_inf_t dn;
    ASSERT_EQ(Decode(m3uaDecodeASPDN, body, &dn), 0);
    // The length is stored modulo 256, so 300 becomes 44. The parameter itself is accepted and the
    // pointer still marks the start of the string.
    EXPECT_EQ(dn.info_len, 44);
    EXPECT_EQ(dn.info, body.data() + 4);
}

// One body that must be refused, with the decoder to run and the m3errno value expected. The label
// what is the only thing that identifies the case when a check fails.
struct Refusal {
    const char *what;
    int (*run)(const Bytes &);
    Bytes body;
    int32_t code;
};

// Short names for the case tables below. Each one decodes into a throwaway record, so they suit
// refusal checks and success checks that need no fields.
int Data(const Bytes &b) { return RunOn<m3_data_inf_t, m3uaDecodeDATA>(b); }
int Duna(const Bytes &b) { return RunOn<m3_ssnm_inf_t, m3uaDecodeDUNA>(b); }
int Scon(const Bytes &b) { return RunOn<m3_scon_inf_t, m3uaDecodeSCON>(b); }
int Dupu(const Bytes &b) { return RunOn<m3_dupu_inf_t, m3uaDecodeDUPU>(b); }
int AspUp(const Bytes &b) { return RunOn<m3_aspup_inf_t, m3uaDecodeASPUP>(b); }
int AspDn(const Bytes &b) { return RunOn<m3_aspdn_inf_t, m3uaDecodeASPDN>(b); }
int Beat(const Bytes &b) { return RunOn<m3_hbeat_inf_t, m3uaDecodeHBEAT>(b); }
int AspAc(const Bytes &b) { return RunOn<m3_aspac_inf_t, m3uaDecodeASPAC>(b); }
// This one runs the acknowledgement decoder, whereas AspUp, AspDn and AspAc run the request side.
int AspIa(const Bytes &b) { return RunOn<m3_aspia_inf_t, m3uaDecodeASPIAACK>(b); }
int Err(const Bytes &b) { return RunOn<m3_err_inf_t, m3uaDecodeERROR>(b); }
int Ntfy(const Bytes &b) { return RunOn<m3_ntfy_inf_t, m3uaDecodeNTFY>(b); }
int RegReq(const Bytes &b) { return RunOn<m3_reg_req_t, m3uaDecodeREGREQ>(b); }
int RegRsp(const Bytes &b) { return RunOn<m3_reg_rsp_t, m3uaDecodeREGRSP>(b); }
int DeregReq(const Bytes &b) { return RunOn<m3_dereg_req_t, m3uaDecodeDEREGREQ>(b); }
int DeregRsp(const Bytes &b) { return RunOn<m3_dereg_rsp_t, m3uaDecodeDEREGRSP>(b); }

void ExpectRefusals(const std::vector<Refusal> &cases) {
    // m3errno must be read before the next case runs, because Decode resets it. The checks do not
    // abort, so one failing case still lets the rest of the table run.
    for (const auto &c : cases) {
        EXPECT_EQ(c.run(c.body), -1) << c.what;
        EXPECT_EQ(m3errno, c.code) << c.what;
    }
}

// Supplies the mandatory Affected Point Code, so that a refusal comes from the parameter under
// test and not from a missing one.
const Bytes kApc = U32(M3_TAG_AFFECTED_PC, 1);

TEST(MsgDcd, ParameterLengthRules) {
    // Code 18 covers each kind of bad length. A single 32-bit value needs length 8, so two values
    // (12) fail; Protocol Data needs at least 16, so 4 + 11 = 15 fails; a list of 6 octets is not
    // a whole number of values. In the raw cases, length 0x0d is 13 in a body of 9, and length 2
    // does not even cover the header.
    ExpectRefusals({
        {"DATA RC with two values", Data, U32List(M3_TAG_ROUTING_CONTEXT, 2), 18},
        {"DUPU APC with two values", Dupu, U32List(M3_TAG_AFFECTED_PC, 2), 18},
        // An empty value is only looked at when more than 4 octets remain.
        {"empty INFO", AspDn, Param(M3_TAG_INFO_STRING, {}) + Param(M3_TAG_INFO_STRING, Fill(4)),
         18},
        {"empty Heartbeat Data", Beat,
         Param(M3_TAG_HEARTBEAT_DATA, {}) + Param(M3_TAG_HEARTBEAT_DATA, Fill(4)), 18},
        {"empty Diagnostic Information", Err,
         Param(M3_TAG_DIAGNOSTIC_INFO, {}) + U32(M3_TAG_ERROR_CODE, 1), 18},
        {"Protocol Data of 15", Data, Param(M3_TAG_PROTOCOL_DATA, Fill(11)), 18},
        {"RC list of 4 (no value)", AspIa,
         Param(M3_TAG_ROUTING_CONTEXT, {}) + Param(M3_TAG_INFO_STRING, Fill(4)), 18},
        {"RC list not a multiple of 4", AspAc, Param(M3_TAG_ROUTING_CONTEXT, Fill(6)), 18},
        {"Status of 12", Ntfy, Param(M3_TAG_STATUS, Fill(8)), 18},
        {"User/Cause of 4", Dupu, kApc + Param(M3_TAG_USER_CAUSE, Fill(2)), 18},
        {"Congestion Indications of 12", Scon, kApc + Param(M3_TAG_CONGESTION_IND, Fill(8)), 18},
        {"NA of 12", Scon, Param(M3_TAG_NETWORK_APPEARANCE, Fill(8)), 18},
        {"length past the body", AspUp, Hex("00 04 00 0d 41 41 41 41 41"), 18},
        {"length below 4", AspUp, Hex("00 04 00 02 41 41 41 41"), 18},
    });
}

TEST(MsgDcd, MandatoryParameters) {
    // Each body is well formed and longer than four octets, so the loop runs to its end and only
    // the final check for mandatory parameters can refuse it.
    ExpectRefusals({
        {"DATA without Protocol Data", Data, U32(M3_TAG_ROUTING_CONTEXT, 1), 22},
        {"DUNA without APC", Duna, U32(M3_TAG_NETWORK_APPEARANCE, 1), 22},
        {"SCON without APC", Scon, U32(M3_TAG_CONCERNED_DEST, 1), 22},
        {"DUPU without User/Cause", Dupu, kApc, 22},
        {"DUPU without APC", Dupu, Param(M3_TAG_USER_CAUSE, Fill(4, 0)), 22},
        {"ERR without Error Code", Err, U32(M3_TAG_NETWORK_APPEARANCE, 1), 22},
        {"NTFY without Status", Ntfy, U32(M3_TAG_ASP_ID, 1), 22},
    });
}

TEST(MsgDcd, ForeignTags) {
    // The tags sit on both sides of the ends of the known ranges: 0x0014 is known but unexpected
    // (19) while 0x0015 is unknown (10045), and 0x0214 and 0x0215 differ in the same way.
    struct {
        uint16_t tag;
        int32_t code;
    } tags[] = {{0x0001, 19}, {0x0014, 19}, {0x0211, 19}, {0x0214, 19},
                {0x0015, 10045}, {0x0100, 10045}, {0x0215, 10045}, {0x0300, 10045}};
    for (auto t : tags) {
        // The length is not looked at: 0xffff would be refused with 18 otherwise.
        Bytes bogus = {uint8_t(t.tag >> 8), uint8_t(t.tag), 0xff, 0xff, 0, 0, 0, 0};
        // A valid parameter comes first, so the refusal has to come from a later turn of the loop
        // and earlier success does not hide it.
        EXPECT_EQ(AspUp(U32(M3_TAG_ASP_ID, 1) + bogus), -1) << t.tag;
        EXPECT_EQ(m3errno, t.code) << t.tag;
        // The inner loop of a routing key must classify tags exactly as the message loop does, and
        // its code must reach the caller unchanged.
        EXPECT_EQ(RegReq(Key(Lrk() + Dpc() + bogus)), -1) << t.tag;
        EXPECT_EQ(m3errno, t.code) << t.tag;
    }
    // A known tag out of its place is unexpected.
    ExpectRefusals({
        {"Protocol Data in ASPAC", AspAc, Param(M3_TAG_PROTOCOL_DATA, Fill(12)), 19},
        {"Heartbeat Data in ASPDN", AspDn, Param(M3_TAG_HEARTBEAT_DATA, Fill(4)), 19},
        {"INFO in DATA", Data, Param(M3_TAG_INFO_STRING, Fill(4)), 19},
        {"Routing Key in REG RSP", RegRsp, Key(Lrk() + Dpc()), 19},
        {"Routing Context in a Routing Key", RegReq,
         Key(Lrk() + Dpc() + U32(M3_TAG_ROUTING_CONTEXT, 1)), 19},
        {"INFO in a Registration Result", RegRsp,
         Param(M3_TAG_REG_RESULT, Lrk() + U32(M3_TAG_REG_STATUS, 0) +
                                      U32(M3_TAG_ROUTING_CONTEXT, 1) +
                                      Param(M3_TAG_INFO_STRING, Fill(4))),
         19},
    });
}

// ---- routing keys and results ----

TEST(MsgDcd, RoutingKeyFields) {
    // A circuit range is 8 octets: OPC, lowest CIC, highest CIC. Here 00 10 00 1f reads as 0x10 to
    // 0x1f. The value has 8 + 8 + 4 = 20 octets, which gives two ranges and a remainder of 4.
    Bytes ckt = Be32(0x00000101) + Hex("00 10 00 1f") + Be32(0x00000202) + Hex("01 00 01 ff") +
                Fill(4, 0); // a trailing half range is skipped
    // Order is free except that SI, OPC List and Circuit Range must follow the DPC they belong to.
    // Network Appearance may come before it and the Local RK Identifier after it.
    Bytes inner = U32(M3_TAG_NETWORK_APPEARANCE, 3) + Dpc(0xFF000123) +
                  Param(M3_TAG_SI, Hex("03 05 0e")) + U32(M3_TAG_TRAFFIC_MODE, 2) + Lrk(9) +
                  U32List(M3_TAG_OPC_LIST, 2, 0x01000010) + Param(M3_TAG_CIRCUIT_RANGE, ckt);
    m3_reg_req_t rr;
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, Key(inner), &rr), 0);
    ASSERT_EQ(rr.count, 1);
    const auto &k = rr.keys[0];
    EXPECT_EQ(k.lrk_id, 9u);
    EXPECT_EQ(k.rk.traffic_mode, 2u);
    EXPECT_EQ(k.rk.na, 3u);
    ASSERT_EQ(k.rk.dpc_count, 1);
    const auto &a = k.rk.alias[0];
    EXPECT_EQ(a.dpc, 0xFF000123u); // whole 32 bits
    ASSERT_EQ(a.si_count, 3);
    EXPECT_EQ(a.si_list[2], 0x0e);
    ASSERT_EQ(a.opc_count, 2);
    EXPECT_EQ(a.opc_list[1], 0x01000011u);
    ASSERT_EQ(a.ckt_count, 2);
    EXPECT_EQ(a.ckt_list[0].opc, 0x101u);
    EXPECT_EQ(a.ckt_list[0].cic_low, 0x10);
    EXPECT_EQ(a.ckt_list[0].cic_high, 0x1f);
    EXPECT_EQ(a.ckt_list[1].cic_low, 0x100);
    EXPECT_EQ(a.ckt_list[1].cic_high, 0x1ff);

    // Absent optional parameters keep their markers and lists stay empty.
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, Key(Dpc() + Lrk()), &rr), 0);
    // The record was filled by the larger key above, so these values also prove that a key slot is
    // cleared before it is reused.
    EXPECT_EQ(rr.keys[0].rk.traffic_mode, 0xFFFFFFFFu);
    EXPECT_EQ(rr.keys[0].rk.na, 0xFFFFFFFFu);
    EXPECT_EQ(rr.keys[0].rk.alias[0].si_count, 0);
    EXPECT_EQ(rr.keys[0].rk.alias[0].opc_count, 0);
    EXPECT_EQ(rr.keys[0].rk.alias[0].ckt_count, 0);
}

TEST(MsgDcd, RoutingKeyRefusals) {
    const Bytes si = Param(M3_TAG_SI, Hex("03"));
    const Bytes opc = U32List(M3_TAG_OPC_LIST, 1);
    const Bytes ckt = Param(M3_TAG_CIRCUIT_RANGE, Fill(8, 0));
    const Bytes na = U32(M3_TAG_NETWORK_APPEARANCE, 1);
    const Bytes tm = U32(M3_TAG_TRAFFIC_MODE, 1);
    // A key whose length leaves n octets after the DPC, without padding.
    auto shortTail = [](size_t n) {
        // With n = 1 the key length is 4 + 16 + 1 = 21. The four octets behind the key keep the
        // body long enough, so the refusal comes from the rest inside the key. At message level
        // such a rest would simply be ignored.
        Bytes inner = Lrk() + Dpc() + Fill(n, 0);
        return Param(M3_TAG_ROUTING_KEY, inner, false) + Fill(4, 0);
    };
    // Three codes are told apart: 22 for a missing DPC or identifier, or a list ahead of its DPC;
    // 10085 for a repeat; 18 for lengths. A key needs at least 20 octets, enough for both
    // mandatory parameters, so 16 fails. A lone half circuit range is refused, although one after
    // a full range is skipped. In the nested case the inner length 16 exceeds the 8 octets left in
    // the key.
    ExpectRefusals({
        {"SI before DPC", RegReq, Key(Lrk() + si + Dpc()), 22},
        {"OPC List before DPC", RegReq, Key(Lrk() + opc + Dpc()), 22},
        {"Circuit Range before DPC", RegReq, Key(Lrk() + ckt + Dpc()), 22},
        {"no Local RK Identifier", RegReq, Key(Dpc() + si + na), 22},
        {"no DPC", RegReq, Key(Lrk() + na + tm), 22},
        {"two NA", RegReq, Key(Lrk() + Dpc() + na + na), 10085},
        {"two Traffic Mode", RegReq, Key(Lrk() + Dpc() + tm + tm), 10085},
        {"two Local RK Identifiers", RegReq, Key(Lrk() + Dpc() + Lrk()), 10085},
        {"two SI", RegReq, Key(Lrk() + Dpc() + si + si), 10085},
        {"two OPC List", RegReq, Key(Lrk() + Dpc() + opc + opc), 10085},
        {"two Circuit Range", RegReq, Key(Lrk() + Dpc() + ckt + ckt), 10085},
        {"second DPC", RegReq, Key(Lrk() + Dpc(1) + Dpc(2)), 10085},
        {"1 octet left in key", RegReq, shortTail(1), 18},
        {"2 octets left in key", RegReq, shortTail(2), 18},
        {"3 octets left in key", RegReq, shortTail(3), 18},
        {"key of 16", RegReq, Key(Lrk() + Fill(4, 0)), 18},
        {"key past the body", RegReq, Hex("02 07 00 20") + Lrk() + Dpc(), 18},
        {"inner length past the key", RegReq,
         Param(M3_TAG_ROUTING_KEY, Lrk() + Dpc() + Hex("02 0c 00 10 03 00 00 00")) + Fill(8, 0),
         18},
        {"Circuit Range of 8", RegReq, Key(Lrk() + Dpc() + Param(M3_TAG_CIRCUIT_RANGE, Fill(4))),
         18},
        {"REG REQ without key", RegReq, U32(M3_TAG_ROUTING_CONTEXT, 1), 19},
    });
}

// A repeat is detected by looking at the stored value. If the first occurrence stored the same
// value that stands for absent, the second one is accepted and its value is kept.
TEST(MsgDcd, RoutingKeyRepeatsTheMarkerCannotSee) {
    m3_reg_req_t rr;
    // An empty SI list leaves the count at 0, so a second SI is taken as the first.
    Bytes key = Key(Lrk() + Dpc() + Param(M3_TAG_SI, {}) + Param(M3_TAG_SI, Hex("05")));
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, key, &rr), 0);
    EXPECT_EQ(rr.keys[0].rk.alias[0].si_count, 1);
    EXPECT_EQ(rr.keys[0].rk.alias[0].si_list[0], 5);

    // Traffic Mode 0xFFFFFFFF equals its absent marker, so the following value 2 is stored without
    // a repeat error.
    key = Key(Lrk() + Dpc() + U32(M3_TAG_TRAFFIC_MODE, 0xFFFFFFFF) + U32(M3_TAG_TRAFFIC_MODE, 2));
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, key, &rr), 0);
    EXPECT_EQ(rr.keys[0].rk.traffic_mode, 2u);
}

Bytes RegResult(const Bytes &inner) { return Param(M3_TAG_REG_RESULT, inner); }
Bytes DeregResult(const Bytes &inner) { return Param(M3_TAG_DEREG_RESULT, inner); }

TEST(MsgDcd, Results) {
    // The two results list their parameters in different orders, because fields are matched by tag
    // and not by position.
    Bytes body = RegResult(U32(M3_TAG_ROUTING_CONTEXT, 50) + U32(M3_TAG_REG_STATUS, 0) + Lrk(4)) +
                 RegResult(Lrk(5) + U32(M3_TAG_REG_STATUS, 2) + U32(M3_TAG_ROUTING_CONTEXT, 0));
    m3_reg_rsp_t rsp;
    ASSERT_EQ(Decode(m3uaDecodeREGRSP, body, &rsp), 0);
    ASSERT_EQ(rsp.count, 2);
    EXPECT_EQ(rsp.results[0].lrk_id, 4u);
    EXPECT_EQ(rsp.results[0].status, 0u);
    EXPECT_EQ(rsp.results[0].rc, 50u);
    EXPECT_EQ(rsp.results[1].lrk_id, 5u);
    EXPECT_EQ(rsp.results[1].status, 2u);

    m3_dereg_rsp_t drsp;
    body = DeregResult(U32(M3_TAG_DEREG_STATUS, 4) + U32(M3_TAG_ROUTING_CONTEXT, 60));
    ASSERT_EQ(Decode(m3uaDecodeDEREGRSP, body, &drsp), 0);
    ASSERT_EQ(drsp.count, 1);
    EXPECT_EQ(drsp.results[0].rc, 60u);
    EXPECT_EQ(drsp.results[0].status, 4u);

    const Bytes st = U32(M3_TAG_REG_STATUS, 0), rc = U32(M3_TAG_ROUTING_CONTEXT, 1);
    const Bytes dst = U32(M3_TAG_DEREG_STATUS, 0);
    // A registration result needs length 28 (three parameters of 8 plus the header) and a
    // deregistration result 20, so 24 and 16 fail. Repeats are caught while parsing, before the
    // check for missing fields: LRK, RC, RC has no status and still gives 10085. To reach 22 the
    // length must be right, so a parameter is sent that carries the absent marker.
    ExpectRefusals({
        {"RC with two values", RegRsp, RegResult(Lrk() + st + U32List(M3_TAG_ROUTING_CONTEXT, 2)),
         18},
        {"result of 24", RegRsp, RegResult(Lrk() + st + Fill(4, 0)), 18},
        {"result not a multiple of 4", RegRsp,
         Param(M3_TAG_REG_RESULT, Lrk() + st + rc + Fill(1), false) + Fill(3, 0), 18},
        {"repeated RC", RegRsp, RegResult(Lrk() + rc + rc), 10085},
        // A status carrying the absent marker is as good as none.
        {"missing status", RegRsp, RegResult(U32(M3_TAG_REG_STATUS, 0xFFFFFFFF) + Lrk() + rc), 22},
        {"missing LRK id", RegRsp, RegResult(st + rc + Lrk(0xFFFFFFFF)), 22},
        {"repeated status", RegRsp, RegResult(Lrk() + st + st + rc), 10085},
        {"dereg result of 16", DeregRsp, DeregResult(rc + Fill(4, 0)), 18},
        {"dereg without status", DeregRsp,
         DeregResult(U32(M3_TAG_DEREG_STATUS, 0xFFFFFFFF) + rc), 22},
        {"dereg repeated RC", DeregRsp, DeregResult(rc + rc + dst), 10085},
        {"Reg Status in dereg result", DeregRsp, DeregResult(rc + st), 19},
        {"NA in DEREG REQ", DeregReq, U32(M3_TAG_NETWORK_APPEARANCE, 1), 19},
    });
}

// ---- capacities: nothing is written past a record ----

TEST(MsgDcd, ListsUpToTheRecordCapacityAreAccepted) {
    m3_aspac_inf_t ac;
    // Capacities are tested at the exact limit, with the last slot checked: 16 routing contexts,
    // and 64 point codes below.
    ASSERT_EQ(Decode(m3uaDecodeASPAC, U32List(M3_TAG_ROUTING_CONTEXT, 16), &ac), 0);
    EXPECT_EQ(ac.rc_count, 16);
    EXPECT_EQ(ac.rc_list[15], 16u);

    m3_ssnm_inf_t s;
    ASSERT_EQ(Decode(m3uaDecodeDUNA, U32List(M3_TAG_AFFECTED_PC, 64), &s), 0);
    EXPECT_EQ(s.apc_count, 64);
    EXPECT_EQ(s.apc_list[63], 64u);

    // 16 × 8 + 4 = 132 octets hold 16 full ranges. The half range must be dropped before the
    // capacity check, or this would be counted as a 17th.
    Bytes ckt16 = Param(M3_TAG_CIRCUIT_RANGE, Fill(16 * 8 + 4, 0)); // plus a skipped half range
    Bytes inner = Lrk() + Dpc() + Param(M3_TAG_SI, Hex("01 02 03 04")) +
                  U32List(M3_TAG_OPC_LIST, 64) + ckt16;
    Bytes body;
    // All 16 keys carry the same Local RK Identifier 7. The decoder accepts that, so any check for
    // unique identifiers belongs to the caller.
    for (int i = 0; i < 16; i++) body = body + Key(inner);
    static m3_reg_req_t rr;
    ASSERT_EQ(Decode(m3uaDecodeREGREQ, body, &rr), 0);
    EXPECT_EQ(rr.count, 16);
    EXPECT_EQ(rr.keys[15].rk.alias[0].si_count, 4);
    EXPECT_EQ(rr.keys[15].rk.alias[0].opc_count, 64);
    EXPECT_EQ(rr.keys[15].rk.alias[0].ckt_count, 16);
}

TEST(MsgDcd, ListsBeyondTheRecordCapacityAreRefused) {
    // Builds a body of n identical parameters, used to overrun the keys and results by one.
    auto repeat = [](const Bytes &one, int n) {
        Bytes b;
        for (int i = 0; i < n; i++) b = b + one;
        return b;
    };
    const Bytes result = RegResult(Lrk() + U32(M3_TAG_REG_STATUS, 0) + U32(M3_TAG_ROUTING_CONTEXT, 1));
    const Bytes dresult = DeregResult(U32(M3_TAG_ROUTING_CONTEXT, 1) + U32(M3_TAG_DEREG_STATUS, 0));
    // Each list is one entry over its limit and gets code 18, like a bad length. The NTFY body has
    // no Status either, yet 18 is expected and not 22, because the list is refused while parsing.
    ExpectRefusals({
        {"17 RCs in ASPAC", AspAc, U32List(M3_TAG_ROUTING_CONTEXT, 17), 18},
        {"17 RCs in DUNA", Duna, kApc + U32List(M3_TAG_ROUTING_CONTEXT, 17), 18},
        {"17 RCs in NTFY", Ntfy, U32List(M3_TAG_ROUTING_CONTEXT, 17), 18},
        {"17 RCs in DEREG REQ", DeregReq, U32List(M3_TAG_ROUTING_CONTEXT, 17), 18},
        {"65 APCs in SCON", Scon, U32List(M3_TAG_AFFECTED_PC, 65), 18},
        {"65 APCs in ERR", Err, U32(M3_TAG_ERROR_CODE, 1) + U32List(M3_TAG_AFFECTED_PC, 65), 18},
        {"5 SIs", RegReq, Key(Lrk() + Dpc() + Param(M3_TAG_SI, Fill(5))), 18},
        {"65 OPCs", RegReq, Key(Lrk() + Dpc() + U32List(M3_TAG_OPC_LIST, 65)), 18},
        {"17 circuit ranges", RegReq,
         Key(Lrk() + Dpc() + Param(M3_TAG_CIRCUIT_RANGE, Fill(17 * 8, 0))), 18},
        {"17 keys", RegReq, repeat(Key(Lrk() + Dpc()), 17), 18},
        {"17 results", RegRsp, repeat(result, 17), 18},
        {"17 dereg results", DeregRsp, repeat(dresult, 17), 18},
    });
}

TEST(MsgDcd, NothingIsReadPastBodyLen) {
    // The buffer holds a complete INFO String, but body_len ends inside it.
    Bytes buf = Param(M3_TAG_INFO_STRING, Fill(8));
    m3_aspdn_inf_t dn;
    // The reset is done by hand because Decode passes the full buffer size, and this case needs a
    // shorter one.
    m3errno = 10000;
    // The parameter claims 12 octets and the buffer really has them, but only 10 are declared, so
    // the declared length has to be the limit.
    EXPECT_EQ(m3uaDecodeASPDN(10, buf.data(), &dn), -1);
    EXPECT_EQ(m3errno, M3_ERR_PARAM_FIELD_ERROR);

    // A key whose inner parameter claims more than the key holds, with more octets behind it.
    Bytes key = Param(M3_TAG_ROUTING_KEY, Lrk() + Dpc() + Hex("02 0e 00 0c 00 00 00 01"));
    // The inner parameter claims 12 octets with 8 left in the key. The second parameter supplies
    // the missing octets, so a check against the body end alone would let it through; the limit
    // must be the end of the key.
    Bytes body = key + U32(M3_TAG_OPC_LIST, 2);
    m3_reg_req_t rr;
    EXPECT_EQ(Decode(m3uaDecodeREGREQ, body, &rr), -1);
    EXPECT_EQ(m3errno, M3_ERR_PARAM_FIELD_ERROR);
}

// ---- trace lines ----

TEST(MsgDcdTrace, RefusalTracesErrorNumberOnly) {
    // The map applies to the decoder calls that follow, so every trace test sets its own before
    // capturing.
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3test::BeginCapture();
    EXPECT_EQ(AspUp(Param(0x0001, Fill(4))), -1);
    EXPECT_EQ(RegReq(Key(Lrk() + Dpc() + Dpc())), -1);
    EXPECT_EQ(Duna(U32(M3_TAG_NETWORK_APPEARANCE, 1)), -1);
    // Each refusal gives exactly one line, even the one raised inside a routing key, so an error
    // must not be traced again on its way out.
    EXPECT_EQ(m3test::CapturedLines(m3test::EndCapture()),
              (std::vector<std::string>{"[M3UA@../src/m3ua_msg_dcd:N]ErrorNo:19",
                                        "[M3UA@../src/m3ua_msg_dcd:N]ErrorNo:10085",
                                        "[M3UA@../src/m3ua_msg_dcd:N]ErrorNo:22"}));
}

TEST(MsgDcdTrace, SsnmTracesNetworkAppearanceAndFirstRoutingContext) {
    m3ua_set_trace_map(M3_TRACE_SSNM | M3_TRACE_ERROR);
    m3test::BeginCapture();
    // Tracing follows the order of the parameters in the body. A repeated Network Appearance is
    // traced twice although only the last is stored, and of the list 0x30, 0x31 only the first
    // value is printed.
    Bytes body = U32(M3_TAG_NETWORK_APPEARANCE, 0x1a) + U32List(M3_TAG_ROUTING_CONTEXT, 2, 0x30) +
                 kApc + U32(M3_TAG_NETWORK_APPEARANCE, 0x2b);
    EXPECT_EQ(Duna(body), 0);
    // Only the SSNM decoder traces them.
    EXPECT_EQ(Scon(body), 0);
    // Only three lines are expected for two decodes of the same body, so any line from the SCON
    // decoder would break the comparison.
    EXPECT_EQ(m3test::CapturedLines(m3test::EndCapture()),
              (std::vector<std::string>{"[M3UA@../src/m3ua_msg_dcd:N]NwApp: 0x1a",
                                        "[M3UA@../src/m3ua_msg_dcd:N]RoutCtx: 0x30",
                                        "[M3UA@../src/m3ua_msg_dcd:N]NwApp: 0x2b"}));
}

TEST(MsgDcdTrace, MapZeroPrintsNothingButStillStores) {
    m3ua_set_trace_map(0);
    m3test::BeginCapture();
    Bytes body = U32(M3_TAG_NETWORK_APPEARANCE, 1) + U32List(M3_TAG_ROUTING_CONTEXT, 1) +
                 Param(0x0300, Fill(4));
    // The unknown tag 0x0300 comes last and the body lacks an Affected Point Code too; the tag is
    // met first and decides the code. m3errno must be set whether or not the error trace is on.
    EXPECT_EQ(Duna(body), -1);
    EXPECT_EQ(m3errno, M3_E_UNKNOWN_PARAM);
    EXPECT_EQ(m3test::EndCapture(), "");
}

} // namespace
