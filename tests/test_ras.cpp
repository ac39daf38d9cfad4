// Remote ASs through the API: add, get, modify and delete with their refusals in order, the
// RC slot reservations that follow the RCs held, a delete that leaves every view clean, and the
// state read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"

using namespace m3test;

namespace {

// The low half is the index, 1, and the kind bit above it marks an SGP; a plain number such as 2
// names a local ASP.
constexpr uint32_t kSGP = M3_SPID_SGP | 1;

class RAS : public StackTest {
  protected:
    static m3_r_as_conf_t Get(uint32_t id) {
        m3_r_as_conf_t c;
        // The 0xAB fill makes a field that the read fails to write stand out, where zeroed memory
        // could pass for a real value.
        std::memset(&c, 0xAB, sizeof c);
        EXPECT_EQ(m3ua_r_as(id, M3_OP_GET, &c), 0);
        return c;
    }
    static int Modify(uint32_t id, uint32_t name, const m3_r_as_conf_t &c) {
        m3_r_as_modify_t m;
        std::memset(&m, 0, sizeof m);
        // The name selects which part of the configuration is applied: RC, routing key, minimum or
        // all. The other parts of c are ignored unless all is named.
        m.conf_name = name;
        m.ras = c;
        return m3ua_r_as(id, M3_OP_MODIFY, &m);
    }
    // A key with the given list counts on its DPC entry.
    static m3_routing_key_t Counts(uint16_t si, uint16_t opc, uint16_t ckt) {
        // Only the counts are set, not the list contents, which is enough to reach each limit.
        m3_routing_key_t rk = Key(0x300);
        rk.alias[0].si_count = si;
        rk.alias[0].opc_count = opc;
        rk.alias[0].ckt_count = ckt;
        return rk;
    }
    static uint8_t Slot(uint32_t conn, uint32_t slot) { return m3_conn_table[conn].rc_slot[slot]; }
};

TEST_F(RAS, IdIsCheckedBeforeTheOpAndOnlyItsLowHalfCounts) {
    m3ua_set_trace_map(M3_TRACE_ERROR);
    // AS 8 is one past the last entry, and the operation and the pointer are wrong as well, so the
    // reported code shows that the id is looked at first.
    const TracedCall bad = TraceCall(M3_TRACE_ERROR, [] { return m3ua_r_as(8, 9, nullptr); });
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(bad.out, "[M3UA@../src/m3ua_ras:N]Invalid AS:8\n[M3UA@../src/m3ua_ras:N]ErrorNo:10016\n");
    ExpectRefusals({
        {"id 0x10008", [] { return m3ua_r_as(0x10008, M3_OP_GET, nullptr); }, M3_E_INVALID_R_AS},
        {"op 7", [] { return m3ua_r_as(3, 7, nullptr); }, M3_E_INVALID_OP},
        {"op 0", [] { return m3ua_r_as(3, 0, nullptr); }, M3_E_INVALID_OP},
    });
    // The low half of 0x10003 is 3, so entry 3 is filled. In the same way 0x10008 above was
    // refused as AS 8.
    ASSERT_EQ(AddRAS(0x10003, RASConf(33)), 0);
    EXPECT_EQ(m3_r_as_table[3].in_use, 1);
    EXPECT_EQ(Get(3).rc, 33u);
}

TEST_F(RAS, AddRefusalsInOrderLeaveTheEntryFree) {
    ASSERT_EQ(AddRAS(1, RASConf(1)), 0);
    // The configuration is captured by value, so each row owns its copy when ExpectRefusals runs
    // it.
    auto add = [](m3_r_as_conf_t c) { return [c] { return AddRAS(0, c); }; };
    m3_routing_key_t mode0 = Key(0x300, M3_NWAPP_NONE, 0);
    m3_routing_key_t no_na = Key(0x300, 77);
    m3_routing_key_t two_dpcs = Key(0x300);
    two_dpcs.dpc_count = 2;
    m3_routing_key_t no_dpc = Key(0x300);
    no_dpc.dpc_count = 0;
    // This key breaks two rules, an all-ones DPC and 5 SIs, to show that the DPC is refused before
    // the lists are counted.
    m3_routing_key_t wild_dpc = Counts(5, 0, 0);
    wild_dpc.alias[0].dpc = 0xFFFFFFFF;
    // Most rows carry later faults too, which pins the order. Counts (5, 65, 17) report the SIs,
    // (4, 65, 17) the OPCs and (4, 64, 17) the circuit ranges, so the limits are 4, 64 and 16.
    ExpectRefusals({
        {"null", [] { return m3ua_r_as(0, M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"exists", [] { return AddRAS(1, RASConf(2)); }, M3_E_R_AS_EXISTS},
        {"minimum 5 before mode", add(RASConf(2, mode0, 5)), M3_E_INVALID_MIN_ASP},
        {"mode 0", add(RASConf(2, mode0)), M3_E_INVALID_TRAFFIC_MODE},
        {"mode 4", add(RASConf(2, Key(0x300, M3_NWAPP_NONE, 4))), M3_E_INVALID_TRAFFIC_MODE},
        {"NA not provisioned", add(RASConf(2, no_na)), M3_E_NA_NOT_PROVISIONED},
        {"no DPC", add(RASConf(2, no_dpc)), M3_E_RK_DPC_COUNT},
        {"two DPCs", add(RASConf(2, two_dpcs)), M3_E_RK_DPC_COUNT},
        {"DPC of all ones before 5 SIs", add(RASConf(2, wild_dpc)), M3_E_RK_DPC_COUNT},
        {"5 SIs before 65 OPCs", add(RASConf(2, Counts(5, 65, 17))), M3_E_RK_SI_COUNT},
        {"65 OPCs", add(RASConf(2, Counts(4, 65, 17))), M3_E_RK_OPC_COUNT},
        {"17 circuit ranges", add(RASConf(2, Counts(4, 64, 17))), M3_E_RK_CKT_COUNT},
    });
    // A refused add must leave the entry as a free one, with RC 0xFFFFFFFF, so nothing may be
    // written before the last check has passed.
    EXPECT_EQ(m3_r_as_table[0].in_use, 0);
    EXPECT_EQ(m3_r_as_table[0].rc, 0xFFFFFFFFu);

    // The largest lists, minimum 4, an RC of none and one another AS has, and DPC 0xFFFFFFFE
    // are all accepted.
    m3_routing_key_t largest = Counts(4, 64, 16);
    largest.alias[0].dpc = 0xFFFFFFFE;
    ASSERT_EQ(AddRAS(0, RASConf(1, largest, 4)), 0);
    ASSERT_EQ(AddRAS(2, RASConf(0xFFFFFFFF)), 0);
    const m3_r_as_t &r = m3_r_as_table[0];
    EXPECT_EQ(r.dynamic, 0);
    EXPECT_EQ(r.rc, 1u);
    EXPECT_EQ(r.min_active_asps, 4u);
    EXPECT_EQ(r.rk.alias[0].opc_count, 64);
    EXPECT_EQ(r.rk.alias[0].dpc, 0xFFFFFFFEu);
}

TEST_F(RAS, GetCopiesTheEntryAndRefusesInOrder) {
    ExpectRefusals({
        {"null first", [] { return m3ua_r_as(2, M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"not provisioned", [] {
             m3_r_as_conf_t c;
             return m3ua_r_as(2, M3_OP_GET, &c);
         }, M3_E_INVALID_R_AS},
    });
    // The NA has to exist before the key that names it, or the add would be refused.
    ASSERT_EQ(AddNA(9), 0);
    ASSERT_EQ(AddRAS(2, RASConf(0x44, Key(0x321, 9, M3_TRAFFIC_MODE_BROADCAST), 3)), 0);
    // Marking the entry dynamic by hand checks that a read treats it like a configured one.
    m3_r_as_table[2].dynamic = 1;
    const m3_r_as_conf_t c = Get(2);
    EXPECT_EQ(c.rc, 0x44u);
    EXPECT_EQ(c.rk.traffic_mode, (uint32_t)M3_TRAFFIC_MODE_BROADCAST);
    EXPECT_EQ(c.rk.na, 9u);
    EXPECT_EQ(c.rk.alias[0].dpc, 0x321u);
    EXPECT_EQ(c.min_active_asps, 3);
}

TEST_F(RAS, ModifyRefusesAnRCInUseAndChecksLikeAddChangingNothingOnRefusal) {
    ASSERT_EQ(AddRAS(1, RASConf(10)), 0);
    ASSERT_EQ(AddRAS(2, RASConf(10)), 0); // the same RC twice is allowed at add
    ASSERT_EQ(AddRAS(3, RASConf(30, Key(0x300), 2)), 0);
    // This configuration differs from entry 3 in its RC, key and minimum, so a part written by
    // mistake would be noticed.
    const m3_r_as_conf_t ok = RASConf(31, Key(0x301, M3_NWAPP_NONE, M3_TRAFFIC_MODE_OVERRIDE), 1);
    auto mod = [](uint32_t name, m3_r_as_conf_t c) { return [name, c] { return Modify(3, name, c); }; };
    m3_r_as_conf_t used = ok, min5 = ok, mode4 = ok, si5 = ok, wild = ok;
    used.rc = 10;
    min5.min_active_asps = 5;
    mode4.rk.traffic_mode = 4;
    si5.rk = Counts(5, 0, 0);
    wild.rk.alias[0].dpc = 0xFFFFFFFF;
    m3_r_as_conf_t all_order = used; // every check fails: the RC is found first
    all_order.min_active_asps = 5;
    all_order.rk.traffic_mode = 4;
    // Giving AS 3 its own RC 30 is refused too: the search for the RC makes no exception for the
    // entry being modified.
    ExpectRefusals({
        {"null", [] { return m3ua_r_as(3, M3_OP_MODIFY, nullptr); }, M3_E_NULL_INFO},
        {"not provisioned", [ok] { return Modify(4, M3_RAS_CONF_RC, ok); }, M3_E_INVALID_R_AS},
        {"RC of another", mod(M3_RAS_CONF_RC, used), M3_E_RC_IN_USE},
        {"its own RC", mod(M3_RAS_CONF_RC, RASConf(30)), M3_E_RC_IN_USE},
        {"RK mode", mod(M3_RAS_CONF_RK, mode4), M3_E_INVALID_TRAFFIC_MODE},
        {"RK SIs", mod(M3_RAS_CONF_RK, si5), M3_E_RK_SI_COUNT},
        {"RK DPC of all ones", mod(M3_RAS_CONF_RK, wild), M3_E_RK_DPC_COUNT},
        {"minimum", mod(M3_RAS_CONF_MIN_ASP, min5), M3_E_INVALID_MIN_ASP},
        {"all: RC first", mod(M3_RAS_CONF_ALL, all_order), M3_E_RC_IN_USE},
        {"all: minimum before mode", mod(M3_RAS_CONF_ALL, [&] {
             // RC 99 is free, which removes the first fault. The minimum of 5 is then found while
             // the mode is still wrong, giving the order RC, minimum, key.
             m3_r_as_conf_t c = all_order;
             c.rc = 99;
             return c;
         }()), M3_E_INVALID_MIN_ASP},
        {"all: key", mod(M3_RAS_CONF_ALL, mode4), M3_E_INVALID_TRAFFIC_MODE},
        {"all: DPC of all ones", mod(M3_RAS_CONF_ALL, wild), M3_E_RK_DPC_COUNT},
        {"name 4", mod(4, ok), M3_E_INVALID_CONF_NAME},
    });
    // Several refused calls named all parts and had a good RC and minimum but a bad key. The old
    // values prove that every check comes before the first write.
    const m3_r_as_conf_t kept = Get(3);
    EXPECT_EQ(kept.rc, 30u);
    EXPECT_EQ(kept.rk.alias[0].dpc, 0x300u);
    EXPECT_EQ(kept.min_active_asps, 2);

    // The same configuration is passed three times, and only the part named each time may move.
    ASSERT_EQ(Modify(3, M3_RAS_CONF_MIN_ASP, ok), 0);
    EXPECT_EQ(Get(3).rc, 30u) << "only the minimum";
    EXPECT_EQ(Get(3).min_active_asps, 1);
    ASSERT_EQ(Modify(3, M3_RAS_CONF_RK, ok), 0);
    EXPECT_EQ(Get(3).rk.alias[0].dpc, 0x301u);
    EXPECT_EQ(Get(3).rc, 30u);
    ASSERT_EQ(Modify(3, M3_RAS_CONF_RC, ok), 0);
    EXPECT_EQ(Get(3).rc, 31u);
    m3_r_as_conf_t all = RASConf(32, Key(0x302), 4);
    ASSERT_EQ(Modify(3, M3_RAS_CONF_ALL, all), 0);
    EXPECT_EQ(Get(3).rc, 32u);
    EXPECT_EQ(Get(3).rk.alias[0].dpc, 0x302u);
    EXPECT_EQ(Get(3).min_active_asps, 4);
}

// A key for any NA asks for one route per NA provisioned at that moment; delete drops them all
// and a modify of the key leaves them as they were.
TEST_F(RAS, RoutesAreAskedForAtAddAndDroppedAtDelete) {
    // Looks up the route for this DPC and NA, and turns a failed lookup into a null pointer.
    auto route = [](uint32_t dpc, uint32_t na) {
        const m3_route_conf_t key = {dpc, na, 0, 0};
        m3_route_t *r = nullptr;
        return m3uaFindRoute(&key, &r) == 0 ? r : nullptr;
    };
    ASSERT_EQ(AddRAS(1, RASConf(1, Key(0x321))), 0);
    EXPECT_EQ(route(0x321, M3_NWAPP_NONE), nullptr) << "no NA: no route, and the add succeeds";
    ASSERT_EQ(m3ua_r_as(1, M3_OP_DELETE, nullptr), 0);

    // Both NAs must be there before the add, since routes are made only then: this key gives one
    // for (0x321, 5) and one for (0x321, 9).
    ASSERT_EQ(AddNA(5), 0);
    ASSERT_EQ(AddNA(9), 0);
    ASSERT_EQ(AddRAS(3, RASConf(3, Key(0x321))), 0);
    for (uint32_t na : {5u, 9u}) {
        const m3_route_t *r = route(0x321, na);
        ASSERT_NE(r, nullptr) << na;
        // The destination of the route is the index of the remote AS.
        EXPECT_EQ(r->dest, 3u);
        EXPECT_EQ(r->priority, 255);
        EXPECT_EQ(r->opc, M3_OPC_ANY);
    }
    ASSERT_EQ(Modify(3, M3_RAS_CONF_RK, RASConf(3, Key(0x654, 9))), 0);
    EXPECT_NE(route(0x321, 5), nullptr) << "the old DPC's routes stay";
    EXPECT_EQ(route(0x654, 9), nullptr);
    // The entry's key now holds DPC 0x654, yet the routes for 0x321 must go. The delete therefore
    // can't rely on the current key to find them.
    ASSERT_EQ(m3ua_r_as(3, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(route(0x321, 5), nullptr);
    EXPECT_EQ(route(0x321, 9), nullptr);
}

// An RC of the shape registration hands out reserves its slot while some remote AS holds it.
TEST_F(RAS, RCSlotsFollowTheRCsHeld) {
    // The high half of the RC is the connection and the low half the slot, so 0x00020005 reserves
    // slot 5 of connection 2.
    ASSERT_EQ(AddRAS(0, RASConf(0x00020005)), 0);
    EXPECT_EQ(Slot(2, 5), 1) << "whether connection 2 is in use or not";
    ASSERT_EQ(AddRAS(1, RASConf(0x00800000)), 0); // connection 128: no slot
    ASSERT_EQ(AddRAS(2, RASConf(0x00030008)), 0); // slot 8: no slot
    // The whole table is scanned to show that the two RCs without a slot did not mark some other
    // one.
    for (uint32_t c = 0; c < M3_MAX_CONN; c++)
        for (uint32_t s = 0; s < 8; s++)
            EXPECT_EQ(Slot(c, s), (c == 2 && s == 5) ? 1 : 0) << c << "/" << s;

    // A second holder keeps the slot reserved when the first goes.
    ASSERT_EQ(AddRAS(3, RASConf(0x00020005)), 0);
    ASSERT_EQ(m3ua_r_as(0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(Slot(2, 5), 1);

    // A modify moves the reservation with the RC.
    ASSERT_EQ(Modify(3, M3_RAS_CONF_RC, RASConf(0x00040001)), 0);
    EXPECT_EQ(Slot(2, 5), 0);
    EXPECT_EQ(Slot(4, 1), 1);
    // Changing everything at once has to move the reservation just as changing the RC alone does.
    ASSERT_EQ(Modify(3, M3_RAS_CONF_ALL, RASConf(0x00040002)), 0);
    EXPECT_EQ(Slot(4, 1), 0);
    EXPECT_EQ(Slot(4, 2), 1);
    ASSERT_EQ(m3ua_r_as(3, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(Slot(4, 2), 0);
}

// Deleting an active remote AS: every local SP's view back to DOWN with no members, no timer,
// no queued data and no registration, and no connection still counting its peer active in it.
TEST_F(RAS, DeleteResetsEveryViewAndAReAddedASStartsClean) {
    ASSERT_EQ(AddSGP(kSGP), 0);
    ASSERT_EQ(AddASP(2, 0x22), 0);
    ASSERT_EQ(AddRASP(1), 0);
    ASSERT_EQ(AddRAS(5, RASConf(0x500)), 0);
    const int c = Connect(kSGP, 1);
    ASSERT_GE(c, 0);
    // The baseline has to be taken before the timer and the messages below exist, as the timer and
    // pool checks after the delete compare against it.
    TakeBaseline();

    m3_ras_view_t *sgp_view = m3uaGetRASView(5, kSGP);
    m3_ras_view_t *asp_view = m3uaGetRASView(5, 2);
    // The views are filled directly, without any message exchange. Both kinds of local SP are
    // covered, because each holds its own view of AS 5.
    for (m3_ras_view_t *v : {sgp_view, asp_view}) {
        v->member[1] = 1;
        v->active_asps = 1;
        v->inactive_asps = 2;
        // The second value, 0x40001, is the registered RC; after the delete it must read -1 with
        // the record idle.
        v->rasp_rk[1] = {1, 0x40001, 6, M3_RRK_REGISTERED};
    }
    sgp_view->state = M3_AS_ACTIVE;
    asp_view->state = M3_AS_PENDING;
    // The timer and the queue belong to local ASP 2, whose view is the pending one.
    ASSERT_EQ(m3uaStartPDTimer(&m3_r_as_table[5], 2), 0);
    for (int i = 0; i < 2; i++) {
        auto *msg = static_cast<uint8_t *>(m3uaMemAlloc(64));
        // On success the queue takes over the buffer, so the test doesn't free it; the delete has
        // to return both messages and their queue nodes to the pools.
        ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[5], 2, 64, msg), 0);
    }
    m3_conn_table[c].ras_state[5] = M3_ASP_ACTIVE;
    // AS 4 serves as the control: a delete that reset the peer's state for all ASs would change
    // this value as well.
    m3_conn_table[c].ras_state[4] = M3_ASP_ACTIVE;

    ASSERT_EQ(m3ua_r_as(5, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3_r_as_table[5].in_use, 0);
    for (m3_ras_view_t *v : {sgp_view, asp_view}) {
        EXPECT_EQ(v->state, M3_AS_DOWN);
        EXPECT_EQ(v->active_asps, 0);
        EXPECT_EQ(v->inactive_asps, 0);
        EXPECT_EQ(v->pd_timer_id, -1);
        EXPECT_EQ(v->pd_head, nullptr);
        EXPECT_EQ(v->member[1], 0);
        EXPECT_EQ(v->rasp_rk[1].rc, -1);
        EXPECT_EQ(v->rasp_rk[1].rrk_state, M3_RRK_IDLE);
    }
    // The peer drops to inactive for this AS and not to down, because its connection is still
    // there.
    EXPECT_EQ(m3_conn_table[c].ras_state[5], M3_ASP_INACTIVE);
    EXPECT_EQ(m3_conn_table[c].ras_state[4], M3_ASP_ACTIVE) << "other ASs keep the peer's state";
    EXPECT_EQ(TimersActive(), timers_);
    EXPECT_EQ(PoolFree(), pools_);
    EXPECT_EQ(m3ua_r_as(5, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);

    // The new RC differs from both the old static one, 0x500, and the registered one, 0x40001, so
    // a leftover of either would show in the lookup below.
    ASSERT_EQ(AddRAS(5, RASConf(0x501)), 0);
    uint8_t state = 0;
    EXPECT_EQ(m3ua_r_as_state(5, kSGP, M3_OP_GET, &state), 0);
    EXPECT_EQ(state, M3_AS_DOWN);
    EXPECT_EQ(m3uaGetRCFromRAS(&m3_conn_table[c], 5), 0x501u) << "no registered RC is left";
    DrainMgmt();
}

TEST_F(RAS, StateReadChecksInOrder) {
    ASSERT_EQ(AddASP(1, 0x11), 0);
    ASSERT_EQ(AddSGP(kSGP), 0);
    ASSERT_EQ(AddRAS(6, RASConf(6)), 0);
    uint8_t out = 0;
    uint8_t *o = &out;
    // The rows with a bad local SP pass operation 3 and the last one a modify, which is refused
    // only once the AS and the SP are found good. For both kinds of SP, index 4 is outside the
    // table, while index 0 is inside but not provisioned.
    ExpectRefusals({
        {"null", [] { return m3ua_r_as_state(6, 1, M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"AS 8", [o] { return m3ua_r_as_state(8, 1, M3_OP_GET, o); }, M3_E_INVALID_R_AS},
        {"AS free", [o] { return m3ua_r_as_state(5, 1, M3_OP_GET, o); }, M3_E_INVALID_R_AS},
        {"ASP 4", [o] { return m3ua_r_as_state(6, 4, M3_OP_GET, o); }, M3_E_INVALID_ASP},
        {"ASP free", [o] { return m3ua_r_as_state(6, 0, M3_OP_GET, o); }, M3_E_INVALID_ASP},
        {"SGP 4", [o] { return m3ua_r_as_state(6, M3_SPID_SGP | 4, 3, o); }, M3_E_INVALID_SGP},
        {"SGP free", [o] { return m3ua_r_as_state(6, M3_SPID_SGP, 3, o); }, M3_E_INVALID_SGP},
        {"kind 2", [o] { return m3ua_r_as_state(6, 0x20000, 3, o); }, M3_E_INVALID_LSP_TYPE},
        {"op 4 last", [o] { return m3ua_r_as_state(6, kSGP, M3_OP_MODIFY, o); }, M3_E_INVALID_OP},
    });
    // Only local ASP 1's view is changed. The SGP's view of the same AS must still read down,
    // which shows that the state is kept per local SP.
    m3uaGetRASView(6, 1)->state = M3_AS_PENDING;
    // The low half of 0x70006 is 6, so the state read ignores the high half of the AS id too.
    EXPECT_EQ(m3ua_r_as_state(0x70006, 1, M3_OP_GET, &out), 0);
    EXPECT_EQ(out, M3_AS_PENDING);
    EXPECT_EQ(m3ua_r_as_state(6, kSGP, M3_OP_GET, &out), 0);
    EXPECT_EQ(out, M3_AS_DOWN);
}

} // namespace
