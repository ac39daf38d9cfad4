// Send path, session timers with their expiry dispatch, and the notification writers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::PfmCounter;

namespace {

// A local SGP and remote ASP 0 on association 3; the connection stays in state 0.
class SendAndTimers : public m3test::SgpAspTest {
  protected:
    void SetUp() override {
        SgpAspTest::SetUp();
        // The value 10000 marks that no code has been stored. Tests that expect a call to leave
        // m3errno alone compare with it afterwards, so it has to be set again once a call has
        // stored a code.
        m3errno = 10000;
    }

    // The block comes from the library's pools, because a started timer takes it over and expiry
    // gives it back there. It is zeroed before the three fields are set, so a field a test does
    // not name, such as local_sp, reads as 0.
    static m3_timer_user_inf_t *Block(uint32_t kind, uint32_t owner, uint8_t sess_idx = 0) {
        auto *b = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
        std::memset(b, 0, sizeof *b);
        b->kind = kind;
        b->owner = owner;
        b->sess_idx = sess_idx;
        return b;
    }
    // Counters of the MGMT and THRPT blocks.
    static constexpr uint32_t kNtfyTx = 22, kBytesTx = 54;
};

// ---- send path ----

TEST_F(SendAndTimers, SendGoesToTheHookWhateverTheStateAndAFailedSendIsNotCounted) {
    // By the M3UA format this message is 16 octets: 8 of common header, 4 of tag and length, and 4
    // of value.
    Bytes ntfy = m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY, {m3test::Param(0x000d, {0, 1, 0, 3})});
    ASSERT_EQ(conn_->state, (uint32_t)M3_CONN_STATE_NOT_ESTB);

    // One armed failure is used up by the first send, so the second send of the same bytes goes
    // through without further set-up.
    m3test::FailNextSends(1);
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3test::BeginCapture();
    EXPECT_EQ(m3uaSendMsg(conn_, 0, (uint32_t)ntfy.size(), ntfy.data()), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_co_proc:N]ErrorNo:10047\n");
    m3ua_set_trace_map(0);
    EXPECT_EQ(m3errno, M3_E_SEND_FAILED);
    EXPECT_EQ(PfmCounter(kNtfyTx), 0u);
    EXPECT_EQ(PfmCounter(kBytesTx), 0u);
    // A failed send leaves the caller's buffer as it was, and the retry below depends on that.
    EXPECT_EQ(ntfy, m3test::Msg(M3_CLASS_MGMT, M3_MSG_NTFY, {m3test::Param(0x000d, {0, 1, 0, 3})}));

    EXPECT_EQ(m3uaSendMsg(conn_, 0, (uint32_t)ntfy.size(), ntfy.data()), 0);
    // One entry for two calls: the failed attempt is not recorded as sent.
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].assoc_id, kAssoc);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, ntfy);
    EXPECT_EQ(PfmCounter(kNtfyTx), 1u);
    // The counter holds the size of one message, not two, so octets are added only once the hook
    // has accepted them.
    EXPECT_EQ(PfmCounter(kBytesTx), ntfy.size());
}

// Twenty octets give one full dump line of 16 and a rest of 4, which shows that the last line is
// not padded. Each octet is followed by a space, also the last one before a line break.
TEST_F(SendAndTimers, SentMessageTraceDumpsSixteenOctetsALine) {
    Bytes m(20);
    for (size_t i = 0; i < m.size(); i++)
        m[i] = (uint8_t)(0xa0 + i);
    const std::string out = m3test::TraceOf(
        M3_TRACE_SEND, [&] { EXPECT_EQ(m3uaSendMsg(conn_, 1, (uint32_t)m.size(), m.data()), 0); });
    EXPECT_EQ(out, "[M3UA@../src/m3ua_co_proc:N]Sending Message: connId:0, AssocId:3, streamId:1\n"
                   "[M3UA@../src/m3ua_co_proc:N] Number of bytes: 20\n\n"
                   "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af \n"
                   "b0 b1 b2 b3 \n");
    m3test::TakeSent();
}

TEST_F(SendAndTimers, ErrTooLargeForThePoolsIsNotSent) {
    // The diagnostic has the largest length that 16 bits can express. It stays in the test's own
    // vector, and the message built around it is what has to fit into a pool buffer.
    std::vector<uint8_t> diag(0xFFFF, 0x55);
    m3_err_inf_t err{};
    err.err_code = M3_ERR_PROTOCOL_ERROR;
    // Without a network appearance the ERR carries just the error code and the diagnostic, and the
    // size check at the end of the test counts on that.
    err.na = M3_NWAPP_NONE;
    err.diag_len = 0xFFFF;
    err.diag = diag.data();
    EXPECT_EQ(m3ua_ESENDERROR(conn_, &err), -1);
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    EXPECT_TRUE(m3test::TakeSent().empty());

    // The largest diagnostic a pool buffer still holds with a full ERR around it.
    err.diag_len = M3_MAX_BUF_SIZE - 356;
    // Only the length has changed. The vector is longer than the new length, so the same pointer
    // still covers what is read.
    EXPECT_EQ(m3ua_ESENDERROR(conn_, &err), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The sum is 8 for the common header, 8 for the error code parameter and 4 for the tag and
    // length of the diagnostic, followed by the diagnostic itself.
    EXPECT_EQ(sent[0].bytes.size(), 8u + 8u + 4u + err.diag_len);
}

// ---- session timers ----

// Session 0 holds timer 0. Session 1 names a timer id of the past (0) when its start fails:
// afterwards it names none, so closing it leaves session 0's timer running.
TEST_F(SendAndTimers, FailedStartLeavesTheSessionWithoutTimer) {
    m3_timer_user_inf_t *held = Block(M3_TIMER_ASPM, conn_->id, 0);
    ASSERT_EQ(m3uaStartASPMTimer(conn_, 0, held, 5), 0);
    // The first timer started has id 0, which is also what a zeroed field would hold. A session
    // without a timer therefore needs M3_TIMER_ID_NONE, since 0 would name this running timer.
    ASSERT_EQ(conn_->aspm_sess[0].timer.timer_id, 0u);
    EXPECT_EQ(conn_->aspm_sess[0].timer.timer_kind, (uint32_t)M3_TIMER_ASPM);
    EXPECT_EQ(conn_->aspm_sess[0].timer.user_inf, held);
    std::vector<uint32_t> fillers;
    // Timers without a block are started until the table refuses one, and an id is kept only when
    // its start succeeded. Their time of 100 does not matter, as this test never runs the expiry
    // check.
    for (uint32_t id = 0; m3uaStartTimer(100, nullptr, &id) == 0;)
        fillers.push_back(id);
    ASSERT_EQ(fillers.size(), M3_MAX_TIMERS - 1u);

    // The lambdas capture nothing, so they convert to plain function pointers. The connection and
    // the block are passed in, and the session index is fixed in each lambda to match the timer
    // beside it.
    struct Case {
        const char *name;
        m3_sess_timer_t *timer;
        int (*start)(m3_conn_t *, m3_timer_user_inf_t *);
    } cases[] = {
        {"ASPM", &conn_->aspm_sess[1].timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartASPMTimer(c, 1, b, 2); }},
        {"RKM", &conn_->rkm_sess[2].timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartRKMTimer(c, 2, b, 2); }},
        {"HBEAT", &conn_->hbeat_sess.timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartHBEATTimer(c, b, 2); }},
    };
    for (const Case &k : cases) {
        // This plants the stale id. If the failed start left it in place, the m3uaFreeTimer call
        // below would stop timer 0, which belongs to session 0.
        k.timer->timer_id = 0;
        m3_timer_user_inf_t *b = Block(M3_TIMER_ASPM, conn_->id, 1);
        EXPECT_EQ(k.start(conn_, b), -1) << k.name;
        EXPECT_EQ(m3errno, M3_E_NO_TIMER) << k.name;
        EXPECT_EQ(k.timer->timer_id, M3_TIMER_ID_NONE) << k.name;
        EXPECT_EQ(k.timer->user_inf, nullptr) << k.name;
        m3uaMemFree(b); // still the caller's
        // The failed start has just stored M3_E_NO_TIMER. The marker is put back so that the next
        // check speaks for m3uaFreeTimer alone.
        m3errno = 10000;
        EXPECT_EQ(m3uaFreeTimer(k.timer), 0);
        EXPECT_EQ(m3errno, 10000) << k.name; // nothing stopped, nothing refused
        // The table is still full: session 0's timer and the M3_MAX_TIMERS - 1 fillers.
        EXPECT_EQ(m3test::TimersActive(), (uint32_t)M3_MAX_TIMERS) << k.name;
    }

    for (uint32_t id : fillers)
        ASSERT_EQ(m3uaStopTimer(id, nullptr), 0);
    EXPECT_EQ(m3uaFreeTimer(&conn_->aspm_sess[0].timer), 0);
    EXPECT_EQ(conn_->aspm_sess[0].timer.timer_id, M3_TIMER_ID_NONE);
    // A second stop of the same session reaches nothing.
    m3_timer_user_inf_t *other = Block(M3_TIMER_ASPM, conn_->id, 3);
    // With the fillers and session 0's timer gone, this is the only timer running, so a count of 1
    // after the repeated stop shows that it was not hit.
    ASSERT_EQ(m3uaStartASPMTimer(conn_, 3, other, 5), 0);
    EXPECT_EQ(m3uaFreeTimer(&conn_->aspm_sess[0].timer), 0);
    EXPECT_EQ(m3test::TimersActive(), 1u);
    EXPECT_EQ(m3uaFreeTimer(&conn_->aspm_sess[3].timer), 0);
}

// The expired timer's session names no timer when its handler runs; a handler that does not
// take the block (-1) has it freed by the dispatcher.
TEST_F(SendAndTimers, ExpiryClearsTheSessionTimerBeforeDispatch) {
    // The timer pointer and the pair of kind and sess_idx must name the same session. Expiry finds
    // the session through the block, while the checks look at it through the pointer.
    struct Case {
        const char *name;
        m3_sess_timer_t *timer;
        int (*start)(m3_conn_t *, m3_timer_user_inf_t *);
        uint32_t kind;
        uint8_t sess_idx;
        int32_t err; // m3errno after the handler ran
    } cases[] = {
        {"ASPM", &conn_->aspm_sess[7].timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartASPMTimer(c, 7, b, 1); },
         M3_TIMER_ASPM, 7, M3_E_EVENT_NOT_HANDLED},
        // No request is kept in the session: the handler takes the block and does nothing.
        {"RKM", &conn_->rkm_sess[3].timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartRKMTimer(c, 3, b, 1); },
         M3_TIMER_RKM, 3, 10000},
        {"HBEAT", &conn_->hbeat_sess.timer,
         [](m3_conn_t *c, m3_timer_user_inf_t *b) { return m3uaStartHBEATTimer(c, b, 1); },
         M3_TIMER_HBEAT, 0, M3_E_EVENT_NOT_HANDLED},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(k.start(conn_, Block(k.kind, conn_->id, k.sess_idx)), 0) << k.name;
        // A real id has to be there first, otherwise finding none after the expiry would prove
        // nothing.
        EXPECT_NE(k.timer->timer_id, M3_TIMER_ID_NONE);
        m3errno = 10000;
        // The timers were started with a time of 1, so a single check expires them and runs the
        // handler before it returns.
        m3timer_ckexpiry();
        EXPECT_EQ(k.timer->timer_id, M3_TIMER_ID_NONE) << k.name;
        EXPECT_EQ(k.timer->user_inf, nullptr) << k.name;
        EXPECT_EQ(m3errno, k.err) << k.name;
        // The block is back in the pools in all three cases, whether the handler took it or the
        // dispatcher freed it after a -1. The test must not free it as well.
        EXPECT_EQ(m3test::PoolFree(), pools_) << k.name;
    }
}

TEST_F(SendAndTimers, AsPendingExpiryClearsTheViewTimer) {
    m3_ras_view_t &view = m3_sgp_table[0].ras_view[2];
    // For this kind the owner is the index of a remote AS, not a connection. Together with
    // local_sp, set next, it selects view 2 in the table of local SGP 0.
    m3_timer_user_inf_t *b = Block(M3_TIMER_PD, 2);
    b->local_sp = kLocalSGP;
    uint32_t id = 0;
    ASSERT_EQ(m3uaStartTimer(1, b, &id), 0);
    // m3uaStartTimer only hands the id back, so the test enters it in the view itself. This field
    // is signed and uses -1 for no timer, unlike the session timers with M3_TIMER_ID_NONE.
    view.pd_timer_id = (int32_t)id;
    m3timer_ckexpiry();
    EXPECT_EQ(view.pd_timer_id, -1);
    EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
}

// Blocks naming no session, or of no known kind, go back to the pools and reach no handler.
TEST_F(SendAndTimers, ExpiryOfABlockWithoutOwnerOnlyFreesIt) {
    // The rows step over one limit at a time. With owner 0, an existing connection, only the
    // session index is out of range, and in the last row only the kind is unknown.
    struct Case {
        uint32_t kind, owner;
        uint8_t sess_idx;
    } cases[] = {
        {M3_TIMER_ASPM, M3_MAX_CONN, 0},
        {M3_TIMER_ASPM, 0, M3_MAX_ASPM_SESS},
        {M3_TIMER_RKM, 0, M3_MAX_RKM_SESS},
        {M3_TIMER_RKM, 0xFFFFFFFF, 0},
        {M3_TIMER_HBEAT, 500, 0},
        {M3_TIMER_PD, M3_MAX_R_AS, 0},
        {7, 0, 0},
    };
    for (const Case &k : cases) {
        uint32_t id = 0;
        ASSERT_EQ(m3uaStartTimer(1, Block(k.kind, k.owner, k.sess_idx), &id), 0);
        m3errno = 10000;
        m3timer_ckexpiry();
        // The untouched marker shows that no handler refused the event, while the pool count below
        // shows that the block was released all the same.
        EXPECT_EQ(m3errno, 10000) << k.kind << "/" << k.owner;
        EXPECT_EQ(m3test::PoolFree(), pools_) << k.kind << "/" << k.owner;
    }
}

// ---- notification writers ----

TEST_F(SendAndTimers, WritersFillTheirKindsFields) {
    m3_r_as_t ras{};
    ras.id = 5;
    // The argument order differs between the writers: this one and the remote ASP writer take the
    // connection first, whereas m3uaNtfyASState takes the AS id before it.
    m3uaNtfyASPState(conn_, 3, M3_ASP_ACTIVE);
    m3uaNtfyASState(4, conn_, M3_STATUS_AS_PENDING);
    m3uaNtfyRASPState(conn_, 6, M3_ASP_INACTIVE);
    m3uaNtfyRASState(&ras, kLocalSGP, M3_AS_PENDING);
    m3uaNtfyConnState(conn_, M3_CONN_STATE_HBEAT_OK);
    // The registration result is filled in by hand and queued with m3uaAddNtfyToList, so the kind
    // must be set here too.
    m3_mgmt_ntfy_t rec{};
    rec.kind = M3_MNTFY_REG_RESULT;
    rec.u.reg_result = {1, 2, 1, {{7, 70, M3_RKM_REG_TIMEOUT}}};
    EXPECT_EQ(m3uaAddNtfyToList(&rec), 0);

    // Records come out in the order they were queued, so n[0] to n[5] follow the six calls above.
    auto n = m3test::DrainMgmt();
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0].kind, M3_MNTFY_ASP_STATE);
    EXPECT_EQ(n[0].u.asp_state.local_sp, kLocalSGP);
    EXPECT_EQ(n[0].u.asp_state.remote_sp, 0u);
    EXPECT_EQ(n[0].u.asp_state.as_id, 3u);
    EXPECT_EQ(n[0].u.asp_state.state, M3_ASP_ACTIVE);
    EXPECT_EQ(n[1].kind, M3_MNTFY_AS_STATE);
    EXPECT_EQ(n[1].u.as_state.as_id, 4u);
    EXPECT_EQ(n[1].u.as_state.local_sp, kLocalSGP);
    EXPECT_EQ(n[1].u.as_state.state, M3_STATUS_AS_PENDING);
    EXPECT_EQ(n[2].kind, M3_MNTFY_RASP_STATE);
    EXPECT_EQ(n[2].u.rasp_state.remote_sp, 0u);
    EXPECT_EQ(n[2].u.rasp_state.local_sp, kLocalSGP);
    EXPECT_EQ(n[2].u.rasp_state.ras_id, 6u);
    EXPECT_EQ(n[2].u.rasp_state.state, M3_ASP_INACTIVE);
    EXPECT_EQ(n[3].kind, M3_MNTFY_RAS_STATE);
    EXPECT_EQ(n[3].u.ras_state.ras_id, 5u);
    EXPECT_EQ(n[3].u.ras_state.local_sp, kLocalSGP);
    EXPECT_EQ(n[3].u.ras_state.state, M3_AS_PENDING);
    EXPECT_EQ(n[4].kind, M3_MNTFY_CONN_STATE);
    EXPECT_EQ(n[4].u.conn_state.state, (uint32_t)M3_CONN_STATE_HBEAT_OK);
    EXPECT_EQ(n[5].kind, M3_MNTFY_REG_RESULT);
    EXPECT_EQ(n[5].u.reg_result.results[0].rc, 70u);
    EXPECT_EQ(n[5].u.reg_result.results[0].status, (uint32_t)M3_RKM_REG_TIMEOUT);
}

// The ring holds eight records. Both a writer and a direct m3uaAddNtfyToList are refused once it
// is full, with one error line each.
TEST_F(SendAndTimers, FullRingLosesTheNinthNotification) {
    for (uint8_t i = 0; i < M3_MGMT_NTFY_MAX; i++)
        EXPECT_EQ(m3uaNtfyASPState(conn_, i, 1), 0);
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3test::BeginCapture();
    EXPECT_EQ(m3uaNtfyConnState(conn_, 0), -1);
    m3_mgmt_ntfy_t rec{};
    rec.kind = M3_MNTFY_DEREG_REQ;
    EXPECT_EQ(m3uaAddNtfyToList(&rec), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_co_proc:N]ErrorNo:10043\n"
                                    "[M3UA@../src/m3ua_co_proc:N]ErrorNo:10043\n");
    m3ua_set_trace_map(0);
    auto n = m3test::DrainMgmt();
    ASSERT_EQ(n.size(), (size_t)M3_MGMT_NTFY_MAX);
    for (uint32_t i = 0; i < n.size(); i++) {
        EXPECT_EQ(n[i].kind, M3_MNTFY_ASP_STATE);
        // Ids 0 to 7 are all still there, so a full ring drops the new record and does not
        // overwrite the oldest.
        EXPECT_EQ(n[i].u.asp_state.as_id, i);
    }
}

// The reader hands records out oldest first and wraps with the writer; an empty read stores its
// code without a line, and a null destination leaves the ring as it is.
TEST_F(SendAndTimers, RingReaderKeepsOrderAcrossTheWrapAndReadsEmptySilently) {
    // A reference, so the checks below read the indices and the count as they are at that moment.
    const m3_ntfy_ring_hdr_t &h = m3_mgmt_ntfy_table.hdr;
    auto read_as_id = [] {
        m3_mgmt_ntfy_t n{};
        EXPECT_EQ(m3ua_mgmt_ntfy(&n), 0);
        EXPECT_EQ(n.kind, M3_MNTFY_ASP_STATE);
        return n.u.asp_state.as_id;
    };
    // The starting entry need not be 0, so later positions are worked out from it.
    const uint32_t start = h.write_idx; // where the set-up's draining left the ring
    ASSERT_EQ(h.read_idx, start);
    ASSERT_EQ(h.count, 0u);
    for (uint32_t i = 0; i < M3_MGMT_NTFY_MAX; i++)
        ASSERT_EQ(m3uaNtfyASPState(conn_, i, 1), 0);
    for (uint32_t i = 0; i < M3_MGMT_NTFY_MAX; i++)
        EXPECT_EQ(read_as_id(), i);
    // Eight writes and eight reads bring both indices once round to the start. They are equal in a
    // full ring as well as in an empty one, and only the count tells the two apart.
    EXPECT_EQ(h.read_idx, start);
    EXPECT_EQ(h.write_idx, start);
    EXPECT_EQ(h.count, 0u);

    // Full again from the same entry; one read makes room for exactly one more.
    for (uint32_t i = 10; i < 10 + M3_MGMT_NTFY_MAX; i++)
        ASSERT_EQ(m3uaNtfyASPState(conn_, i, 1), 0);
    EXPECT_EQ(m3_mgmt_ntfy_table.entries[start].u.asp_state.as_id, 10u);
    EXPECT_EQ(m3uaNtfyASPState(conn_, 99, 1), -1);
    EXPECT_EQ(read_as_id(), 10u);
    // Reading 10 freed one entry, which 18 now takes. The ring is then full with 11 to 18, and the
    // refused 99 is in none of its entries.
    EXPECT_EQ(m3uaNtfyASPState(conn_, 18, 1), 0);
    EXPECT_EQ(m3uaNtfyASPState(conn_, 99, 1), -1);

    m3test::TracedCall null_dst =
        m3test::TraceCall(M3_TRACE_ERROR, [] { return m3ua_mgmt_ntfy(nullptr); });
    EXPECT_EQ(null_dst.rc, -1);
    EXPECT_EQ(m3errno, M3_E_NULL_INFO);
    EXPECT_EQ(null_dst.out, "[M3UA@../src/m3ua_ntfy:N]NULL information container\n"
                            "[M3UA@../src/m3ua_ntfy:N]ErrorNo:10001\n");
    // The null call took no record out, so the reads below still begin with 11.
    EXPECT_EQ(h.count, (uint32_t)M3_MGMT_NTFY_MAX);

    for (uint32_t i = 11; i <= 18; i++)
        EXPECT_EQ(read_as_id(), i);
    m3_mgmt_ntfy_t untouched{};
    // A mark in the caller's record shows that an empty read writes nothing to it.
    untouched.kind = 0xEE;
    m3test::TracedCall empty = m3test::TraceCall(M3_TRACE_ERROR | M3_TRACE_CONFIG,
                                                 [&] { return m3ua_mgmt_ntfy(&untouched); });
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(m3errno, M3_E_MGMT_NTFY_EMPTY);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(untouched.kind, 0xEE);
    // Since the ring last stood at start, nine records were written and nine read, and 9 modulo 8
    // moves both indices on by one.
    EXPECT_EQ(h.read_idx, (start + 1) % M3_MGMT_NTFY_MAX);
    EXPECT_EQ(h.write_idx, (start + 1) % M3_MGMT_NTFY_MAX);
}

} // namespace
