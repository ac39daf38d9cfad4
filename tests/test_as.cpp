// Local ASs: add, get, modify and delete with their refusals, and the routing-context lookups
// of a connection across the registration states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using namespace m3test;

namespace {

// Start of the trace lines the AS module writes. Expected texts are joined from it piece by piece;
// the init test spells out its own, because that line carries another module's name.
const std::string P = "[M3UA@../src/m3ua_as:N]";

// Last line of a refusal, after the line with the reason: Err(10002) gives the prefix, then
// "ErrorNo:10002" and a newline.
std::string Err(int code) {
    return P + "ErrorNo:" + std::to_string(code) + "\n";
}

// Looks at the mode, the network appearance, the DPC of the first alias and the counts. The SI,
// OPC and circuit entries are compared by number only, not by content.
bool SameKey(const m3_routing_key_t &a, const m3_routing_key_t &b) {
    const m3_rk_alias_t &x = a.alias[0], &y = b.alias[0];
    return a.traffic_mode == b.traffic_mode && a.na == b.na && a.dpc_count == b.dpc_count &&
           x.dpc == y.dpc && x.si_count == y.si_count && x.opc_count == y.opc_count &&
           x.ckt_count == y.ckt_count;
}

// Each test starts from a fresh m3ua_init(), so a test may write straight into the global tables
// without undoing it for the next one.
class AS : public testing::Test {
  protected:
    void SetUp() override {
        m3ua_init();
        // Both kinds of trace are on because the expected texts mix progress lines such as "Adding
        // AS 0" with the reason and number of a refusal.
        m3ua_set_trace_map(M3_TRACE_ERROR | M3_TRACE_CONFIG);
    }
    // Reads an AS back through the public call and expects that to succeed, so it suits
    // provisioned ASs only; a refused read is tested by calling m3ua_as directly.
    static m3_as_conf_t Get(uint32_t id) {
        m3_as_conf_t c;
        // The filler makes a field that the read leaves unwritten show up as 0xABAB... instead of
        // a plausible zero.
        std::memset(&c, 0xAB, sizeof c);
        EXPECT_EQ(m3ua_as(id, M3_OP_GET, &c), 0);
        return c;
    }
    // Wraps the configuration in the modify container, where the name selects which part of it is
    // to be applied. The result is returned unchecked, since many callers expect a refusal.
    static int Modify(uint32_t id, uint32_t name, const m3_as_conf_t &c) {
        m3_as_modify_t m;
        std::memset(&m, 0, sizeof m);
        m.conf_name = name;
        m.as = c;
        return m3ua_as(id, M3_OP_MODIFY, &m);
    }
};

TEST_F(AS, IdAndOpAreCheckedInThatOrder) {
    m3_as_conf_t c = ASConf(1);
    BeginCapture();
    // Identifier and operation are both wrong here, and only the identifier is reported. The third
    // call below has a good identifier, and so reaches the operation check.
    EXPECT_EQ(m3ua_as(8, 9, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid AS Identifier 8 passed\n" + Err(10002));
    BeginCapture();
    // The low half is 8, one past the last AS, so this is refused; the message still shows the
    // whole value, 65536 + 8 = 65544.
    EXPECT_EQ(m3ua_as(0x10008, M3_OP_ADD, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid AS Identifier 65544 passed\n" + Err(10002));
    BeginCapture();
    EXPECT_EQ(m3ua_as(0, 9, &c), -1);
    EXPECT_EQ(EndCapture(), P + "Invalid operation code 9 specified\n" + Err(10003));

    BeginCapture();
    // The low 16 bits of 0x10003 are 3, which is the entry that gets filled.
    EXPECT_EQ(m3ua_as(0x10003, M3_OP_ADD, &c), 0) << "the high half is ignored";
    EXPECT_EQ(EndCapture(), P + "Adding AS 3\n" + P + "AS 3 added successfully\n");
    EXPECT_EQ(m3_as_table[3].in_use, 1);
    EXPECT_EQ(m3_as_table[3].dynamic, 0);
}

// Key checks shared by add and by modify names 1 and 2, in their order.
TEST_F(AS, KeyChecksRefuseAndChangeNothing) {
    // Makes appearance 44 known, so that the "na 44" case is accepted while 45 is refused.
    ASSERT_EQ(AddNA(44), 0);
    // AS 1 is the target of the modify half of each case. RC 500 and DPC 0x999 are what a refused
    // modify must leave in place.
    ASSERT_EQ(AddAS(1, 500, 0x999), 0);
    // One edit to an otherwise good key, with the outcome expected from add and from modify. Code
    // 0 means accepted; in a refused case an empty modify_text means that modify gives the same
    // text as add.
    struct Case {
        const char *what;
        void (*edit)(m3_routing_key_t &);
        int32_t code;
        std::string add_text, modify_text; // empty: accepted
    } cases[] = {
        {"mode 0", [](m3_routing_key_t &k) { k.traffic_mode = 0; }, 10073,
         "Incorrect traffic mode 0", ""},
        {"mode 4", [](m3_routing_key_t &k) { k.traffic_mode = 4; }, 10073,
         "Incorrect traffic mode 4", ""},
        {"mode 1", [](m3_routing_key_t &k) { k.traffic_mode = 1; }, 0, "", ""},
        {"na 45", [](m3_routing_key_t &k) { k.na = 45; }, 10031,
         "Non-provisioned Network Appearance 45", ""},
        {"na 44", [](m3_routing_key_t &k) { k.na = 44; }, 0, "", ""},
        {"mode before na",
         [](m3_routing_key_t &k) {
             // Two faults in one key show the order of the checks: only the mode is reported. The
             // DPC and SI cases with two edits work the same way.
             k.na = 45;
             k.traffic_mode = 9;
         },
         10073, "Incorrect traffic mode 9", ""},
        {"dpc 0", [](m3_routing_key_t &k) { k.dpc_count = 0; }, 10084,
         "Invalid Number of DPC 0 present in the Routing key", ""},
        {"dpc 2", [](m3_routing_key_t &k) { k.dpc_count = 2; }, 10084,
         "Invalid Number of DPC 2 present in the Routing key", ""},
        {"dpc of all ones before si 5",
         [](m3_routing_key_t &k) {
             k.alias[0].dpc = 0xFFFFFFFF;
             k.alias[0].si_count = 5;
         },
         10084, "Invalid DPC ffffffff present in the Routing key", ""},
        {"dpc 0xfffffffe", [](m3_routing_key_t &k) { k.alias[0].dpc = 0xFFFFFFFE; }, 0, "", ""},
        {"si 4", [](m3_routing_key_t &k) { k.alias[0].si_count = 4; }, 0, "", ""},
        {"si 5 with opc 65",
         [](m3_routing_key_t &k) {
             k.alias[0].si_count = 5;
             k.alias[0].opc_count = 65;
         },
         10070, "Invalid Number of SI 5 present in the Routing key", ""},
        {"opc 64", [](m3_routing_key_t &k) { k.alias[0].opc_count = 64; }, 0, "", ""},
        {"opc 65", [](m3_routing_key_t &k) { k.alias[0].opc_count = 65; }, 10071,
         "Invalid Number of OPC 65 present in the Routing key", ""},
        {"ckt 16", [](m3_routing_key_t &k) { k.alias[0].ckt_count = 16; }, 0, "", ""},
        {"ckt 17", [](m3_routing_key_t &k) { k.alias[0].ckt_count = 17; }, 10072,
         "Invalid Number of CIC range 17 present in the Routing key",
         "Invalid Number of Circuit range 17 present in the Routing key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new key for each case keeps the edits from adding up.
        m3_routing_key_t rk = Key(0x200);
        c.edit(rk);
        // RC 77 differs from the 500 of AS 1, so the modify half can tell whether the RC was taken
        // over along with the key.
        m3_as_conf_t conf = ASConf(77, rk);

        BeginCapture();
        int rv = m3ua_as(0, M3_OP_ADD, &conf);
        std::string out = EndCapture();
        if (c.code == 0) {
            EXPECT_EQ(rv, 0);
            EXPECT_EQ(Get(0).rc, 77u);
            EXPECT_TRUE(SameKey(Get(0).rk, rk));
            // Frees entry 0 again; otherwise the next case would be refused as already added
            // before its key mattered.
            ASSERT_EQ(m3ua_as(0, M3_OP_DELETE, nullptr), 0);
        } else {
            EXPECT_EQ(rv, -1);
            EXPECT_EQ(out, P + "Adding AS 0\n" + P + c.add_text + "\n" + Err(c.code));
            EXPECT_EQ(m3_as_table[0].in_use, 0);
        }

        // The same configuration goes in under both names: with the key alone AS 1 keeps RC 500,
        // with the complete configuration it takes 77.
        for (uint32_t name : {M3_AS_CONF_RK, M3_AS_CONF_ALL}) {
            const std::string head =
                P + "Changing configuration for AS 1\n" + P +
                (name == M3_AS_CONF_RK ? "Changing Routing key\n"
                                       : "Changing complete AS configuration\n");
            BeginCapture();
            rv = Modify(1, name, conf);
            out = EndCapture();
            if (c.code == 0) {
                EXPECT_EQ(rv, 0);
                // An accepted modify traces nothing beyond these two opening lines, unlike add,
                // which ends with a success line.
                EXPECT_EQ(out, head);
                EXPECT_EQ(Get(1).rc, name == M3_AS_CONF_RK ? 500u : 77u);
                EXPECT_TRUE(SameKey(Get(1).rk, rk));
                // Puts AS 1 back to RC 500 and DPC 0x999 for the next name and the next case,
                // whose refusal checks compare with these values.
                ASSERT_EQ(Modify(1, M3_AS_CONF_ALL, ASConf(500, Key(0x999))), 0);
            } else {
                EXPECT_EQ(rv, -1);
                const std::string &text = c.modify_text.empty() ? c.add_text : c.modify_text;
                EXPECT_EQ(out, head + P + text + "\n" + Err(c.code));
                EXPECT_EQ(Get(1).rc, 500u);
                EXPECT_EQ(Get(1).rk.alias[0].dpc, 0x999u);
            }
        }
    }
}

TEST_F(AS, ContainerAndEntryRefusals) {
    BeginCapture();
    EXPECT_EQ(m3ua_as(2, M3_OP_ADD, nullptr), -1);
    EXPECT_EQ(EndCapture(),
              P + "Adding AS 2\n" + P + "Null configuration information passed\n" + Err(10001));
    BeginCapture();
    // AS 2 is not provisioned at this point either, so the text also shows that the null container
    // is noticed before the missing entry. The null modify further down shows the same through
    // m3errno.
    EXPECT_EQ(m3ua_as(2, M3_OP_GET, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Reading configuration for AS 2\n" + P +
                                "Null container passed for reading information\n" + Err(10001));
    m3_as_conf_t c = ASConf(1);
    BeginCapture();
    EXPECT_EQ(m3ua_as(2, M3_OP_GET, &c), -1);
    EXPECT_EQ(EndCapture(),
              P + "Reading configuration for AS 2\n" + P + "AS 2 not provisioned\n" + Err(10002));
    BeginCapture();
    EXPECT_EQ(Modify(2, M3_AS_CONF_RC, c), -1);
    EXPECT_EQ(EndCapture(),
              P + "Changing configuration for AS 2\n" + P + "AS 2 not provisioned\n" + Err(10002));
    EXPECT_EQ(m3ua_as(2, M3_OP_MODIFY, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_NULL_INFO);
    BeginCapture();
    EXPECT_EQ(m3ua_as(2, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Deleting AS 2\n" + P + "AS 2 not provisioned\n" + Err(10002));

    ASSERT_EQ(AddAS(2, 10, 0x111), 0);
    BeginCapture();
    // A second add must not overwrite: the entry still has RC 10 and DPC 0x111 afterwards.
    EXPECT_EQ(AddAS(2, 20, 0x222), -1);
    EXPECT_EQ(EndCapture(), P + "Adding AS 2\n" + P + "AS 2 already added\n" + Err(10004));
    EXPECT_EQ(Get(2).rc, 10u);
    EXPECT_EQ(Get(2).rk.alias[0].dpc, 0x111u);

    BeginCapture();
    // Names 0 to 2 are the known ones, so 3 is the first that is refused, here on an AS that does
    // exist.
    EXPECT_EQ(Modify(2, 3, c), -1);
    EXPECT_EQ(EndCapture(), P + "Changing configuration for AS 2\n" + P +
                                "Invalid configuration name:3\n" + Err(10007));
    BeginCapture();
    // Called for its trace alone; the configuration it returns is not needed.
    Get(2);
    EXPECT_EQ(EndCapture(),
              P + "Reading configuration for AS 2\n" + P + "Configuration read for AS 2\n");
}

// Name 0 changes only the RC, to any value; the lower AS then wins the lookup.
TEST_F(AS, ModifyRCOnlyAndDuplicateRCs) {
    ASSERT_EQ(AddAS(1, 10, 0x111), 0);
    ASSERT_EQ(AddAS(4, 40, 0x444), 0);
    ASSERT_EQ(AddASP(0, 1000, {1, 4}), 0);
    // The lookups take the connection's two identifiers from this record, so it need not be in the
    // connection table. Local ASP 0 is the one that serves both ASs.
    m3_conn_t conn{};
    conn.local_sp = 0;
    conn.remote_sp = M3_SPID_SGP | 2;

    BeginCapture();
    // The key with DPC 0x777 is passed along but must be ignored; the entry keeps 0x444.
    EXPECT_EQ(Modify(4, M3_AS_CONF_RC, ASConf(10, Key(0x777))), 0);
    EXPECT_EQ(EndCapture(),
              P + "Changing configuration for AS 4\n" + P + "Changing Routing Context\n");
    EXPECT_EQ(Get(4).rc, 10u);
    EXPECT_EQ(Get(4).rk.alias[0].dpc, 0x444u);
    // ASs 1 and 4 now both have RC 10 and the lower one is returned. Once AS 1 moves to RC 11, the
    // same lookup gives 4.
    EXPECT_EQ(m3uaGetASFromRC(&conn, 10), 1);
    EXPECT_EQ(m3uaGetASFromRC(&conn, 40), -1);
    ASSERT_EQ(Modify(1, M3_AS_CONF_RC, ASConf(11)), 0);
    EXPECT_EQ(m3uaGetASFromRC(&conn, 10), 4);
}

TEST_F(AS, DeleteWithUserRefusedThenClearsEveryASP) {
    ASSERT_EQ(AddAS(3, 30), 0);
    ASSERT_EQ(AddASP(0, 1000, {3}), 0);
    ASSERT_EQ(AddASP(2, 1002, {3}), 0);
    m3_asp_table[1].served[3] = 1; // an ASP deleted since keeps its flags
    // Registered items toward an SGP peer and toward an ASP peer, since the delete has to clear
    // both tables. The item for AS 2 is the control that must survive.
    m3_asp_table[0].rsgp_peer[7].lrk[3] = {900, M3_LRK_REGISTERED};
    m3_asp_table[2].rasp_peer[1].lrk[3] = {901, M3_LRK_REGISTERED};
    m3_asp_table[2].rasp_peer[1].lrk[2] = {902, M3_LRK_REGISTERED};
    // Users on a local SGP, on another AS or free do not hold the AS.
    m3_usr_table[4] = {1, 4, M3_SPID_SGP | 0, 0, 3};
    m3_usr_table[5] = {1, 5, 0, 0, 2};
    m3_usr_table[6] = {0, 6, 0, 0, 3};
    m3_usr_table[9] = {1, 9, 2, 0, 3};

    BeginCapture();
    // User 9 is named although entries 4 and 6 also carry AS 3: one sits on a local SGP and the
    // other is not in use.
    EXPECT_EQ(m3ua_as(3, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(EndCapture(), P + "Deleting AS 3\n" + P +
                                "AS 3 has user 9, delete user before deleting AS\n" + Err(10069));
    EXPECT_EQ(m3_as_table[3].in_use, 1);
    EXPECT_EQ(m3_asp_table[0].served[3], 1);

    m3_usr_table[9].in_use = 0;
    BeginCapture();
    EXPECT_EQ(m3ua_as(3, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(EndCapture(), P + "Deleting AS 3\n" + P + "Deleted AS 3\n");
    EXPECT_EQ(m3_as_table[3].in_use, 0);
    EXPECT_EQ(m3_as_table[3].rc, 30) << "the entry keeps its values until the next add";
    // Walks the whole table, including entry 1, which was never added in this test but had its
    // served flag set by hand.
    for (const m3_asp_t &asp : m3_asp_table) {
        EXPECT_EQ(asp.served[3], 0);
        for (const m3_asp_peer_t &p : asp.rasp_peer) {
            EXPECT_EQ(p.lrk[3].rc, -1);
            EXPECT_EQ(p.lrk[3].state, M3_LRK_UNREGISTERED);
        }
        for (const m3_asp_peer_t &p : asp.rsgp_peer)
            EXPECT_EQ(p.lrk[3].rc, -1);
    }
    EXPECT_EQ(m3_asp_table[2].rasp_peer[1].lrk[2].rc, 902) << "other ASs keep their items";

    ASSERT_EQ(AddAS(3, 31), 0);
    // Preset to something other than the expected 0, so the call has to write the count itself.
    uint16_t n = 9;
    uint32_t ids[M3_MAX_AS];
    ASSERT_EQ(m3uaGetASListForASP(0, &n, ids), 0);
    EXPECT_EQ(n, 0) << "a re-added AS is served by nobody";
}

// A connection on which an ASP is still up in the AS, or a registration in flight for it, would
// be left naming a freed AS.
TEST_F(AS, DeleteRefusedWhileAConnectionOrRegistrationHoldsIt) {
    ASSERT_EQ(AddAS(2, 20), 0);
    ASSERT_EQ(AddASP(1, 1001, {2}), 0);
    ASSERT_EQ(AddRASP(0), 0);
    ASSERT_EQ(AddRASP(3), 0);
    // Takes connection 0, so that the one under test is 1 and the number in the refusal is not
    // just a zero.
    ASSERT_EQ(Connect(1, 0), 0);
    const int c = Connect(1, 3, 2);
    ASSERT_EQ(c, 1);

    // Each state other than down holds the AS, the two pending ones included.
    for (uint8_t state : {M3_ASP_INACTIVE, M3_ASP_ACTIVE, M3_ASP_AC_PENDING, M3_ASP_IA_PENDING}) {
        m3_conn_table[c].as_state[2] = state;
        BeginCapture();
        EXPECT_EQ(m3ua_as(2, M3_OP_DELETE, nullptr), -1);
        EXPECT_EQ(EndCapture(),
                  P + "Deleting AS 2\n" + P + "AS 2 in use by connection:1\n" + Err(10067));
    }
    m3_conn_table[c].as_state[2] = M3_ASP_DOWN;
    // Activity in a different AS on the same connection must not block the delete of AS 2.
    m3_conn_table[c].as_state[5] = M3_ASP_ACTIVE; // another AS

    for (uint8_t state : {M3_LRK_REG_PENDING, M3_LRK_DEREG_PENDING}) {
        // ASP 3 was not added and does not serve AS 2; the pending item alone is enough for the
        // refusal.
        m3_asp_table[3].rsgp_peer[6].lrk[2].state = state;
        BeginCapture();
        EXPECT_EQ(m3ua_as(2, M3_OP_DELETE, nullptr), -1);
        EXPECT_EQ(EndCapture(), P + "Deleting AS 2\n" + P +
                                    "AS 2 has registration pending at ASP:3\n" + Err(10067));
        EXPECT_EQ(m3_as_table[2].in_use, 1);
        EXPECT_EQ(m3_asp_table[1].served[2], 1);
    }
    m3_asp_table[3].rsgp_peer[6].lrk[2] = {-1, M3_LRK_UNREGISTERED};
    // A completed registration does not hold the AS. The delete goes through and resets the item
    // to -1.
    m3_asp_table[1].rasp_peer[0].lrk[2] = {700, M3_LRK_REGISTERED};
    EXPECT_EQ(m3ua_as(2, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3_asp_table[1].rasp_peer[0].lrk[2].rc, -1);
}

// Sets up one AS of each kind for the lookups: 0 and 1 are provisioned and served by local ASP 2,
// 6 is only provisioned and 7 only served. The two connections run from ASP 2 to an SGP and to an
// ASP, because the registered items of the two peer kinds are kept in separate tables.
class ASLookups : public AS {
  protected:
    void SetUp() override {
        // The base set-up initialises the stack and has to come before anything is provisioned.
        AS::SetUp();
        ASSERT_EQ(AddAS(0, 100), 0);
        ASSERT_EQ(AddAS(1, 101), 0);
        ASSERT_EQ(AddAS(6, 106), 0); // provisioned, not served
        ASSERT_EQ(AddASP(2, 1002, {0, 1}), 0);
        m3_asp_table[2].served[7] = 1; // served, not provisioned
        toSGP.local_sp = 2;
        toSGP.remote_sp = M3_SPID_SGP | 5;
        toASP.local_sp = 2;
        toASP.remote_sp = 3;
    }
    // Finds the registration item that belongs to a connection and an AS: the kind of the remote
    // identifier picks the table, its low 16 bits the peer. The reference lets a test write the
    // item in place. Nothing is bounded here, so it is only for the fixture's own connections.
    m3_lrk_t &Item(const m3_conn_t &c, uint32_t as) {
        m3_asp_t &asp = m3_asp_table[c.local_sp];
        uint32_t r = c.remote_sp & 0xFFFF;
        return m3uaIsSGP(c.remote_sp) ? asp.rsgp_peer[r].lrk[as] : asp.rasp_peer[r].lrk[as];
    }
    m3_conn_t toSGP{}, toASP{};
};

// Send side: static RC, none, registered RC, none. Receive side: static RC, then the registered
// value in every other state. Unique: only values handed out and not taken back clash.
TEST_F(ASLookups, RoutingContextAcrossRegistrationStates) {
    // Expected results for one state of AS 0, whose static RC is 100 and whose item holds 555. In
    // the lookups 0 is the AS found and -1 means none; a send_rc of 0xFFFFFFFF means no RC.
    struct Case {
        uint8_t state;
        uint32_t send_rc;
        int32_t from_static, from_registered;
        bool unique_registered;
    } cases[] = {
        {M3_LRK_UNREGISTERED, 100, 0, -1, true},
        {M3_LRK_REG_PENDING, 0xFFFFFFFF, -1, 0, true},
        {M3_LRK_REGISTERED, 555, -1, 0, false},
        {M3_LRK_DEREG_PENDING, 0xFFFFFFFF, -1, 0, false},
    };
    for (m3_conn_t *c : {&toSGP, &toASP}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "remote " << c->remote_sp << " state " << int(k.state));
            // The item holds 555 in all four states, even the unregistered one, so differences in
            // the results come from the state alone.
            Item(*c, 0) = {555, k.state};
            EXPECT_EQ(m3uaGetRCFromAS(c, 0), k.send_rc);
            EXPECT_EQ(m3uaGetASFromRC(c, 100), k.from_static);
            EXPECT_EQ(m3uaGetASFromRC(c, 555), k.from_registered);
            EXPECT_EQ(m3uaLRCUnique(c, 555), k.unique_registered);
            EXPECT_EQ(m3uaGetRCFromAS(c, 1), 101u) << "AS 1 is untouched";
        }
        // Clears the item before the other peer's turn, so that each connection is tested with
        // only its own registration present.
        Item(*c, 0) = {-1, M3_LRK_UNREGISTERED};
    }
    Item(toSGP, 0) = {555, M3_LRK_REGISTERED};
    EXPECT_EQ(m3uaGetASFromRC(&toASP, 555), -1) << "the item of another peer";
    EXPECT_TRUE(m3uaLRCUnique(&toASP, 555));
}

TEST_F(ASLookups, OnlyProvisionedServedASsAreFound) {
    EXPECT_EQ(m3uaGetASFromRC(&toSGP, 106), -1) << "not served";
    // Gives the free entry a matching RC, so that only its not being in use can keep the lookup
    // from finding it.
    m3_as_table[7].rc = 107;
    EXPECT_EQ(m3uaGetASFromRC(&toSGP, 107), -1) << "not provisioned";
    // AS 6 is provisioned and its RC 106 matches, which leaves the flag's value as the one reason
    // for the miss.
    m3_asp_table[2].served[6] = 2; // only 1 counts as served
    EXPECT_EQ(m3uaGetASFromRC(&toSGP, 106), -1);

    // The uniqueness check looks at every served AS, provisioned or not.
    Item(toSGP, 7) = {777, M3_LRK_REGISTERED};
    EXPECT_FALSE(m3uaLRCUnique(&toSGP, 777));
    Item(toSGP, 6) = {666, M3_LRK_REGISTERED};
    // The served flag of AS 6 is still 2, so its registered 666 is passed over and counts as free.
    EXPECT_TRUE(m3uaLRCUnique(&toSGP, 666));
}

// "No routing context" (-1) never names an AS, whatever a peer sends.
TEST_F(ASLookups, NoRoutingContextMatchesNothing) {
    // The value is accepted as an RC, but it equals the "none" value -1 in the table. A plain
    // comparison would therefore find AS 0 for a message without an RC.
    ASSERT_EQ(Modify(0, M3_AS_CONF_RC, ASConf(0xFFFFFFFF)), 0);
    EXPECT_EQ(m3uaGetRCFromAS(&toSGP, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m3uaGetASFromRC(&toSGP, 0xFFFFFFFF), -1);
    // The same trap through a pending item, a state in which the lookup compares the item's value
    // instead of the static RC.
    Item(toSGP, 1) = {-1, M3_LRK_REG_PENDING};
    EXPECT_EQ(m3uaGetASFromRC(&toSGP, 0xFFFFFFFF), -1);
}

TEST_F(ASLookups, IdentifiersAreBoundedBeforeUse) {
    // The first identifier past the table and the largest 16-bit one.
    for (uint16_t as : {8, 0xFFFF})
        EXPECT_EQ(m3uaGetRCFromAS(&toSGP, as), 0xFFFFFFFFu);
    EXPECT_EQ(m3uaGetRCFromAS(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m3uaGetASFromRC(nullptr, 100), -1);
    EXPECT_TRUE(m3uaLRCUnique(nullptr, 100));
    // Pairs in which one identifier is out of bounds or of the wrong kind. 0x20002 and 0x20000
    // have low halves that would be valid, so a check made after masking them would let them
    // through.
    struct Case {
        uint32_t local_sp, remote_sp;
    } bad[] = {
        {M3_MAX_ASP, 0},
        {M3_SPID_SGP | 2, 0},
        {0x20002, 0},
        {2, M3_MAX_R_ASP},
        {2, M3_SPID_SGP | M3_MAX_R_SGP},
        {2, 0x20000},
        {2, 0xFFFFFFFF},
    };
    for (const Case &b : bad) {
        m3_conn_t c{};
        c.local_sp = b.local_sp;
        c.remote_sp = b.remote_sp;
        SCOPED_TRACE(testing::Message() << b.local_sp << "/" << b.remote_sp);
        EXPECT_EQ(m3uaGetRCFromAS(&c, 0), 0xFFFFFFFFu);
        EXPECT_EQ(m3uaGetASFromRC(&c, 100), -1);
        // With no item to compare against there can be no clash, so the answer is true, as for a
        // null connection.
        EXPECT_TRUE(m3uaLRCUnique(&c, 100));
    }
}

TEST_F(AS, InitWritesEveryEntry) {
    ASSERT_EQ(AddAS(5, 50), 0);
    // These two fields are spoiled by hand, so the checks below pass only if the initialisation
    // writes them.
    m3_as_table[5].dynamic = 1;
    m3_as_table[5].id = 99;
    // Replaces the fixture's trace map, leaving only the initialisation line to be captured.
    m3ua_set_trace_map(M3_TRACE_INIT);
    BeginCapture();
    EXPECT_EQ(m3uaInitAS(), 0);
    EXPECT_EQ(EndCapture(), "[M3UA@../src/m3ua_init:N]Initialising AS information containers\n");
    for (uint32_t i = 0; i < M3_MAX_AS; i++) {
        EXPECT_EQ(m3_as_table[i].in_use, 0);
        EXPECT_EQ(m3_as_table[i].dynamic, 0);
        // An unused entry has RC -1, the "none" value that no lookup matches; 0 would be an
        // ordinary RC.
        EXPECT_EQ(m3_as_table[i].rc, -1);
        EXPECT_EQ(m3_as_table[i].id, i);
    }
}

} // namespace
