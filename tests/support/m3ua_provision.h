// The provisioning shortcuts (m3ua_calls.h) and the fixture of a fresh stack.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "m3ua/m3ua.h"
#include "m3ua_calls.h"

namespace m3test {

// A remote AS with a plain key (RASConf); fails the test when the add is refused.
void ProvisionRAS(uint32_t id, uint32_t rc = 0xFFFFFFFFu);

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
