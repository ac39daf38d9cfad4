// A moment of pool shortage at the SGP program's side leaves no lasting harm: a remote AS
// whose recovery timer cannot start does not stay PENDING holding DATA, and a registration or
// deregistration whose answer cannot be sent changes nothing the peer was not told of. Nor
// does a registration still waiting for layer management, shortage or not: it serves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_records.h"
#include "m3ua_tables.h"

using namespace m3test;

namespace {

constexpr uint32_t kAssoc = 0;
constexpr uint32_t kRC = 0x11223344;      // remote AS 0's, given by provisioning
constexpr uint32_t kNoMode = 0xFFFFFFFFu; // an ASPAC without traffic mode

void ProvisionFailed(const char *call) {
    ADD_FAILURE() << call << " failed, m3errno " << m3errno;
}

uint32_t Get32(const Bytes &m, size_t at) {
    return (uint32_t)m[at] << 24 | (uint32_t)m[at + 1] << 16 | (uint32_t)m[at + 2] << 8 | m[at + 3];
}

// The Routing Contexts a message carries: its own and, in a REG RSP, each result's.
std::vector<uint32_t> RCsOf(const Bytes &m) {
    std::vector<uint32_t> out;
    auto walk = [&](auto &self, size_t at, size_t end) -> void {
        while (at + 4 <= end) {
            const uint32_t tag = (uint32_t)m[at] << 8 | m[at + 1];
            const uint32_t len = (uint32_t)m[at + 2] << 8 | m[at + 3];
            if (len < 4 || at + len > end) return;
            if (tag == M3_TAG_ROUTING_CONTEXT)
                for (size_t v = at + 4; v + 4 <= at + len; v += 4)
                    out.push_back(Get32(m, v));
            if (tag == M3_TAG_REG_RESULT) self(self, at + 4, at + len);
            at += (len + 3) & ~3u;
        }
    };
    walk(walk, M3_MSG_HDR_LEN, m.size());
    return out;
}

bool IsData(const Bytes &m) {
    return m.size() > 3 && m[2] == M3_CLASS_TXR && m[3] == M3_MSG_DATA;
}

// The SGP program's stack (m3ua_calls.h) with remote ASP 0 up on association 0.
class SgpProgram : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(ProvisionProgramSgp(ProvisionFailed), 0);
        conn_ = m3uaSlotConn(*m3uaConnSlot(kProgramSgpLocal, kProgramSgpRemote));
        ASSERT_NE(conn_, nullptr);
        TakeBaseline();
        ASSERT_EQ(Feed(kAssoc, Aspup()), 0);
        ASSERT_EQ(conn_->raspm_state, M3_RASPM_INACTIVE);
        Take();
        DrainMgmt();
    }
    // What went to the peer since the last call. Every DATA must carry an RC that provisioning
    // or a REG RSP sent so far gave the peer.
    std::vector<Bytes> Take() {
        std::vector<Bytes> out;
        for (const SentMsg &m : TakeSent()) {
            EXPECT_EQ(m.assoc_id, kAssoc);
            const bool rsp =
                m.bytes.size() > 3 && m.bytes[2] == M3_CLASS_RKM && m.bytes[3] == M3_MSG_REG_RSP;
            for (uint32_t rc : RCsOf(m.bytes)) {
                if (rsp) given_.insert(rc);
                if (IsData(m.bytes)) {
                    EXPECT_EQ(given_.count(rc), 1u) << "DATA with RC " << std::hex << rc;
                }
            }
            out.push_back(m.bytes);
        }
        return out;
    }
    // The user's DATA: OPC 0x10304, SI 3, to the DPC given.
    static int Transfer(uint32_t dpc, uint8_t sls = 6) {
        const m3_transfer_req_t r = ProgramTransfer({0x10304, dpc, 3, 2, 0, sls});
        return m3ua_transfer(0, &r);
    }
    static size_t DataCount(const std::vector<Bytes> &sent) {
        return (size_t)std::count_if(sent.begin(), sent.end(), IsData);
    }
    static uint8_t RasState(uint32_t ras) { return m3uaGetRASView(ras, kProgramSgpLocal)->state; }

    m3_conn_t *conn_ = nullptr;
    std::set<uint32_t> given_ = {kRC};
};

// The road fuzzer's shortest input for the fault: without a pending timer the AS used to stay
// PENDING for good, holding every DATA until the pools ran dry.
TEST_F(SgpProgram, AConnectionLostWhileThePoolsAreDryLeavesTheASDownHoldingNothing) {
    ASSERT_EQ(Feed(kAssoc, Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC})), 0);
    ASSERT_EQ(RasState(0), M3_AS_ACTIVE);
    Take();
    DrainMgmt();
    {
        DryPools dry;
        ASSERT_EQ(SetConnState(kProgramSgpLocal, kProgramSgpRemote, 0), 0);
    }
    std::vector<uint8_t> states;
    for (const m3_mgmt_ntfy_t &n : OfKind(DrainMgmt(), M3_MNTFY_RAS_STATE))
        states.push_back(n.u.ras_state.state);
    EXPECT_EQ(states, (std::vector<uint8_t>{M3_AS_PENDING, M3_AS_DOWN}));
    for (int i = 0; i < 20; i++)
        Transfer(0x10101);
    for (int i = 0; i < 30; i++)
        m3timer_ckexpiry();
    EXPECT_EQ(RasState(0), M3_AS_DOWN);
    EXPECT_EQ(m3uaGetRASView(0, kProgramSgpLocal)->pd_head, nullptr);
    EXPECT_EQ(m3uaGetRASView(0, kProgramSgpLocal)->pd_timer_id, -1);
    EXPECT_EQ(DataCount(Take()), 0u);
    EXPECT_EQ(PoolFree(), pools_);
    EXPECT_EQ(TimersActive(), timers_);

    // The stack is whole: back up and active, the AS gets its DATA again.
    ASSERT_EQ(SetConnState(kProgramSgpLocal, kProgramSgpRemote, M3_CONN_STATE_ESTB), 0);
    ASSERT_EQ(Feed(kAssoc, Aspup()), 0);
    ASSERT_EQ(Feed(kAssoc, Aspac(M3_TRAFFIC_MODE_OVERRIDE, {kRC})), 0);
    Take();
    EXPECT_EQ(Transfer(0x10101), 0);
    EXPECT_EQ(DataCount(Take()), 1u);
    DrainMgmt();
    DrainUser();
}

// The road fuzzer's shortest input for the fault: the acceptance whose REG RSP had no buffer
// used to register the key all the same, and a DATA then carried the dynamic remote AS's RC,
// which no REG RSP had given the peer.
TEST_F(SgpProgram, AnAcceptanceWithoutItsRegRspRegistersNothing) {
    constexpr uint32_t kDynamic = 7, kDynRC = 0x7; // the last free entry and slot of connection 0
    const m3_reg_req_key_t key = {1, Key(0x20202, kProgramNA, M3_TRAFFIC_MODE_OVERRIDE)};
    m3_rrk_status_req_t accept{};
    accept.entries[accept.count++] = {kDynamic, M3_REG_STATUS_SUCCESS};
    {
        DryPools dry(64);
        // The DEREG RSP fits a small buffer: answered, the ASP leaves remote AS 0.
        Feed(kAssoc, DeregReqMsg({kRC}));
        EXPECT_EQ(Take(), std::vector<Bytes>{DeregRspMsg({{kRC, M3_DEREG_STATUS_SUCCESS}})});
        EXPECT_EQ(m3uaGetRASView(0, kProgramSgpLocal)->member[0], 0);
        Feed(kAssoc, RegReqMsg({key}));
        EXPECT_TRUE(Take().empty());
        ASSERT_EQ(m3_r_as_table[kDynamic].rc, kDynRC);
        m3errno = 10000;
        EXPECT_EQ(m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, &accept), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    DrainMgmt();
    const m3_rasp_rk_t &rec = m3uaGetRASView(kDynamic, kProgramSgpLocal)->rasp_rk[0];
    EXPECT_EQ(rec.rrk_state, M3_RRK_PENDING);
    EXPECT_EQ(m3uaGetRCFromRAS(conn_, kDynamic), 0xFFFFFFFFu);
    // Its only key pending, the ASP serves no remote AS: the ASPAC is refused, no DATA goes.
    const Bytes rcless = Aspac(kNoMode);
    ASSERT_EQ(Feed(kAssoc, rcless), 0);
    EXPECT_EQ(Take(), std::vector<Bytes>{ErrAnswer(M3_ERR_NO_CONFIGURED_AS, rcless)});
    EXPECT_EQ(Transfer(0x20202), -1);
    EXPECT_EQ(DataCount(Take()), 0u);

    // Still inactive, the ASP is answered when layer management answers again, and the RC it
    // is given is the one its DATA carries.
    ASSERT_EQ(Feed(kAssoc, Aspia()), 0);
    Take();
    ASSERT_EQ(m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, &accept), 0);
    const std::vector<Bytes> answered = Take();
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered[0], RegRspMsg({{1, M3_REG_STATUS_SUCCESS, kDynRC}}));
    ASSERT_EQ(Feed(kAssoc, Aspac(kNoMode)), 0);
    Take();
    ASSERT_EQ(Transfer(0x20202), 0);
    const std::vector<Bytes> data = Take();
    ASSERT_EQ(DataCount(data), 1u);
    EXPECT_EQ(RCsOf(data.back()), std::vector<uint32_t>{kDynRC});
    DrainMgmt();
    DrainUser();
}

// ---- a membership whose registration is pending ----

enum class Road {
    kNewKeyAlone,  // remote AS 0 left, a new key asked for
    kNewKeyBeside, // a new key asked for, remote AS 0 kept
    kKeyOfAS0Again // remote AS 0's key registered, deregistered and asked for again
};

struct PendingCase {
    const char *name;
    Road road;
    uint32_t ras, rc, dpc; // the pending remote AS, the RC it is known by, its DPC
    uint32_t dereg_status; // the answer to a DEREG REQ naming that RC while pending
};
void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.name; }

class PendingRegistration : public SgpProgram, public testing::WithParamInterface<PendingCase> {
  protected:
    // The REG REQ of the road's key, which leaves it waiting for layer management.
    void AskFor(const m3_routing_key_t &rk) {
        Feed(kAssoc, RegReqMsg({{1, rk}}));
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(OfKind(DrainMgmt(), M3_MNTFY_REG_REQ).size(), 1u);
    }
    // DATA and DAUD from the ASP naming the road's RC, and what each tells the SGP's user.
    struct FromASP {
        const char *what;
        Bytes msg;
        uint8_t told; // the notification it gives the user, with the RC
    };
    static std::vector<FromASP> DataAndDaud(uint32_t rc, uint32_t dpc) {
        const m3_rtlbl_t label = {0x10304, dpc, 3, 2, 0, 6};
        const m3_data_inf_t data = {
            kProgramNA, rc, 0x77, label, (uint16_t)kTestPayload.size(), kTestPayload.data()};
        return {{"DATA", Encoded(m3uaEncodeDATA, data), M3_UNTFY_TRANSFER},
                {"DAUD", Ssnm(M3_MSG_DAUD, kProgramNA, {rc}, {dpc}), M3_UNTFY_AUDIT}};
    }
    // The user's notifications since the last call, each with the RC it carries.
    using Told = std::vector<std::pair<uint8_t, uint32_t>>;
    static Told UserTold() {
        Told out;
        for (const m3_user_ntfy_t &n : DrainUser()) {
            const bool audit = n.kind == M3_UNTFY_AUDIT && n.u.audit.rc_count == 1;
            out.emplace_back(n.kind, audit ? n.u.audit.rc_list[0] : n.u.transfer.rc);
        }
        return out;
    }
    // The user's PAUSE of the DPC naming one RC, with routing per RC; what the ASP gets for it.
    static int Pause(uint32_t rc, uint32_t dpc) {
        m3_pc_list_req_t req{};
        req.pc[req.pc_count++] = dpc;
        req.na = -1;
        req.rc_list[req.rc_count++] = rc;
        m3_feature_bitmap = M3_FEATURE_RT_PER_RC;
        const int result = m3ua_pause(0, &req);
        m3_feature_bitmap = 0;
        return result;
    }
    static Bytes Duna(uint32_t rc, uint32_t dpc) { return Ssnm(M3_MSG_DUNA, kNoMode, {rc}, {dpc}); }
    void Deregister() {
        Feed(kAssoc, DeregReqMsg({kRC}));
        EXPECT_EQ(Take(), std::vector<Bytes>{DeregRspMsg({{kRC, M3_DEREG_STATUS_SUCCESS}})});
    }
    int Accept() {
        m3_rrk_status_req_t accept{};
        accept.entries[accept.count++] = {GetParam().ras, M3_REG_STATUS_SUCCESS};
        return m3ua_R_RKM(conn_, M3_RRKM_ERKSTATUS, &accept);
    }
};

// Until layer management has answered, an ASPAC activates the ASP in no remote AS of a pending
// registration: without RC it is refused when no other membership is left, or activates that
// one alone; an RC-less ASPIA counts no pending membership either. The RC an earlier
// registration left in the record is invalid for every message but DEREG REQ: ASPAC, ASPIA,
// DATA (which reaches no user) and DAUD (audited all the same) get ERR 25. No DATA goes for
// the key. With routing per RC the user may name the RC only where layer management gave it:
// a dynamic remote AS's is unknown until a REG RSP gives it out. The acceptance then finds the
// ASP inactive there and is answered, and from there on the normal road: ASPAC with the RC
// given, DATA carrying it both ways, DAUD with no ERR, a PAUSE naming it.
TEST_P(PendingRegistration, ServesNoTrafficUntilLayerManagementHasAnswered) {
    const PendingCase &c = GetParam();
    const m3_routing_key_t fresh = Key(0x20202, kProgramNA, M3_TRAFFIC_MODE_OVERRIDE);
    const m3_routing_key_t key0 = m3_r_as_table[0].rk;
    switch (c.road) {
    case Road::kNewKeyAlone:
        Deregister();
        AskFor(fresh);
        break;
    case Road::kNewKeyBeside:
        AskFor(fresh);
        break;
    case Road::kKeyOfAS0Again:
        Deregister();
        AskFor(key0);
        ASSERT_EQ(Accept(), 0);
        ASSERT_FALSE(Take().empty());
        DrainMgmt();
        Deregister();
        AskFor(key0);
        break;
    }
    ASSERT_EQ(m3uaGetRASView(c.ras, kProgramSgpLocal)->rasp_rk[0].rrk_state, M3_RRK_PENDING);
    DrainMgmt();
    DrainUser();

    Feed(kAssoc, Aspia());
    EXPECT_EQ(Take(), std::vector<Bytes>{AspiaAck()});

    const Bytes rcless = Aspac(kNoMode);
    Feed(kAssoc, rcless);
    if (c.road == Road::kNewKeyBeside) {
        const std::vector<Bytes> sent = Take();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], AspacAck(kNoMode));
        EXPECT_EQ(RasState(0), M3_AS_ACTIVE);
        EXPECT_EQ(conn_->raspm_state, M3_RASPM_ACTIVE);
    } else {
        EXPECT_EQ(Take(), std::vector<Bytes>{ErrAnswer(M3_ERR_NO_CONFIGURED_AS, rcless)});
        EXPECT_EQ(conn_->raspm_state, M3_RASPM_INACTIVE);
    }
    DrainMgmt();
    const Bytes named = Aspac(M3_TRAFFIC_MODE_OVERRIDE, {c.rc});
    Feed(kAssoc, named);
    EXPECT_EQ(Take(), std::vector<Bytes>{ErrAnswer(M3_ERR_INVALID_RC, named, {c.rc})});
    const Bytes inactive = Aspia({c.rc});
    Feed(kAssoc, inactive);
    EXPECT_EQ(Take(), std::vector<Bytes>{ErrAnswer(M3_ERR_INVALID_RC, inactive, {c.rc})});
    for (const FromASP &m : DataAndDaud(c.rc, c.dpc)) {
        Feed(kAssoc, m.msg);
        EXPECT_EQ(Take(), std::vector<Bytes>{ErrAnswer(M3_ERR_INVALID_RC, m.msg, {c.rc})})
            << m.what;
        const Told audited = m.told == M3_UNTFY_AUDIT ? Told{{m.told, c.rc}} : Told{};
        EXPECT_EQ(UserTold(), audited) << m.what;
    }
    EXPECT_TRUE(DrainMgmt().empty());
    EXPECT_EQ(conn_->ras_state[c.ras], M3_ASP_INACTIVE);
    EXPECT_EQ(RasState(c.ras), M3_AS_DOWN);
    m3errno = 10000;
    EXPECT_EQ(Transfer(c.dpc), -1);
    EXPECT_EQ(m3errno, M3_E_R_AS_UNAVAILABLE);
    EXPECT_EQ(DataCount(Take()), 0u);
    Feed(kAssoc, DeregReqMsg({c.rc}));
    EXPECT_EQ(Take(), std::vector<Bytes>{DeregRspMsg({{c.rc, c.dereg_status}})});
    EXPECT_TRUE(DrainMgmt().empty());
    const bool provisioned = c.road == Road::kKeyOfAS0Again;
    m3errno = 10000;
    EXPECT_EQ(Pause(c.rc, c.dpc), provisioned ? 0 : -1);
    EXPECT_EQ(m3errno, provisioned ? 10000 : M3_E_INVALID_RC);
    EXPECT_TRUE(Take().empty());

    ASSERT_EQ(Accept(), 0);
    std::vector<Bytes> sent = Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], RegRspMsg({{1, M3_REG_STATUS_SUCCESS, c.rc}}));
    EXPECT_EQ(RasState(c.ras), M3_AS_INACTIVE);
    Feed(kAssoc, named);
    sent = Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], AspacAck(M3_TRAFFIC_MODE_OVERRIDE, {c.rc}));
    EXPECT_EQ(RasState(c.ras), M3_AS_ACTIVE);
    ASSERT_EQ(Transfer(c.dpc), 0);
    const std::vector<Bytes> data = Take();
    ASSERT_EQ(DataCount(data), 1u);
    EXPECT_EQ(RCsOf(data.back()), std::vector<uint32_t>{c.rc});
    DrainUser();
    for (const FromASP &m : DataAndDaud(c.rc, c.dpc)) {
        Feed(kAssoc, m.msg);
        EXPECT_TRUE(Take().empty()) << m.what;
        EXPECT_EQ(UserTold(), (Told{{m.told, c.rc}})) << m.what;
    }
    ASSERT_EQ(Pause(c.rc, c.dpc), 0);
    EXPECT_EQ(Take(), std::vector<Bytes>{Duna(c.rc, c.dpc)});
    DrainMgmt();
}

// Connection 0's dynamic remote AS takes entry 7 and RC slot 7.
INSTANTIATE_TEST_SUITE_P(
    Roads, PendingRegistration,
    testing::Values(PendingCase{"NewKeyAlone", Road::kNewKeyAlone, 7, 7, 0x20202,
                                M3_DEREG_STATUS_INVALID_RC},
                    PendingCase{"NewKeyBeside", Road::kNewKeyBeside, 7, 7, 0x20202,
                                M3_DEREG_STATUS_INVALID_RC},
                    PendingCase{"KeyOfAS0Again", Road::kKeyOfAS0Again, 0, kRC, 0x10101,
                                M3_DEREG_STATUS_NOT_REGISTERED}),
    [](const testing::TestParamInfo<PendingCase> &i) { return std::string(i.param.name); });

} // namespace
