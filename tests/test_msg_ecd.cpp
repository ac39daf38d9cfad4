// Encoders: exact octets, framing, and that a reused (dirty) buffer leaves no trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"
#include "m3ua_test.h"

namespace {

using namespace m3test;
using namespace std::string_view_literals;

// Runs the M3UA encoders on prepared records and compares the octets, or just their number, with
// what is expected. Enc binds an encoder to a record, and EncodeChecked runs it on a buffer full
// of this octet and checks the framing before a test looks at the result. The fill has two uses:
// one left inside the message is a gap, and one changed behind it is an overrun. So no encoded
// octet may be 0xAA, not even in a length field: a parameter length of 170 would be reported as a
// gap.
constexpr uint8_t kFill = 0xAA; // what a reused pool buffer might hold
// Must exceed the longest message given to EncodeChecked, which is the REG REQ with 16 full keys:
// 8 + 16 * 436 = 6984 octets. The remaining 1208 octets are the tail in which an overrun shows.
constexpr size_t kBufSize = 8192;

using EncodeFn = std::function<int(uint32_t *, uint8_t *)>;

// The record is captured by value, so a temporary may be passed. Pointers inside it are copied as
// pointers only, so the octet strings they refer to must live until the encoder has run. R is
// deduced from both arguments, so pairing an encoder with another encoder's record type does not
// compile.
template <class R> EncodeFn Enc(int (*fn)(const R *, uint32_t *, uint8_t *), const R &rec) {
    return [fn, rec](uint32_t *len, uint8_t *buf) { return fn(&rec, len, buf); };
}

// Reads a big-endian word, so 00 00 00 38 gives 56. The casts come before the shifts because a
// uint8_t promotes to signed int, where shifting an octet of 0x80 or more by 24 would reach the
// sign bit.
uint32_t Get32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Encodes into a buffer full of kFill and checks the framing: returns 0, header length equal to
// *len and a multiple of 4, every octet inside written (no record value used here holds 0xAA),
// nothing past it touched. Returns the encoded octets.
std::vector<uint8_t> EncodeChecked(const EncodeFn &enc) {
    std::vector<uint8_t> buf(kBufSize, kFill);
    // Starting from 0 makes an encoder that returns 0 without setting the length fail the range
    // check below.
    uint32_t len = 0;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a vector.
    EXPECT_EQ(enc(&len, buf.data()), 0);
    // Everything below indexes by len. Under 8 there is no complete header to read, and above
    // kBufSize the loop and the returned range would leave the vector. The empty result also fails
    // the caller's comparison with a non-empty expectation.
    if (len < 8 || len > kBufSize) {
        ADD_FAILURE() << "encoded length " << len;
        return {};
    }
    // The message length in octets 4 to 7 counts the header and all padding, unlike a parameter
    // length, which leaves out the parameter's own padding.
    EXPECT_EQ(Get32(&buf[4]), len);
    EXPECT_EQ(len % 4, 0u);
    // The common header starts with version 1 and a reserved octet of 0.
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 0);
    for (uint32_t i = 0; i < len; i++)
        EXPECT_NE(buf[i], kFill) << "octet " << i << " not written";
    for (size_t i = len; i < kBufSize; i++)
        if (buf[i] != kFill) {
            // One report is enough here, since an overrun may touch thousands of octets. Gaps
            // inside the message are reported one by one, as their positions show which field was
            // missed.
            ADD_FAILURE() << "octet " << i << " past the message written";
            break;
        }
    return {buf.begin(), buf.begin() + len};
}

// Five octets without a terminating NUL, so that padding is needed: 4 + 5 gives a parameter length
// of 9 and takes 12 octets. Being at namespace scope, it outlives the records that point to it.
const uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};

// Records for the exact-octet cases: lists from braces, octet strings from literals.
using Words = std::initializer_list<uint32_t>;

// The count takes the full size of the braces while the copy stops at the array's capacity N, so a
// longer list would give a count above capacity without writing past the array. Entries not named
// keep the zeros the record was initialised with.
template <size_t N> void Put(uint16_t &count, uint32_t (&list)[N], Words v) {
    count = (uint16_t)v.size();
    std::copy_n(v.begin(), std::min(v.size(), N), list);
}
// Stores a pointer into the view and copies nothing, so the text must outlive the record; string
// literals do. A default-constructed view gives length 0 and a null pointer. The cast to L would
// cut off a size that the length field cannot hold.
template <class L> void Put(L &len, const uint8_t *&p, std::string_view s) {
    len = (L)s.size();
    p = (const uint8_t *)s.data();
}

// One record type serves DUNA, DAVA, DAUD and DRST; the encoder chosen sets the message type.
// Passing kAbsent for na or an empty rc leaves that parameter out, but an empty apc still produces
// its parameter header.
m3_ssnm_inf_t Ssnm(uint32_t na, Words rc, Words apc, std::string_view info = {}) {
    m3_ssnm_inf_t r{};
    r.na = na;
    Put(r.rc_count, r.rc_list, rc);
    Put(r.apc_count, r.apc_list, apc);
    Put(r.info_len, r.info, info);
    return r;
}

// The two optional values have different absent marks: kAbsent for concerned_dpc and 255 for
// cong_level. Level 0 is a real value and is sent.
m3_scon_inf_t Scon(uint32_t na, Words rc, Words apc, uint32_t concerned_dpc, uint8_t cong_level,
                   std::string_view info = {}) {
    m3_scon_inf_t r{};
    r.na = na;
    Put(r.rc_count, r.rc_list, rc);
    Put(r.apc_count, r.apc_list, apc);
    r.concerned_dpc = concerned_dpc;
    r.cong_level = cong_level;
    Put(r.info_len, r.info, info);
    return r;
}

// apc is a single value without a count, so the encoder writes it even when it is kAbsent. cause
// and user share one parameter, cause first: 2 and 5 become 00 02 00 05.
m3_dupu_inf_t Dupu(uint32_t na, Words rc, uint32_t apc, uint16_t cause, uint16_t user,
                   std::string_view info = {}) {
    m3_dupu_inf_t r{};
    r.na = na;
    Put(r.rc_count, r.rc_list, rc);
    r.apc = apc;
    r.cause = cause;
    r.user = user;
    Put(r.info_len, r.info, info);
    return r;
}

// With kAbsent as traffic_mode, an empty rc and no info, only the 8-octet header is left.
m3_aspac_inf_t Aspac(uint32_t traffic_mode, Words rc, std::string_view info = {}) {
    m3_aspac_inf_t r{};
    r.traffic_mode = traffic_mode;
    Put(r.rc_count, r.rc_list, rc);
    Put(r.info_len, r.info, info);
    return r;
}

m3_aspia_inf_t Aspia(Words rc, std::string_view info = {}) {
    m3_aspia_inf_t r{};
    Put(r.rc_count, r.rc_list, rc);
    Put(r.info_len, r.info, info);
    return r;
}

// The arguments follow the order of the parameters in the message, which is why na comes after apc
// here and first in the other builders. A diagnostic containing zero octets must be passed as an
// sv literal, since a plain literal would be cut at its first NUL.
m3_err_inf_t Err(uint32_t err_code, Words rc, Words apc, uint32_t na, std::string_view diag = {}) {
    m3_err_inf_t r{};
    r.err_code = err_code;
    Put(r.rc_count, r.rc_list, rc);
    Put(r.apc_count, r.apc_list, apc);
    r.na = na;
    Put(r.diag_len, r.diag, diag);
    return r;
}

// status_type and status_info form one parameter that is always written. asp_id is left out when
// it is kAbsent, and rc when it is empty.
m3_ntfy_inf_t Ntfy(uint16_t status_type, uint16_t status_info, uint32_t asp_id, Words rc,
                   std::string_view info = {}) {
    m3_ntfy_inf_t r{};
    r.status_type = status_type;
    r.status_info = status_info;
    r.asp_id = asp_id;
    Put(r.rc_count, r.rc_list, rc);
    Put(r.info_len, r.info, info);
    return r;
}

// The wider gaps in hex set the header and the parameters apart for the reader. Adjacent literals
// are joined with nothing between them, so each piece has to hold whole octets.
struct BytesCase {
    const char *name;
    EncodeFn enc;
    const char *hex;
};

TEST(Encoders, WriteExactOctets) {
    // The encoders in the table keep pointers to these arrays. hb4 fills whole words; hb6 gives
    // parameter length 10 and needs two octets of padding.
    static const uint8_t hb4[] = {0xde, 0xad, 0xbe, 0xef}, hb6[] = {1, 2, 3, 4, 5, 6};
    // The Protocol Data parameter has 4 octets of header and 12 of routing label before the user
    // data, so these five octets give length 21 (0x15) and three octets of padding.
    static const uint8_t abcde[] = {'A', 'B', 'C', 'D', 'E'};
    // A message length is the sum of the padded parameters plus 8. For DUNA that is 8 + 8 + 12 + 8
    // + 8 = 44 (0x2c), where the two-octet INFO String has length 6 but takes 8. Point codes get a
    // non-zero top octet where masking matters: DATA's OPC and the Affected Point Code keep it,
    // while SCON's Concerned Destination 0xff000102 goes out as 00 00 01 02.
    const BytesCase cases[] = {
        {"DATA: all parameters in order, OPC written whole, 5 data octets padded",
         Enc(m3uaEncodeDATA,
             m3_data_inf_t{0x11, 0x22, 0x33, {0xff020304, 0x05060708, 3, 2, 1, 0x0f}, 5, abcde}),
         "01 00 01 01 00 00 00 38  02 00 00 08 00 00 00 11  00 06 00 08 00 00 00 22"
         "02 10 00 15 ff 02 03 04 05 06 07 08 03 02 01 0f 41 42 43 44 45 00 00 00"
         "00 13 00 08 00 00 00 33"},
        {"DATA: Protocol Data alone, no user data",
         Enc(m3uaEncodeDATA,
             m3_data_inf_t{kAbsent, kAbsent, kAbsent, {1, 2, 3, 0, 0, 0}, 0, nullptr}),
         "01 00 01 01 00 00 00 18  02 10 00 10 00 00 00 01 00 00 00 02 03 00 00 00"},
        {"DUNA: APC written whole", Enc(m3uaEncodeDUNA, Ssnm(7, {1, 2}, {0x01020304}, "ab")),
         "01 00 02 01 00 00 00 2c  02 00 00 08 00 00 00 07  00 06 00 0c 00 00 00 01 00 00 00 02"
         "00 12 00 08 01 02 03 04  00 04 00 06 61 62 00 00"},
        {"DAVA: apc_count 0 still gives an Affected Point Code of length 4",
         Enc(m3uaEncodeDAVA, Ssnm(kAbsent, {}, {})), "01 00 02 02 00 00 00 0c  00 12 00 04"},
        {"DAUD", Enc(m3uaEncodeDAUD, Ssnm(kAbsent, {}, {0x123, 0x456})),
         "01 00 02 03 00 00 00 14  00 12 00 0c 00 00 01 23 00 00 04 56"},
        {"DRST", Enc(m3uaEncodeDRST, Ssnm(9, {}, {5})),
         "01 00 02 06 00 00 00 18  02 00 00 08 00 00 00 09  00 12 00 08 00 00 00 05"},
        {"SCON: every parameter",
         Enc(m3uaEncodeSCON, Scon(3, {5}, {0x00112233}, 0x00123456, 2, "xyz")),
         "01 00 02 04 00 00 00 38  02 00 00 08 00 00 00 03  00 06 00 08 00 00 00 05"
         "00 12 00 08 00 11 22 33  02 06 00 08 00 12 34 56  02 05 00 08 00 00 00 02"
         "00 04 00 07 78 79 7a 00"},
        {"SCON: level 255 left out, Concerned Destination masked, APC not",
         Enc(m3uaEncodeSCON, Scon(kAbsent, {}, {0x7f020304}, 0xff000102, 255)),
         "01 00 02 04 00 00 00 18  00 12 00 08 7f 02 03 04  02 06 00 08 00 00 01 02"},
        {"SCON: level 0 is sent", Enc(m3uaEncodeSCON, Scon(kAbsent, {}, {1}, kAbsent, 0)),
         "01 00 02 04 00 00 00 18  00 12 00 08 00 00 00 01  02 05 00 08 00 00 00 00"},
        {"DUPU", Enc(m3uaEncodeDUPU, Dupu(3, {0x10}, 0x01000005, 2, 5, "user")),
         "01 00 02 05 00 00 00 30  02 00 00 08 00 00 00 03  00 06 00 08 00 00 00 10"
         "00 12 00 08 01 00 00 05  02 04 00 08 00 02 00 05  00 04 00 08 75 73 65 72"},
        {"DUPU: APC and User/Cause written even when absent",
         Enc(m3uaEncodeDUPU, Dupu(kAbsent, {}, kAbsent, 0xffff, 0)),
         "01 00 02 05 00 00 00 18  00 12 00 08 ff ff ff ff  02 04 00 08 ff ff 00 00"},
        {"ASPUP: 5-octet INFO, parameter length 9, three zero octets",
         Enc(m3uaEncodeASPUP, m3_aspup_inf_t{0x10, 5, kHello, 0, nullptr}),
         "01 00 03 01 00 00 00 1c  00 11 00 08 00 00 00 10  00 04 00 09 68 65 6c 6c 6f 00 00 00"},
        {"ASPUP: empty", Enc(m3uaEncodeASPUP, m3_aspup_inf_t{kAbsent, 0, nullptr, 0, nullptr}),
         "01 00 03 01 00 00 00 08"},
        {"ASPUP Ack: INFO String before ASP Identifier",
         Enc(m3uaEncodeASPUPACK, m3_aspup_inf_t{0x10, 5, kHello, 0, nullptr}),
         "01 00 03 04 00 00 00 1c  00 04 00 09 68 65 6c 6c 6f 00 00 00  00 11 00 08 00 00 00 10"},
        {"ASPDN", Enc(m3uaEncodeASPDN, m3_aspdn_inf_t{5, kHello}),
         "01 00 03 02 00 00 00 14  00 04 00 09 68 65 6c 6c 6f 00 00 00"},
        {"ASPDN Ack: empty", Enc(m3uaEncodeASPDNACK, m3_aspdn_inf_t{0, nullptr}),
         "01 00 03 05 00 00 00 08"},
        {"BEAT: hb_len 0 is the header alone", Enc(m3uaEncodeHBEAT, m3_hbeat_inf_t{0, nullptr}),
         "01 00 03 03 00 00 00 08"},
        {"BEAT: 4 octets, no padding", Enc(m3uaEncodeHBEAT, m3_hbeat_inf_t{4, hb4}),
         "01 00 03 03 00 00 00 10  00 09 00 08 de ad be ef"},
        {"BEAT Ack: 6 octets padded", Enc(m3uaEncodeHBEATACK, m3_hbeat_inf_t{6, hb6}),
         "01 00 03 06 00 00 00 14  00 09 00 0a 01 02 03 04 05 06 00 00"},
        {"ASPAC", Enc(m3uaEncodeASPAC, Aspac(M3_TRAFFIC_MODE_LOADSHARE, {0x100}, "a")),
         "01 00 04 01 00 00 00 20  00 0b 00 08 00 00 00 02  00 06 00 08 00 00 01 00"
         "00 04 00 05 61 00 00 00"},
        {"ASPAC Ack: empty", Enc(m3uaEncodeASPACACK, Aspac(kAbsent, {})),
         "01 00 04 03 00 00 00 08"},
        {"ASPIA", Enc(m3uaEncodeASPIA, Aspia({1, 2, 3})),
         "01 00 04 02 00 00 00 18  00 06 00 10 00 00 00 01 00 00 00 02 00 00 00 03"},
        {"ASPIA Ack", Enc(m3uaEncodeASPIAACK, Aspia({}, "he")),
         "01 00 04 04 00 00 00 10  00 04 00 06 68 65 00 00"},
        {"ERR: Error Code, RC, APC, NA, Diagnostic",
         Enc(m3uaEncodeERROR, Err(M3_ERR_MISSING_PARAM, {7}, {0x02000009}, 1,
                                  "\x01\x00\x03\x01\x00\x00\x00\x09\xff"sv)),
         "01 00 00 00 00 00 00 38  00 0c 00 08 00 00 00 16  00 06 00 08 00 00 00 07"
         "00 12 00 08 02 00 00 09  02 00 00 08 00 00 00 01"
         "00 07 00 0d 01 00 03 01 00 00 00 09 ff 00 00 00"},
        {"ERR: Error Code alone",
         Enc(m3uaEncodeERROR, Err(M3_ERR_UNSUPPORTED_MSG_CLASS, {}, {}, kAbsent)),
         "01 00 00 00 00 00 00 10  00 0c 00 08 00 00 00 03"},
        {"NTFY", Enc(m3uaEncodeNTFY, Ntfy(1, 3, 0x20, {4}, "x")),
         "01 00 00 01 00 00 00 28  00 0d 00 08 00 01 00 03  00 11 00 08 00 00 00 20"
         "00 06 00 08 00 00 00 04  00 04 00 05 78 00 00 00"},
        {"NTFY: Status written even when absent",
         Enc(m3uaEncodeNTFY, Ntfy(0xffff, 0xffff, kAbsent, {})),
         "01 00 00 01 00 00 00 10  00 0d 00 08 ff ff ff ff"},
        {"REG REQ: DPC, OPCs and range OPCs masked to 24 bits",
         Enc(m3uaEncodeREGREQ,
             [] {
                 // The record is filled in a lambda called on the spot because its lists are
                 // nested. Value initialisation leaves each list that is not set here with a count
                 // of 0, and such lists produce no parameter.
                 m3_reg_req_t r{};
                 r.count = 2;
                 r.keys[0].lrk_id = 1;
                 r.keys[0].rk.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
                 // The first key has a Traffic Mode and no Network Appearance, the second the
                 // reverse, so each is seen both present and left out within one message.
                 r.keys[0].rk.na = kAbsent;
                 r.keys[0].rk.dpc_count = 1;
                 m3_rk_alias_t &a = r.keys[0].rk.alias[0];
                 a.dpc = 0xff000102;
                 // A service indicator takes one octet, so two of them give parameter length 6 and
                 // two octets of padding: 02 0c 00 06 03 05 00 00.
                 a.si_count = 2;
                 a.si_list[0] = 3;
                 a.si_list[1] = 5;
                 a.opc_count = 1;
                 a.opc_list[0] = 0x7f000010;
                 a.ckt_count = 1;
                 // A circuit range is a 32-bit word with the masked OPC followed by two 16-bit
                 // limits: 00 00 00 20, 00 0a, 00 14. With its header it takes 12 octets, which
                 // brings the first key to 4 + 8 + 8 + 8 + 8 + 8 + 12 = 56 (0x38).
                 a.ckt_list[0] = {0x01000020, 10, 20};
                 r.keys[1].lrk_id = 2;
                 r.keys[1].rk.traffic_mode = kAbsent;
                 r.keys[1].rk.na = 5;
                 r.keys[1].rk.dpc_count = 1;
                 // With no service indicators, OPCs or ranges, the key is 4 + 8 + 8 + 8 = 28
                 // octets (0x1c), and the whole message 8 + 56 + 28 = 92 (0x5c).
                 r.keys[1].rk.alias[0].dpc = 0x000203;
                 return r;
             }()),
         "01 00 09 01 00 00 00 5c"
         "02 07 00 38  02 0a 00 08 00 00 00 01  00 0b 00 08 00 00 00 02  02 0b 00 08 00 00 01 02"
         "02 0c 00 06 03 05 00 00  02 0e 00 08 00 00 00 10  02 0f 00 0c 00 00 00 20 00 0a 00 14"
         "02 07 00 1c  02 0a 00 08 00 00 00 02  02 00 00 08 00 00 00 05  02 0b 00 08 00 00 02 03"},
        {"REG RSP",
         Enc(m3uaEncodeREGRSP,
             m3_reg_rsp_t{
                 2, {{1, M3_REG_STATUS_SUCCESS, 0x100}, {2, M3_REG_STATUS_INVALID_RK, kAbsent}}}),
         "01 00 09 02 00 00 00 40"
         "02 08 00 1c  02 0a 00 08 00 00 00 01  02 12 00 08 00 00 00 00  00 06 00 08 00 00 01 00"
         "02 08 00 1c  02 0a 00 08 00 00 00 02  02 12 00 08 00 00 00 04  00 06 00 08 ff ff ff ff"},
        {"DEREG REQ", Enc(m3uaEncodeDREGREQ, m3_dereg_req_t{2, {0x100, 0x200}}),
         "01 00 09 03 00 00 00 14  00 06 00 0c 00 00 01 00 00 00 02 00"},
        {"DEREG REQ: rc_count 0 gives a Routing Context of length 4",
         Enc(m3uaEncodeDREGREQ, m3_dereg_req_t{}), "01 00 09 03 00 00 00 0c  00 06 00 04"},
        {"DEREG RSP",
         Enc(m3uaEncodeDREGRSP,
             m3_dereg_rsp_t{
                 2, {{0x100, M3_DEREG_STATUS_SUCCESS}, {0x200, M3_DEREG_STATUS_NOT_REGISTERED}}}),
         "01 00 09 04 00 00 00 30"
         "02 09 00 14  00 06 00 08 00 00 01 00  02 13 00 08 00 00 00 00"
         "02 09 00 14  00 06 00 08 00 00 02 00  02 13 00 08 00 00 00 04"},
    };
    for (const BytesCase &c : cases) {
        // Puts the case name on the failures reported inside EncodeChecked too, which otherwise
        // would not tell which encoder was running.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeChecked(c.enc), m3test::Hex(c.hex));
    }
}

// Pins only the total size, header and padding included. The octets themselves are covered by the
// exact cases and the framing checks.
struct SizeCase {
    const char *name;
    EncodeFn enc;
    uint32_t size;
};

// Largest encodings of full records: what the callers size their pool buffers by.
TEST(Encoders, FullRecordSizes) {
    // Neighbouring cases show the rounding to whole words. Heartbeats of 5 and 8 octets both take
    // 8 + 4 + 8 = 20. DATA with 120 octets takes 48 + 120 = 168, and one octet more adds a whole
    // word, 172. A 13-octet diagnostic has length 17 and adds 20 to the 352 of the ERR without
    // one.
    const SizeCase cases[] = {
        {"ASPUP", Enc(m3uaEncodeASPUP, FullAspup()), 276},
        {"ASPUP Ack", Enc(m3uaEncodeASPUPACK, FullAspup()), 276},
        {"ASPDN", Enc(m3uaEncodeASPDN, FullAspdn()), 268},
        {"ASPDN Ack", Enc(m3uaEncodeASPDNACK, FullAspdn()), 268},
        {"BEAT, hb_len 5", Enc(m3uaEncodeHBEAT, FullBeat(5)), 20},
        {"BEAT Ack, hb_len 8", Enc(m3uaEncodeHBEATACK, FullBeat(8)), 20},
        {"ASPAC", Enc(m3uaEncodeASPAC, FullAspac()), 344},
        {"ASPAC Ack", Enc(m3uaEncodeASPACACK, FullAspac()), 344},
        {"ASPIA", Enc(m3uaEncodeASPIA, FullAspia()), 336},
        {"ASPIA Ack", Enc(m3uaEncodeASPIAACK, FullAspia()), 336},
        {"NTFY", Enc(m3uaEncodeNTFY, FullNtfy()), 352},
        {"DUNA", Enc(m3uaEncodeDUNA, FullSsnm()), 604},
        {"DAVA", Enc(m3uaEncodeDAVA, FullSsnm()), 604},
        {"DAUD", Enc(m3uaEncodeDAUD, FullSsnm()), 604},
        {"DRST", Enc(m3uaEncodeDRST, FullSsnm()), 604},
        {"SCON", Enc(m3uaEncodeSCON, FullScon()), 620},
        {"DUPU", Enc(m3uaEncodeDUPU, FullDupu()), 360},
        {"ERR, no diagnostic", Enc(m3uaEncodeERROR, FullErr(0)), 352},
        {"ERR, 13-octet diagnostic", Enc(m3uaEncodeERROR, FullErr(13)), 356 + 16},
        {"REG REQ, one key, one full DPC entry, Traffic Mode only",
         Enc(m3uaEncodeREGREQ, FullRegReq(1, kAbsent)), 436},
        {"REG REQ, one key with Traffic Mode and NA", Enc(m3uaEncodeREGREQ, FullRegReq(1, 0x102)),
         444},
        {"REG REQ, 16 full keys", Enc(m3uaEncodeREGREQ, FullRegReq(16, 0x102)), 8 + 16 * 436},
        {"REG RSP", Enc(m3uaEncodeREGRSP, FullRegRsp()), 456},
        {"DEREG REQ", Enc(m3uaEncodeDREGREQ, FullDeregReq()), 76},
        {"DEREG RSP", Enc(m3uaEncodeDREGRSP, FullDeregRsp()), 328},
        {"DATA, no user data", Enc(m3uaEncodeDATA, FullData(0)), 48},
        {"DATA, 120 octets", Enc(m3uaEncodeDATA, FullData(120)), 168},
        {"DATA, 121 octets", Enc(m3uaEncodeDATA, FullData(121)), 172},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeChecked(c.enc).size(), c.size);
    }
}

// Counts above a record's capacity encode as the full list: nothing past the arrays is read,
// nothing past the full-record size is written.
TEST(Encoders, CountsAboveCapacityAreClamped) {
    // Each record starts out full and only its counts are raised, so the arrays hold valid values
    // up to capacity and a clamped encoding must equal that of the untouched record.
    m3_ssnm_inf_t ssnm = FullSsnm();
    ssnm.rc_count = ssnm.apc_count = 0xffff;
    m3_scon_inf_t scon = FullScon();
    // One above the capacity is the smallest count that needs clamping and finds a limit that is
    // off by one. The 0xffff used elsewhere is the largest a 16-bit count can hold.
    scon.rc_count = scon.apc_count = M3_MAX_APC_LIST + 1;
    m3_dupu_inf_t dupu = FullDupu();
    dupu.rc_count = M3_MAX_RC_LIST + 1;
    m3_aspac_inf_t aspac = FullAspac();
    aspac.rc_count = 0xffff;
    m3_aspia_inf_t aspia = FullAspia();
    aspia.rc_count = M3_MAX_RC_LIST + 1;
    m3_ntfy_inf_t ntfy = FullNtfy();
    ntfy.rc_count = 0xffff;
    m3_err_inf_t err = FullErr(5);
    err.rc_count = err.apc_count = 0xffff;
    // All keys are filled before the count is raised, so the clamped encoding reads no key that
    // was left empty.
    m3_reg_req_t reg = FullRegReq(M3_MAX_RKM_ENTRIES, 0x102);
    reg.count = 0xffff;
    // The lists nest, and each level needs its own limit: the keys, the DPC entries in a key, and
    // the three lists in an entry. A missing limit at one level changes the output even if the
    // others hold.
    for (m3_reg_req_key_t &k : reg.keys) {
        k.rk.dpc_count = 0xff;
        k.rk.alias[0].si_count = k.rk.alias[0].opc_count = k.rk.alias[0].ckt_count = 0xffff;
    }
    m3_reg_rsp_t regrsp = FullRegRsp();
    regrsp.count = 0xffff;
    m3_dereg_req_t dereg = FullDeregReq();
    dereg.rc_count = M3_MAX_RC_LIST + 1;
    m3_dereg_rsp_t deregrsp = FullDeregRsp();
    deregrsp.count = 0xffff;

    const struct {
        // The expected side is the encoding of the full record, so no long octet strings are
        // needed here. The ERR pair uses the same 5-octet diagnostic on both sides, leaving the
        // counts as the only difference.
        const char *name;
        EncodeFn over, full;
    } cases[] = {
        {"DUNA", Enc(m3uaEncodeDUNA, ssnm), Enc(m3uaEncodeDUNA, FullSsnm())},
        {"SCON", Enc(m3uaEncodeSCON, scon), Enc(m3uaEncodeSCON, FullScon())},
        {"DUPU", Enc(m3uaEncodeDUPU, dupu), Enc(m3uaEncodeDUPU, FullDupu())},
        {"ASPAC", Enc(m3uaEncodeASPAC, aspac), Enc(m3uaEncodeASPAC, FullAspac())},
        {"ASPIA", Enc(m3uaEncodeASPIA, aspia), Enc(m3uaEncodeASPIA, FullAspia())},
        {"NTFY", Enc(m3uaEncodeNTFY, ntfy), Enc(m3uaEncodeNTFY, FullNtfy())},
        {"ERR", Enc(m3uaEncodeERROR, err), Enc(m3uaEncodeERROR, FullErr(5))},
        {"REG REQ", Enc(m3uaEncodeREGREQ, reg),
         Enc(m3uaEncodeREGREQ, FullRegReq(M3_MAX_RKM_ENTRIES, 0x102))},
        {"REG RSP", Enc(m3uaEncodeREGRSP, regrsp), Enc(m3uaEncodeREGRSP, FullRegRsp())},
        {"DEREG REQ", Enc(m3uaEncodeDREGREQ, dereg), Enc(m3uaEncodeDREGREQ, FullDeregReq())},
        {"DEREG RSP", Enc(m3uaEncodeDREGRSP, deregrsp), Enc(m3uaEncodeDREGRSP, FullDeregRsp())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two empty results would compare equal, but EncodeChecked has by then recorded a failure
        // for each bad length.
        EXPECT_EQ(EncodeChecked(c.over), EncodeChecked(c.full));
    }
}

// A parameter length is 16 bits: the longest octet string still fits it.
TEST(Encoders, LongestOctetStringsKeepLengthFieldExact) {
    // Holds one octet more than the largest length passed below, so even a full 0xffff read stays
    // inside it. The value differs from kFill.
    static std::vector<uint8_t> big(0x10000, 0x01);
    // The user octets are cut so that the parameter length ends at 0xffff. BEAT keeps 0xffff - 4 =
    // 0xfffb octets, padded to 0xfffc. DATA has 16 octets before its user data and keeps 0xffef,
    // padded to 0xfff0. Both messages come to 65544 octets, which only the 32-bit message length
    // can express.
    const struct {
        const char *name;
        EncodeFn enc;
        uint32_t size;  // whole message
        uint32_t param; // length field of the last parameter
    } cases[] = {
        {"BEAT hb_len 0xffff", Enc(m3uaEncodeHBEAT, m3_hbeat_inf_t{0xffff, big.data()}),
         8 + 4 + 0xfffc, 0xffff},
        {"DATA data_len 0xffff",
         Enc(m3uaEncodeDATA,
             m3_data_inf_t{kAbsent, kAbsent, kAbsent, {1, 2, 3, 4, 5, 6}, 0xffff, big.data()}),
         8 + 16 + 0xfff0, 0xffff},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // EncodeChecked cannot be used for these sizes, as its buffer is 8192 octets. This one
        // leaves 248 octets behind the 65544 of the message.
        std::vector<uint8_t> buf(0x10100, kFill);
        uint32_t len = 0;
        // A failure here leaves the test at once, so no later line indexes the buffer by an
        // unreliable length.
        ASSERT_EQ(c.enc(&len, buf.data()), 0);
        EXPECT_EQ(len, c.size);
        EXPECT_EQ(Get32(&buf[4]), len);
        // Octets 8 and 9 are the tag of the first parameter and 10 and 11 its length. That is also
        // the last parameter only because the DATA record leaves out all its optional ones.
        EXPECT_EQ((uint32_t)(buf[10] << 8 | buf[11]), c.param);
        // Checks just the octet behind the message, where padding that is one octet too long would
        // land.
        EXPECT_EQ(buf[len], kFill);
    }
}

} // namespace
