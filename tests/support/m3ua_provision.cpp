/*
 * Prepares the stack for each test and checks afterwards that pool buffers and timers are back at
 * their recorded level. SetUp initialises the stack and records the baseline, and TearDown
 * compares against it. A fixture that provisions more has to call TakeBaseline again.
 */
#include "m3ua_provision.h"

#include <cstring>

#include "m3ua_int.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

namespace m3test {

void ProvisionRAS(uint32_t id, uint32_t rc) {
    // The old m3errno is put back even after a refused add, whose value is already in the failure
    // message by then.
    const int32_t saved = m3errno;
    EXPECT_EQ(AddRAS(id, RASConf(rc)), 0) << "remote AS " << id << ", m3errno " << m3errno;
    m3errno = saved; // a failed route add is no failure of the add
}

void ConnSetUp() {
    m3uaInitConn();
    m3uaInitTimer();
    m3uaTimerInit();
    m3uaMemInit();
    m3uaPfmInit();
    // Connection ids index m3_conn_table from 0, so a zeroed slot would name connection 0; -1
    // marks it empty.
    for (int32_t &c : m3_assoc_conn_map)
        c = -1;
    for (m3_asp_t &a : m3_asp_table) {
        for (m3_asp_peer_t &p : a.rasp_peer)
            p.conn = -1;
        for (m3_asp_peer_t &p : a.rsgp_peer)
            p.conn = -1;
    }
    for (m3_sgp_t &s : m3_sgp_table)
        for (m3_sgp_peer_t &p : s.rasp_peer)
            p.conn = -1;
    m3_asp_table[0].in_use = m3_asp_table[2].in_use = 1;
    m3_sgp_table[0].in_use = 1;
    m3_r_asp_table[0].in_use = m3_r_asp_table[2].in_use = 1;
    m3_r_sgp_table[0].in_use = m3_r_sgp_table[2].in_use = 1;
}

void StackTest::SetUp() {
    m3ua_set_trace_map(0);
    m3ua_init();
    TakeBaseline();
}

void StackTest::TearDown() {
    m3ua_set_trace_map(0);
    ExpectAtBaseline();
}

void StackTest::TakeBaseline() {
    // The queues are emptied before counting, so any buffers this frees belong to the baseline.
    TakeSent();
    DrainMgmt();
    DrainUser();
    pools_ = PoolFree();
    timers_ = TimersActive();
}

void StackTest::ExpectAtBaseline() const {
    EXPECT_EQ(PoolFree(), pools_);
    EXPECT_EQ(TimersActive(), timers_);
}

void SgpAspTest::SetUp() {
    StackTest::SetUp();
    ASSERT_EQ(AddSGP(kLocalSGP), 0);
    ASSERT_EQ(AddRASP(kRemoteASP), 0);
    conn_id_ = Connect(kLocalSGP, kRemoteASP, kAssoc);
    ASSERT_GE(conn_id_, 0);
    conn_ = &m3_conn_table[conn_id_];
    ASSERT_EQ(m3ua_pfm(M3_PFM_ENABLE, 127, nullptr), 0);
    // Replaces the baseline from StackTest::SetUp; otherwise whatever the connection holds would
    // show up as a difference in TearDown.
    TakeBaseline();
}

} // namespace m3test
