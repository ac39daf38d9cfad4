// Connection table: identifier checks, add, read, modify, delete, the association map and the
// session helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

namespace {

// The upper 16 bits of an identifier give the kind, 0 for ASP and 1 for SGP, and the lower 16 the
// index: 0x10002 is SGP 2, printed as 65538 in traces. Local and remote ids overlap, so only the
// argument position tells ASP 0 from remote ASP 0.
constexpr uint32_t kASP0 = 0, kSGP0 = 0x10000;
constexpr uint32_t kRASP0 = 0, kRASP2 = 2, kRSGP0 = 0x10000, kRSGP2 = 0x10002;

// The trace lines of this module, in order, each with its masked prefix.
std::string Lines(const std::vector<std::string> &texts) {
    // Tests compare the whole text at once, so a missing, extra or reordered trace line fails as
    // surely as a wrong one.
    std::string out;
    for (const std::string &t : texts) out += "[M3UA@../src/m3ua_conn:N]" + t + "\n";
    return out;
}

// Runs f with the given trace bits; its result and what it traced.
using Traced = m3test::TracedCall;
// By default both the configuration lines and the error lines are captured; a test that wants to
// leave one kind out passes its own mask.
Traced TraceOf(const std::function<int()> &f, uint32_t map = M3_TRACE_ERROR | M3_TRACE_CONFIG) {
    return m3test::TraceCall(map, f);
}

// A successful add returns the id of the entry it took, not a plain 0. Expecting 0 therefore means
// entry 0, and a second connection is expected to return 1; -1 is failure.
int Add(uint32_t local, uint32_t remote, uint32_t assoc = 1, uint32_t in = 2, uint32_t out = 3) {
    m3_conn_conf_t conf{assoc, in, out};
    return m3ua_conn(local, remote, M3_OP_ADD, &conf);
}

// The first member names the field to change, and the two stream counts are ignored for this name,
// so zeros do no harm.
int ModifyAssoc(uint32_t local, uint32_t remote, uint32_t assoc) {
    m3_conn_modify_t mod{M3_CONN_CONF_ASSOC_ID, assoc, 0, 0};
    return m3ua_conn(local, remote, M3_OP_MODIFY, &mod);
}

// Since 0 is a valid connection id, an association without a connection is marked by -1.
bool MapAllNone() {
    for (int32_t c : m3_assoc_conn_map)
        if (c != -1) return false;
    return true;
}

class Conn : public testing::Test {
  protected:
    // The free pool counts are recorded after the setup, so a test can compare against them at its
    // end and notice a block that was not given back. The tests count on ASP 0, SGP 0 and the
    // remote ASPs and SGPs 0 and 2 being provisioned, and on index 1 not being so.
    void SetUp() override {
        m3test::ConnSetUp();
        pools_ = m3test::PoolFree();
    }
    std::array<uint32_t, M3_MAX_MEM_POOLS> pools_{};
};

TEST_F(Conn, IdentifierFailuresInCheckOrderForEveryCall) {
    // Many rows have more than one thing wrong, and the expected text shows which check runs
    // first. For example, 0x10001 with kRSGP0 is both a non-provisioned SGP and an SGP-to-SGP
    // pair, yet the provisioning error is expected, so the pair check comes later. An index out of
    // range and one merely not provisioned give different texts but the same code.
    struct Case {
        uint32_t local, remote;
        const char *text;
        const char *state_text; // m3ua_conn_state's wording, where it differs
        int32_t code;
    } cases[] = {
        {0x20000, kRASP0, "Invalid type of local SP:131072", "Invalid local SP:131072 type", 10024},
        {0xFFFF0000, 0x30000, "Invalid type of local SP:4294901760",
         "Invalid local SP:4294901760 type", 10024},
        {0x10004, kRASP0, "Invalid SGP:65540", nullptr, 10056},
        {0x10001, 0x30000, "Non-provisioned SGP:65537", nullptr, 10056},
        {0x10001, kRSGP0, "Non-provisioned SGP:65537", nullptr, 10056},
        {4, kRASP0, "Invalid ASP:4", nullptr, 10009},
        {0xFFFF, 0x10008, "Invalid ASP:65535", nullptr, 10009},
        {1, kRASP0, "Non-provisioned ASP:1", nullptr, 10009},
        {kASP0, 0x30000, "Invalid type of remote SP:196608", "Invalid remote SP:196608 type",
         10020},
        {kASP0, 0x10008, "Invalid remote SGP:65544", nullptr, 10019},
        {kASP0, 0x10001, "Non-provisioned remote SGP:65537", nullptr, 10019},
        {kSGP0, 0x10001, "Non-provisioned remote SGP:65537", nullptr, 10019},
        {kASP0, 4, "Invalid remote ASP:4", nullptr, 10017},
        {kASP0, 1, "Non-provisioned remote ASP:1", nullptr, 10017},
        {kSGP0, kRSGP0, "Both local and remote SP are SGP", nullptr, 10025},
    };
    // The flag marks the calls that go through m3ua_conn_state, which words the two bad-type
    // errors differently; the other texts are common to all calls.
    struct Call {
        const char *name;
        bool state_texts;
        std::function<int(uint32_t, uint32_t)> f;
    };
    m3_conn_conf_t conf{1, 2, 3};
    m3_conn_modify_t mod{M3_CONN_CONF_IN_STREAMS, 1, 2, 3};
    uint32_t word = 0;
    // Operations 1 to 4 are add, delete, get and modify. The rows with operation 9 show that a bad
    // identifier is reported before a bad operation. Containers are valid wherever one is needed,
    // so that a null check cannot be what fails.
    const Call calls[] = {
        {"conn add", false, [&](uint32_t l, uint32_t r) { return m3ua_conn(l, r, 1, &conf); }},
        {"conn delete", false, [&](uint32_t l, uint32_t r) { return m3ua_conn(l, r, 2, nullptr); }},
        {"conn get", false, [&](uint32_t l, uint32_t r) { return m3ua_conn(l, r, 3, &conf); }},
        {"conn modify", false, [&](uint32_t l, uint32_t r) { return m3ua_conn(l, r, 4, &mod); }},
        {"conn bad op", false, [&](uint32_t l, uint32_t r) { return m3ua_conn(l, r, 9, &conf); }},
        {"state get", true, [&](uint32_t l, uint32_t r) { return m3ua_conn_state(l, r, 3, &word); }},
        {"state bad op", true,
         [&](uint32_t l, uint32_t r) { return m3ua_conn_state(l, r, 9, &word); }},
        {"opt get", false, [&](uint32_t l, uint32_t r) { return m3ua_conn_opt(l, r, 3, &word); }},
        {"heartbeat", false, [&](uint32_t l, uint32_t r) { return m3ua_heartbeat(l, r, 1); }},
    };
    for (const Case &c : cases) {
        for (const Call &call : calls) {
            const char *text = call.state_texts && c.state_text ? c.state_text : c.text;
            // Clearing the error first keeps a code left by the previous call from satisfying the
            // check.
            m3errno = 0;
            Traced t = TraceOf([&] { return call.f(c.local, c.remote); });
            EXPECT_EQ(t.rc, -1) << call.name << " " << text;
            EXPECT_EQ(m3errno, c.code) << call.name << " " << text;
            // Just two lines are expected, without one such as "Adding connection between", so the
            // identifiers must be checked before an operation announces itself.
            EXPECT_EQ(t.out, Lines({text, "ErrorNo:" + std::to_string(c.code)})) << call.name;
        }
    }
    // The search returns the lowest free entry, so 0 means that even the first entry is still
    // unused.
    EXPECT_EQ(m3uaGetFreeConn(), 0u) << "no failed add took an entry";
    EXPECT_TRUE(MapAllNone());
}

TEST_F(Conn, NullContainerOfStateAndOptionsComesBeforeTheIdentifiers) {
    for (auto call : {m3ua_conn_state, m3ua_conn_opt}) {
        // Both identifiers are of an invalid type, so the null error can only appear if the
        // container is checked first. m3ua_conn does it the other way round and looks at its
        // container after the identifiers.
        Traced t = TraceOf([&] { return call(0x20000, 0x30000, 3, nullptr); });
        EXPECT_EQ(t.rc, -1);
        EXPECT_EQ(m3errno, M3_E_NULL_INFO);
        EXPECT_EQ(t.out, Lines({"NULL information container", "ErrorNo:10001"}));
    }
}

TEST_F(Conn, UnknownOpFailsWithoutTextAfterTheIdentifiers) {
    m3_conn_conf_t conf{1, 2, 3};
    // These are the values just outside the valid range 1 to 4, plus the largest the type can
    // hold. Identifiers and container are good, which leaves the operation as the only cause of
    // failure.
    for (uint8_t op : {0, 5, 255}) {
        Traced t = TraceOf([&] { return m3ua_conn(kASP0, kRASP0, op, &conf); });
        EXPECT_EQ(t.rc, -1);
        EXPECT_EQ(m3errno, M3_E_INVALID_OP);
        EXPECT_EQ(t.out, Lines({"ErrorNo:10003"})) << "op " << int(op);
    }
    EXPECT_EQ(m3uaGetFreeConn(), 0u);
}

TEST_F(Conn, WorkerFailuresInCheckOrder) {
    // Remote ASP 0 now has a connection and remote SGP 0 has none, so the table below can reach
    // both "already exists" and "No connection exists".
    ASSERT_EQ(Add(kASP0, kRASP0, 5, 6, 7), 0);
    // Rows with a null container also have a second fault: the add targets an existing connection,
    // the get and modify a nonexistent one. The null error must win each time. Delete takes no
    // container and so has a single row.
    struct Case {
        uint32_t remote;
        uint8_t op;
        bool null;
        std::vector<std::string> lines;
    } cases[] = {
        {kRASP0, 1, true,
         {"Adding connection between local SP:0 and remote SP:0", "NULL information container",
          "ErrorNo:10001"}},
        {kRASP0, 1, false,
         {"Adding connection between local SP:0 and remote SP:0", "Connection already exists",
          "ErrorNo:10026"}},
        {kRSGP0, 3, true,
         {"Reading configuration of connection btw local SP:0 and remote SP:65536",
          "NULL information container", "ErrorNo:10001"}},
        {kRSGP0, 3, false,
         {"Reading configuration of connection btw local SP:0 and remote SP:65536",
          "No connection exists", "ErrorNo:10028"}},
        {kRSGP0, 4, true,
         {"Changing config of connection btw local SP:0 and remote SP:65536",
          "NULL information container", "ErrorNo:10001"}},
        {kRSGP0, 4, false,
         {"Changing config of connection btw local SP:0 and remote SP:65536",
          "No connection exists", "ErrorNo:10028"}},
        {kRSGP0, 2, false,
         {"Deleting connection between local SP:0 and remote SP:65536", "No connection exists",
          "ErrorNo:10028"}},
    };
    for (const Case &c : cases) {
        m3_conn_conf_t conf{9, 9, 9};
        m3_conn_modify_t mod{M3_CONN_CONF_ASSOC_ID, 9, 9, 9};
        // The container is passed as void*, so it must match the operation: modify reads an
        // m3_conn_modify_t, add and get an m3_conn_conf_t.
        void *container = c.null ? nullptr : c.op == 4 ? static_cast<void *>(&mod) : &conf;
        Traced t = TraceOf([&] { return m3ua_conn(kASP0, c.remote, c.op, container); });
        EXPECT_EQ(t.rc, -1) << c.lines[1];
        EXPECT_EQ(t.out, Lines(c.lines));
        // The prefix "ErrorNo:" is eight characters long, so "ErrorNo:10026" yields 10026 and the
        // code need not be repeated in the table.
        EXPECT_EQ(m3errno, std::stoi(c.lines[2].substr(8))) << c.lines[1];
    }
    // A bad name is looked at only once the connection is found.
    m3_conn_modify_t bad{3, 9, 9, 9};
    Traced t = TraceOf([&] { return m3ua_conn(kASP0, kRASP0, M3_OP_MODIFY, &bad); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(t.out, Lines({"Changing config of connection btw local SP:0 and remote SP:0",
                            "Invalid Configuration:3", "ErrorNo:10007"}));

    // The original 5, 6, 7 must survive all the failures above. Those calls carried 9 in their
    // fields, so an early write would show up here or as an entry in map slot 9.
    m3_conn_conf_t got{};
    EXPECT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_GET, &got), 0);
    EXPECT_EQ(got.assoc_id, 5u);
    EXPECT_EQ(got.in_streams, 6u);
    EXPECT_EQ(got.out_streams, 7u);
    EXPECT_EQ(m3uaGetFreeConn(), 1u);
    EXPECT_EQ(m3_assoc_conn_map[5], 0);
    EXPECT_EQ(m3_assoc_conn_map[9], -1);
}

TEST_F(Conn, FullTableRefusesAndLeavesTheSlot) {
    // Marking the entries as used is enough to make the table look full, without provisioning that
    // many peers.
    for (m3_conn_t &c : m3_conn_table) c.in_use = 1;
    Traced t = TraceOf([] { return Add(kASP0, kRSGP2); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_NO_FREE_CONN);
    EXPECT_EQ(t.out, Lines({"Adding connection between local SP:0 and remote SP:65538",
                            "No free Connection available", "ErrorNo:10027"}));
    // The peer slot may be linked only after an entry has been found; a refused add must leave it
    // at -1, or later lookups would follow it to a connection that does not exist.
    EXPECT_EQ(m3_asp_table[0].rsgp_peer[2].conn, -1);
    EXPECT_TRUE(MapAllNone());
}

TEST_F(Conn, AddFillsTheEntryAndItsSlot) {
    // Leftovers of an earlier connection in entry 0.
    m3_conn_t &e = m3_conn_table[0];
    // Each member is set to something nonzero so that a zero after the add proves a write. in_use
    // is left alone, which keeps entry 0 the first free one.
    e.state = 9;
    e.options = 7;
    e.aspm_state = 3;
    e.raspm_state = 4;
    std::memset(e.as_state, 2, sizeof e.as_state);
    std::memset(e.ras_state, 1, sizeof e.ras_state);
    e.rc_slot[3] = 1;
    // The initialisers run in_use, timer, message type, length, buffer, retransmission count.
    // Buffers and timer information are null, so these fake sessions own no pool block that could
    // be lost when the add overwrites them.
    for (m3_sess_t &s : e.aspm_sess) s = {1, {4, 0, nullptr}, 1, 0, nullptr, 5};
    e.hbeat_sess = {1, {6, 2, nullptr}, 3, 0, nullptr, 2};
    for (m3_sess_t &s : e.rkm_sess) s.timer.timer_id = 7;

    Traced t = TraceOf([] { return Add(kSGP0, kRASP2, 42, 16, 17); });
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.out, Lines({"Adding connection between local SP:65536 and remote SP:2"}));
    // The slot depends on both ends: an SGP links its remote ASPs in its own table, while an ASP
    // has separate slots for remote ASPs and remote SGPs.
    EXPECT_EQ(m3_sgp_table[0].rasp_peer[2].conn, 0);
    EXPECT_EQ(m3_assoc_conn_map[42], 0);

    EXPECT_EQ(e.in_use, 1);
    EXPECT_EQ(e.id, 0u);
    EXPECT_EQ(e.local_sp, kSGP0);
    EXPECT_EQ(e.remote_sp, kRASP2);
    EXPECT_EQ(e.state, 0u);
    EXPECT_EQ(e.options, 0u);
    EXPECT_EQ(e.aspm_state, 0);
    EXPECT_EQ(e.raspm_state, 0);
    // The OR of the two states is zero only when both are zero.
    for (int i = 0; i < 8; i++) EXPECT_EQ(e.as_state[i] | e.ras_state[i], 0) << i;
    // Add leaves this array as it found it; clearing it is left to m3uaInitConn.
    EXPECT_EQ(e.rc_slot[3], 1) << "routing-context slots survive";
    for (const m3_sess_t &s : e.aspm_sess) {
        EXPECT_EQ(s.in_use, 0);
        EXPECT_EQ(s.retx_count, 0u);
        EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);
    }
    EXPECT_EQ(e.hbeat_sess.in_use, 0);
    EXPECT_EQ(e.hbeat_sess.retx_count, 0u);
    EXPECT_EQ(e.hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
    // For these sessions the test dirtied only the timer id, so that is all it can check.
    for (const m3_sess_t &s : e.rkm_sess) EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);

    m3_conn_conf_t got{};
    EXPECT_EQ(m3ua_conn(kSGP0, kRASP2, M3_OP_GET, &got), 0);
    EXPECT_EQ(got.assoc_id, 42u);
    EXPECT_EQ(got.in_streams, 16u);
    EXPECT_EQ(got.out_streams, 17u);
}

TEST_F(Conn, ModifyStreamsReadsOnlyTheNamedField) {
    ASSERT_EQ(Add(kASP0, kRASP0, 5, 6, 7), 0);
    // The expected values build up from row to row: the second row keeps the 60 written by the
    // first. Each request also carries 500 as association id and a value for the other stream
    // count, which must be ignored unless named.
    struct Case {
        uint32_t name;
        const char *text;
        m3_conn_conf_t after;
    } cases[] = {
        {M3_CONN_CONF_IN_STREAMS, "Changing Number of Incoming streams", {5, 60, 7}},
        {M3_CONN_CONF_OUT_STREAMS, "Changing Number of Outgoing streams", {5, 60, 70}},
    };
    for (const Case &c : cases) {
        m3_conn_modify_t mod{c.name, 500, 60, 70};
        Traced t = TraceOf([&] { return m3ua_conn(kASP0, kRASP0, M3_OP_MODIFY, &mod); });
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.out, Lines({"Changing config of connection btw local SP:0 and remote SP:0",
                                c.text}));
        m3_conn_conf_t got{};
        ASSERT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_GET, &got), 0);
        EXPECT_EQ(got.assoc_id, c.after.assoc_id) << c.text;
        EXPECT_EQ(got.in_streams, c.after.in_streams) << c.text;
        EXPECT_EQ(got.out_streams, c.after.out_streams) << c.text;
    }
    // A stream change must not touch the map: 5 still leads to connection 0, and 500 was never
    // taken over.
    EXPECT_EQ(m3_assoc_conn_map[5], 0);
    EXPECT_EQ(m3_assoc_conn_map[500], -1);
}

TEST_F(Conn, IdsAreHandedOutLowestFreeFirst) {
    EXPECT_EQ(Add(kASP0, kRASP0), 0);
    EXPECT_EQ(Add(kASP0, kRSGP0), 1);
    EXPECT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_DELETE, nullptr), 0);
    // Deleting connection 0 freed its entry, and this different pair gets it while entry 1 is
    // still in use. The first pair, added again, then ends up with 2, so an id does not belong to
    // a pair for good.
    EXPECT_EQ(Add(kSGP0, kRASP0), 0);
    EXPECT_EQ(Add(kASP0, kRASP0), 2);
    // The slots have to follow the new ids, not the ones the pairs had before.
    EXPECT_EQ(m3_asp_table[0].rasp_peer[0].conn, 2);
    EXPECT_EQ(m3_sgp_table[0].rasp_peer[0].conn, 0);
}

TEST_F(Conn, AssociationsAbove512AreNotMapped) {
    // The map covers ids up to and including 512. Larger ones are kept in the connection but must
    // not be used as an index; 0xFFFFFFFF would land far outside the array.
    struct Case {
        uint32_t assoc;
        bool mapped;
    } cases[] = {{0, true}, {512, true}, {513, false}, {700, false}, {0xFFFFFFFF, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(Add(kASP0, kRASP0, c.assoc), 0);
        m3_conn_conf_t got{};
        ASSERT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_GET, &got), 0);
        EXPECT_EQ(got.assoc_id, c.assoc);
        if (c.mapped) {
            EXPECT_EQ(m3_assoc_conn_map[c.assoc], 0) << c.assoc;
        } else {
            EXPECT_TRUE(MapAllNone()) << c.assoc;
        }
        // Deleting in each round empties entry 0 again, which the add at the top of the loop
        // expects to get. For unmapped ids it also shows that delete applies the same limit before
        // touching the map.
        ASSERT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_DELETE, nullptr), 0);
        EXPECT_TRUE(MapAllNone()) << c.assoc;
    }
    // Moving between a mapped and an unmapped id.
    ASSERT_EQ(Add(kASP0, kRASP0, 700), 0);
    // Leaving 700 has no old map entry to clear and only writes entry 5. The way back clears entry
    // 5 and writes nothing.
    EXPECT_EQ(ModifyAssoc(kASP0, kRASP0, 5), 0);
    EXPECT_EQ(m3_assoc_conn_map[5], 0);
    EXPECT_EQ(ModifyAssoc(kASP0, kRASP0, 700), 0);
    EXPECT_TRUE(MapAllNone());
}

// Two connections on one association: the map leads to the later one, and a delete clears the
// entry only when it names the deleted connection.
TEST_F(Conn, DeleteOfEitherConnectionOnOneAssociation) {
    // Map entry 7 holds 1 after both adds. Deleting connection 0 leaves it alone, as it names the
    // other one. Deleting connection 1 sets it to -1; it does not fall back to connection 0,
    // although that one still uses the association.
    struct Case {
        uint32_t first_remote; // deleted first
        int32_t map_after_first;
    } cases[] = {{kRASP0, 1}, {kRSGP0, -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(Add(kASP0, kRASP0, 7), 0);
        ASSERT_EQ(Add(kASP0, kRSGP0, 7), 1);
        EXPECT_EQ(m3_assoc_conn_map[7], 1);
        ASSERT_EQ(m3ua_conn(kASP0, c.first_remote, M3_OP_DELETE, nullptr), 0);
        EXPECT_EQ(m3_assoc_conn_map[7], c.map_after_first) << c.first_remote;
        // The second delete leaves no connection behind, so the next round gets ids 0 and 1 again.
        uint32_t other = c.first_remote == kRASP0 ? kRSGP0 : kRASP0;
        ASSERT_EQ(m3ua_conn(kASP0, other, M3_OP_DELETE, nullptr), 0);
        EXPECT_EQ(m3_assoc_conn_map[7], -1);
    }
}

TEST_F(Conn, ModifyOfTheAssociationId) {
    ASSERT_EQ(Add(kASP0, kRASP0, 7), 0);
    // Old and new id are the same map entry here, so clearing the old one after writing the new
    // one would lose the mapping.
    Traced t = TraceOf([] { return ModifyAssoc(kASP0, kRASP0, 7); });
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.out, Lines({"Changing config of connection btw local SP:0 and remote SP:0",
                            "Changing Association Id"}));
    EXPECT_EQ(m3_assoc_conn_map[7], 0) << "the current id again stays mapped";

    // The old entry is left alone when a later connection took it over.
    ASSERT_EQ(Add(kASP0, kRSGP0, 7), 1);
    // Entry 7 now names connection 1, so moving connection 0 away must not clear it. The next
    // move, from 8 to 9, does clear entry 8 because that one still names connection 0.
    EXPECT_EQ(ModifyAssoc(kASP0, kRASP0, 8), 0);
    EXPECT_EQ(m3_assoc_conn_map[7], 1);
    EXPECT_EQ(m3_assoc_conn_map[8], 0);
    EXPECT_EQ(ModifyAssoc(kASP0, kRASP0, 9), 0);
    EXPECT_EQ(m3_assoc_conn_map[8], -1);
    EXPECT_EQ(m3_assoc_conn_map[9], 0);
}

// A session with a kept pool buffer and, when timed, a running timer owning a pool block.
void OpenSess(m3_sess_t *s, bool timed, uint16_t type = 1) {
    s->in_use = 1;
    s->msg_type = type;
    s->msg_len = 40;
    // The buffer must come from the pool, since closing the session gives it back there.
    s->msg_buf = static_cast<uint8_t *>(m3uaMemAlloc(40));
    s->retx_count = 3;
    s->timer = {M3_TIMER_ID_NONE, M3_TIMER_ASPM, nullptr};
    // An untimed session keeps M3_TIMER_ID_NONE, which tells a delete that there is no timer to
    // stop.
    if (!timed) return;
    auto *inf = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    // The timer and the session refer to the same block, so whoever stops the timer has to free it
    // exactly once. A failed ASSERT here returns from the helper only, not from the test.
    ASSERT_EQ(m3uaStartTimer(10, inf, &s->timer.timer_id), 0);
    s->timer.user_inf = inf;
}

TEST_F(Conn, DeleteReleasesEverySessionAndResetsThePeerRecord) {
    ASSERT_EQ(Add(kASP0, kRASP0, 7), 0);
    m3_conn_t &c = m3_conn_table[0];
    // Sessions of all three kinds are opened, some at higher indexes, so a delete that looked only
    // at the first of each kind would leave something behind. Three of the four are timed.
    OpenSess(&c.aspm_sess[0], true);
    OpenSess(&c.aspm_sess[5], false);
    OpenSess(&c.rkm_sess[2], true);
    OpenSess(&c.hbeat_sess, true);
    m3_asp_table[0].rasp_peer[0].lrk[3] = {77, M3_LRK_REGISTERED};
    ASSERT_EQ(m3test::TimersActive(), 3u);

    m3errno = 0;
    // With only the configuration bit set, error lines stay out of the captured text, while
    // m3errno can still be examined.
    Traced t = TraceOf([] { return m3ua_conn(kASP0, kRASP0, M3_OP_DELETE, nullptr); },
                   M3_TRACE_CONFIG);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.out, Lines({"Deleting connection between local SP:0 and remote SP:0"}));
    // The delete succeeds and still leaves an error code behind, so callers must judge by the
    // return value and not by m3errno.
    EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED) << "loss on down machines is not handled";

    EXPECT_EQ(c.in_use, 0);
    EXPECT_EQ(m3_asp_table[0].rasp_peer[0].conn, -1);
    EXPECT_EQ(m3_asp_table[0].rasp_peer[0].lrk[3].rc, -1);
    EXPECT_EQ(m3_asp_table[0].rasp_peer[0].lrk[3].state, 0);
    EXPECT_EQ(m3_assoc_conn_map[7], -1);
    // Sessions that were never opened are included, because the delete must leave them in the
    // closed state too.
    std::vector<const m3_sess_t *> all{&c.hbeat_sess};
    for (const m3_sess_t &s : c.aspm_sess) all.push_back(&s);
    for (const m3_sess_t &s : c.rkm_sess) all.push_back(&s);
    for (const m3_sess_t *s : all) {
        EXPECT_EQ(s->in_use, 0);
        EXPECT_EQ(s->timer.timer_id, M3_TIMER_ID_NONE);
        EXPECT_EQ(s->timer.user_inf, nullptr);
        EXPECT_EQ(s->msg_buf, nullptr);
    }
    EXPECT_EQ(m3test::TimersActive(), 0u);
    // Four message buffers and three timer blocks were taken, so all seven must be back.
    EXPECT_EQ(m3test::PoolFree(), pools_);
}

TEST_F(Conn, DeleteWithoutConnectionStillResetsTheSlotAndPeerRecord) {
    // One row for each kind of peer record: remote ASP of an ASP, remote SGP of an ASP, and remote
    // ASP of an SGP. The pointers let one loop body dirty and check records of different types,
    // each at a different item index.
    struct Case {
        uint32_t local, remote;
        int32_t *slot;
        int32_t *item_rc;
        uint8_t *item_state;
    } cases[] = {
        {kASP0, kRASP2, &m3_asp_table[0].rasp_peer[2].conn, &m3_asp_table[0].rasp_peer[2].lrk[7].rc,
         &m3_asp_table[0].rasp_peer[2].lrk[7].state},
        {kASP0, kRSGP2, &m3_asp_table[0].rsgp_peer[2].conn, &m3_asp_table[0].rsgp_peer[2].lrk[0].rc,
         &m3_asp_table[0].rsgp_peer[2].lrk[0].state},
        {kSGP0, kRASP2, &m3_sgp_table[0].rasp_peer[2].conn,
         &m3_sgp_table[0].rasp_peer[2].reserved[4].rc,
         &m3_sgp_table[0].rasp_peer[2].reserved[4].state},
    };
    for (const Case &c : cases) {
        *c.slot = 500; // names no connection
        *c.item_rc = 9;
        *c.item_state = 2;
        m3errno = 0;
        // The call reports failure and yet has to clean up, so a stale slot cannot block or
        // mislead later calls for this pair.
        EXPECT_EQ(m3ua_conn(c.local, c.remote, M3_OP_DELETE, nullptr), -1);
        EXPECT_EQ(m3errno, M3_E_CONN_NOT_FOUND);
        EXPECT_EQ(*c.slot, -1);
        EXPECT_EQ(*c.item_rc, -1);
        EXPECT_EQ(*c.item_state, 0);
    }
}

// A closed session keeps no timer id, so a later delete cannot stop the timer that the id now
// names for another owner.
TEST_F(Conn, ClosedSessionNeverStopsAnotherOwnersTimer) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    m3_conn_t &c = m3_conn_table[0];
    OpenSess(&c.aspm_sess[0], true);
    OpenSess(&c.rkm_sess[0], true);
    const uint32_t aspm_id = c.aspm_sess[0].timer.timer_id;
    const uint32_t rkm_id = c.rkm_sess[0].timer.timer_id;
    // The timers end outside the sessions (as at an expiry), then the sessions are closed.
    for (m3_sess_t *s : {&c.aspm_sess[0], &c.rkm_sess[0]}) {
        void *inf = nullptr;
        // Stopping the timer hands back its block, which is freed at once. The session now holds a
        // stale id and a stale pointer, so closing it must neither stop by that id nor free that
        // pointer.
        ASSERT_EQ(m3uaStopTimer(s->timer.timer_id, &inf), 0);
        m3uaMemFree(inf);
    }
    EXPECT_EQ(m3uaDeleteConnSess(&c, 0), 0);
    EXPECT_EQ(m3uaDeleteRKMSess(&c, 0), 0);
    EXPECT_EQ(c.aspm_sess[0].timer.timer_id, M3_TIMER_ID_NONE);
    EXPECT_EQ(c.rkm_sess[0].timer.timer_id, M3_TIMER_ID_NONE);

    // Someone else gets timers until both freed ids are in use again.
    std::vector<uint32_t> others;
    // Taking every timer there is guarantees that both freed ids belong to someone else, whatever
    // order the ids are handed out in.
    for (uint32_t i = 0; i < M3_MAX_TIMERS; i++) {
        uint32_t id = 0;
        ASSERT_EQ(m3uaStartTimer(50, nullptr, &id), 0);
        others.push_back(id);
    }
    // Sessions reopened whose timers did not start.
    m3_sess_msg_t msg{1, 0, nullptr};
    // Opening a session does not set a timer id, so whatever the last close left there is what the
    // delete will see.
    ASSERT_EQ(m3uaSetASPMMsgInf(&c, 0, &msg), 0);
    c.rkm_sess[0].in_use = 1;
    EXPECT_EQ(m3ua_conn(kASP0, kRASP0, M3_OP_DELETE, nullptr), 0);
    // Had a close kept its old id, the delete would have stopped one of these timers and the count
    // would be below the maximum.
    EXPECT_EQ(m3test::TimersActive(), M3_MAX_TIMERS) << "ids " << aspm_id << ", " << rkm_id;
    // These timers were started without a block, so nothing has to be handed back or freed.
    for (uint32_t id : others) m3uaStopTimer(id, nullptr);
    EXPECT_EQ(m3test::PoolFree(), pools_);
}

TEST_F(Conn, InitConnFreesEveryEntryAndClearsTimerIds) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    // Every entry is dirtied, not just the one in use, because the initialisation has to cover the
    // whole table.
    for (m3_conn_t &c : m3_conn_table) {
        c.id = 999;
        c.rc_slot[5] = 1;
        c.hbeat_sess.timer.timer_id = 3;
        for (m3_sess_t &s : c.aspm_sess) s.timer.timer_id = 3;
        for (m3_sess_t &s : c.rkm_sess) s.timer.timer_id = 3;
    }
    Traced t = TraceOf(m3uaInitConn, M3_TRACE_INIT);
    EXPECT_EQ(t.rc, 0);
    // The text is spelled out because Lines would put the prefix of the connection module in
    // front, and this line comes from the initialisation module.
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_init:N]Initialising Connection information containers\n");
    for (uint32_t i = 0; i < M3_MAX_CONN; i++) {
        const m3_conn_t &c = m3_conn_table[i];
        EXPECT_EQ(c.in_use, 0);
        // Each id must equal the entry's index, since slots and map store ids that are then used
        // to find the entry.
        EXPECT_EQ(c.id, i);
        EXPECT_EQ(c.rc_slot[5], 0);
        EXPECT_EQ(c.hbeat_sess.timer.timer_id, M3_TIMER_ID_NONE);
        for (const m3_sess_t &s : c.aspm_sess) EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);
        for (const m3_sess_t &s : c.rkm_sess) EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);
    }
}

// A local ASP active towards a remote SGP, with a heartbeat running: the delete takes the ASP
// down through its machine and stops the heartbeat timer, so no BEAT can follow.
class ConnDelete : public m3test::StackTest {};

TEST_F(ConnDelete, ActiveASPGoesDownAndItsHeartbeatTimerStops) {
    constexpr uint32_t kAssoc = 4;
    ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
    ASSERT_EQ(m3test::AddASP(kASP0, 0xabcd, {0}), 0);
    ASSERT_EQ(m3test::AddRemote(kRSGP0), 0);
    const int id = m3test::Establish(kASP0, kRSGP0, kAssoc);
    ASSERT_GE(id, 0);
    TakeBaseline();
    // The request starts the ASP-up exchange, and the acknowledgement fed next completes it, which
    // brings the machine to inactive.
    ASSERT_EQ(m3test::AskState(kASP0, kRSGP0, M3_ASP_INACTIVE, {0}), 0);
    ASSERT_EQ(m3test::Feed(kAssoc, m3test::AspupAck()), 0);
    m3_conn_t &c = m3_conn_table[id];
    ASSERT_EQ(c.aspm_state, M3_ASPM_INACTIVE);
    // The active state is set by hand, skipping that exchange. Machine state and the state for the
    // application server have to be changed together to agree.
    c.aspm_state = M3_ASPM_ACTIVE;
    c.as_state[0] = M3_ASP_ACTIVE;
    // Emptying both queues here means that what is found later was caused by the delete or by the
    // ticks after it.
    m3test::TakeSent();
    m3test::DrainMgmt();

    // The heartbeat as its procedure keeps it: the BEAT in the session, a 2-tick timer.
    c.hbeat_sess.in_use = 1;
    c.hbeat_sess.msg_type = M3_MSG_BEAT;
    c.hbeat_sess.msg_len = 8;
    // Buffer and timer block come from the pool, as the delete will release them there.
    c.hbeat_sess.msg_buf = static_cast<uint8_t *>(m3uaMemAlloc(8));
    auto *inf = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    *inf = {};
    inf->kind = M3_TIMER_HBEAT;
    inf->owner = c.id;
    ASSERT_EQ(m3uaStartHBEATTimer(&c, inf, 2), 0);

    EXPECT_EQ(m3ua_conn(kASP0, kRSGP0, M3_OP_DELETE, nullptr), 0);
    auto asp = m3test::OfKind(m3test::DrainMgmt(), M3_MNTFY_ASP_STATE);
    // One notification for all application servers is expected, not one for each.
    ASSERT_EQ(asp.size(), 1u);
    EXPECT_EQ(asp[0].u.asp_state.as_id, M3_AS_ID_ALL);
    EXPECT_EQ(asp[0].u.asp_state.state, M3_ASP_DOWN);
    // The entry can still be read after the delete: it is a slot in a fixed table, and its states
    // stay until the next add clears them.
    EXPECT_EQ(c.as_state[0], M3_ASP_DOWN) << "the machine's loss handling ran";
    EXPECT_EQ(c.hbeat_sess.in_use, 0);
    // Twenty ticks go far past the 2-tick timer, so one that was still running would have expired
    // and left a message or a notification.
    for (int tick = 0; tick < 20; tick++) m3timer_ckexpiry();
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

// ---- session helpers ----

TEST_F(Conn, FreeSessionsLowestFirstThenNone) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    m3_conn_t *c = &m3_conn_table[0];
    // Both searches have the same signature and the same rules, so one loop can test them, given
    // the session array and its size.
    struct Pool {
        const char *name;
        int (*get)(m3_conn_t *, uint8_t *);
        m3_sess_t *sess;
        uint8_t count;
    } pools[] = {{"ASPM", m3uaGetFreeSess, c->aspm_sess, M3_MAX_ASPM_SESS},
                 {"RKM", m3uaGetFreeRKMSess, c->rkm_sess, M3_MAX_RKM_SESS}};
    for (const Pool &p : pools) {
        for (uint8_t i = 0; i < p.count; i++) {
            // 77 is not an expected answer, so a match proves that the function wrote the index,
            // also when it fails and must report M3_SESS_NONE.
            uint8_t idx = 77;
            EXPECT_EQ(p.get(c, &idx), 0) << p.name;
            EXPECT_EQ(idx, i) << p.name;
            p.sess[idx].in_use = 1;
        }
        uint8_t idx = 77;
        EXPECT_EQ(p.get(c, &idx), -1) << p.name;
        EXPECT_EQ(idx, M3_SESS_NONE) << p.name;
        // Session 2 is freed before session 1, and 1 is still handed out first: the index decides,
        // not the order of freeing.
        p.sess[2].in_use = 0;
        p.sess[1].in_use = 0;
        EXPECT_EQ(p.get(c, &idx), 0) << p.name;
        EXPECT_EQ(idx, 1) << p.name;
    }
}

TEST_F(Conn, SessionHelpersRefuseAnIndexOutOfRange) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    m3_conn_t *c = &m3_conn_table[0];
    uint8_t buf[8];
    m3_sess_msg_t msg{1, 8, buf};
    m3_conn_t before;
    // memcpy also copies padding bytes, which a plain assignment need not do; only then can memcmp
    // compare the whole entry.
    std::memcpy(&before, c, sizeof before);
    // Index 8 is the first one past the ASPM sessions, and 4 the first past the RKM sessions. An
    // unchecked index would write into whatever follows the array in the connection.
    for (uint8_t idx : {8, 9, 255}) {
        EXPECT_EQ(m3uaSetASPMMsgInf(c, idx, &msg), -1) << int(idx);
        EXPECT_EQ(m3uaDeleteConnSess(c, idx), -1) << int(idx);
    }
    for (uint8_t idx : {4, 8, 255}) EXPECT_EQ(m3uaDeleteRKMSess(c, idx), -1) << int(idx);
    EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0) << "nothing changed";
}

TEST_F(Conn, SetASPMMsgInfOpensAndListsByType) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    m3_conn_t *c = &m3_conn_table[0];
    c->aspm_sess[6].retx_count = 4;
    // The position is the session index and the value its message type; 0 leaves that session
    // closed, as with session 5.
    const uint16_t types[] = {1, 2, 1, 1, 2, 0, 2};
    uint8_t buf[4];
    for (uint8_t i = 0; i < 7; i++) {
        if (types[i] == 0) continue;
        m3_sess_msg_t msg{types[i], 100u + i, buf};
        EXPECT_EQ(m3uaSetASPMMsgInf(c, i, &msg), 0);
    }
    EXPECT_EQ(c->aspm_sess[6].in_use, 1);
    EXPECT_EQ(c->aspm_sess[6].msg_type, 2);
    EXPECT_EQ(c->aspm_sess[6].msg_len, 106u);
    EXPECT_EQ(c->aspm_sess[6].msg_buf, buf);
    EXPECT_EQ(c->aspm_sess[6].retx_count, 4u) << "not touched";
    c->aspm_sess[3].in_use = 0; // closed sessions are not listed
    // Session 5 now has a matching type but was never opened, and session 3 was opened as type 1
    // but is closed. Type 1 must therefore list only 0 and 2.
    c->aspm_sess[5].msg_type = 1;

    struct Case {
        uint16_t type;
        std::vector<uint8_t> list;
    } cases[] = {{1, {0, 2}}, {2, {1, 4, 6}}, {3, {}}};
    for (const Case &k : cases) {
        // The odd starting count shows that the function sets it itself. For type 3 it must become
        // 0 with a return value of 0, as finding nothing is not an error.
        uint8_t count = 99, list[8] = {};
        EXPECT_EQ(m3uaGetSessFromMsgType(c, k.type, &count, list), 0);
        EXPECT_EQ(std::vector<uint8_t>(list, list + count), k.list) << "type " << k.type;
    }
    for (m3_sess_t &s : c->aspm_sess) s = {}; // the buffer is on the stack
}

TEST_F(Conn, CloseFreesTheBufferAndClearsTheTimerId) {
    ASSERT_EQ(Add(kASP0, kRASP0), 0);
    m3_conn_t *c = &m3_conn_table[0];
    // This block is on the stack, so the close may only drop the pointer. Freeing it through the
    // pool would be wrong, and the pool count at the end would show it.
    m3_timer_user_inf_t not_owned{};
    struct Case {
        const char *name;
        m3_sess_t *sess;
        int (*close)(m3_conn_t *, uint8_t);
        uint8_t idx;
    } cases[] = {{"ASPM", &c->aspm_sess[7], m3uaDeleteConnSess, 7},
                 {"RKM", &c->rkm_sess[3], m3uaDeleteRKMSess, 3},
                 {"ASPM without buffer", &c->aspm_sess[0], m3uaDeleteConnSess, 0}};
    for (const Case &k : cases) {
        // The last row has no buffer, which the close must accept without freeing anything.
        uint8_t *buf = k.idx == 0 ? nullptr : static_cast<uint8_t *>(m3uaMemAlloc(100));
        *k.sess = {1, {12, M3_TIMER_RKM, &not_owned}, 3, 100, buf, 6};
        EXPECT_EQ(k.close(c, k.idx), 0) << k.name;
        EXPECT_EQ(k.sess->in_use, 0) << k.name;
        EXPECT_EQ(k.sess->timer.timer_id, M3_TIMER_ID_NONE) << k.name;
        EXPECT_EQ(k.sess->timer.user_inf, nullptr) << k.name;
        EXPECT_EQ(k.sess->msg_len, 0u) << k.name;
        EXPECT_EQ(k.sess->msg_buf, nullptr) << k.name;
        EXPECT_EQ(k.sess->retx_count, 0u) << k.name;
        // Type and timer kind outlast the close, so neither says whether a session is open; only
        // in_use does.
        EXPECT_EQ(k.sess->msg_type, 3) << k.name << ": kept";
        EXPECT_EQ(k.sess->timer.timer_kind, uint32_t(M3_TIMER_RKM)) << k.name << ": kept";
        EXPECT_EQ(m3test::PoolFree(), pools_) << k.name;
    }
}

} // namespace
