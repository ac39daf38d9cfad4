// Local ASPs: add, get, modify and delete with their refusals, membership changes feeding the
// remote AS machine, and the served-AS list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using namespace m3test;

namespace {

// Expected traces are compared as whole strings, so a line that is missing, extra or out of order
// fails a test just as a wrong word does.
const std::string P = "[M3UA@../src/m3ua_asp:N]";

// A refusal traces its reason first and its code second, so expectations append this to the text:
// Err(10009) stands for the prefix, "ErrorNo:10009" and a newline.
std::string Err(int code) {
    return P + "ErrorNo:" + std::to_string(code) + "\n";
}

// Local ASs 1 and 5, remote ASPs 0..2 (3 is not provisioned), remote ASs 2 and 4.
class ASP : public testing::Test {
  protected:
    // m3ua_init has to come first because the adds write into the tables it sets up. The trace map
    // is set last; the error and configuration classes are the ones whose lines the captures below
    // expect. A fatal failure in here keeps the test body from running.
    void SetUp() override {
        m3ua_init();
        ASSERT_EQ(AddAS(1, 11), 0);
        ASSERT_EQ(AddAS(5, 55), 0);
        for (uint32_t j = 0; j < 3; j++)
            ASSERT_EQ(AddRASP(j), 0);
        ProvisionRAS(2, 200);
        ProvisionRAS(4, 400);
        m3ua_set_trace_map(M3_TRACE_ERROR | M3_TRACE_CONFIG);
    }
    // The container is filled with 0xAB before the read, so a field the get leaves unwritten shows
    // as an odd value and not as a believable zero. The fixed fill also gives padding the same
    // bytes in two reads, which the memcmp in the modify test relies on.
    static m3_asp_conf_t Get(uint32_t id) {
        m3_asp_conf_t c;
        std::memset(&c, 0xAB, sizeof c);
        EXPECT_EQ(m3ua_asp(id, M3_OP_GET, &c), 0);
        return c;
    }
    // Starts from all zeros so that a test sets just the fields its request needs; the rest hold 0
    // and not stack contents.
    static m3_asp_modify_t Mod(uint32_t name) {
        m3_asp_modify_t m;
        std::memset(&m, 0, sizeof m);
        m.conf_name = name;
        return m;
    }
    // Adds or deletes one remote ASP in one remote AS of ASP id. The raw result is returned,
    // unasserted, because the same helper serves both accepted and refused requests.
    static int Member(uint32_t id, uint32_t name, uint32_t ras, uint32_t rasp) {
        m3_asp_modify_t m = Mod(name);
        m.ras_id = ras;
        m.rasp_id = rasp;
        return m3ua_asp(id, M3_OP_MODIFY, &m);
    }
    // True when the call just made reached the remote AS machine. The views used here are in a
    // state whose cell for the event is empty, so the machine refuses it with 10053 once built,
    // as its placeholder does now.
    static bool MachineFed(const std::string &out) {
        // The text is searched for and not compared whole, since the capture also holds the
        // configuration lines of the modify call itself.
        return out.find("[M3UA@../src/m3ua_as_proc:N]ErrorNo:10053\n") != std::string::npos;
    }
};

// The container is valid throughout, so each refusal here comes from the identifier or the
// operation code.
TEST_F(ASP, IdAndOpAreCheckedInThatOrder) {
    m3_asp_conf_t c = ASPConf(1);
    BeginCapture();
    // Both arguments are bad: index 4 is past the last ASP and operation 0 does not exist. The
    // trace names the identifier, which proves it is checked first.
    EXPECT_EQ(m3ua_asp(4, 0, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid ASP Identifier 4 passed\n" + Err(10009));
    BeginCapture();
    // The low half of 0x10004 is 4, which is out of range. The message prints the whole value,
    // 65540, and not the index taken from it.
    EXPECT_EQ(m3ua_asp(0x10004, M3_OP_ADD, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid ASP Identifier 65540 passed\n" + Err(10009));
    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, 7, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid operation code 7 specified\n" + Err(10003));
    BeginCapture();
    // The high half of an ASP identifier is ignored: 0x10001 addresses entry 1, and the traces of
    // an accepted call name the index 1.
    EXPECT_EQ(m3ua_asp(0x10001, M3_OP_ADD, &c), 0);
    EXPECT_EQ(EndCapture(), P + "Adding ASP 1\n" + P + "ASP:1 added successfully\n");
    EXPECT_EQ(m3_asp_table[1].in_use, 1);
}

// Most rows carry a second fault that belongs to a later check, so the code returned pins the
// order: slot in use, ASP Id range, duplicate ASP Id, served ASs, members, default network
// appearance. A row that reports its second fault means two checks have changed places.
TEST_F(ASP, AddRefusalsInOrderLeaveTheEntryFree) {
    ASSERT_EQ(AddASP(0, 1000), 0);
    // The edit is a plain function pointer, so the lambdas in the table must not capture anything.
    struct Case {
        const char *what;
        uint32_t id;
        void (*edit)(m3_asp_conf_t &);
        int32_t code;
        std::string text;
    } cases[] = {
        {"in use", 0, [](m3_asp_conf_t &) {}, 10010, "ASP 0 already added"},
        {"no ASP Id", 2,
         [](m3_asp_conf_t &c) {
             // 0xFFFFFFFF is not accepted as an ASP Id. AS 3 is not provisioned either, yet code
             // 15 and not 10013 is expected, so the ASP Id is tested before the served list.
             c.asp_id = 0xFFFFFFFF;
             c.served[3] = 1;
         },
         15, "Invalid m3aspId 4294967295"},
        {"duplicate", 2,
         [](m3_asp_conf_t &c) {
             // 1000 is the ASP Id already held by entry 0, and the duplicate is reported ahead of
             // the unprovisioned AS 3.
             c.asp_id = 1000;
             c.served[3] = 1;
         },
         10012, "Duplicate m3aspId 1000"},
        {"AS not provisioned", 2,
         [](m3_asp_conf_t &c) {
             // A flag of 2 counts as set, just as 1 does. The member flag on the next line would
             // give 10014, but served ASs are checked before members.
             c.served[3] = 2;
             c.member[2][3] = 1;
         },
         10013, "Non-provisioned AS:3 present in ASP configuration"},
        {"remote ASP not provisioned", 2,
         [](m3_asp_conf_t &c) {
             // Remote AS 2 is provisioned, so its member flags are examined and remote ASP 3 is
             // refused. The unknown network appearance 77 is reached only after that.
             c.member[2][3] = 1;
             c.def_nwapp = 77;
         },
         10014, "Non-provisioned remote ASP:3 present in ASP configuration"},
        {"default NA", 2, [](m3_asp_conf_t &c) { c.def_nwapp = 77; }, 10031,
         "Non-provisioned Default Network Appearance 77"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each row edits a fresh configuration with the unused ASP Id 2000, so no fault carries
        // over from the row before.
        m3_asp_conf_t c = ASPConf(2000);
        k.edit(c);
        BeginCapture();
        EXPECT_EQ(m3ua_asp(k.id, M3_OP_ADD, &c), -1);
        EXPECT_EQ(EndCapture(), P + "Adding ASP " + std::to_string(k.id) + "\n" + P + k.text +
                                    "\n" + Err(k.code));
        EXPECT_EQ(m3errno, k.code);
    }
    // The rows that aim at slot 2 need it free each time, so a refused add must not claim the
    // entry. Entry 0 must likewise keep 1000 and not take the 2000 offered by the "in use" row.
    EXPECT_EQ(m3_asp_table[2].in_use, 0);
    EXPECT_EQ(m3_asp_table[0].asp_id, 1000u);
    BeginCapture();
    // The "Adding" line is traced before the pointer is tested, so even a null request leaves two
    // lines ahead of its code.
    EXPECT_EQ(m3ua_asp(2, M3_OP_ADD, nullptr), -1);
    EXPECT_EQ(EndCapture(),
              P + "Adding ASP 2\n" + P + "Null configuration information passed\n" + Err(10001));

    // Same slot and same ASP Id as the refused rows. With network appearance 77 now provisioned
    // and a member that exists, nothing from the earlier attempts stands in the way.
    m3_asp_conf_t ok = ASPConf(2000);
    ok.member[2][0] = 1;
    ASSERT_EQ(AddNA(77), 0);
    ok.def_nwapp = 77;
    EXPECT_EQ(m3ua_asp(2, M3_OP_ADD, &ok), 0) << "a corrected add succeeds";
    EXPECT_EQ(Get(2).def_nwapp, 77u);
}

// Flags are 0 or 1 whatever the container holds; member flags of a remote AS that is not
// provisioned are neither checked nor stored, and none left in the entry survive.
TEST_F(ASP, AddStoresFlagsAsZeroOrOne) {
    // Planted straight into a free entry. The add below has to overwrite all three values, since a
    // free entry may still hold what its former ASP left there.
    m3_asp_table[3].ras_view[3].member[1] = 1; // left by an earlier configuration
    m3_asp_table[3].ras_view[2].state = M3_AS_ACTIVE;
    m3_asp_table[3].ras_view[2].active_asps = 2;
    m3_asp_conf_t c = ASPConf(3000);
    c.conf = 0x5A5A;
    // Nonzero values other than 1 have to come back as exactly 1: 7 and 0x80 here, 9 for the
    // member flag below.
    c.served[1] = 7;
    c.served[5] = 0x80;
    c.member[2][0] = 9;
    c.member[2][2] = 1;
    // Neither remote AS 3 nor remote ASP 3 is provisioned, yet the add succeeds, because the flags
    // of an unprovisioned remote AS are skipped. The same flag under remote AS 2 is refused with
    // 10014 in the test above.
    c.member[3][3] = 1;
    // The container says 0 while the entry still holds the 1 planted above, so reading back 0
    // shows that the old flag was cleared and not merely skipped.
    c.member[3][1] = 0;
    ASSERT_EQ(m3ua_asp(3, M3_OP_ADD, &c), 0);

    const m3_asp_conf_t got = Get(3);
    EXPECT_EQ(got.asp_id, 3000u);
    EXPECT_EQ(got.conf, 0x5A5Au);
    EXPECT_EQ(got.def_nwapp, M3_NWAPP_NONE);
    const uint8_t served[M3_MAX_AS] = {0, 1, 0, 0, 0, 1, 0, 0};
    for (uint32_t a = 0; a < M3_MAX_AS; a++)
        EXPECT_EQ(got.served[a], served[a]) << a;
    EXPECT_EQ(got.member[2][0], 1);
    EXPECT_EQ(got.member[2][1], 0);
    EXPECT_EQ(got.member[2][2], 1);
    EXPECT_EQ(got.member[3][3], 0);
    EXPECT_EQ(got.member[3][1], 0) << "not kept: remote AS 3 is not provisioned";
    // The add also puts the view's run-time part back: the planted ACTIVE state and the count of
    // two active ASPs must not pass to the new ASP.
    EXPECT_EQ(m3_asp_table[3].ras_view[2].state, M3_AS_DOWN);
    EXPECT_EQ(m3_asp_table[3].ras_view[2].active_asps, 0);

    uint16_t n = 0;
    // The list is packed: the ASs served are 1 and 5, so n is 2 and they fill ids[0] and ids[1],
    // in rising order.
    uint32_t ids[M3_MAX_AS] = {};
    ASSERT_EQ(m3uaGetASListForASP(3, &n, ids), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 5u);

    // 9 is a marker. A refused call must set the count to 0, so that a caller who ignores the
    // result walks an empty list.
    n = 9;
    // M3_MAX_ASP is one past the last valid index.
    EXPECT_EQ(m3uaGetASListForASP(M3_MAX_ASP, &n, ids), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m3errno, M3_E_INVALID_ASP);
}

// ASP 2 is not provisioned during the first two calls. The first one passes a null container as
// well and gets 10001, so the pointer is tested before the entry.
TEST_F(ASP, GetRefusalsAndTraces) {
    BeginCapture();
    EXPECT_EQ(m3ua_asp(2, M3_OP_GET, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Reading ASP:2 configuration\n" + P +
                                "Null container passed for reading information\n" + Err(10001));
    m3_asp_conf_t c;
    BeginCapture();
    EXPECT_EQ(m3ua_asp(2, M3_OP_GET, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Reading ASP:2 configuration\n" + P +
                                "Reading configuration of Non-provisioned ASP:2\n" + Err(10009));
    ASSERT_EQ(AddASP(2, 20), 0);
    BeginCapture();
    // The returned copy is dropped on purpose; this call is made for its traces.
    Get(2);
    EXPECT_EQ(EndCapture(),
              P + "Reading ASP:2 configuration\n" + P + "Configuration read for ASP 2\n");
}

// The rows run in order on the same ASP, and each accepted one changes what the next starts from.
// The values read after the loop are therefore the sum of the four successes: ASP Id 1001, network
// appearance 66, AS 5 joined and AS 1 left.
TEST_F(ASP, ModifyIdentityNAAndServedASs) {
    ASSERT_EQ(AddASP(0, 1000, {1}), 0);
    ASSERT_EQ(AddASP(1, 1001), 0);
    ASSERT_EQ(AddNA(66), 0);
    const std::string head = P + "Changing configuration for ASP:0\n";
    // Unlike an ASP identifier, an AS identifier is taken whole here: the row with 0x10001 is
    // refused as AS 65537, although its low half names AS 1, which the ASP serves at that point.
    struct Case {
        uint32_t name, value;
        int32_t code;
        std::string lines; // after the head
    } cases[] = {
        {M3_ASP_CONF_NW_ASP_ID, 0xFFFFFFFF, 15,
         P + "Changing network ASP Id\n" + P + "Invalid network ASP Id:4294967295\n" + Err(15)},
        {M3_ASP_CONF_NW_ASP_ID, 1001, 0, P + "Changing network ASP Id\n"}, // duplicates allowed
        {M3_ASP_CONF_DEF_NWAPP, 67, 10031,
         P + "Changing default network appearance\n" + P +
             "Non-provisioned network Appeareance:67\n" + Err(10031)},
        {M3_ASP_CONF_DEF_NWAPP, 66, 0, P + "Changing default network appearance\n"},
        {M3_ASP_CONF_ADD_AS, 8, 10002,
         P + "Adding AS to ASP\n" + P + "Non-provisioned AS:8\n" + Err(10002)},
        {M3_ASP_CONF_ADD_AS, 3, 10002,
         P + "Adding AS to ASP\n" + P + "Non-provisioned AS:3\n" + Err(10002)},
        {M3_ASP_CONF_ADD_AS, 5, 0, P + "Adding AS to ASP\n"},
        {M3_ASP_CONF_DEL_AS, 0x10001, 10002,
         P + "Deleting AS from ASP\n" + P + "Non-provisioned AS:65537\n" + Err(10002)},
        {M3_ASP_CONF_DEL_AS, 1, 0, P + "Deleting AS from ASP\n"},
        {6, 0, 10007, P + "Invalid configuration name:6\n" + Err(10007)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.lines);
        // Read before the capture begins, so that the traces of this get do not end up in the text
        // compared below.
        const m3_asp_conf_t before = Get(0);
        m3_asp_modify_t m = Mod(k.name);
        // One value goes into all three fields, so whichever field the configuration name selects
        // finds it, and the table needs a single value column.
        m.asp.asp_id = m.asp.def_nwapp = m.as_id = k.value;
        BeginCapture();
        EXPECT_EQ(m3ua_asp(0, M3_OP_MODIFY, &m), k.code == 0 ? 0 : -1);
        EXPECT_EQ(EndCapture(), head + k.lines);
        const m3_asp_conf_t after = Get(0);
        if (k.code != 0) {
            // A refused modify must leave the configuration byte for byte as it was. Comparing raw
            // memory works because Get gives both copies the same fill.
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        }
    }
    const m3_asp_conf_t got = Get(0);
    EXPECT_EQ(got.asp_id, 1001u);
    EXPECT_EQ(got.def_nwapp, 66u);
    EXPECT_EQ(got.served[1], 0);
    EXPECT_EQ(got.served[5], 1);

    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, M3_OP_MODIFY, nullptr), -1);
    EXPECT_EQ(EndCapture(), head + P + "Null configuration information passed\n" + Err(10001));
    m3_asp_modify_t m = Mod(M3_ASP_CONF_ADD_AS);
    BeginCapture();
    // The request names AS 0, which is not provisioned either, but the refusal is about the ASP:
    // the entry is tested before the contents of the request.
    EXPECT_EQ(m3ua_asp(2, M3_OP_MODIFY, &m), -1);
    EXPECT_EQ(EndCapture(), P + "Changing configuration for ASP:2\n" + P +
                                "ASP:2 not provisioned\n" + Err(10009));
}

// Several rows are wrong in two ways, to pin the order: the remote AS is tested first, then the
// remote ASP, then the membership itself. Remote AS 3 with remote ASP 9, for instance, reports
// 10016 for the AS.
TEST_F(ASP, MembershipRefusals) {
    ASSERT_EQ(AddASP(0, 1000), 0);
    // Gives the table one existing member, needed by the "already provisioned" row.
    ASSERT_EQ(Member(0, M3_ASP_CONF_ADD_R_ASP, 2, 0), 0);
    // Identifiers are reduced to their low half for the lookup but printed whole. So 0x10002 with
    // 0x20000 means remote AS 2 and remote ASP 0, the existing member, and the text names 131072.
    // Membership belongs to one remote AS: remote ASP 0 is in AS 2, and deleting it from AS 4 is
    // refused.
    struct Case {
        uint32_t name, ras, rasp;
        int32_t code;
        std::string text;
    } cases[] = {
        {M3_ASP_CONF_ADD_R_ASP, 8, 0, 10016, "Invalid remote AS:8"},
        {M3_ASP_CONF_DEL_R_ASP, 0x10008, 9, 10016, "Invalid remote AS:65544"},
        {M3_ASP_CONF_ADD_R_ASP, 3, 9, 10016, "Non-provisioned remote AS:3"},
        {M3_ASP_CONF_ADD_R_ASP, 2, 4, 10017, "Invalid remote ASP:4"},
        {M3_ASP_CONF_DEL_R_ASP, 2, 3, 10017, "Non-provisioned remote ASP:3"},
        {M3_ASP_CONF_ADD_R_ASP, 0x10002, 0x20000, 10023,
         "Remote ASP:131072 already provisioned in ASP"},
        {M3_ASP_CONF_DEL_R_ASP, 2, 1, 10018, "Remote ASP:1 not provisioned in ASP configuration"},
        {M3_ASP_CONF_DEL_R_ASP, 4, 0, 10018, "Remote ASP:0 not provisioned in ASP configuration"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        BeginCapture();
        EXPECT_EQ(Member(0, k.name, k.ras, k.rasp), -1);
        const char *what = k.name == M3_ASP_CONF_ADD_R_ASP
                               ? "Adding Remote ASP to ASP configuration\n"
                               : "Deleting Remote ASP from ASP configuration\n";
        EXPECT_EQ(EndCapture(), P + "Changing configuration for ASP:0\n" + P + what + P + k.text +
                                    "\n" + Err(k.code));
    }
    // The whole table is read back, so a refused request that touched another AS or ASP would
    // show: only the flag set before the loop may be 1.
    const m3_asp_conf_t got = Get(0);
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            EXPECT_EQ(got.member[r][j], r == 2 && j == 0) << r << j;
}

// Joining feeds "ASP inactive" only when the remote ASP is connected and up; leaving feeds "ASP
// down" only when it was up in the AS. Both reset the remote ASP's registration record.
TEST_F(ASP, MembershipChangesFeedTheASMachine) {
    ASSERT_EQ(AddASP(0, 1000), 0);
    // Connect returns the index of the connection in m3_conn_table, or a negative value on
    // failure.
    const int c = Connect(0, 1);
    ASSERT_GE(c, 0);
    m3_conn_t &conn = m3_conn_table[c];
    // A reference into the live table, so each check below sees what the last call wrote.
    m3_ras_view_t &v = m3_asp_table[0].ras_view[2];
    // An event is expected only where the peer is linked and its state is INACTIVE or ACTIVE. The
    // first row has an ACTIVE peer without a link, and the last two hold transitional states,
    // which do not count as up.
    struct Case {
        bool connected;
        uint8_t raspm;
        bool fed;
    } cases[] = {
        {false, M3_RASPM_ACTIVE, false}, {true, M3_RASPM_DOWN, false},
        {true, M3_RASPM_INACTIVE, true}, {true, M3_RASPM_ACTIVE, true},
        {true, M3_RASPM_DNRECV, false},  {true, M3_RASPM_UPRECV, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.connected << " " << int(k.raspm));
        // The link is cut by writing -1 into the peer entry, not by deleting the connection, so
        // the same connection can serve every row.
        m3_asp_table[0].rasp_peer[1].conn = k.connected ? c : -1;
        conn.raspm_state = k.raspm;
        // A registered record is planted so that the join has something to reset.
        v.rasp_rk[1] = {1, 321, 5, M3_RRK_REGISTERED};

        // From DOWN, one "ASP inactive" event takes the AS to INACTIVE, so the state after the
        // call tells whether the event was fed.
        v.state = M3_AS_DOWN;
        EXPECT_EQ(Member(0, M3_ASP_CONF_ADD_R_ASP, 2, 1), 0);
        EXPECT_EQ(v.state, k.fed ? M3_AS_INACTIVE : M3_AS_DOWN);
        EXPECT_EQ(v.member[1], 1);
        EXPECT_EQ(v.rasp_rk[1].registered, 0);
        EXPECT_EQ(v.rasp_rk[1].rrk_state, M3_RRK_IDLE);

        // The join has just cleared the record, so it is planted again to let the leave prove its
        // own reset.
        v.rasp_rk[1] = {1, 321, 5, M3_RRK_REGISTERED};
        const bool up = k.raspm == M3_RASPM_INACTIVE || k.raspm == M3_RASPM_ACTIVE;
        const uint8_t in_as = up ? M3_ASP_INACTIVE : M3_ASP_DOWN;
        // Set by hand to agree with the peer's overall state: a peer that is up counts as inactive
        // in the AS, any other as down.
        conn.ras_state[2] = in_as;
        v.state = M3_AS_INACTIVE;
        EXPECT_EQ(Member(0, M3_ASP_CONF_DEL_R_ASP, 2, 1), 0);
        // With its one inactive member gone, the AS falls from INACTIVE to DOWN if the event was
        // fed, and stays where it was put if not.
        EXPECT_EQ(v.state, k.fed ? M3_AS_DOWN : M3_AS_INACTIVE) << "ASP down fed";
        EXPECT_EQ(v.member[1], 0);
        EXPECT_EQ(v.rasp_rk[1].registered, 0);
        EXPECT_EQ(v.rasp_rk[1].rrk_state, M3_RRK_IDLE);
        EXPECT_EQ(v.rasp_rk[1].rc, 321) << "the record's RC is not touched";
        // Without the link the leave cannot reach the connection, so its entry for the AS keeps
        // the value written above.
        EXPECT_EQ(conn.ras_state[2], k.connected ? (uint8_t)M3_ASP_DOWN : in_as)
            << "the leaving ASP is DOWN in the AS";

        // One more inactive ASP is no step of an AS already INACTIVE: nothing refused.
        v.state = M3_AS_INACTIVE;
        // 10000 is a marker that must survive: an event the machine refused would replace it with
        // 10053, even though the modify call itself succeeds.
        m3errno = 10000;
        BeginCapture();
        ASSERT_EQ(Member(0, M3_ASP_CONF_ADD_R_ASP, 2, 1), 0);
        EXPECT_FALSE(MachineFed(EndCapture()));
        EXPECT_EQ(m3errno, 10000);
        // A membership whose registration is still pending never served the AS: its leaving
        // feeds nothing.
        v.rasp_rk[1] = {1, 321, 5, M3_RRK_PENDING};
        v.state = M3_AS_INACTIVE;
        BeginCapture();
        EXPECT_EQ(Member(0, M3_ASP_CONF_DEL_R_ASP, 2, 1), 0);
        EXPECT_FALSE(MachineFed(EndCapture()));
        EXPECT_EQ(v.rasp_rk[1].rrk_state, M3_RRK_IDLE);
        EXPECT_EQ(v.state, M3_AS_INACTIVE);
        // An inactive ASP leaving is no step of a PENDING AS: it waits on, nothing refused.
        if (up) {
            // The delete just above removed the member, so it has to join again before it can
            // leave a PENDING AS.
            ASSERT_EQ(Member(0, M3_ASP_CONF_ADD_R_ASP, 2, 1), 0);
            v.state = M3_AS_PENDING;
            m3errno = 10000;
            EXPECT_EQ(Member(0, M3_ASP_CONF_DEL_R_ASP, 2, 1), 0);
            EXPECT_EQ(m3errno, 10000);
            EXPECT_EQ(v.state, M3_AS_PENDING);
        }
        // Notices to management and messages produced by this row are emptied here so that they do
        // not pile up over the rows.
        m3test::DrainMgmt();
        m3test::TakeSent();
    }
}

// The machine must not count the leaving ASP: when it was the last active one the AS goes
// pending.
TEST_F(ASP, LastActiveMemberLeavingMakesTheASPending) {
    ASSERT_EQ(AddASP(0, 1000), 0);
    const int c = Connect(0, 1);
    ASSERT_GE(c, 0);
    m3_conn_t &conn = m3_conn_table[c];
    conn.raspm_state = M3_RASPM_ACTIVE;
    // Taken after the connection is made, so the later comparison covers just what the membership
    // changes and the pending timer use.
    const auto pools = m3test::PoolFree();
    const uint32_t timers = m3test::TimersActive();

    ASSERT_EQ(Member(0, M3_ASP_CONF_ADD_R_ASP, 2, 1), 0);
    // Set after the join and not before, because the join treats the peer as an inactive newcomer
    // and may write these states itself.
    m3_asp_table[0].ras_view[2].state = M3_AS_ACTIVE;
    conn.ras_state[2] = M3_ASP_ACTIVE;
    // The peer leaving is the last one active. If its flag or state were still counted here, the
    // AS would remain ACTIVE and the pending timer would not start.
    ASSERT_EQ(Member(0, M3_ASP_CONF_DEL_R_ASP, 2, 1), 0);
    EXPECT_EQ(m3_asp_table[0].ras_view[2].state, M3_AS_PENDING);

    // Each call advances the timers by one check. The loop ends once the pending timer is gone,
    // and the limit of 10 keeps a timer that never expires from hanging the test.
    for (int i = 0; i < 10 && m3test::TimersActive() != timers; i++)
        m3timer_ckexpiry();
    EXPECT_EQ(m3_asp_table[0].ras_view[2].state, M3_AS_DOWN) << "no ASP left at the expiry";
    EXPECT_EQ(m3test::TimersActive(), timers);
    EXPECT_EQ(m3test::PoolFree(), pools);
}

// An ASP re-added without members over the entry of one that had some, while their remote AS
// was deleted and is then added again: the peer is no member, so its ASPAC for that AS is
// refused with ERR Invalid Routing Context and the AS stays DOWN.
TEST_F(ASP, ReAddedASPKeepsNoMembershipOfTheEntrysFormerASP) {
    // The baseline is taken before the ASP exists. Adding an ASP or a remote AS must therefore
    // take nothing that the end of the test would find still in use.
    const auto pools = m3test::PoolFree();
    const uint32_t timers = m3test::TimersActive();
    m3ua_set_trace_map(0);
    m3_asp_conf_t with = ASPConf(1000);
    with.member[2][0] = 1;
    ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &with), 0);
    // Gives the former membership a registration as well, so both the flag and the record have to
    // be gone later.
    m3uaGetRASView(2, 0)->rasp_rk[0] = {1, 0x70000, 3, M3_RRK_REGISTERED};
    // The order matters. The ASP goes first, then the remote AS, and the ASP comes back while
    // remote AS 2 is absent, when the add skips checking that AS's flags. Only then does the AS
    // return, and a flag left in the entry would make remote ASP 0 a member again unasked.
    ASSERT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3ua_r_as(2, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(AddASP(0, 1000), 0);
    ProvisionRAS(2, 200);

    EXPECT_EQ(Get(0).member[2][0], 0);
    // The record must not carry over either: its lrk_id of 3 has to read -1, the value for none.
    const m3_rasp_rk_t &rec = m3uaGetRASView(2, 0)->rasp_rk[0];
    EXPECT_EQ(rec.registered, 0);
    EXPECT_EQ(rec.lrk_id, -1);

    // Association 3 ties the new connection to the messages fed below.
    const int c = Establish(0, 0, 3);
    ASSERT_GE(c, 0);
    // The ASPUP brings the peer to INACTIVE, so the refusal that follows is about its membership
    // and not about a peer that is still down.
    ASSERT_EQ(Feed(3, Aspup(0x1234)), 0);
    ASSERT_EQ(m3_conn_table[c].raspm_state, M3_RASPM_INACTIVE);
    // Takes away the answers to the ASPUP, so that the answer to the ASPAC is the only message
    // counted.
    TakeSent();
    DrainMgmt();
    // 200 is the routing context remote AS 2 was provisioned with, so the context itself exists;
    // what is lacking is the peer's membership.
    const Bytes aspac = Aspac(kAbsentAspId, {200});
    ASSERT_EQ(Feed(3, aspac), 0);
    const std::vector<SentMsg> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_RC, aspac, {200}));
    EXPECT_TRUE(DrainMgmt().empty());
    EXPECT_EQ(m3_conn_table[c].raspm_state, M3_RASPM_INACTIVE);
    EXPECT_NE(m3_conn_table[c].ras_state[2], M3_ASP_ACTIVE);
    uint8_t state = 0;
    ASSERT_EQ(m3ua_r_as_state(2, 0, M3_OP_GET, &state), 0);
    EXPECT_EQ(state, M3_AS_DOWN);

    // The connection has to go before the pools and timers are compared, as they were counted when
    // it did not exist.
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    TakeSent();
    DrainMgmt();
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(m3test::TimersActive(), timers);
}

// Adds helpers that bring ASP 0 into the state hardest to delete: a running timer, data queued in
// two views, and registrations.
class ASPDelete : public ASP {
  protected:
    // A pending view with its timer and queue, another view with a queue, registrations.
    void Dirty() {
        m3_ras_view_t &p = m3_asp_table[0].ras_view[2];
        // Taken from the stack's own allocator because the timer keeps the pointer. Once the timer
        // has started, it falls to the delete to give the block back, which the pool comparison
        // checks.
        auto *inf = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
        ASSERT_NE(inf, nullptr);
        *inf = {};
        // These fields tell the stack what the timer is for: a pending timer of remote AS 2 as
        // seen by local ASP 0.
        inf->kind = M3_TIMER_PD;
        inf->owner = 2;
        inf->local_sp = 0;
        uint32_t tid = 0;
        ASSERT_EQ(m3uaStartTimer(4, inf, &tid), 0);
        p.state = M3_AS_PENDING;
        // The view finds its timer through this identifier, with -1 for none. Without it the
        // delete could not stop the timer.
        p.pd_timer_id = (int32_t)tid;
        p.inactive_asps = 1;
        p.active_asps = 1;
        // Three buffers in one queue, so that freeing just the head would leave the pools short.
        for (uint32_t len : {40u, 300u, 900u})
            Queue(2, len);
        // View 4 holds data but has no timer and is not pending, so a delete that empties queues
        // only along with a timer would leave this buffer behind.
        Queue(4, 60);
        m3_asp_table[0].ras_view[4].state = M3_AS_INACTIVE;
        m3_asp_table[0].ras_view[4].rasp_rk[3] = {1, 77, 8, M3_RRK_REGISTERED};
        p.rasp_rk[0] = {1, 66, 9, M3_RRK_PENDING};
    }
    // The buffer is handed over to the queue of local ASP 0 in the given remote AS and is not
    // freed here. A failed assertion leaves only this helper; the calling test goes on.
    static void Queue(uint32_t ras, uint32_t len) {
        auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(len));
        ASSERT_NE(buf, nullptr);
        ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[ras], 0, len, buf), 0);
    }
};

// The first delete meets an ASP that was never added, which is refused before connections are
// looked at.
TEST_F(ASPDelete, RefusedWhileAConnectionUsesTheASP) {
    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Deleting ASP:0\n" + P +
                                "Non-provisioned ASP:0 attempted to delete\n" + Err(10009));

    ASSERT_EQ(AddASP(0, 1000, {1}), 0);
    ASSERT_EQ(AddASP(1, 1001), 0);
    // Connect returns the slot used. ASP 1 takes slot 0 on purpose, so the scan has to pass over
    // another ASP's connection before it finds slots 1 and 2 of ASP 0.
    ASSERT_EQ(Connect(1, 0), 0);
    ASSERT_EQ(Connect(0, 2, 2), 1);
    ASSERT_EQ(Connect(0, 0, 3), 2);
    // Two connections block the delete, and the one in the lower slot is reported. Once it is
    // deleted, the next attempt names slot 2.
    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Deleting ASP:0\n" + P +
                                "ASP:0 has connection:1, delete connection first\n" + Err(10067));
    EXPECT_EQ(m3_asp_table[0].in_use, 1);

    ASSERT_EQ(m3ua_conn(0, 2, M3_OP_DELETE, nullptr), 0);
    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Deleting ASP:0\n" + P +
                                "ASP:0 has connection:2, delete connection first\n" + Err(10067));
    ASSERT_EQ(m3ua_conn(0, 0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), 0) << "ASP 1's connection does not count";
}

// Every view back to DOWN with no timer and no queued data; pools and timers at the baseline.
TEST_F(ASPDelete, ResetsEveryViewAndReleasesTimerAndQueues) {
    m3_asp_conf_t conf = ASPConf(1000, {1, 5});
    conf.member[2][0] = 1;
    conf.member[4][2] = 1;
    ASSERT_EQ(m3ua_asp(0, M3_OP_ADD, &conf), 0);
    // Written directly, because network appearance 1234 is not provisioned and a modify would
    // refuse it.
    m3_asp_table[0].def_nwapp = 1234;
    // Counted after the add and before Dirty, so returning to these figures means that the timer,
    // its block and all four buffers were released.
    const auto pools = m3test::PoolFree();
    const uint32_t timers = m3test::TimersActive();
    Dirty();
    // Also shows that Dirty ran far enough to start the timer, as a fatal failure inside that
    // helper would not end this test.
    ASSERT_EQ(m3test::TimersActive(), timers + 1);

    BeginCapture();
    EXPECT_EQ(m3ua_asp(0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(EndCapture(), P + "Deleting ASP:0\n" + P + "ASP:0 deleted successfully\n");
    EXPECT_EQ(m3_asp_table[0].in_use, 0);
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(m3test::TimersActive(), timers);
    // Runs over every remote AS index, provisioned or not, since the delete resets all views.
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++) {
        const m3_ras_view_t &v = m3_asp_table[0].ras_view[r];
        SCOPED_TRACE(r);
        EXPECT_EQ(v.state, M3_AS_DOWN);
        EXPECT_EQ(v.pd_timer_id, -1);
        EXPECT_EQ(v.pd_head, nullptr);
        EXPECT_EQ(v.pd_tail, nullptr);
        EXPECT_EQ(v.inactive_asps, 0);
        EXPECT_EQ(v.active_asps, 0);
        for (const m3_rasp_rk_t &rec : v.rasp_rk) {
            EXPECT_EQ(rec.rc, -1);
            EXPECT_EQ(rec.rrk_state, M3_RRK_IDLE);
        }
    }
    // What the next add rewrites, and what the delete leaves alone.
    EXPECT_EQ(m3_asp_table[0].ras_view[2].member[0], 1);
    EXPECT_EQ(m3_asp_table[0].ras_view[4].member[2], 1);
    // The delete resets the record's RC and state but not this flag, so a free entry can show
    // registered as 1 beside an RC of -1.
    EXPECT_EQ(m3_asp_table[0].ras_view[4].rasp_rk[3].registered, 1);
    EXPECT_EQ(m3_asp_table[0].served[5], 1);
    EXPECT_EQ(m3_asp_table[0].def_nwapp, 1234u);
    // The timer was started with 4, so six checks go past the moment it would have expired.
    for (int i = 0; i < 6; i++)
        m3timer_ckexpiry();
    EXPECT_EQ(m3test::PoolFree(), pools) << "no expiry of the stopped timer";
}

// One entry is filled with leftovers, most of them at high indices of its arrays, so a loop in the
// initialiser that stops short would show.
TEST_F(ASP, InitWritesEveryEntry) {
    m3_asp_t &a = m3_asp_table[2];
    a.in_use = 1;
    // The entry's id must equal its index, so the 9 has to turn back into 2.
    a.id = 9;
    a.served[4] = 1;
    a.rasp_peer[3] = {5, {}};
    a.rsgp_peer[7].lrk[6] = {44, M3_LRK_REGISTERED};
    a.ras_view[6].pd_timer_id = 3;
    a.ras_view[6].state = M3_AS_ACTIVE;
    a.ras_view[6].member[2] = 1;
    a.ras_view[6].active_asps = 2;
    a.ras_view[6].rasp_rk[1] = {1, 5, 6, M3_RRK_REGISTERED};
    // Only the initialisation class is on, so the capture holds exactly one line.
    m3ua_set_trace_map(M3_TRACE_INIT);
    BeginCapture();
    EXPECT_EQ(m3uaInitASP(), 0);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_init:N]Initialising ASP information containers\n");
    EXPECT_EQ(a.in_use, 0);
    EXPECT_EQ(a.id, 2u);
    EXPECT_EQ(a.served[4], 0);
    EXPECT_EQ(a.rasp_peer[3].conn, -1);
    EXPECT_EQ(a.rasp_peer[3].lrk[0].rc, -1);
    EXPECT_EQ(a.rsgp_peer[7].lrk[6].rc, -1);
    EXPECT_EQ(a.rsgp_peer[7].lrk[6].state, M3_LRK_UNREGISTERED);
    const m3_ras_view_t &v = a.ras_view[6];
    EXPECT_EQ(v.pd_timer_id, -1);
    EXPECT_EQ(v.state, M3_AS_DOWN);
    EXPECT_EQ(v.member[2], 0);
    // An add sets this count to 0, as the flag test above checks, so the initialiser leaving it
    // alone does not affect an ASP added later.
    EXPECT_EQ(v.active_asps, 2) << "not written by the initialiser";
    EXPECT_EQ(v.rasp_rk[1].registered, 0);
    EXPECT_EQ(v.rasp_rk[1].rc, -1);
    EXPECT_EQ(v.rasp_rk[1].lrk_id, -1);
    EXPECT_EQ(v.rasp_rk[1].rrk_state, M3_RRK_IDLE);
}

} // namespace
