// Provisioning shortcuts shared by the tests: one API call each, with what the test does not
// look at left plain (no NA, load-share, one DPC, no members); and the fixture of a fresh stack.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>

#include "m3ua/m3ua.h"

namespace m3test {

// A one-DPC routing key with no SI, OPC or circuit lists.
m3_routing_key_t Key(uint32_t dpc, uint32_t na = M3_NWAPP_NONE,
                     uint32_t mode = M3_TRAFFIC_MODE_LOADSHARE);

int AddNA(uint32_t na, uint32_t standard = M3_STANDARD_ITU);

// Local ASs.
m3_as_conf_t ASConf(uint32_t rc, const m3_routing_key_t &rk = Key(0x100));
int AddAS(uint32_t id, uint32_t rc, uint32_t dpc = 0x100);

// Local ASPs, serving the listed ASs.
m3_asp_conf_t ASPConf(uint32_t asp_id, std::initializer_list<uint32_t> served = {});
int AddASP(uint32_t id, uint32_t asp_id, std::initializer_list<uint32_t> served = {});

// Local SGPs (sgp is the SP id, M3_SPID_SGP | index).
m3_sgp_conf_t SGPConf(uint32_t na = M3_NWAPP_NONE);
int AddSGP(uint32_t sgp, m3_sgp_conf_t conf = SGPConf());

// Remote ASPs and SGPs (rsgp is the SP id), and either by the kind of its id.
int AddRASP(uint32_t id, uint32_t conf = 0);
int AddRSGP(uint32_t rsgp, uint32_t conf = 0);
int AddRemote(uint32_t remote_sp);

// An SG listing the given remote SGPs (at most M3_MAX_SG_SGP are kept).
m3_sg_conf_t SGConf(uint32_t mode, std::initializer_list<uint32_t> rsgps, uint8_t rt_per_rc = 0);
int AddSG(uint32_t id, m3_sg_conf_t conf);

// Remote ASs through the API (RC, key, minimum number of active ASPs); ProvisionRAS adds one
// with a plain key and fails the test when the add is refused.
m3_r_as_conf_t RASConf(uint32_t rc, const m3_routing_key_t &rk = Key(0x200), uint8_t min_asps = 0);
int AddRAS(uint32_t id, m3_r_as_conf_t conf);
void ProvisionRAS(uint32_t id, uint32_t rc = 0xFFFFFFFFu);

// A connection through the API, in_streams = out_streams = streams; its id, or -1.
int Connect(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id = 1, uint32_t streams = 4);
// A connection's state changed through the API.
int SetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t state);
// A connection brought to established (state 2); its id, or -1.
int Establish(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id = 1, uint32_t streams = 4);

// For the connection tests: the stack's services and the connection table, with a few SPs marked
// provisioned directly, so those tests do not depend on the other tables' calls. Provisioned:
// local ASPs 0 and 2, local SGP 0x10000, remote ASPs 0 and 2, remote SGPs 0x10000 and 0x10002.
// Index 1 of every kind stays unprovisioned. Every connection slot is -1, every association
// unmapped.
void ConnSetUp();

// A fresh stack with tracing off. Each test ends with the pools and timers as they were at the
// last TakeBaseline(): the end of SetUp, or of a fixture's provisioning.
class StackTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Drops what the set-up sent and notified; its pools and timers become the baseline.
    void TakeBaseline();
    void ExpectAtBaseline() const;

    std::array<uint32_t, M3_MAX_MEM_POOLS> pools_{};
    uint32_t timers_ = 0;
};

// A local SGP and remote ASP 0 connected over association 3, the connection left in state 0,
// with every performance category counting.
class SgpAspTest : public StackTest {
  protected:
    static constexpr uint32_t kLocalSGP = M3_SPID_SGP | 0;
    static constexpr uint32_t kRemoteASP = 0;
    static constexpr uint32_t kAssoc = 3;

    void SetUp() override;

    int conn_id_ = -1;
    m3_conn_t *conn_ = nullptr;
};

} // namespace m3test
