// SSNM sending at the SGP: the user's PAUSE, RESUME and STATUS become DUNA, DAVA, DUPU, SCON and
// DRST for each active remote ASP, carrying the RCs of the remote ASs that qualify.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::Param;
using m3test::Ssnm;
using m3test::U32;

namespace {

constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAssoc0 = 3, kAssoc1 = 4;
constexpr uint32_t kNone = 0xFFFFFFFFu;
const std::vector<uint32_t> kPCs = {0x10203, 0x08010200};

m3_pc_list_req_t PCList(int32_t na, std::initializer_list<uint32_t> rcs = {}) {
    m3_pc_list_req_t req{};
    for (uint32_t pc : kPCs)
        req.pc[req.pc_count++] = pc;
    req.na = na;
    for (uint32_t rc : rcs)
        req.rc_list[req.rc_count++] = rc;
    return req;
}

// Each primitive of the SGP's user with no NA, point codes kPCs (or the first for a DUPU) and
// the given RCs, and the message it becomes for a peer that gets the given RCs.
struct Primitive {
    const char *what;
    std::function<int(const std::vector<uint32_t> &rcs)> call;
    std::function<Bytes(const std::vector<uint32_t> &rcs)> msg;
};

template <typename Req> void SetRCs(Req *r, const std::vector<uint32_t> &rcs) {
    r->rc_count = 0;
    for (uint32_t rc : rcs)
        r->rc_list[r->rc_count++] = rc;
}

std::vector<Primitive> Primitives() {
    auto pc_list = [](int (*f)(uint16_t, const m3_pc_list_req_t *)) {
        return [f](const std::vector<uint32_t> &rcs) {
            m3_pc_list_req_t r = PCList(-1);
            SetRCs(&r, rcs);
            return f(0, &r);
        };
    };
    auto status = [](uint8_t type) {
        return [type](const std::vector<uint32_t> &rcs) {
            m3_status_req_t r{};
            r.status_type = type;
            r.na = -1;
            if (type == M3_USR_STATUS_CONGESTED) {
                for (uint32_t pc : kPCs)
                    r.u.cong.pc[r.u.cong.pc_count++] = pc;
                r.u.cong.concerned_dpc = kNone;
                r.u.cong.cong_level = 1;
                SetRCs(&r.u.cong, rcs);
            } else if (type == M3_USR_STATUS_RESTRICTED) {
                for (uint32_t pc : kPCs)
                    r.u.rst.pc[r.u.rst.pc_count++] = pc;
                SetRCs(&r.u.rst, rcs);
            } else {
                r.u.upu.pc = kPCs[0];
                r.u.upu.user_identity = 5;
                SetRCs(&r.u.upu, rcs);
            }
            return m3ua_status(0, &r);
        };
    };
    return {
        {"PAUSE", pc_list(m3ua_pause),
         [](const std::vector<uint32_t> &rcs) { return Ssnm(M3_MSG_DUNA, kNone, rcs, kPCs); }},
        {"RESUME", pc_list(m3ua_resume),
         [](const std::vector<uint32_t> &rcs) { return Ssnm(M3_MSG_DAVA, kNone, rcs, kPCs); }},
        {"STATUS unequipped", status(M3_USR_STATUS_UNEQUIPPED),
         [](const std::vector<uint32_t> &rcs) {
             return Ssnm(M3_MSG_DUPU, kNone, rcs, {kPCs[0]},
                         {Param(M3_TAG_USER_CAUSE, U32(1u << 16 | 5))});
         }},
        {"STATUS congested", status(M3_USR_STATUS_CONGESTED),
         [](const std::vector<uint32_t> &rcs) {
             return Ssnm(M3_MSG_SCON, kNone, rcs, kPCs, {Param(M3_TAG_CONGESTION_IND, U32(1))});
         }},
        {"STATUS restricted", status(M3_USR_STATUS_RESTRICTED),
         [](const std::vector<uint32_t> &rcs) { return Ssnm(M3_MSG_DRST, kNone, rcs, kPCs); }},
    };
}

// What went to associations 3 and 4.
struct PerPeer {
    std::vector<Bytes> to0, to1;
};
PerPeer SentPerPeer() {
    PerPeer p;
    for (const m3test::SentMsg &m : m3test::TakeSent()) {
        EXPECT_EQ(m.stream_id, 0);
        (m.assoc_id == kAssoc0 ? p.to0 : p.to1).push_back(m.bytes);
    }
    return p;
}

// Local SGP 0 with its user 0; remote ASPs 0 (association 3) and 1 (association 4), both
// RASP-ACTIVE. Remote ASP 0 is a member of remote ASs 1 (RC 101, NA 5) and 3 (RC 103, NA 6),
// active in both, and of remote AS 2 (RC 102, NA 5), inactive there. Remote ASP 1 is active in
// remote AS 3 only, with RC 203 registered for it. NAs 5, 6 and 7 are provisioned.
class SsnmSend : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t na : {5u, 6u, 7u})
            ASSERT_EQ(m3test::AddNA(na), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        const uint32_t ras_na[] = {0, 5, 5, 6, kNone, 5};
        for (uint32_t r = 1; r <= 5; r++) {
            m3test::ProvisionRAS(r, 100 + r);
            m3_r_as_table[r].rk = m3test::Key(0x100 + r, ras_na[r]);
        }
        m3_sgp_conf_t sgp = m3test::SGPConf();
        sgp.member[1][0] = sgp.member[2][0] = sgp.member[3][0] = 1;
        sgp.member[3][1] = 1;
        ASSERT_EQ(m3test::AddSGP(kSGP, sgp), 0);
        c0_ = &m3_conn_table[m3test::Establish(kSGP, 0, kAssoc0)];
        c1_ = &m3_conn_table[m3test::Establish(kSGP, 1, kAssoc1)];
        for (m3_conn_t *c : {c0_, c1_})
            c->raspm_state = M3_RASPM_ACTIVE;
        c0_->ras_state[1] = c0_->ras_state[3] = M3_ASP_ACTIVE;
        c0_->ras_state[2] = M3_ASP_INACTIVE;
        c1_->ras_state[3] = M3_ASP_ACTIVE;
        m3_rasp_rk_t &rk = m3_sgp_table[0].ras_view[3].rasp_rk[1];
        rk.rrk_state = M3_RRK_REGISTERED;
        rk.rc = 203;
        ASSERT_EQ(m3test::AddUser(0, kSGP), 0);
        TakeBaseline();
    }

    // What went to each remote ASP; the traces under M3_TRACE_SSNM of the sender's module.
    struct Sent {
        std::vector<Bytes> to0, to1;
        std::string trace;
    };
    static Sent Sending(const std::function<int()> &primitive) {
        Sent s;
        const m3test::TracedCall call = m3test::TraceCall(M3_TRACE_SSNM, primitive);
        EXPECT_EQ(call.rc, 0);
        s.trace = call.out;
        for (const m3test::SentMsg &m : m3test::TakeSent()) {
            EXPECT_EQ(m.stream_id, 0);
            (m.assoc_id == kAssoc0 ? s.to0 : s.to1).push_back(m.bytes);
        }
        return s;
    }

    m3_conn_t *c0_ = nullptr;
    m3_conn_t *c1_ = nullptr;
};

const std::string kNoDuna =
    "[M3UA@../src/m3ua_ssnm_ui:N]Not Sending DUNA, as no RAS found ACTIVE\n";

// A remote AS qualifies when the ASP is a member, active in it, and its key has the request's
// NA (any for -1); the message carries the RCs of the qualifying ones in remote AS order.
TEST_F(SsnmSend, QualifyingRemoteASsGiveTheRCs) {
    c1_->raspm_state = M3_RASPM_INACTIVE; // only remote ASP 0 is told
    struct Case {
        const char *what;
        int32_t na;
        uint32_t options;
        bool sent;
        std::vector<uint32_t> rcs;
    } cases[] = {
        {"NA 5: remote AS 1 (AS 2 is inactive)", 5, 0, true, {101}},
        {"NA 6", 6, 0, true, {103}},
        {"no NA: every active remote AS", -1, 0, true, {101, 103}},
        {"NA 7: none", 7, 0, false, {}},
        {"option NO_RC", -1, M3_CONN_OPT_NO_RC, true, {}},
        {"option NO_RC, none qualifies", 7, M3_CONN_OPT_NO_RC, false, {}},
    };
    for (const Case &k : cases) {
        c0_->options = k.options;
        const m3_pc_list_req_t req = PCList(k.na);
        const Sent s = Sending([&] { return m3ua_pause(0, &req); });
        EXPECT_TRUE(s.to1.empty()) << k.what;
        if (!k.sent) {
            EXPECT_TRUE(s.to0.empty()) << k.what;
            EXPECT_EQ(s.trace, kNoDuna) << k.what;
            continue;
        }
        const uint32_t na = k.na == -1 ? kNone : (uint32_t)k.na;
        EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DUNA, na, k.rcs, kPCs)})) << k.what;
        EXPECT_EQ(s.trace, "") << k.what;
    }
    ExpectAtBaseline();
}

// A remote AS whose key names no NA serves every NA; one whose registration is pending has no
// RC to give (0xFFFFFFFF never goes on the wire) and still qualifies: the message carries the
// RCs of the others, and no Routing Context when no other qualifies.
TEST_F(SsnmSend, AnyNaRemoteASQualifiesAndPendingRegistrationAddsNoRC) {
    c1_->raspm_state = M3_RASPM_INACTIVE;
    m3_sgp_table[0].ras_view[4].member[0] = 1; // NA none, RC 104
    c0_->ras_state[4] = M3_ASP_ACTIVE;
    m3_pc_list_req_t req = PCList(7);
    Sent s = Sending([&] { return m3ua_pause(0, &req); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DUNA, 7, {104}, kPCs)}));

    m3_sgp_table[0].ras_view[4].rasp_rk[0].rrk_state = M3_RRK_PENDING;
    req = PCList(-1);
    s = Sending([&] { return m3ua_pause(0, &req); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DUNA, kNone, {101, 103}, kPCs)}));

    m3_sgp_table[0].ras_view[1].rasp_rk[0].rrk_state = M3_RRK_PENDING;
    req = PCList(5);
    s = Sending([&] { return m3ua_pause(0, &req); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DUNA, 5, {}, kPCs)}));
    EXPECT_EQ(s.trace, "");
    ExpectAtBaseline();
}

// One primitive reaches every active remote ASP, each with the RCs it has there.
TEST_F(SsnmSend, EachRemoteAspGetsItsOwnRCs) {
    const m3_pc_list_req_t req = PCList(-1);
    const Sent s = Sending([&] { return m3ua_resume(0, &req); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DAVA, kNone, {101, 103}, kPCs)}));
    EXPECT_EQ(s.to1, (std::vector<Bytes>{Ssnm(M3_MSG_DAVA, kNone, {203}, kPCs)}));
}

// With RT-PER-RC the request's RCs decide, in their order; an RC of an inactive remote AS is
// passed over, one that names no remote AS on a connection fails the call there.
TEST_F(SsnmSend, RtPerRcTakesTheRequestsRCs) {
    c1_->raspm_state = M3_RASPM_INACTIVE;
    m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
    m3_pc_list_req_t req = PCList(-1, {103, 102, 101});
    Sent s = Sending([&] { return m3ua_pause(0, &req); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_DUNA, kNone, {103, 101}, kPCs)}));

    req = PCList(-1, {101, 999});
    m3errno = 0;
    EXPECT_EQ(m3ua_EPAUSE(c0_, &req), -1);
    EXPECT_EQ(m3errno, M3_E_INVALID_RC);
    EXPECT_TRUE(m3test::TakeSent().empty());
    m3_feature_bitmap = 0;
    ExpectAtBaseline();
}

// With RT-PER-RC each remote ASP gets the RCs of the request that name a remote AS it is active
// in, and passes over the others, the RCs of other ASPs included; an RC that no remote AS is
// known by fails the request before anything is sent. Known are the RCs layer management gave
// remote ASs and those a REG RSP gave out: not a dynamic remote AS's while its registration is
// pending, nor the RC an earlier registration left in a record, pending or idle, nor the RC of
// a remote AS since deleted.
TEST_F(SsnmSend, RtPerRcEachAspGetsTheRCsItServes) {
    m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
    m3_sgp_t &sgp = m3_sgp_table[0];
    // Dynamic remote ASs made by REG REQs: 6 pending for remote ASP 1, 7 registered and active
    // for remote ASP 0.
    const uint32_t dyn6 = c1_->id << 16 | 6, dyn7 = c0_->id << 16 | 7;
    for (uint32_t r : {6u, 7u}) {
        m3test::ProvisionRAS(r, r == 6 ? dyn6 : dyn7);
        m3_r_as_table[r].dynamic = 1;
    }
    sgp.ras_view[6].member[1] = 1;
    sgp.ras_view[6].rasp_rk[1] = {1, -1, 1, M3_RRK_PENDING};
    sgp.ras_view[7].member[0] = 1;
    sgp.ras_view[7].rasp_rk[0] = {1, (int32_t)dyn7, 1, M3_RRK_REGISTERED};
    c0_->ras_state[7] = M3_ASP_ACTIVE;
    // Registered, deregistered and asked for again by remote ASP 0, remote AS 5 (then of RC
    // 305) and remote AS 2 (then of RC 103) wait for layer management with those RCs kept;
    // remote ASP 1's record in remote AS 1 is idle, with RC 401 kept from its deregistration.
    sgp.ras_view[5].member[0] = 1;
    sgp.ras_view[5].rasp_rk[0] = {1, 305, 1, M3_RRK_PENDING};
    sgp.ras_view[2].rasp_rk[0] = {1, 103, 1, M3_RRK_PENDING};
    sgp.ras_view[1].rasp_rk[1] = {0, 401, 1, M3_RRK_IDLE};
    ASSERT_EQ(m3ua_r_as(4, M3_OP_DELETE, nullptr), 0); // RC 104
    struct Case {
        const char *what;
        std::vector<uint32_t> rcs;
        uint8_t asp1; // remote ASP 1's state
        int rc;
        std::vector<uint32_t> to0, to1; // the RCs of each peer's message; none: nothing sent
    } cases[] = {
        {"each its own", {101, 203}, M3_RASPM_ACTIVE, 0, {101}, {203}},
        {"remote AS 3 by the RC each ASP has there", {203, 103}, M3_RASPM_ACTIVE, 0, {103}, {203}},
        {"remote ASP 1's only, remote ASP 1 down", {203}, M3_RASPM_DOWN, 0, {}, {}},
        {"no remote AS has it", {999}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"no remote AS has the last", {101, 203, 999}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"a registered dynamic remote AS's", {dyn7}, M3_RASPM_ACTIVE, 0, {dyn7}, {}},
        {"a pending dynamic remote AS's, not given out", {101, dyn6}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"kept by a pending record", {305}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"kept by an idle record", {401}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"of a deleted remote AS", {104}, M3_RASPM_ACTIVE, -1, {}, {}},
        {"of a pending record's remote AS, provisioned", {105}, M3_RASPM_ACTIVE, 0, {}, {}},
        {"kept by a lower pending record, a served one's", {103}, M3_RASPM_ACTIVE, 0, {103}, {}},
    };
    for (const Primitive &p : Primitives()) {
        for (const Case &k : cases) {
            c1_->raspm_state = k.asp1;
            m3errno = 10000;
            EXPECT_EQ(p.call(k.rcs), k.rc) << p.what << ", " << k.what;
            if (k.rc == -1) {
                EXPECT_EQ(m3errno, M3_E_INVALID_RC) << p.what << ", " << k.what;
            }
            const PerPeer sent = SentPerPeer();
            auto want = [&p](const std::vector<uint32_t> &rcs) {
                return rcs.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{p.msg(rcs)};
            };
            EXPECT_EQ(sent.to0, want(k.to0)) << p.what << ", " << k.what;
            EXPECT_EQ(sent.to1, want(k.to1)) << p.what << ", " << k.what;
        }
    }
    m3_feature_bitmap = 0;
    ExpectAtBaseline();
}

// Each primitive's message, with its own text when nothing qualifies.
TEST_F(SsnmSend, EachPrimitiveSendsItsMessage) {
    c1_->raspm_state = M3_RASPM_INACTIVE;
    static const uint8_t kInfo[] = {'a', 'b', 'c'};
    const Bytes info = Param(M3_TAG_INFO_STRING, Bytes(kInfo, kInfo + 3));
    auto status = [](uint8_t type, int32_t na) {
        m3_status_req_t r{};
        r.status_type = type;
        r.na = na;
        if (type <= M3_USR_STATUS_INACCESSIBLE) {
            r.u.upu = {0x01010203, 9, 3, kInfo, 0, {}};
        } else if (type == M3_USR_STATUS_CONGESTED) {
            r.u.cong.pc_count = 2;
            r.u.cong.pc[0] = kPCs[0];
            r.u.cong.pc[1] = kPCs[1];
            r.u.cong.concerned_dpc = na == 5 ? 0x20304 : kNone;
            r.u.cong.cong_level = 2;
            r.u.cong.info_len = 3;
            r.u.cong.info = kInfo;
        } else {
            r.u.rst.pc_count = 2;
            r.u.rst.pc[0] = kPCs[0];
            r.u.rst.pc[1] = kPCs[1];
            r.u.rst.info_len = 3;
            r.u.rst.info = kInfo;
        }
        return r;
    };
    auto dupu = [&](uint16_t cause) {
        return Ssnm(M3_MSG_DUPU, 5, {101}, {0x01010203},
                    {Param(M3_TAG_USER_CAUSE, U32((uint32_t)cause << 16 | 9)), info});
    };
    struct Case {
        const char *what;
        std::function<int(int32_t)> call; // the request's NA
        Bytes msg;                        // for NA 5
        std::string nothing;              // the trace for NA 7
    } cases[] = {
        {"RESUME",
         [](int32_t na) {
             m3_pc_list_req_t r = PCList(na);
             r.info_len = 3;
             r.info = kInfo;
             return m3ua_resume(0, &r);
         },
         Ssnm(M3_MSG_DAVA, 5, {101}, kPCs, {info}), "Not Sending DAVA, as no RAS found ACTIVE"},
        {"STATUS unknown",
         [&](int32_t na) {
             const m3_status_req_t r = status(M3_USR_STATUS_UNKNOWN, na);
             return m3ua_status(0, &r);
         },
         dupu(0), "Not sending DUPU as no RAS ACTIVE"},
        {"STATUS unequipped",
         [&](int32_t na) {
             const m3_status_req_t r = status(M3_USR_STATUS_UNEQUIPPED, na);
             return m3ua_status(0, &r);
         },
         dupu(1), "Not sending DUPU as no RAS ACTIVE"},
        {"STATUS inaccessible",
         [&](int32_t na) {
             const m3_status_req_t r = status(M3_USR_STATUS_INACCESSIBLE, na);
             return m3ua_status(0, &r);
         },
         dupu(2), "Not sending DUPU as no RAS ACTIVE"},
        {"STATUS congested",
         [&](int32_t na) {
             const m3_status_req_t r = status(M3_USR_STATUS_CONGESTED, na);
             return m3ua_status(0, &r);
         },
         Ssnm(M3_MSG_SCON, 5, {101}, kPCs,
              {Param(M3_TAG_CONCERNED_DEST, U32(0x20304)), Param(M3_TAG_CONGESTION_IND, U32(2)),
               info}),
         "Not sending SCON as no RAS ACTIVE"},
        {"STATUS restricted",
         [&](int32_t na) {
             const m3_status_req_t r = status(M3_USR_STATUS_RESTRICTED, na);
             return m3ua_status(0, &r);
         },
         Ssnm(M3_MSG_DRST, 5, {101}, kPCs, {info}), "Not sending DRST as no RAS ACTIVE"},
    };
    for (const Case &k : cases) {
        Sent s = Sending([&] { return k.call(5); });
        EXPECT_EQ(s.to0, std::vector<Bytes>{k.msg}) << k.what;
        s = Sending([&] { return k.call(7); });
        EXPECT_TRUE(s.to0.empty()) << k.what;
        EXPECT_EQ(s.trace, "[M3UA@../src/m3ua_ssnm_ui:N]" + k.nothing + "\n") << k.what;
    }

    // A congestion without Concerned Destination leaves the parameter out.
    const m3_status_req_t r = status(M3_USR_STATUS_CONGESTED, 6);
    const Sent s = Sending([&] { return m3ua_status(0, &r); });
    EXPECT_EQ(s.to0, (std::vector<Bytes>{Ssnm(M3_MSG_SCON, 6, {103}, kPCs,
                                              {Param(M3_TAG_CONGESTION_IND, U32(2)), info})}));
    ExpectAtBaseline();
}

TEST_F(SsnmSend, NoBufferSendsNothing) {
    const m3_pc_list_req_t req = PCList(-1);
    {
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(m3ua_EPAUSE(c0_, &req), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
        m3errno = 0;
        EXPECT_EQ(m3ua_pause(0, &req), -1) << "no message went, for lack of a buffer";
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// The SsnmSend SGP side and, in the same stack, local ASP 0 serving AS 0 (RC 10) with user 1,
// ASP-ACTIVE towards both SGPs of SG 0 (remote SGPs 0 and 1, associations 5 and 6) and the one
// SGP of SG 1 (remote SGP 2, association 7), AS 0 active on every connection.
class PrimitiveSends : public SsnmSend {
  protected:
    void SetUp() override {
        SsnmSend::SetUp();
        ASSERT_EQ(m3test::AddAS(0, 10), 0);
        ASSERT_EQ(m3test::AddASP(0, 0xabcd, {0}), 0);
        for (uint32_t r : {kRSGP0, kRSGP1, kRSGP2})
            ASSERT_EQ(m3test::AddRSGP(r), 0);
        ASSERT_EQ(m3test::AddSG(kSG0, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kRSGP0, kRSGP1})),
                  0);
        ASSERT_EQ(m3test::AddSG(kSG1, m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {kRSGP2})), 0);
        const uint32_t rsgps[] = {kRSGP0, kRSGP1, kRSGP2};
        for (uint32_t i = 0; i < 3; i++) {
            const int id = m3test::Establish(0, rsgps[i], 5 + i);
            ASSERT_GE(id, 0);
            to_sgp_.push_back(&m3_conn_table[id]);
            to_sgp_.back()->aspm_state = M3_ASPM_ACTIVE;
            to_sgp_.back()->as_state[0] = M3_ASP_ACTIVE;
        }
        ASSERT_EQ(m3test::AddUser(1, 0, 0), 0);
        TakeBaseline();
    }
    void TearDown() override {
        m3test::FailNextSends(0);
        m3_feature_bitmap = 0;
        SsnmSend::TearDown();
    }
    static constexpr uint32_t kRSGP0 = M3_SPID_SGP | 0, kRSGP1 = M3_SPID_SGP | 1,
                              kRSGP2 = M3_SPID_SGP | 2;
    static constexpr uint32_t kSG0 = M3_SPID_SGP | 0, kSG1 = M3_SPID_SGP | 1;
    std::vector<m3_conn_t *> to_sgp_;
};

// What each of a primitive's two messages has to send.
enum class Due {
    kBoth,
    kNothing,
    kFirstOnly,      // the second peer has nothing to send
    kRCOfFirstOnly,  // RT-PER-RC: the request's RC is one the first peer serves, not the second
    kRCOfSecondOnly, // RT-PER-RC: the request's RC is one the second peer serves, not the first
    kUnknownRC,      // RT-PER-RC: the request's RC is no remote AS's
};

// The pool buffers the primitive finds.
enum class Pools {
    kFree,
    kDry,         // none
    kFirstBuffer, // one allocation, then none
};

// Each primitive tells two peers. One message that went is a success, and so is a request for
// which nothing is due; when something failed and nothing went, the primitive fails with the
// code of the last failure: 10047 for a refused send, 10035 for want of a buffer, which a
// request with nothing due does not need. A peer passes over an RC that it does not serve; an
// RC that no remote AS has fails the request with 10008 before anything is sent.
TEST_F(PrimitiveSends, APrimitiveFailsWhenSomethingFailedAndNothingWent) {
    // PAUSE, RESUME and STATUS go to remote ASPs 0 and 1: with NA 5 only remote ASP 0 has a
    // remote AS to tell; RC 101 names a remote AS of remote ASP 0 only, RC 203 one of remote
    // ASP 1 only.
    auto na_of = [](Due d) { return d == Due::kNothing ? 7 : d == Due::kFirstOnly ? 5 : -1; };
    auto rcs_of = [](Due d, uint16_t *count, uint32_t *list) {
        m3_feature_bitmap = 0;
        *count = 0;
        if (d != Due::kRCOfFirstOnly && d != Due::kRCOfSecondOnly && d != Due::kUnknownRC) return;
        m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
        list[(*count)++] = d == Due::kRCOfFirstOnly    ? 101
                           : d == Due::kRCOfSecondOnly ? 203
                                                       : 999;
    };
    auto pc_list = [&](Due d) {
        m3_pc_list_req_t r = PCList(na_of(d));
        rcs_of(d, &r.rc_count, r.rc_list);
        return r;
    };
    // AUDIT goes to the SGPs of the SGs in which ASP 0 is active: the two of SG 0, or one of
    // SG 0 and the one of SG 1; AS 0 inactive on the second connection leaves it nothing.
    auto audit = [this](m3_conn_t *second, Due d) {
        m3_feature_bitmap = 0;
        for (m3_conn_t *c : to_sgp_) {
            c->aspm_state = c == to_sgp_[0] || c == second ? M3_ASPM_ACTIVE : M3_ASPM_INACTIVE;
            c->as_state[0] = d == Due::kNothing ? M3_ASP_INACTIVE : M3_ASP_ACTIVE;
        }
        if (d == Due::kFirstOnly) second->as_state[0] = M3_ASP_INACTIVE;
        const m3_pc_list_req_t r = PCList(-1);
        return m3ua_audit(1, &r);
    };
    struct Case {
        const char *what;
        std::function<int(Due)> call;
        bool rc_runs;       // the RCs of the request can fail a message
        bool shared_buffer; // one buffer serves both messages
    } cases[] = {
        {"PAUSE",
         [&](Due d) {
             const m3_pc_list_req_t r = pc_list(d);
             return m3ua_pause(0, &r);
         },
         true, false},
        {"RESUME",
         [&](Due d) {
             const m3_pc_list_req_t r = pc_list(d);
             return m3ua_resume(0, &r);
         },
         true, false},
        {"STATUS",
         [&](Due d) {
             m3_status_req_t r{};
             r.status_type = M3_USR_STATUS_RESTRICTED;
             r.na = na_of(d);
             r.u.rst.pc_count = 1;
             r.u.rst.pc[0] = kPCs[0];
             rcs_of(d, &r.u.rst.rc_count, r.u.rst.rc_list);
             return m3ua_status(0, &r);
         },
         true, false},
        {"AUDIT, one SG of two SGPs", [&](Due d) { return audit(to_sgp_[1], d); }, false, true},
        {"AUDIT, two SGs", [&](Due d) { return audit(to_sgp_[2], d); }, false, false},
    };
    struct Run {
        const char *what;
        int refused; // sends the hook refuses
        Due due;
        int rc;
        int32_t code; // m3errno after a failure
        size_t went;
        Pools pools = Pools::kFree;
    } runs[] = {
        {"all refused", 2, Due::kBoth, -1, M3_E_SEND_FAILED, 0},
        {"the first refused, the second went", 1, Due::kBoth, 0, 0, 1},
        {"nothing due", 2, Due::kNothing, 0, 0, 0},
        {"none refused", 0, Due::kBoth, 0, 0, 2},
        {"the one due refused, the other with nothing to send", 1, Due::kFirstOnly, -1,
         M3_E_SEND_FAILED, 0},
        {"refused, then the second serves no RC of the request", 1, Due::kRCOfFirstOnly, -1,
         M3_E_SEND_FAILED, 0},
        {"the first serves no RC of the request, then refused", 1, Due::kRCOfSecondOnly, -1,
         M3_E_SEND_FAILED, 0},
        {"the first serves no RC of the request, then went", 0, Due::kRCOfSecondOnly, 0, 0, 1},
        {"an RC no remote AS has", 0, Due::kUnknownRC, -1, M3_E_INVALID_RC, 0},
        {"no buffer", 0, Due::kBoth, -1, M3_E_NO_MEMORY, 0, Pools::kDry},
        {"nothing due, no buffer", 0, Due::kNothing, 0, 0, 0, Pools::kDry},
        {"the first went, no buffer for the second", 0, Due::kBoth, 0, 0, 1, Pools::kFirstBuffer},
    };
    for (const Case &k : cases) {
        for (const Run &r : runs) {
            const bool rc_run = r.due == Due::kRCOfFirstOnly || r.due == Due::kRCOfSecondOnly ||
                                r.due == Due::kUnknownRC;
            if (rc_run && !k.rc_runs) continue;
            if (r.pools == Pools::kFirstBuffer && k.shared_buffer) continue;
            m3test::FailNextSends(r.refused);
            m3errno = 10000;
            {
                std::optional<m3test::DryPools> dry;
                if (r.pools == Pools::kDry) dry.emplace();
                if (r.pools == Pools::kFirstBuffer) m3test::FailAllocsAfter(1);
                EXPECT_EQ(k.call(r.due), r.rc) << k.what << ", " << r.what;
                m3test::FailAllocsAfter(-1);
            }
            if (r.rc == -1) {
                EXPECT_EQ(m3errno, r.code) << k.what << ", " << r.what;
            }
            EXPECT_EQ(m3test::TakeSent().size(), r.went) << k.what << ", " << r.what;
            m3test::FailNextSends(0);
        }
    }
    m3_feature_bitmap = 0;
    ExpectAtBaseline();
}

// Local SGP 0 with its user 0. Remote ASP 0 (association 3) serves remote AS 0, provisioned
// without RC, and has come up and active by ASPUP and an ASPAC without RC; remote ASP 1
// (association 4) serves remote AS 1 (RC 7), active in it by an ASPAC with that RC.
class RemoteASWithoutRC : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t rasp : {0u, 1u})
            ASSERT_EQ(m3test::AddRASP(rasp), 0);
        ASSERT_EQ(m3test::AddRAS(0, m3test::RASConf(kNone, m3test::Key(0x200))), 0);
        ASSERT_EQ(m3test::AddRAS(1, m3test::RASConf(7, m3test::Key(0x300))), 0);
        m3_sgp_conf_t sgp = m3test::SGPConf();
        sgp.member[0][0] = sgp.member[1][1] = 1;
        ASSERT_EQ(m3test::AddSGP(kSGP, sgp), 0);
        ASSERT_GE(m3test::Establish(kSGP, 0, kAssoc0), 0);
        ASSERT_GE(m3test::Establish(kSGP, 1, kAssoc1), 0);
        ASSERT_EQ(m3test::AddUser(0, kSGP), 0);
        for (uint32_t assoc : {kAssoc0, kAssoc1})
            ASSERT_EQ(m3test::Feed(assoc, m3test::Aspup()), 0);
        ASSERT_EQ(m3test::Feed(kAssoc0, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE)), 0);
        ASSERT_EQ(m3test::Feed(kAssoc1, m3test::Aspac(M3_TRAFFIC_MODE_LOADSHARE, {7})), 0);
        for (uint32_t ras : {0u, 1u}) {
            uint8_t state = 0;
            ASSERT_EQ(m3ua_r_as_state(ras, kSGP, M3_OP_GET, &state), 0);
            ASSERT_EQ(state, M3_AS_ACTIVE) << "remote AS " << ras;
        }
        TakeBaseline();
    }
};

// The remote AS without RC qualifies: its ASP gets each message without Routing Context, the
// other ASP with the RC of its remote AS.
TEST_F(RemoteASWithoutRC, EachActiveAspIsTold) {
    for (const Primitive &p : Primitives()) {
        EXPECT_EQ(p.call({}), 0) << p.what;
        const PerPeer sent = SentPerPeer();
        EXPECT_EQ(sent.to0, std::vector<Bytes>{p.msg({})}) << p.what;
        EXPECT_EQ(sent.to1, std::vector<Bytes>{p.msg({7})}) << p.what;
    }
    ExpectAtBaseline();
}

// With RT-PER-RC no request names the remote AS without RC: 0xFFFFFFFF is no RC of it.
TEST_F(RemoteASWithoutRC, RtPerRcNoRequestNamesIt) {
    m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
    for (const Primitive &p : Primitives()) {
        m3errno = 10000;
        EXPECT_EQ(p.call({kNone}), -1) << p.what;
        EXPECT_EQ(m3errno, M3_E_INVALID_RC) << p.what;
        EXPECT_TRUE(m3test::TakeSent().empty()) << p.what;
        EXPECT_EQ(p.call({7}), 0) << p.what;
        const PerPeer sent = SentPerPeer();
        EXPECT_TRUE(sent.to0.empty()) << p.what;
        EXPECT_EQ(sent.to1, std::vector<Bytes>{p.msg({7})}) << p.what;
    }
    m3_feature_bitmap = 0;
    ExpectAtBaseline();
}

} // namespace
