// Receive road: association to connection, common-header checks, class dispatch, ERR 22 rule.
#include <gtest/gtest.h>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::ErrAnswer;
using m3test::Msg;
using m3test::Param;
using m3test::PfmCounter;
using m3test::U32;

namespace {

// A local SGP serving remote ASP 0 over association 3; the connection stays in state 0.
class RecvRoad : public m3test::SgpAspTest {
  protected:
    void SetUp() override {
        SgpAspTest::SetUp();
        ASSERT_EQ(conn_id_, 0);
    }

    static int Recv(const Bytes &m, uint32_t assoc = kAssoc) { return m3test::Feed(assoc, m); }
    // Counters of the MGMT block.
    static constexpr uint32_t kErrTx = 24, kErrRx = 25;
};

const Bytes kErrCode1 = Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(0x000c, U32(1))});

TEST_F(RecvRoad, ShortMessageEndsTheHeartbeatAndNothingElse) {
    m3_conn_t &c = m3_conn_table[conn_id_];
    c.hbeat_sess.in_use = 1; // a heartbeat procedure runs
    const Bytes seven = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Recv(seven), 0);
    c.hbeat_sess.in_use = 0;

    auto ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    EXPECT_EQ(ntfy[0].kind, M3_MNTFY_CONN_STATE);
    EXPECT_EQ(ntfy[0].u.conn_state.local_sp, kLocalSGP);
    EXPECT_EQ(ntfy[0].u.conn_state.remote_sp, kRemoteASP);
    EXPECT_EQ(ntfy[0].u.conn_state.state, (uint32_t)M3_CONN_STATE_HBEAT_OK);
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(RecvRoad, WrongVersionIsAnsweredWithErr1CarryingTheWholeMessage) {
    Bytes m = kErrCode1;
    m[0] = 2;
    const std::string out = m3test::TraceOf(M3_TRACE_ERROR, [&] { EXPECT_EQ(Recv(m), 0); });

    EXPECT_EQ(out,
              "[M3UA@../src/m3ua_msg_proc:N]Incorrect version:2 received in incoming message\n");
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].assoc_id, kAssoc);
    EXPECT_EQ(sent[0].stream_id, 0);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_VERSION, m));
    EXPECT_EQ(PfmCounter(kErrRx), 0u);
    EXPECT_EQ(PfmCounter(kErrTx), 1u);
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

TEST_F(RecvRoad, BadHeaderLengthIsDroppedWithItsTrace) {
    struct Case {
        uint32_t header_len;
        size_t received;
    } cases[] = {{24, 20}, {7, 20}, {0, 8}, {0xFFFFFFFF, 12}};
    for (const Case &k : cases) {
        Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(0x000c, U32(1))});
        m.resize(k.received, 0);
        Bytes len = U32(k.header_len);
        std::copy(len.begin(), len.end(), m.begin() + 4);
        auto lines = m3test::Traced(M3_TRACE_ERROR | M3_TRACE_RECV, [&] { EXPECT_EQ(Recv(m), 0); });
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[M3UA@../src/m3ua_msg_proc:N]Incorrect message length:" +
                                    std::to_string(k.received) + " of received message")
            << k.header_len;
        EXPECT_TRUE(m3test::TakeSent().empty());
        EXPECT_TRUE(m3test::DrainMgmt().empty());
    }
    EXPECT_EQ(PfmCounter(kErrRx), 0u);
}

TEST_F(RecvRoad, ClassesOutsideM3uaAreAnsweredWithErr3) {
    struct Case {
        uint8_t msg_class;
        bool err3;
        int32_t err; // m3errno after a message its class handler took
    } cases[] = {{5, true, 0},  {8, true, 0},     {10, true, 0},
                 {255, true, 0}, {9, false, 10000}, {2, false, M3_E_EVENT_NOT_HANDLED}};
    for (const Case &k : cases) {
        const Bytes m = Msg(k.msg_class, 1, {Param(0x0006, U32(7))});
        m3errno = 10000;
        EXPECT_EQ(Recv(m), 0);
        auto sent = m3test::TakeSent();
        if (k.err3) {
            ASSERT_EQ(sent.size(), 1u) << (int)k.msg_class;
            EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_UNSUPPORTED_MSG_CLASS, m));
        } else {
            // Handed to its class handler: RKM drops it while the peer is down, SSNM answers
            // nothing yet.
            EXPECT_TRUE(sent.empty()) << (int)k.msg_class;
            EXPECT_EQ(m3errno, k.err) << (int)k.msg_class;
        }
    }
}

// A decoding failure of 22 or 19 is answered once with ERR 22; a correct message after it,
// which leaves m3errno at 22, gets no ERR.
TEST_F(RecvRoad, MissingOrUnexpectedParameterIsAnsweredWithErr22Once) {
    const Bytes missing = Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(0x0007, {9, 9, 9, 9})});
    const Bytes unexpected =
        Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(0x000c, U32(1)), Param(0x0004, {'x'})});
    for (const Bytes &bad : {missing, unexpected}) {
        EXPECT_EQ(Recv(bad), 0);
        auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_MISSING_PARAM, bad));
        EXPECT_TRUE(m3test::DrainMgmt().empty());

        m3errno = M3_ERR_MISSING_PARAM; // as the bad message left it, or an earlier call
        EXPECT_EQ(Recv(kErrCode1), 0);
        EXPECT_TRUE(m3test::TakeSent().empty());
        auto ntfy = m3test::DrainMgmt();
        ASSERT_EQ(ntfy.size(), 1u);
        EXPECT_EQ(ntfy[0].kind, M3_MNTFY_ERROR);
    }
    // Both bad messages and both good ones were counted on reception.
    EXPECT_EQ(PfmCounter(kErrRx), 4u);
}

TEST_F(RecvRoad, MgmtTypeOtherThanErrOrNtfyIsAnsweredWithErr4) {
    const Bytes m = Msg(M3_CLASS_MGMT, 2);
    EXPECT_EQ(Recv(m), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_UNSUPPORTED_MSG_TYPE, m));
}

TEST_F(RecvRoad, AssociationsWithoutConnection) {
    // Mapped range, nothing mapped: its own trace, no error store.
    m3errno = 10000;
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3test::BeginCapture();
    EXPECT_EQ(Recv(kErrCode1, 7), -1);
    EXPECT_EQ(m3test::EndCapture(),
              "[M3UA@../src/m3ua_tran:N]Received Message on non-configured assocId:7\n");
    EXPECT_EQ(m3errno, 10000);

    // Above the map, only established connections are found.
    m3_conn_modify_t mod{M3_CONN_CONF_ASSOC_ID, 513, 0, 0};
    ASSERT_EQ(m3ua_conn(kLocalSGP, kRemoteASP, M3_OP_MODIFY, &mod), 0);
    m3test::BeginCapture();
    EXPECT_EQ(Recv(kErrCode1, 513), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_tran:N]ErrorNo:10046\n");
    m3ua_set_trace_map(0);
    EXPECT_EQ(m3errno, M3_E_UNKNOWN_ASSOC);
    EXPECT_EQ(Recv(kErrCode1, 1000), -1);

    ASSERT_EQ(m3test::SetConnState(kLocalSGP, kRemoteASP, M3_CONN_STATE_ESTB), 0);
    EXPECT_EQ(Recv(kErrCode1, 513), 0);
    EXPECT_EQ(m3test::DrainMgmt().size(), 1u);
    EXPECT_EQ(Recv(kErrCode1, kAssoc), -1); // no longer mapped
}

TEST_F(RecvRoad, MappedConnectionInStateZeroIsProcessed) {
    ASSERT_EQ(m3_conn_table[conn_id_].state, (uint32_t)M3_CONN_STATE_NOT_ESTB);
    EXPECT_EQ(Recv(kErrCode1), 0);
    auto ntfy = m3test::DrainMgmt();
    ASSERT_EQ(ntfy.size(), 1u);
    EXPECT_EQ(ntfy[0].u.error.err_code, 1u);
    EXPECT_EQ(PfmCounter(kErrRx), 1u);
}

TEST_F(RecvRoad, ReceivedMessageTraceAndDump) {
    const Bytes m = Msg(M3_CLASS_MGMT, M3_MSG_ERR, {Param(0x000c, U32(1))});
    const std::string out = m3test::TraceOf(M3_TRACE_RECV, [&] {
        EXPECT_EQ(m3ua_recvmsg(kAssoc, 2, (uint32_t)m.size(), m.data()), 0);
    });
    EXPECT_EQ(out, "[M3UA@../src/m3ua_tran:N]Received Message: connId:0, assocId:3, streamId:2\n"
                   "[M3UA@../src/m3ua_tran:N] Number of bytes: 16\n\n"
                   "01 00 00 00 00 00 00 10 00 0c 00 08 00 00 00 01 \n\n"
                   "[M3UA@../src/m3ua_mgmt:N]Received ERR message\n");
    m3test::DrainMgmt();
}

// An offending message longer than the Diagnostic Information field can carry is not cut to
// the field's width modulo 65536; the ERR too large for the pools is not sent.
TEST_F(RecvRoad, ErrForAnOversizedMessageIsRefusedWhole) {
    Bytes big(70000, 0);
    big[0] = 2;
    EXPECT_EQ(Recv(big), 0);
    EXPECT_TRUE(m3test::TakeSent().empty());
    EXPECT_EQ(m3errno, M3_E_NO_MEMORY);

    Bytes mid(5000, 0);
    mid[0] = 2;
    EXPECT_EQ(Recv(mid), 0);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, ErrAnswer(M3_ERR_INVALID_VERSION, mid));
}

} // namespace
