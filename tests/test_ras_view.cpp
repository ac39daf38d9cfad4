// Remote AS views: accessors, the pending-data queue with its bound, remote ASP lists, the
// routing-context lookups of the remote side and creation by registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using namespace m3test;

namespace {

const uint32_t kSGP = M3_SPID_SGP | 1;

class View : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        m3ua_set_trace_map(M3_TRACE_ERROR);
    }
    // A pool buffer of len octets whose first octet tells it apart.
    static uint8_t *Msg(uint32_t len, uint8_t tag) {
        auto *b = static_cast<uint8_t *>(m3uaMemAlloc(len));
        EXPECT_NE(b, nullptr);
        if (b != nullptr) b[0] = tag;
        return b;
    }
    static int Add(uint32_t ras, uint32_t sp, uint32_t len, uint8_t *buf) {
        return m3uaAddPDBuf(&m3_r_as_table[ras], sp, len, buf);
    }
    // Takes everything queued: (len, tag) pairs, freeing the buffers.
    static std::vector<std::pair<uint32_t, uint8_t>> TakeAll(uint32_t ras, uint32_t sp) {
        std::vector<std::pair<uint32_t, uint8_t>> got;
        uint32_t len = 0;
        uint8_t *buf = nullptr;
        while (m3uaGetPDBuf(ras, sp, &len, &buf) == 0) {
            got.emplace_back(len, buf[0]);
            m3uaMemFree(buf);
        }
        EXPECT_EQ(buf, nullptr);
        return got;
    }
};

TEST_F(View, ViewOfEachLocalSPAndBounds) {
    EXPECT_EQ(m3uaGetRASView(3, 2), &m3_asp_table[2].ras_view[3]);
    EXPECT_EQ(m3uaGetRASView(7, M3_SPID_SGP | 3), &m3_sgp_table[3].ras_view[7]);
    for (uint32_t sp : {0u, kSGP})
        EXPECT_EQ(m3uaGetRASView(M3_MAX_R_AS, sp), nullptr);
    for (uint32_t sp : {(uint32_t)M3_MAX_ASP, M3_SPID_SGP | M3_MAX_SGP, 0x20000u, 0xFFFFFFFFu})
        EXPECT_EQ(m3uaGetRASView(0, sp), nullptr) << sp;
}

TEST_F(View, AccessorsReadAndWriteTheViewAndRefuseBadIds) {
    ASSERT_EQ(m3uaSetPDTimerId(5, kSGP, 17), 0);
    ASSERT_EQ(m3uaSetRASState(5, kSGP, M3_AS_PENDING), 0);
    int32_t tid = 0;
    uint8_t state = 0;
    ASSERT_EQ(m3uaGetPDTimerId(5, kSGP, &tid), 0);
    ASSERT_EQ(m3uaGetRASState(5, kSGP, &state), 0);
    EXPECT_EQ(tid, 17);
    EXPECT_EQ(state, M3_AS_PENDING);
    EXPECT_EQ(m3_sgp_table[1].ras_view[5].pd_timer_id, 17);
    EXPECT_EQ(m3_asp_table[1].ras_view[5].state, M3_AS_DOWN) << "ASP 1 has a view of its own";

    EXPECT_EQ(m3uaSetRASState(8, kSGP, M3_AS_ACTIVE), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_R_AS);
    EXPECT_EQ(m3uaGetRASState(0, 0x20000, &state), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_LSP);
    EXPECT_EQ(m3uaSetPDTimerId(0, M3_MAX_ASP, 1), -1);
    EXPECT_EQ(m3uaGetPDTimerId(M3_MAX_R_AS, 0, &tid), -1);
    EXPECT_EQ(m3uaDeletePDQ(0, M3_SPID_SGP | M3_MAX_SGP), -1);
    EXPECT_EQ(tid, 17);
}

TEST_F(View, QueueKeepsOrderAndEmptyTakeIsQuiet) {
    ASSERT_EQ(Add(2, 0, 40, Msg(40, 'a')), 0);
    ASSERT_EQ(Add(2, 0, 300, Msg(300, 'b')), 0);
    ASSERT_EQ(Add(2, 0, 44, Msg(44, 'c')), 0);
    m3errno = 10000;
    m3ua_set_trace_map(0xFFFF);
    BeginCapture();
    auto got = TakeAll(2, 0);
    EXPECT_EQ(EndCapture(), "") << "an empty take traces nothing";
    EXPECT_EQ(m3errno, 10000) << "and stores no code";
    const std::vector<std::pair<uint32_t, uint8_t>> want = {{40, 'a'}, {300, 'b'}, {44, 'c'}};
    EXPECT_EQ(got, want);

    uint8_t *buf = reinterpret_cast<uint8_t *>(1);
    uint32_t len = 0;
    EXPECT_EQ(m3uaGetPDBuf(2, 0, &len, &buf), -1);
    EXPECT_EQ(buf, nullptr);

    // Emptied by takes: the next append is a queue of one.
    uint8_t *d = Msg(64, 'd');
    ASSERT_EQ(Add(2, 0, 64, d), 0);
    const m3_ras_view_t &v = m3_asp_table[0].ras_view[2];
    EXPECT_EQ(v.pd_head, v.pd_tail);
    EXPECT_EQ(v.pd_head->buf, d);
    EXPECT_EQ(v.pd_head->next, nullptr);
    EXPECT_EQ(TakeAll(2, 0), (std::vector<std::pair<uint32_t, uint8_t>>{{64, 'd'}}));
    EXPECT_EQ(m3uaGetPDBuf(M3_MAX_R_AS, 0, &len, &buf), -1);
    EXPECT_EQ(buf, nullptr);
}

// Without a node the append fails and the message stays the caller's, who frees it.
TEST_F(View, AppendWithoutANodeLeavesQueueAndBufferAlone) {
    ASSERT_EQ(Add(6, kSGP, 40, Msg(40, 'a')), 0);
    const m3_ras_view_t before = m3_sgp_table[1].ras_view[6];
    std::vector<void *> hog;
    for (void *p; m3MemPoolsList.pools[0].free_bufs > 0 && (p = m3uaMemAlloc(16)) != nullptr;)
        hog.push_back(p);
    // Nodes come from the smallest pool, then from the larger ones: take those too.
    for (void *p; (p = m3uaMemAlloc(sizeof(m3_pd_buf_t))) != nullptr;)
        hog.push_back(p);

    uint8_t *b = static_cast<uint8_t *>(hog.back());
    hog.pop_back();
    b[0] = 'b';
    EXPECT_EQ(Add(6, kSGP, 40, b), -1);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    const m3_ras_view_t &after = m3_sgp_table[1].ras_view[6];
    EXPECT_EQ(after.pd_head, before.pd_head);
    EXPECT_EQ(after.pd_tail, before.pd_tail);
    EXPECT_EQ(after.pd_head->next, nullptr);
    EXPECT_EQ(b[0], 'b');

    testing::internal::CaptureStdout();
    m3uaMemFree(b);
    for (void *p : hog)
        m3uaMemFree(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no buffer was freed twice";
    EXPECT_EQ(TakeAll(6, kSGP), (std::vector<std::pair<uint32_t, uint8_t>>{{40, 'a'}}));
}

// A view never holds more than half of the buffers of the pool its messages come from, nor of
// the pool its nodes come from; each view counts its own queue.
TEST_F(View, QueueIsBoundedByHalfOfItsPools) {
    struct Case {
        uint32_t len, bound;
    } cases[] = {
        {3000, 8},  // 4096-octet pool: 16 buffers
        {1500, 16}, // 2048-octet pool: 32 buffers
        {600, 32},  // 1024-octet pool, 64 buffers
        {44, 32},   // 64-octet pool has 256 buffers, but the nodes' pool has 64
        {8192, 8},  // the largest message fills the 8192-octet pool
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        for (uint32_t i = 0; i < c.bound; i++)
            ASSERT_EQ(Add(3, kSGP, c.len, Msg(c.len, 'q')), 0) << i;
        uint8_t *extra = Msg(c.len, 'x');
        BeginCapture();
        EXPECT_EQ(Add(3, kSGP, c.len, extra), -1);
        EXPECT_EQ(EndCapture(),
                  "[M3UA@../src/m3ua_ras:N]Pending data queue of AS:3 full at local SP:65537\n"
                  "[M3UA@../src/m3ua_ras:N]ErrorNo:10035\n");
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
        EXPECT_EQ(extra[0], 'x');

        uint8_t *other = Msg(c.len, 'o');
        EXPECT_EQ(Add(3, 0, c.len, other), 0) << "another local SP's view has room";
        uint32_t len = 0;
        uint8_t *first = nullptr;
        ASSERT_EQ(m3uaGetPDBuf(3, kSGP, &len, &first), 0);
        m3uaMemFree(first);
        EXPECT_EQ(Add(3, kSGP, c.len, extra), 0) << "a take makes room for one";
        EXPECT_EQ(TakeAll(3, kSGP).size(), c.bound);
        EXPECT_EQ(TakeAll(3, 0).size(), 1u);
    }
}

// Drop frees every message and node and forgets the timer id without stopping the timer.
TEST_F(View, DropFreesAllAndStopsNoTimer) {
    uint32_t tid = 0;
    ASSERT_EQ(m3uaStartTimer(5, nullptr, &tid), 0);
    ASSERT_EQ(m3uaSetPDTimerId(1, 3, (int32_t)tid), 0);
    for (uint32_t len : {40u, 2000u, 120u})
        ASSERT_EQ(Add(1, 3, len, Msg(len, 'z')), 0);
    ASSERT_EQ(m3uaDeletePDQ(1, 3), 0);
    const m3_ras_view_t &v = m3_asp_table[3].ras_view[1];
    EXPECT_EQ(v.pd_head, nullptr);
    EXPECT_EQ(v.pd_tail, nullptr);
    EXPECT_EQ(v.pd_timer_id, -1);
    EXPECT_EQ(TimersActive(), timers_ + 1);
    void *inf = nullptr;
    ASSERT_EQ(m3uaStopTimer(tid, &inf), 0);
    EXPECT_EQ(m3uaDeletePDQ(1, 3), 0) << "an empty queue drops as well";
}

// Remote ASPs 0..3 at local ASP 1 and local SGP 1; connections come from the connection table.
class RemoteSide : public View {
  protected:
    void SetUp() override {
        View::SetUp();
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            ASSERT_EQ(AddRASP(j), 0);
        ASSERT_EQ(AddASP(1, 1001), 0);
        ASSERT_EQ(AddSGP(kSGP), 0);
        ProvisionRAS(5, 100);
        ProvisionRAS(6, 100);
        for (uint32_t j = 0; j < M3_MAX_R_ASP; j++)
            conn_[j] = Connect(kSGP, j, 10 + j);
        for (int c : conn_)
            ASSERT_GE(c, 0);
    }
    m3_conn_t &Conn(uint32_t rasp) { return m3_conn_table[conn_[rasp]]; }
    static m3_ras_view_t &SGPView(uint32_t ras) { return m3_sgp_table[1].ras_view[ras]; }
    int conn_[M3_MAX_R_ASP] = {};
};

TEST_F(RemoteSide, ASPsWithStateNeedMembershipAConnectionAndTheState) {
    m3_ras_view_t &v = SGPView(5);
    v.member[0] = v.member[1] = v.member[3] = 1;
    Conn(0).ras_state[5] = M3_ASP_ACTIVE;
    Conn(1).ras_state[5] = M3_ASP_INACTIVE;
    Conn(2).ras_state[5] = M3_ASP_ACTIVE; // not a member
    Conn(3).ras_state[5] = M3_ASP_ACTIVE;
    Conn(1).ras_state[6] = M3_ASP_ACTIVE; // another AS
    ASSERT_EQ(m3ua_conn(kSGP, 3, M3_OP_DELETE, nullptr), 0);

    uint8_t n = 9;
    uint32_t list[M3_MAX_R_ASP] = {};
    ASSERT_EQ(m3uaGetASPsWithState(&m3_r_as_table[5], kSGP, M3_ASP_ACTIVE, &n, list), 0);
    ASSERT_EQ(n, 1) << "remote ASP 3 has no connection any more";
    EXPECT_EQ(list[0], 0u);
    ASSERT_EQ(m3uaGetASPsWithState(&m3_r_as_table[5], kSGP, M3_ASP_INACTIVE, &n, list), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], 1u);
    ASSERT_EQ(m3uaGetASPsWithState(&m3_r_as_table[6], kSGP, M3_ASP_ACTIVE, &n, list), 0);
    EXPECT_EQ(n, 0) << "no remote ASP serves AS 6 here";
    ASSERT_EQ(m3uaGetASPsWithState(&m3_r_as_table[5], 1, M3_ASP_ACTIVE, &n, list), 0);
    EXPECT_EQ(n, 0) << "the local ASP's view has no members";

    m3_r_as_t stray = m3_r_as_table[5];
    stray.id = M3_MAX_R_AS;
    n = 9;
    EXPECT_EQ(m3uaGetASPsWithState(&stray, kSGP, M3_ASP_ACTIVE, &n, list), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m3uaGetASPsWithState(&m3_r_as_table[5], 0x20000, M3_ASP_ACTIVE, &n, list), -1);
}

// Remote ASP 2 registers remote AS 5, whose static RC is 100; remote ASP 1 stays idle.
TEST_F(RemoteSide, RoutingContextsAcrossRegistrationStates) {
    m3_ras_view_t &v = SGPView(5);
    v.member[1] = v.member[2] = 1;
    const uint32_t reg = (uint32_t)(conn_[2] << 16) | 3;
    struct Case {
        uint8_t rrk;
        uint32_t send_rc;
        int32_t from_static, from_registered;
    } cases[] = {
        {M3_RRK_IDLE, 100, 5, -1},
        {M3_RRK_PENDING, 0xFFFFFFFF, -1, 5},
        {M3_RRK_REGISTERED, reg, -1, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.rrk));
        v.rasp_rk[2] = {1, (int32_t)reg, 7, k.rrk};
        EXPECT_EQ(m3uaGetRCFromRAS(&Conn(2), 5), k.send_rc);
        EXPECT_EQ(m3uaGetRASFromRC(&Conn(2), 100), k.from_static);
        EXPECT_EQ(m3uaGetRASFromRC(&Conn(2), reg), k.from_registered);
        EXPECT_EQ(m3uaGetRCFromRAS(&Conn(1), 5), 100u);
        EXPECT_EQ(m3uaGetRASFromRC(&Conn(1), 100), 5);
        EXPECT_FALSE(m3uaRRCUnique(&Conn(2), reg)) << "whatever the state";
        EXPECT_TRUE(m3uaRRCUnique(&Conn(1), reg));
    }
    EXPECT_EQ(m3uaGetRASFromRC(&Conn(0), 100), -1) << "not a member";
    EXPECT_EQ(m3uaGetRCFromRAS(&Conn(2), M3_MAX_R_AS), 0xFFFFFFFFu);

    // Same static RC on two remote ASs served by the same ASP: the lower index wins.
    SGPView(6).member[1] = 1;
    EXPECT_EQ(m3uaGetRASFromRC(&Conn(1), 100), 5);
    m3_r_as_table[5].in_use = 0;
    EXPECT_EQ(m3uaGetRASFromRC(&Conn(1), 100), 6);
    EXPECT_TRUE(m3uaRRCUnique(&Conn(2), reg)) << "only provisioned remote ASs count";
    m3_r_as_table[5].in_use = 1;
}

TEST_F(RemoteSide, LookupsRefuseWhatTheyCannotIndex) {
    SGPView(5).member[1] = 1;
    m3_conn_t c = Conn(1);
    for (uint32_t remote : {M3_SPID_SGP | 1, (uint32_t)M3_MAX_R_ASP, 0x20001u}) {
        c.remote_sp = remote;
        EXPECT_EQ(m3uaGetRCFromRAS(&c, 5), 0xFFFFFFFFu) << remote;
        EXPECT_EQ(m3uaGetRASFromRC(&c, 100), -1) << remote;
        EXPECT_TRUE(m3uaRRCUnique(&c, 100)) << remote;
    }
    c = Conn(1);
    c.local_sp = M3_SPID_SGP | M3_MAX_SGP;
    EXPECT_EQ(m3uaGetRCFromRAS(&c, 5), 0xFFFFFFFFu);
    EXPECT_EQ(m3uaGetRASFromRC(&c, 100), -1);
    EXPECT_EQ(m3uaGetRCFromRAS(nullptr, 5), 0xFFFFFFFFu);
    EXPECT_EQ(m3uaGetRASFromRC(nullptr, 100), -1);

    // "No routing context" names no remote AS.
    m3_r_as_table[5].rc = 0xFFFFFFFF;
    EXPECT_EQ(m3uaGetRASFromRC(&Conn(1), 0xFFFFFFFF), -1);
}

TEST_F(RemoteSide, AssertRRCLooksAtProvisionedStaticRCs) {
    EXPECT_TRUE(m3uaAssertRRC(100));
    EXPECT_FALSE(m3uaAssertRRC(101));
    m3_r_as_table[2].rc = 101; // not provisioned
    EXPECT_FALSE(m3uaAssertRRC(101));
}

// So is an RC that the registered members of a remote AS still name it by, whatever its entry
// and at either kind of local SP; a pending record names none yet.
TEST_F(RemoteSide, AssertRRCLooksAtTheRegisteredMembersOfEveryRemoteAS) {
    ProvisionRAS(0, 300);
    for (uint32_t ras : {0u, 5u}) {
        for (m3_ras_view_t *v : {&SGPView(ras), &m3_asp_table[1].ras_view[ras]}) {
            v->rasp_rk[2] = {1, 200, 7, M3_RRK_PENDING};
            EXPECT_FALSE(m3uaAssertRRC(200)) << ras;
            v->rasp_rk[2].rrk_state = M3_RRK_REGISTERED;
            EXPECT_TRUE(m3uaAssertRRC(200)) << ras;
            v->rasp_rk[2] = {0, -1, 0, M3_RRK_IDLE};
        }
    }
}

// Filled as given, with no check and no trace; views and RC slots are the registrar's.
TEST_F(RemoteSide, DynamicRemoteASIsFilledAsGiven) {
    ASSERT_EQ(AddNA(5), 0);
    ASSERT_EQ(AddNA(9), 0);
    m3_r_as_conf_t conf;
    std::memset(&conf, 0, sizeof conf);
    conf.rc = (uint32_t)(conn_[1] << 16) | 4;
    conf.rk = Key(0x4321, M3_NWAPP_NONE, M3_TRAFFIC_MODE_BROADCAST);
    conf.rk.alias[0].si_count = 1;
    conf.rk.alias[0].si_list[0] = 5;
    conf.min_active_asps = 1;
    SGPView(3).state = M3_AS_INACTIVE;
    m3ua_set_trace_map(M3_TRACE_CONFIG | M3_TRACE_STATE);
    BeginCapture();
    EXPECT_EQ(m3uaAddDynamicRAS(&m3_r_as_table[3], &conf), 0);
    EXPECT_EQ(EndCapture(), "");
    const m3_r_as_t &r = m3_r_as_table[3];
    EXPECT_EQ(r.in_use, 1);
    EXPECT_EQ(r.dynamic, 1);
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(r.rc, conf.rc);
    EXPECT_EQ(r.rk.traffic_mode, (uint32_t)M3_TRAFFIC_MODE_BROADCAST);
    EXPECT_EQ(r.rk.alias[0].dpc, 0x4321u);
    EXPECT_EQ(r.rk.alias[0].si_list[0], 5);
    EXPECT_EQ(r.min_active_asps, 1u);
    EXPECT_EQ(SGPView(3).state, M3_AS_INACTIVE);
    EXPECT_EQ(Conn(1).rc_slot[4], 0);
    EXPECT_EQ(m3uaAddDynamicRAS(&m3_r_as_table[4], nullptr), -1);
    EXPECT_EQ(m3_r_as_table[4].in_use, 0);
}

TEST_F(View, InitWritesEveryRemoteAS) {
    ProvisionRAS(4, 44);
    m3_r_as_table[4].dynamic = 1;
    m3_r_as_table[4].min_active_asps = 3;
    m3_r_as_table[4].id = 0;
    m3ua_set_trace_map(M3_TRACE_INIT);
    BeginCapture();
    EXPECT_EQ(m3uaInitRAS(), 0);
    EXPECT_EQ(EndCapture(),
              "[M3UA@../src/m3ua_init:N]Initialising remote AS information containers\n");
    for (uint32_t i = 0; i < M3_MAX_R_AS; i++) {
        const m3_r_as_t &r = m3_r_as_table[i];
        EXPECT_EQ(r.in_use, 0);
        EXPECT_EQ(r.dynamic, 0);
        EXPECT_EQ(r.rc, 0xFFFFFFFFu);
        EXPECT_EQ(r.id, i);
        EXPECT_EQ(r.min_active_asps, 0u);
    }
}

} // namespace

// Transfer allocates more than the encoded length it queues: the bound follows the pool the
// buffer really came from, not the one the length would pick.
TEST_F(View, QueueBoundFollowsTheBuffersOwnPool) {
    const uint32_t len = 1800; // would pick the 2048-octet pool (32 buffers)
    for (uint32_t i = 0; i < 8; i++) {
        uint8_t *b = static_cast<uint8_t *>(m3uaMemAlloc(len + 308)); // 4096-octet pool
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(Add(2, kSGP, len, b), 0) << i;
    }
    uint8_t *extra = static_cast<uint8_t *>(m3uaMemAlloc(len + 308));
    EXPECT_EQ(Add(2, kSGP, len, extra), -1);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    m3uaMemFree(extra);
    EXPECT_EQ(TakeAll(2, kSGP).size(), 8u);
}
