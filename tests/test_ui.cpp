// The MTP primitives' checks in their order, what PAUSE, RESUME, STATUS and RESTART do at the
// SGP, and the user notification ring: its reader, its wrap and the AUDIT writer.
#include <gtest/gtest.h>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

using m3test::ExpectRefusals;

namespace {

constexpr uint16_t kAspUser = 0, kSgpUser = 1;
constexpr uint32_t kSGP0 = M3_SPID_SGP | 0;

class UiTest : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(7), 0);
        ASSERT_EQ(m3test::AddAS(0, 10), 0);
        ASSERT_EQ(m3test::AddASP(0, 0xa, {0}), 0);
        ASSERT_EQ(m3test::AddSGP(kSGP0), 0);
        ASSERT_EQ(m3test::AddUser(kAspUser, 0, 0), 0);
        ASSERT_EQ(m3test::AddUser(kSgpUser, kSGP0), 0);
        TakeBaseline();
    }
};

m3_pc_list_req_t PCs(uint16_t count = 1, int32_t na = -1) {
    m3_pc_list_req_t r{};
    r.pc_count = count;
    r.na = na;
    return r;
}

TEST_F(UiTest, TransferChecksUserNAAndDataInThatOrder) {
    static const uint8_t octet = 0;
    m3_transfer_req_t r{};
    r.na = -1;
    auto with = [&r](int32_t na, uint32_t len, const uint8_t *data, uint16_t user = kAspUser) {
        return [&r, na, len, data, user] {
            r.na = na;
            r.data_len = len;
            r.data = data;
            return m3ua_transfer(user, &r);
        };
    };
    ExpectRefusals({
        {"null request", [] { return m3ua_transfer(kAspUser, nullptr); }, M3_E_NULL_INFO},
        {"user 32", with(5, 1, nullptr, 32), M3_E_INVALID_USER},
        {"user 2 not provisioned, NA bad too", with(5, 1, nullptr, 2), M3_E_INVALID_USER},
        {"NA 5, data missing too", with(5, 1, nullptr), M3_E_NA_NOT_PROVISIONED},
        {"data missing", with(7, 1, nullptr), M3_E_NULL_INFO},
        {"data missing, SGP user", with(-1, 1, nullptr, kSgpUser), M3_E_NULL_INFO},
    });
    // A request that passes goes on to the transfer, whatever the user's role.
    for (uint16_t user : {kAspUser, kSgpUser}) {
        m3errno = 10000;
        with(7, 0, nullptr, user)();
        EXPECT_NE(m3errno, M3_E_INVALID_USER) << user;
        EXPECT_NE(m3errno, M3_E_NULL_INFO) << user;
        with(-1, 1, &octet, user)();
        EXPECT_NE(m3errno, M3_E_NULL_INFO) << user;
    }
}

TEST_F(UiTest, PointCodeListChecksComeInTheirOrder) {
    m3_pc_list_req_t r = PCs();
    auto call = [&r](int (*f)(uint16_t, const m3_pc_list_req_t *), uint16_t user,
                     m3_pc_list_req_t req) {
        return [&r, f, user, req] {
            r = req;
            return f(user, &r);
        };
    };
    m3_pc_list_req_t info_missing = PCs();
    info_missing.info_len = 5;
    m3_pc_list_req_t many_rcs = PCs();
    many_rcs.rc_count = 17;
    for (uint32_t &rc : many_rcs.rc_list)
        rc = 20; // remote AS 0's, provisioned below
    ExpectRefusals({
        {"pause, null", [] { return m3ua_pause(kSgpUser, nullptr); }, M3_E_NULL_INFO},
        {"pause by an ASP user, count bad too", call(m3ua_pause, kAspUser, PCs(0)),
         M3_E_INVALID_USER},
        {"resume by user 9", call(m3ua_resume, 9, PCs()), M3_E_INVALID_USER},
        {"audit by an SGP user", call(m3ua_audit, kSgpUser, PCs()), M3_E_INVALID_USER},
        {"pause, 0 point codes, NA bad too", call(m3ua_pause, kSgpUser, PCs(0, 5)),
         M3_E_PC_COUNT},
        {"resume, 65 point codes", call(m3ua_resume, kSgpUser, PCs(65)), M3_E_PC_COUNT},
        {"audit, 0 point codes", call(m3ua_audit, kAspUser, PCs(0)), M3_E_PC_COUNT},
        {"pause, NA 5", call(m3ua_pause, kSgpUser, PCs(1, 5)), M3_E_NA_NOT_PROVISIONED},
        {"audit, NA 5", call(m3ua_audit, kAspUser, PCs(64, 5)), M3_E_NA_NOT_PROVISIONED},
        {"pause, INFO String missing", call(m3ua_pause, kSgpUser, info_missing), M3_E_NULL_INFO},
    });
    // 64 point codes, no INFO String, and 17 RCs while they are not read: accepted.
    for (const m3_pc_list_req_t &ok : {PCs(64, 7), many_rcs}) {
        EXPECT_EQ(m3ua_pause(kSgpUser, &ok), 0);
        EXPECT_EQ(m3ua_resume(kSgpUser, &ok), 0);
        EXPECT_EQ(m3ua_audit(kAspUser, &ok), 0);
    }
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    ExpectRefusals({
        {"pause, 17 RCs read", call(m3ua_pause, kSgpUser, many_rcs), M3_E_INVALID_RC},
        {"audit, 17 RCs read", call(m3ua_audit, kAspUser, many_rcs), M3_E_INVALID_RC},
    });
    m3test::ProvisionRAS(0, 20);
    many_rcs.rc_count = 16;
    EXPECT_EQ(m3ua_pause(kSgpUser, &many_rcs), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(UiTest, StatusChecksDependOnTheStatusType) {
    m3_status_req_t r{};
    auto status = [&r](uint8_t type, auto &&set) {
        return [&r, type, set] {
            r = m3_status_req_t{};
            r.status_type = type;
            r.na = -1;
            set(r);
            return m3ua_status(kSgpUser, &r);
        };
    };
    auto none = [](m3_status_req_t &) {};
    ExpectRefusals({
        {"null", [] { return m3ua_status(kSgpUser, nullptr); }, M3_E_NULL_INFO},
        {"ASP user", [&r] { return m3ua_status(kAspUser, &r); }, M3_E_INVALID_USER},
        {"type 5", status(5, none), M3_E_INVALID_STATUS_TYPE},
        {"type 3, level 4", status(3, [](m3_status_req_t &q) {
             q.u.cong.pc_count = 1;
             q.u.cong.cong_level = 4;
         }), M3_E_INVALID_CONG_LEVEL},
        {"type 3, no point code, level bad too", status(3, [](m3_status_req_t &q) {
             q.u.cong.cong_level = 4;
         }), M3_E_PC_COUNT},
        {"type 3, NA 5", status(3, [](m3_status_req_t &q) { q.na = 5; }), M3_E_NA_NOT_PROVISIONED},
        {"type 4, no point code", status(4, none), M3_E_PC_COUNT},
        {"type 4, INFO String missing", status(4, [](m3_status_req_t &q) {
             q.u.rst.pc_count = 2;
             q.u.rst.info_len = 1;
         }), M3_E_NULL_INFO},
        {"type 1, INFO String missing", status(1, [](m3_status_req_t &q) {
             q.u.upu.info_len = 1;
         }), M3_E_NULL_INFO},
    });
    // Types 0-2 carry one point code: no count is looked at.
    for (uint8_t type : {0, 1, 2})
        EXPECT_EQ(status(type, none)(), 0) << (int)type;
    EXPECT_EQ(status(3, [](m3_status_req_t &q) {
                  q.u.cong.pc_count = 64;
                  q.u.cong.cong_level = 3;
              })(),
              0);
}

TEST_F(UiTest, PrimitivesAtTheSGPReachOnlyConnectionsToActiveRemoteASPs) {
    ASSERT_EQ(m3test::AddRASP(0), 0);
    ASSERT_EQ(m3test::AddRASP(1), 0);
    m3_conn_t &inactive = m3_conn_table[m3test::Establish(kSGP0, 0, 1)];
    m3_conn_t &active = m3_conn_table[m3test::Establish(kSGP0, 1, 2)];
    inactive.raspm_state = M3_RASPM_INACTIVE;
    active.raspm_state = M3_RASPM_ACTIVE;
    const m3_pc_list_req_t r = PCs(1, 7);
    // The sender runs for the active one only (here nothing qualifies): the primitive succeeds.
    const auto lines = m3test::Traced(M3_TRACE_SSNM, [&] { EXPECT_EQ(m3ua_pause(kSgpUser, &r), 0); });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[M3UA@../src/m3ua_ssnm_ui:N]Not Sending DUNA, as no RAS found ACTIVE"}));
    // Active on a connection set not established (its messages arrived anyway): a lost
    // association is sent nothing.
    active.state = M3_CONN_STATE_NOT_ESTB;
    const auto lost = m3test::Traced(M3_TRACE_SSNM, [&] { EXPECT_EQ(m3ua_pause(kSgpUser, &r), 0); });
    EXPECT_TRUE(lost.empty());
    active.state = M3_CONN_STATE_ESTB;
    active.raspm_state = M3_RASPM_INACTIVE;
    const auto none = m3test::Traced(M3_TRACE_SSNM, [&] { EXPECT_EQ(m3ua_resume(kSgpUser, &r), 0); });
    EXPECT_TRUE(none.empty());
}

TEST_F(UiTest, RestartSetsTheRestartStateOfTheNA) {
    m3_restart_req_t r = {7, 0};
    ExpectRefusals({
        {"null", [] { return m3ua_restart(kSgpUser, nullptr); }, M3_E_NULL_INFO},
        {"ASP user", [&r] { return m3ua_restart(kAspUser, &r); }, M3_E_INVALID_USER},
        {"NA 5", [] {
             m3_restart_req_t q = {5, 2};
             return m3ua_restart(kSgpUser, &q);
         }, M3_E_NA_NOT_PROVISIONED},
        {"state 2", [] {
             m3_restart_req_t q = {7, 2};
             return m3ua_restart(kSgpUser, &q);
         }, M3_E_INVALID_RESTART_STATE},
    });
    EXPECT_EQ(m3_nwapp_table[0].restart_state, 1u);
    EXPECT_EQ(m3ua_restart(kSgpUser, &r), 0);
    EXPECT_EQ(m3_nwapp_table[0].restart_state, 0u);
}

TEST_F(UiTest, TheRingIsReadOldestFirstWrapsAndSaysWhenItIsEmpty) {
    m3_user_ntfy_t n;
    const m3test::TracedCall empty = m3test::TraceCall(0x7FF, [&] { return m3ua_user_ntfy(&n); });
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(m3errno, M3_E_USER_NTFY_EMPTY);
    EXPECT_EQ(empty.out, "");
    m3errno = 10000;
    EXPECT_EQ(m3ua_user_ntfy(nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_NULL_INFO);

    // Past the end of the ring and round again, in order.
    for (uint32_t round = 0; round < 3; round++) {
        for (uint32_t i = 0; i < 20; i++)
            ASSERT_EQ(m3uaNtfyRTState(7, round * 100 + i, 0, 1), 0);
        for (uint32_t i = 0; i < 20; i++) {
            ASSERT_EQ(m3ua_user_ntfy(&n), 0);
            EXPECT_EQ(n.kind, M3_UNTFY_RTSTATE);
            EXPECT_EQ(n.user_id, kAspUser);
            EXPECT_EQ(n.u.rtstate.pc, round * 100 + i);
        }
    }
    EXPECT_EQ(m3ua_user_ntfy(&n), -1);
}

TEST_F(UiTest, AnAuditGoesToTheUserOfTheConnectionsSGP) {
    ASSERT_EQ(m3test::AddRASP(0), 0);
    m3_conn_t &c = m3_conn_table[m3test::Connect(kSGP0, 0, 1)];
    const uint32_t rcs[] = {5, 6};
    ASSERT_EQ(m3uaNtfyAudit(&c, 7, 8, 0x10203, 2, rcs), 0);
    ASSERT_EQ(m3ua_user(kSgpUser, M3_OP_DELETE, nullptr), 0);
    ASSERT_EQ(m3uaNtfyAudit(&c, 7, 0, 0x10204, 0, nullptr), 0);
    EXPECT_EQ(m3test::DrainUserLines(),
              (std::vector<std::string>{"AUDIT user=1 na=7 mask=8 pc=10203 rc=[5,6]",
                                        "AUDIT user=65535 na=7 mask=0 pc=10204 rc=[]"}));
}

// The ring has wrapped (its reader at entry 20) and is full: 32 notifications alternate between
// the user deleted and the other one, TRANSFER for each, or PAUSE for every user. An add refused
// at the id takes nothing out, nor does the delete: what is read before the next add is as
// queued. The user added at the id then reads none of the rest of its predecessor's; the other
// user's stay in their order, and the ring goes on from there.
TEST_F(UiTest, AUserAddedAtAnIdReadsNoneOfItsPredecessorsNotifications) {
    const struct {
        const char *name;
        uint16_t user; // deleted and added again
        m3_usr_conf_t conf;
        m3_usr_conf_t refused; // at the free id
        int32_t refused_code;
        bool transfer; // else PAUSE
    } cases[] = {
        {"ASP user, TRANSFER", kAspUser, {0, 0, 0}, {0, 0, 5}, M3_E_INVALID_AS, true},
        {"ASP user, PAUSE", kAspUser, {0, 0, 0}, {0, 0, 5}, M3_E_INVALID_AS, false},
        {"SGP user, TRANSFER", kSgpUser, {kSGP0, 0, 0}, {kSGP0 | 3, 0, 0}, M3_E_INVALID_SGP, true},
        {"SGP user, PAUSE", kSgpUser, {kSGP0, 0, 0}, {kSGP0 | 3, 0, 0}, M3_E_INVALID_SGP, false},
    };
    auto transfer = [](uint16_t user, uint32_t corr) {
        m3_data_inf_t inf{};
        inf.na = 7;
        inf.rc = 0xFFFFFFFFu;
        inf.correlation_id = corr;
        return m3uaNtfyTxr(user, &inf);
    };
    // The correlation id or point code an entry carries.
    auto tag = [](const m3_user_ntfy_t &n) {
        return n.kind == M3_UNTFY_TRANSFER ? n.u.transfer.correlation_id : n.u.pause.pc;
    };
    const m3_ntfy_ring_hdr_t &ring = m3_user_ntfy_table.hdr;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        const uint16_t other = k.user == kAspUser ? kSgpUser : kAspUser;
        for (uint32_t i = 0; i < 20; i++)
            ASSERT_EQ(transfer(other, i), 0);
        ASSERT_EQ(m3test::DrainUser().size(), 20u);
        // Entry 2i for user 0, 2i + 1 for user 1; both carry tag 100 + i.
        for (uint32_t i = 0; i < M3_USER_NTFY_MAX / 2; i++) {
            if (k.transfer) {
                ASSERT_EQ(transfer(0, 100 + i), 0);
                ASSERT_EQ(transfer(1, 100 + i), 0);
            } else {
                ASSERT_EQ(m3uaNtfyPause(nullptr, 7, 100 + i, 0, nullptr), 0);
            }
        }
        ASSERT_EQ(ring.count, (uint32_t)M3_USER_NTFY_MAX);
        ASSERT_EQ(transfer(other, 999), -1) << "full";

        m3_usr_conf_t conf = k.conf;
        m3errno = 10000;
        EXPECT_EQ(m3ua_user(k.user, M3_OP_ADD, &conf), -1);
        EXPECT_EQ(m3errno, M3_E_USER_EXISTS);
        ASSERT_EQ(m3ua_user(k.user, M3_OP_DELETE, nullptr), 0);
        m3_usr_conf_t refused = k.refused;
        m3errno = 10000;
        EXPECT_EQ(m3ua_user(k.user, M3_OP_ADD, &refused), -1);
        EXPECT_EQ(m3errno, k.refused_code);
        EXPECT_EQ(ring.count, (uint32_t)M3_USER_NTFY_MAX) << "a refused add takes nothing out";
        // Read between the delete and the add: user 0's first, then user 1's.
        for (uint16_t u : {0, 1}) {
            m3_user_ntfy_t n;
            ASSERT_EQ(m3ua_user_ntfy(&n), 0);
            EXPECT_EQ(n.user_id, u);
            EXPECT_EQ(tag(n), 100u);
        }

        ASSERT_EQ(m3ua_user(k.user, M3_OP_ADD, &conf), 0);
        // The ring's header is public: it stays one a reader can index with.
        EXPECT_EQ(ring.count, M3_USER_NTFY_MAX / 2u - 1);
        EXPECT_EQ(ring.write_idx, (ring.read_idx + ring.count) % M3_USER_NTFY_MAX);
        ASSERT_EQ(transfer(k.user, 500), 0);
        ASSERT_EQ(transfer(other, 501), 0);
        const std::vector<m3_user_ntfy_t> left = m3test::DrainUser();
        ASSERT_EQ(left.size(), M3_USER_NTFY_MAX / 2 - 1 + 2);
        for (uint32_t i = 0; i + 2 < left.size(); i++) {
            EXPECT_EQ(left[i].user_id, other) << i;
            EXPECT_EQ(left[i].kind, k.transfer ? M3_UNTFY_TRANSFER : M3_UNTFY_PAUSE) << i;
            EXPECT_EQ(tag(left[i]), 101 + i) << i;
        }
        EXPECT_EQ(left[left.size() - 2].user_id, k.user) << "the new user's own";
        EXPECT_EQ(tag(left[left.size() - 2]), 500u);
        EXPECT_EQ(tag(left.back()), 501u);
    }
}

} // namespace
