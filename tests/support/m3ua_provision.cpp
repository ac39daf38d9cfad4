#include "m3ua_provision.h"

#include <cstring>

#include "m3ua_int.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

namespace m3test {

m3_routing_key_t Key(uint32_t dpc, uint32_t na, uint32_t mode) {
    m3_routing_key_t rk;
    std::memset(&rk, 0, sizeof rk);
    rk.traffic_mode = mode;
    rk.na = na;
    rk.dpc_count = 1;
    rk.alias[0].dpc = dpc;
    return rk;
}

int AddNA(uint32_t na, uint32_t standard) {
    m3_nwapp_conf_t c = {na, standard};
    return m3ua_nwapp(M3_OP_ADD, &c);
}

m3_as_conf_t ASConf(uint32_t rc, const m3_routing_key_t &rk) {
    m3_as_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.rc = rc;
    c.rk = rk;
    return c;
}

int AddAS(uint32_t id, uint32_t rc, uint32_t dpc) {
    m3_as_conf_t c = ASConf(rc, Key(dpc));
    return m3ua_as(id, M3_OP_ADD, &c);
}

m3_asp_conf_t ASPConf(uint32_t asp_id, std::initializer_list<uint32_t> served) {
    m3_asp_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.asp_id = asp_id;
    c.def_nwapp = M3_NWAPP_NONE;
    for (uint32_t a : served)
        c.served[a] = 1;
    return c;
}

int AddASP(uint32_t id, uint32_t asp_id, std::initializer_list<uint32_t> served) {
    m3_asp_conf_t c = ASPConf(asp_id, served);
    return m3ua_asp(id, M3_OP_ADD, &c);
}

m3_sgp_conf_t SGPConf(uint32_t na) {
    m3_sgp_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.na = na;
    return c;
}

int AddSGP(uint32_t sgp, m3_sgp_conf_t conf) {
    return m3ua_sgp(sgp, M3_OP_ADD, &conf);
}

int AddRASP(uint32_t id, uint32_t conf) {
    m3_r_asp_conf_t c = {conf};
    return m3ua_r_asp(id, M3_OP_ADD, &c);
}

int AddRSGP(uint32_t rsgp, uint32_t conf) {
    m3_r_sgp_conf_t c = {conf};
    return m3ua_r_sgp(rsgp, M3_OP_ADD, &c);
}

int AddRemote(uint32_t remote_sp) {
    return m3uaIsSGP(remote_sp) ? AddRSGP(remote_sp) : AddRASP(remote_sp);
}

m3_sg_conf_t SGConf(uint32_t mode, std::initializer_list<uint32_t> rsgps, uint8_t rt_per_rc) {
    m3_sg_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.traffic_mode = mode;
    for (uint32_t id : rsgps)
        if (c.sgp_count < M3_MAX_SG_SGP) c.sgp_ids[c.sgp_count++] = id;
    c.rt_per_rc = rt_per_rc;
    return c;
}

int AddSG(uint32_t id, m3_sg_conf_t conf) {
    return m3ua_sg(id, M3_OP_ADD, &conf);
}

m3_r_as_conf_t RASConf(uint32_t rc, const m3_routing_key_t &rk, uint8_t min_asps) {
    m3_r_as_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.rc = rc;
    c.rk = rk;
    c.min_active_asps = min_asps;
    return c;
}

int AddRAS(uint32_t id, m3_r_as_conf_t conf) {
    return m3ua_r_as(id, M3_OP_ADD, &conf);
}

void ProvisionRAS(uint32_t id, uint32_t rc) {
    const int32_t saved = m3errno;
    EXPECT_EQ(AddRAS(id, RASConf(rc)), 0) << "remote AS " << id << ", m3errno " << m3errno;
    m3errno = saved; // a failed route add is no failure of the add
}

int Connect(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id, uint32_t streams) {
    m3_conn_conf_t c = {assoc_id, streams, streams};
    return m3ua_conn(local_sp, remote_sp, M3_OP_ADD, &c);
}

int SetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t state) {
    return m3ua_conn_state(local_sp, remote_sp, M3_OP_MODIFY, &state);
}

int Establish(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id, uint32_t streams) {
    const int id = Connect(local_sp, remote_sp, assoc_id, streams);
    if (id < 0 || SetConnState(local_sp, remote_sp, M3_CONN_STATE_ESTB) != 0) return -1;
    return id;
}

void ConnSetUp() {
    m3uaInitConn();
    m3uaInitTimer();
    m3uaTimerInit();
    m3uaMemInit();
    m3uaPfmInit();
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
    TakeBaseline();
}

} // namespace m3test
