// Management messages: ERR reception and its ERROR notification, NTFY reception at an ASP
// (AS-State-Change, Other, Alternate ASP Active) and at an SGP.
#include <gtest/gtest.h>

#include <utility>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::ErrAnswer;
using m3test::Msg;
using m3test::Param;
using m3test::U32;
using m3test::U32ListParam;

namespace {

// A signalling process id is an index with the kind of process in the flag: plain 0 is ASP 0, and
// M3_SPID_SGP | 0 is SGP 0. The same form names local and remote processes, so a bare 0 given as a
// remote one means remote ASP 0.
constexpr uint32_t kASP = 0;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
constexpr uint32_t kAssoc = 5;
constexpr uint32_t kNA = 7;
// Routing contexts of local ASs 0, 1, 2 and 3; AS 2 is not served by the ASP.
constexpr uint32_t kRC[] = {100, 101, 102, 103};
// No AS is provisioned with this routing context, unlike 102, which belongs to an AS that exists
// but that the ASP does not serve.
constexpr uint32_t kUnknownRC = 999;

enum : uint16_t {
    kTagErrCode = 0x000c,
    kTagRC = 0x0006,
    kTagAPC = 0x0012,
    kTagNA = 0x0200,
    kTagDiag = 0x0007,
    kTagStatus = 0x000d,
    kTagAspId = 0x0011
};

// Packs type and information as two 16-bit halves, high octet first: (1, 3) becomes 00 01 00 03.
Bytes Status(uint16_t type, uint16_t info) {
    return Param(kTagStatus,
                 {(uint8_t)(type >> 8), (uint8_t)type, (uint8_t)(info >> 8), (uint8_t)info});
}

// Local ASP 0 serving local ASs 0, 1 and 3, connected to remote SGP 0 over association 5.
class Mgmt : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(kNA), 0);
        // AS n gets routing context 100 + n. All four are made, but the list given to the ASP
        // below leaves out AS 2, so that context 102 can be tested as known to the stack and still
        // invalid for this ASP.
        for (uint32_t as = 0; as < 4; as++)
            ASSERT_EQ(m3test::AddAS(as, kRC[as], 0x100 + as), 0);
        ASSERT_EQ(m3test::AddASP(kASP, 1, {0, 1, 3}), 0);
        conn_ = Connect(M3_SPID_SGP | 0, kAssoc);
        TakeBaseline();
    }

    // A connection of local ASP 0 to a remote SP, provisioning the remote SP first.
    static m3_conn_t *Connect(uint32_t remote_sp, uint32_t assoc) {
        // These checks are EXPECT because a fatal ASSERT needs a function that returns void. A
        // failed connection comes back as null, and a negative id never indexes the table.
        EXPECT_EQ(m3test::AddRemote(remote_sp), 0);
        const int id = m3test::Connect(kASP, remote_sp, assoc);
        EXPECT_GE(id, 0);
        return id >= 0 ? &m3_conn_table[id] : nullptr;
    }
    // Every message in these tests is expected to return 0, refused ones included. A refusal shows
    // only in m3errno, in the ERR sent back or in a missing notification, so the tests look at
    // those after each call.
    static int Recv(const Bytes &m, uint32_t assoc = kAssoc) { return m3test::Feed(assoc, m); }

    m3_conn_t *conn_ = nullptr;
};

// ---- ERR ----

TEST_F(Mgmt, ErrCodesAcceptedOrRefused) {
    const Bytes rc = U32ListParam(kTagRC, {kRC[0]});
    const Bytes apc = U32ListParam(kTagAPC, {0x123});
    const Bytes na = Param(kTagNA, U32(kNA));
    const Bytes na_unknown = Param(kTagNA, U32(9));
    // Codes 25, 20 and 21 need a routing context, an affected point code and a network appearance.
    // Without it the ERR is dropped and m3errno stays as it was. An appearance that is not
    // provisioned, such as 9, stops even code 1, which needs no parameter, and an unknown code is
    // refused whatever comes with it.
    struct Case {
        uint32_t code;
        std::vector<Bytes> extra;
        bool reported;
        int32_t err; // m3errno afterwards; 0: unchanged
    } cases[] = {
        {1, {}, true, 0},
        {15, {}, true, 0},
        {26, {}, true, 0},
        {13, {}, true, 0}, // management blocking needs no RC
        {13, {rc}, true, 0},
        {25, {rc}, true, 0},
        {25, {}, false, 0},
        {20, {apc}, true, 0},
        {20, {}, false, 0},
        {21, {na}, true, 0},
        {21, {}, false, 0},
        {21, {na_unknown}, false, M3_E_NA_NOT_PROVISIONED},
        {1, {na_unknown}, false, M3_E_NA_NOT_PROVISIONED},
        {2, {}, false, M3_E_UNKNOWN_ERR_CODE},
        {99, {rc}, false, M3_E_UNKNOWN_ERR_CODE},
    };
    for (const Case &k : cases) {
        std::vector<Bytes> params = {Param(kTagErrCode, U32(k.code))};
        params.insert(params.end(), k.extra.begin(), k.extra.end());
        const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_ERR, params);

        // 10000 is a marker that no row expects as a result, so finding it again proves that the
        // message set no error.
        m3errno = 10000;
        EXPECT_EQ(Recv(m), 0);
        auto ntfy = m3test::DrainMgmt();
        EXPECT_EQ(ntfy.size(), k.reported ? 1u : 0u) << k.code;
        // The size check above does not stop the test, so the vector is tested again before its
        // first element is read.
        if (k.reported && !ntfy.empty()) {
            EXPECT_EQ(ntfy[0].u.error.err_code, k.code);
        }
        EXPECT_EQ(m3errno, k.err == 0 ? 10000 : k.err) << k.code;
        // An ERR is never answered with an ERR.
        EXPECT_TRUE(m3test::TakeSent().empty()) << k.code;
    }
}

TEST_F(Mgmt, ErrorNotificationCarriesTheErrAsReceived) {
    // Context 999 belongs to no AS and is still reported: the list of an ERR is passed on as
    // received, while an NTFY with such a context is answered with an ERR.
    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_ERR,
                        {Param(kTagErrCode, U32(25)), U32ListParam(kTagRC, {kRC[1], kUnknownRC}),
                         U32ListParam(kTagAPC, {0x10203, 0x40506}), Param(kTagNA, U32(kNA)),
                         Param(kTagDiag, {0xde, 0xad, 0xbe})});
    EXPECT_EQ(Recv(m), 0);
    auto ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    ASSERT_EQ(ntfy[0].kind, M3_MNTFY_ERROR);
    // This refers into the vector, which is assigned anew further down, so it must not be used
    // after that.
    const m3_mntfy_error_t &e = ntfy[0].u.error;
    EXPECT_EQ(e.local_sp, kASP);
    EXPECT_EQ(e.remote_sp, M3_SPID_SGP | 0);
    EXPECT_EQ(e.err_code, 25u);
    ASSERT_EQ(e.rc_count, 2);
    EXPECT_EQ(e.rc_list[0], kRC[1]);
    EXPECT_EQ(e.rc_list[1], kUnknownRC);
    ASSERT_EQ(e.apc_count, 2);
    EXPECT_EQ(e.apc_list[0], 0x10203u);
    EXPECT_EQ(e.apc_list[1], 0x40506u);
    EXPECT_EQ(e.na, kNA);
    // The diagnostic stays in the receive buffer: the last parameter, 3 octets and 1 padding.
    EXPECT_EQ(e.diag_len, 3);
    // The pointer leads into the octets of m itself, four before the end: de ad be and one octet
    // of padding. The message must therefore outlive any use of the notification.
    EXPECT_EQ(e.diag, m.data() + m.size() - 4);

    // An ERR with nothing but its code shows that absent parameters read as zero length and
    // M3_NWAPP_NONE and are not left over from the message before.
    EXPECT_EQ(Recv(Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(kTagErrCode, U32(1))})), 0);
    ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    EXPECT_EQ(ntfy[0].u.error.diag_len, 0);
    EXPECT_EQ(ntfy[0].u.error.na, M3_NWAPP_NONE);
}

// ---- NTFY AS-State-Change and Other ----

TEST_F(Mgmt, AsStateChangeReportsKnownRCsAndAnswersUnknownOnesWithErr25) {
    // Of the three contexts only 100 is served by this ASP. 999 and 102 are refused together in
    // one ERR that lists them in the order received, and AS 0 is still reported.
    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                        {Status(M3_STATUS_TYPE_AS_STATE_CHANGE, M3_STATUS_AS_ACTIVE),
                         U32ListParam(kTagRC, {kRC[0], kUnknownRC, kRC[2]})});
    EXPECT_EQ(Recv(m), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // AS 2 exists but this ASP does not serve it.
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_RC, m, {kUnknownRC, kRC[2]}));
    auto ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    EXPECT_EQ(ntfy[0].kind, M3_MNTFY_AS_STATE);
    EXPECT_EQ(ntfy[0].u.as_state.as_id, 0u);
    EXPECT_EQ(ntfy[0].u.as_state.local_sp, kASP);
    EXPECT_EQ(ntfy[0].u.as_state.remote_sp, M3_SPID_SGP | 0);
    EXPECT_EQ(ntfy[0].u.as_state.state, M3_STATUS_AS_ACTIVE);
}

TEST_F(Mgmt, NtfyWithOnlyUnknownRCsFailsWith25) {
    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                        {Status(M3_STATUS_TYPE_AS_STATE_CHANGE, M3_STATUS_AS_PENDING),
                         U32ListParam(kTagRC, {kUnknownRC})});
    EXPECT_EQ(Recv(m), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_RC, m, {kUnknownRC}));
    // With no valid context left the whole message fails, so besides the ERR sent to the peer the
    // code is left in m3errno and nothing is reported.
    EXPECT_EQ(m3errno, M3_ERR_INVALID_RC);
    EXPECT_TRUE(m3test::DrainMgmt().empty());

    // Without RC an AS-State-Change reports nothing, and fails nothing.
    m3errno = 10000;
    EXPECT_EQ(Recv(Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                       {Status(M3_STATUS_TYPE_AS_STATE_CHANGE, M3_STATUS_AS_ACTIVE)})),
              0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(m3errno, 10000);
}

// An RC of 0xFFFFFFFF is refused like any unknown one, but the ERR does not carry it back.
TEST_F(Mgmt, Err25LeavesOutARoutingContextOfAllOnes) {
    const Bytes both = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                           {Status(M3_STATUS_TYPE_AS_STATE_CHANGE, M3_STATUS_AS_ACTIVE),
                            U32ListParam(kTagRC, {0xFFFFFFFFu, kUnknownRC})});
    const Bytes alone = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                            {Status(M3_STATUS_TYPE_AS_STATE_CHANGE, M3_STATUS_AS_ACTIVE),
                             U32ListParam(kTagRC, {0xFFFFFFFFu})});
    // Both messages are received before the sent ones are taken, so the answers are matched by
    // position. The first lists 999 only; the second is still sent, but without any context.
    EXPECT_EQ(Recv(both), 0);
    EXPECT_EQ(Recv(alone), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_RC, both, {kUnknownRC}));
    EXPECT_EQ(sent[1].bytes, ErrAnswer(M3_ERR_INVALID_RC, alone));
    EXPECT_EQ(m3errno, M3_ERR_INVALID_RC);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

TEST_F(Mgmt, NotifyListsTheASsOfTheRCsInOrder) {
    // The contexts are 103 and then 101, so the list must read 3, 1. Table order would give 1, 3.
    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                        {Status(M3_STATUS_TYPE_OTHER, M3_STATUS_ASP_FAILURE),
                         Param(kTagAspId, U32(42)), U32ListParam(kTagRC, {kRC[3], kRC[1]})});
    EXPECT_EQ(Recv(m), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    auto ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    ASSERT_EQ(ntfy[0].kind, M3_MNTFY_NOTIFY);
    const m3_mntfy_notify_t &n = ntfy[0].u.notify;
    EXPECT_EQ(n.local_sp, kASP);
    EXPECT_EQ(n.remote_sp, M3_SPID_SGP | 0);
    EXPECT_EQ(n.status_type, M3_STATUS_TYPE_OTHER);
    EXPECT_EQ(n.status_info, M3_STATUS_ASP_FAILURE);
    EXPECT_EQ(n.asp_id, 42u);
    ASSERT_EQ(n.count, 2);
    EXPECT_EQ(n.as_list[0], 3u);
    EXPECT_EQ(n.as_list[1], 1u);
}

// ---- NTFY Alternate ASP Active ----

// It takes over only from an active local ASP, and only ASs it is active in or leaving.
TEST_F(Mgmt, AlternateAspActive) {
    using State = std::pair<uint32_t, uint8_t>; // ASP-STATE (AS, state)
    // An ASP-STATE with this id speaks of the ASP as a whole. It follows those of the single ASs,
    // and only in the rows where none is left active.
    constexpr uint32_t kAll = M3_AS_ID_ALL;
    // In the first row AS 0 was the only active one, so losing it makes the ASP inactive as well;
    // in the second AS 1 is still active and the ASP stays so. Without a context every AS that is
    // active or leaving is taken, lowest first. An AS still being activated is refused with ERR
    // 25, and an ASP that is not active changes nothing, even with AS 0 marked active.
    struct Case {
        const char *name;
        uint8_t aspm;
        uint8_t as0, as1;
        std::vector<uint32_t> rcs;
        std::vector<uint32_t> err25;
        // These are expected in this order behind the NOTIFY, which comes first in every row, even
        // where the takeover is refused or ignored.
        std::vector<State> asp_states;
        uint8_t aspm_after, as0_after, as1_after;
    } cases[] = {
        {"only active AS",
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_INACTIVE,
         {kRC[0]},
         {},
         {{0, 1}, {kAll, 1}},
         M3_ASPM_INACTIVE,
         M3_ASP_INACTIVE,
         M3_ASP_INACTIVE},
        {"one of two active",
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_ACTIVE,
         {kRC[0]},
         {},
         {{0, 1}},
         M3_ASPM_ACTIVE,
         M3_ASP_INACTIVE,
         M3_ASP_ACTIVE},
        {"going inactive",
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_IA_PENDING,
         {kRC[1]},
         {},
         {{1, 1}},
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_INACTIVE},
        {"no RC",
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_IA_PENDING,
         {},
         {},
         {{0, 1}, {1, 1}, {kAll, 1}},
         M3_ASPM_INACTIVE,
         M3_ASP_INACTIVE,
         M3_ASP_INACTIVE},
        {"activation pending",
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_AC_PENDING,
         {kRC[1]},
         {kRC[1]},
         {},
         M3_ASPM_ACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_AC_PENDING},
        {"local ASP not active",
         M3_ASPM_INACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_INACTIVE,
         {},
         {},
         {},
         M3_ASPM_INACTIVE,
         M3_ASP_ACTIVE,
         M3_ASP_INACTIVE},
    };
    for (const Case &k : cases) {
        // The states are written straight into the connection, since each row needs its own start
        // and the row before may have changed them. AS 3 is served too and is kept inactive, or it
        // could hold the ASP active after the others are gone.
        conn_->aspm_state = k.aspm;
        conn_->as_state[0] = k.as0;
        conn_->as_state[1] = k.as1;
        conn_->as_state[3] = M3_ASP_INACTIVE;
        Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                      {Status(M3_STATUS_TYPE_OTHER, M3_STATUS_ALTERNATE_ASP_ACTIVE)});
        // An empty list in a row means that the parameter is absent, not that it is present
        // without values, so the message is built again only when there are contexts.
        if (!k.rcs.empty()) {
            m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                    {Status(M3_STATUS_TYPE_OTHER, M3_STATUS_ALTERNATE_ASP_ACTIVE),
                     U32ListParam(kTagRC, k.rcs)});
        }
        EXPECT_EQ(Recv(m), 0);

        auto sent = m3test::TakeSent();
        if (k.err25.empty()) {
            EXPECT_TRUE(sent.empty()) << k.name;
        } else {
            ASSERT_EQ(sent.size(), 1u) << k.name;
            EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_RC, m, k.err25)) << k.name;
        }
        auto ntfy = m3test::DrainMgmt();
        // A wrong count has to stop the test here, because the loop below indexes by the expected
        // number of notifications.
        ASSERT_EQ(ntfy.size(), 1 + k.asp_states.size()) << k.name;
        EXPECT_EQ(ntfy[0].kind, M3_MNTFY_NOTIFY) << k.name;
        for (size_t i = 0; i < k.asp_states.size(); i++) {
            EXPECT_EQ(ntfy[1 + i].kind, M3_MNTFY_ASP_STATE) << k.name;
            EXPECT_EQ(ntfy[1 + i].u.asp_state.as_id, k.asp_states[i].first) << k.name;
            EXPECT_EQ(ntfy[1 + i].u.asp_state.state, k.asp_states[i].second) << k.name;
        }
        EXPECT_EQ(conn_->aspm_state, k.aspm_after) << k.name;
        EXPECT_EQ(conn_->as_state[0], k.as0_after) << k.name;
        EXPECT_EQ(conn_->as_state[1], k.as1_after) << k.name;
    }
    // The states were set by hand and not reached through messages, so they are put back by hand.
    // The reference is needed to write to the array itself.
    for (uint8_t &s : conn_->as_state)
        s = M3_ASP_DOWN;
}

// ---- NTFY without RC: ambiguity towards a remote ASP ----

// Member flags exist per remote ASP; a remote SGP's index names none of them.
TEST_F(Mgmt, NtfyWithoutRcNeedsOneRemoteAsOfAnAspPeer) {
    m3_asp_t &asp = m3_asp_table[kASP];
    m3test::ProvisionRAS(0);
    m3test::ProvisionRAS(2);
    m3_conn_t *to_asp = Connect(0, 6);
    m3_conn_t *to_sgp1 = Connect(M3_SPID_SGP | 1, 8);
    m3_conn_t *to_sgp5 = Connect(M3_SPID_SGP | 5, 9);
    // The connections are looked up by association later on, so all three must exist before any
    // message is fed.
    ASSERT_TRUE(to_asp && to_sgp1 && to_sgp5);
    const Bytes m =
        Msg(M3_CLASS_MGMT, M3_MSG_NTFY, {Status(M3_STATUS_TYPE_OTHER, M3_STATUS_ASP_FAILURE)});
    // Over association 6 the peer is remote ASP 0, a member of remote ASs 0 and 2, so a message
    // without a context could mean either and is refused. Over 8 and 9 the peer is an SGP: the
    // flags at index 1 are those of remote ASP 1 and must not count, not even for SGP 1, which has
    // the same index.
    struct Case {
        uint32_t assoc;
        uint32_t member_index; // flag set in the views of remote ASs 0 and 2
        bool refused;
    } cases[] = {{6, 0, true}, {8, 1, false}, {9, 1, false}};
    for (const Case &k : cases) {
        // All flags are cleared first, or those of the row before would still be set and could
        // make this one ambiguous.
        for (m3_ras_view_t &v : asp.ras_view)
            for (uint8_t &f : v.member)
                f = 0;
        asp.ras_view[0].member[k.member_index] = 1;
        asp.ras_view[2].member[k.member_index] = 1;
        m3errno = 10000;
        EXPECT_EQ(Recv(m, k.assoc), 0);
        auto ntfy = m3test::DrainMgmt();
        if (k.refused) {
            // The refusal stays local: the code is set and no notification is queued, but the peer
            // gets no ERR, as the check after the branches shows.
            EXPECT_EQ(m3errno, M3_E_RC_REQUIRED);
            EXPECT_TRUE(ntfy.empty());
        } else {
            EXPECT_EQ(m3errno, 10000) << k.assoc;
            ASSERT_EQ(ntfy.size(), 1u) << k.assoc;
            EXPECT_EQ(ntfy[0].kind, M3_MNTFY_NOTIFY);
        }
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
    // A member of one remote AS only: unambiguous.
    asp.ras_view[2].member[0] = 0;
    // The last row left flags at index 1 in both views. They do not matter here, because the peer
    // on association 6 is looked up at index 0.
    asp.ras_view[0].member[0] = 1;
    EXPECT_EQ(Recv(m, 6), 0);
    EXPECT_EQ(m3test::DrainMgmt().size(), 1u);
    // So it is while its membership of the other waits for layer management: it serves one.
    asp.ras_view[2].member[0] = 1;
    // Both flags at index 0 are set again, as in the refused row. Only the pending state of the
    // second membership makes the message acceptable now.
    asp.ras_view[2].rasp_rk[0].rrk_state = M3_RRK_PENDING;
    EXPECT_EQ(Recv(m, 6), 0);
    EXPECT_EQ(m3test::DrainMgmt().size(), 1u);
    asp.ras_view[2].rasp_rk[0].rrk_state = M3_RRK_IDLE;
}

// ---- NTFY at an SGP ----

TEST(MgmtAtSGP, NtfyIsAProtocolErrorWithoutAnswer) {
    // The fixture has an ASP as its local side, so this test stands apart and sets up the stack
    // itself, with local SGP 0 and remote ASP 0.
    m3ua_init();
    ASSERT_EQ(m3test::AddSGP(kSGP), 0);
    ASSERT_EQ(m3test::AddRASP(0), 0);
    ASSERT_EQ(m3test::Connect(kSGP, 0, kAssoc), 0);
    // Whatever the connection queued is taken out first, so that the empty queue checked at the
    // end speaks of the NTFY alone. The pool counts are likewise taken after connecting, as the
    // connection may hold buffers of its own.
    m3test::DrainMgmt();
    const auto pools = m3test::PoolFree();

    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_NTFY,
                        {Status(M3_STATUS_TYPE_OTHER, M3_STATUS_ALTERNATE_ASP_ACTIVE)});
    auto lines = m3test::Traced(M3_TRACE_ERROR | M3_TRACE_RECV,
                                [&] { EXPECT_EQ(m3test::Feed(kAssoc, m), 0); });
    // With fewer than two lines the index below would wrap, since size() is unsigned. Only the
    // last two are compared, so other lines may come before them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[M3UA@../src/m3ua_mgmt:N]Received NTFY message");
    // The 7 printed here is the code m3errno holds as well. The message is logged and dropped: no
    // answer, no notification, no buffer kept and no timer started.
    EXPECT_EQ(lines.back(), "[M3UA@../src/m3ua_mgmt:N]ErrorNo:7");
    EXPECT_EQ(m3errno, M3_ERR_PROTOCOL_ERROR);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_TRUE(m3test::DrainMgmt().empty());
    EXPECT_EQ(m3test::PoolFree(), pools);
    EXPECT_EQ(m3test::TimersActive(), 0u);
}

} // namespace
