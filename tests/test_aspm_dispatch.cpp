// ASP management dispatcher: the two state tables, the result rule, which machines run, and
// the reception of the ASPSM and ASPTM classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_scenario.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"

using m3test::Bytes;
using m3test::Feed;
using m3test::Msg;
using m3test::OfModule;
using m3test::Param;
using m3test::Traced;
using Lines = std::vector<std::string>;

namespace {

// The flag from M3_SPID_ASP marks the identifier as a local ASP and the low part is its number,
// here 0. AddASP and AddRASP take the bare number, while Connect and m3ua_conn take the flagged
// value for the local side.
constexpr uint32_t kASP = M3_SPID_ASP | 0;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;
// Equal in value to kSGP. Which side is meant follows from the argument position in Conn, so the
// two names exist for the reader alone.
constexpr uint32_t kRemoteSGP = M3_SPID_SGP | 0;
// Associations of the three kinds of connection.
constexpr uint32_t kToSGP = 1;  // local ASP 0 - remote SGP 0: local machine only
constexpr uint32_t kToASP = 2;  // local SGP 0 - remote ASP 0: remote machine only
constexpr uint32_t kASPASP = 3; // local ASP 0 - remote ASP 1: both

// A state byte out of the tables' range: every event meets an empty cell, so the trace names
// the event that was raised without any handler running.
constexpr uint8_t kNoState = 9;

// Prefix shared by the lines expected from the dispatcher's module. Tests that trace more than
// that module pick these lines out with OfModule and "m3ua_asp_proc".
const std::string kProc = "[M3UA@../src/m3ua_asp_proc:N]";
// The number is M3_E_EVENT_NOT_HANDLED printed as text. This line closes the trace of a dispatch
// that fails because no machine took the event, and it appears once even when two machines
// refused.
const std::string kNotHandled = kProc + "ErrorNo:10053";

// The numbers are printed unsigned and unclamped: LocalLine(11, 0) ends in "Event:11 not handled
// in state:0", and event 0xFFFFFFFF reads as 4294967295.
std::string LocalLine(uint32_t event, uint32_t state) {
    return kProc + "Local ASPM state machine: Event:" + std::to_string(event) +
           " not handled in state:" + std::to_string(state);
}
// On a connection with both machines this line follows the local one.
std::string RemoteLine(uint32_t event, uint32_t state) {
    return kProc + "Remote ASPM state machine: Event:" + std::to_string(event) +
           " not handled in state:" + std::to_string(state);
}

// Gives each test a fresh stack with one connection of each kind, so a test can choose whether the
// local machine, the remote machine or both will see an event. States are written straight into
// the connection instead of being reached through a message exchange.
class Dispatch : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddASP(0, 10), 0);
        ASSERT_EQ(m3test::AddSGP(kSGP), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_EQ(m3test::AddRASP(1), 0);
        ASSERT_EQ(m3test::AddRSGP(kRemoteSGP), 0);
        // The local and remote identifiers decide which machines run: a local ASP brings the local
        // machine, a remote ASP the remote one.
        to_sgp_ = Conn(kASP, kRemoteSGP, kToSGP);
        to_asp_ = Conn(kSGP, 0, kToASP);
        asp_asp_ = Conn(kASP, 1, kASPASP);
        // Taken last, so that what the configuration and the three connections hold belongs to the
        // baseline, and ExpectAtBaseline reports just what a test leaves behind.
        TakeBaseline();
    }

    // Uses EXPECT_GE because a function that returns a value cannot contain a gtest ASSERT. A
    // negative id is recorded as a failure and gives a null pointer; otherwise the id is the index
    // into m3_conn_table.
    static m3_conn_t *Conn(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc) {
        const int id = m3test::Connect(local_sp, remote_sp, assoc);
        EXPECT_GE(id, 0);
        return id >= 0 ? &m3_conn_table[id] : nullptr;
    }

    // These point into the stack's connection table. The fixture does not own them, and a test
    // that deletes a connection must not use its pointer afterwards.
    m3_conn_t *to_sgp_ = nullptr;
    m3_conn_t *to_asp_ = nullptr;
    m3_conn_t *asp_asp_ = nullptr;
};

// ---- the tables ----

enum class Kind { kEmpty, kIgnore, kHandler };
// One expected table entry. The handler counts for kHandler alone: for kIgnore the real table must
// hold some non-null function, whose identity is not checked, and for kEmpty it must hold null.
struct Cell {
    Kind kind;
    m3_aspm_handler_t handler;
};
constexpr Cell E = {Kind::kEmpty, nullptr};
constexpr Cell I = {Kind::kIgnore, nullptr};
// Wraps a handler so that a table row stays readable: H(m3ua_ESENDDN) expects exactly that
// function in the cell.
constexpr Cell H(m3_aspm_handler_t h) { return {Kind::kHandler, h}; }

// Columns: SENDDN SENDUP SENDAC RECVDN RECVDNACK RECVUP RECVUPACK RECVIA RECVIAACK RECVAC
// RECVACACK TIMEREXP.
const Cell kLocalCells[5][M3_ASPM_NUM_EVENTS] = {
    {E, H(m3ua_ASPDOWN_ESENDUP), E, E, E, H(m3ua_ASPDOWN_ERECVUP), E, E, E, E, E, E},
    {H(m3ua_ESENDDN), E, H(m3ua_ASPINACTIVE_ESENDAC), H(m3ua_ASPINACTIVE_ERECVDN),
     H(m3ua_ASPINACTIVE_ERECVDNACK), E, I, E, H(m3ua_ASPINACTIVE_ERECVIAACK), E,
     H(m3ua_ASPINACTIVE_ERECVACACK),
     H(m3ua_ASPINACTIVE_ETIMEREXP)},
    {H(m3ua_ESENDDN), H(m3ua_ASPACTIVE_ESENDIA), H(m3ua_ASPACTIVE_ESENDAC),
     H(m3ua_ASPACTIVE_ERECVDN), H(m3ua_ASPACTIVE_ERECVDNACK), H(m3ua_ASPACTIVE_ERECVUP), I, E,
     H(m3ua_ASPACTIVE_ERECVIAACK), E, H(m3ua_ASPACTIVE_ERECVACACK), H(m3ua_ASPACTIVE_ETIMEREXP)},
    {E, E, E, H(m3ua_ASPDNSENT_ERECVDN), H(m3ua_ASPDNSENT_ERECVDNACK), H(m3ua_ASPDOWN_ERECVUP), I,
     I, I, I, I, H(m3ua_ASPDNSENT_ETIMEREXP)},
    {H(m3ua_ESENDDN), E, E, H(m3ua_ASPUPSENT_ERECVDN), H(m3ua_ASPUPSENT_ERECVDNACK),
     H(m3ua_ASPUPSENT_ERECVUP), H(m3ua_ASPUPSENT_ERECVUPACK), E, E, E, E,
     H(m3ua_ASPUPSENT_ETIMEREXP)},
};

// Rows are indexed by the state value, 0 to 4, and columns by the event value in the order given
// above the local table. So row 3, column 11 expects m3ua_RASPDNRECV_ETIMEREXP, while column 11 of
// rows 0 to 2 is empty; the expiry tests below build on those empty cells.
const Cell kRemoteCells[5][M3_ASPM_NUM_EVENTS] = {
    {E, H(m3ua_RASPDOWN_ESENDUP), E, H(m3ua_RASPDOWN_ERECVDN), E, H(m3ua_RASPDOWN_ERECVUP), E, E,
     E, E, E, E},
    {H(m3ua_RASPINACTIVE_ESENDDN), E, E, H(m3ua_RASPINACTIVE_ERECVDN),
     H(m3ua_RASPINACTIVE_ERECVDNACK), H(m3ua_RASPINACTIVE_ERECVUP), E,
     H(m3ua_RASPINACTIVE_ERECVIA), E, H(m3ua_RASPINACTIVE_ERECVAC), E, E},
    {H(m3ua_RASPACTIVE_ESENDDN), E, E, H(m3ua_RASPACTIVE_ERECVDN), H(m3ua_RASPACTIVE_ERECVDNACK),
     H(m3ua_RASPACTIVE_ERECVUP), E, H(m3ua_RASPACTIVE_ERECVIA), E, H(m3ua_RASPACTIVE_ERECVAC), E,
     E},
    {E, E, E, H(m3ua_RASPDNRECV_ERECVDN), H(m3ua_RASPDNRECV_ERECVDNACK),
     H(m3ua_RASPDNRECV_ERECVUP), I, I, I, I, I, H(m3ua_RASPDNRECV_ETIMEREXP)},
    {H(m3ua_RASPUPRECV_ESENDDN), E, E, H(m3ua_RASPUPRECV_ERECVDN), H(m3ua_RASPUPRECV_ERECVDNACK),
     H(m3ua_RASPUPRECV_ERECVUP), H(m3ua_RASPUPRECV_ERECVUPACK), E, E, E, E,
     H(m3ua_RASPUPRECV_ETIMEREXP)},
};

// Every cell of one machine, on a connection where only that machine runs: a named handler
// must sit in its cell; an ignored event returns 0 silently; an empty cell traces its line and
// fails with 10053. Nothing is sent and no state moves unless a handler runs.
void CheckMachine(const m3_aspm_handler_t (*table)[M3_ASPM_NUM_EVENTS],
                  const Cell (*cells)[M3_ASPM_NUM_EVENTS], m3_conn_t *conn, bool local) {
    // A reference into the connection, so that the assignment in the loop sets up the dispatcher's
    // input and the later comparison sees any change it made.
    uint8_t &state = local ? conn->aspm_state : conn->raspm_state;
    for (uint8_t s = 0; s < 5; s++) {
        for (uint32_t e = 0; e < M3_ASPM_NUM_EVENTS; e++) {
            SCOPED_TRACE("state " + std::to_string(s) + " event " + std::to_string(e));
            const Cell &c = cells[s][e];
            if (c.kind == Kind::kHandler) {
                // Handlers are compared by address and not run, since the loop passes no event
                // data. The behaviour checks below are for ignored and empty cells.
                EXPECT_EQ(table[s][e], c.handler);
                continue;
            }
            state = s;
            // Cleared before each call, so that an ignored event can be shown to leave the error
            // code alone and an empty cell to set it.
            m3errno = 0;
            int rc = 0;
            Lines lines =
                Traced(M3_TRACE_STATE | M3_TRACE_ERROR, [&] { rc = m3uaASPM(conn, e, nullptr); });
            if (c.kind == Kind::kIgnore) {
                // An ignored event needs a real function in the table. A null here would make the
                // dispatcher treat the cell as empty and fail with 10053.
                EXPECT_NE(table[s][e], nullptr);
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(m3errno, 0);
                EXPECT_EQ(lines, Lines{});
            } else {
                EXPECT_EQ(table[s][e], nullptr);
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
                EXPECT_EQ(lines, (Lines{local ? LocalLine(e, s) : RemoteLine(e, s), kNotHandled}));
            }
            EXPECT_EQ(state, s);
            EXPECT_TRUE(m3test::TakeSent().empty());
        }
    }
    // The loop ends with the state at 4, the last row, so the connection is put back to down
    // before the fixture is torn down.
    state = 0;
    EXPECT_TRUE(m3test::DrainMgmt().empty());
}

// Run on the ASP to SGP connection, because a remote machine would add its own lines to the trace
// and its own result to the return code.
TEST_F(Dispatch, LocalMachineCells) {
    CheckMachine(m3uaAspmStateMachine, kLocalCells, to_sgp_, true);
}

TEST_F(Dispatch, RemoteMachineCells) {
    CheckMachine(m3uaRAspmStateMachine, kRemoteCells, to_asp_, false);
}

// The tables have rows 0 to 4 and columns 0 to 11, so 5 and 12 are the first values past the end,
// and 255 and 0xFFFFFFFF the largest their types hold. The last would pass an upper bound check
// made on a signed event, where it reads as -1. The trace must show the raw value.
TEST_F(Dispatch, StateOrEventOutOfRangeMeetsAnEmptyCell) {
    struct Case {
        m3_conn_t *conn;
        uint8_t state;
        uint32_t event;
        std::string line;
    } cases[] = {
        {to_sgp_, 5, M3_ASPM_ESENDUP, LocalLine(1, 5)},
        {to_sgp_, 255, M3_ASPM_ERECVUP, LocalLine(5, 255)},
        {to_sgp_, M3_ASPM_INACTIVE, 12, LocalLine(12, 1)},
        {to_sgp_, M3_ASPM_INACTIVE, 0xFFFFFFFF, LocalLine(0xFFFFFFFF, 1)},
        {to_asp_, 5, M3_ASPM_ERECVUP, RemoteLine(5, 5)},
        {to_asp_, M3_RASPM_INACTIVE, 12, RemoteLine(12, 1)},
    };
    // Sets the state of the machine that runs on the connection: aspm_state for to_sgp_,
    // raspm_state for to_asp_.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        (k.conn == to_sgp_ ? k.conn->aspm_state : k.conn->raspm_state) = k.state;
        int rc = 0;
        Lines lines = Traced(M3_TRACE_STATE | M3_TRACE_ERROR,
                             [&] { rc = m3uaASPM(k.conn, k.event, nullptr); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
        EXPECT_EQ(lines, (Lines{k.line, kNotHandled}));
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// ---- which machines run on an ASP-ASP connection ----

TEST_F(Dispatch, BothMachinesRunLocalFirstButARequestOnlyAfterItsLocalSuccess) {
    // For a received event one machine's success is enough. ERECVUPACK in local state 1 is ignored
    // and counts as success, so rc is 0 although the remote cell is empty; the remote line is
    // traced, but no 10053 follows. With both cells empty the two lines come first and then a
    // single 10053. A request stops after the local refusal, hence no RemoteLine in the last two
    // cases.
    struct Case {
        const char *name;
        uint32_t event;
        uint8_t local, remote;
        int rc;
        Lines lines;
    } cases[] = {
        {"received event, both empty", M3_ASPM_ERECVIA, M3_ASPM_INACTIVE, M3_RASPM_DOWN, -1,
         {LocalLine(7, 1), RemoteLine(7, 0), kNotHandled}},
        {"local ignores, remote empty", M3_ASPM_ERECVUPACK, M3_ASPM_INACTIVE, M3_RASPM_INACTIVE, 0,
         {RemoteLine(6, 1)}},
        {"both ignore", M3_ASPM_ERECVUPACK, M3_ASPM_DNSENT, M3_RASPM_DNRECV, 0, {}},
        // The remote machine is not consulted for a request the local one could not take.
        {"request, local empty", M3_ASPM_ESENDAC, M3_ASPM_DOWN, M3_RASPM_DOWN, -1,
         {LocalLine(2, 0), kNotHandled}},
        {"request, local empty in ASPDN-SENT", M3_ASPM_ESENDUP, M3_ASPM_DNSENT, M3_RASPM_DOWN, -1,
         {LocalLine(1, 3), kNotHandled}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        asp_asp_->aspm_state = k.local;
        asp_asp_->raspm_state = k.remote;
        int rc = 0;
        Lines lines = Traced(M3_TRACE_STATE | M3_TRACE_ERROR,
                             [&] { rc = m3uaASPM(asp_asp_, k.event, nullptr); });
        EXPECT_EQ(rc, k.rc);
        EXPECT_EQ(lines, k.lines);
        // Both states must stay as set, as the cells met here are either empty or ignoring.
        EXPECT_EQ(asp_asp_->aspm_state, k.local);
        EXPECT_EQ(asp_asp_->raspm_state, k.remote);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
}

// Refused by the local handler, the request keeps that handler's code.
TEST_F(Dispatch, ARequestThatCouldNotBeSentLeavesTheRemoteMachineDown) {
    m3_asp_state_modify_t req{};
    req.target = M3_ASP_INACTIVE;
    {
        // Allocation fails while this object lives. The inner block ends it before the second
        // attempt, which needs memory to build the ASPUP.
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(m3uaASPM(asp_asp_, M3_ASPM_ESENDUP, &req), -1);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
    }
    EXPECT_EQ(asp_asp_->aspm_state, M3_ASPM_DOWN);
    EXPECT_EQ(asp_asp_->raspm_state, M3_RASPM_DOWN);
    EXPECT_TRUE(m3test::TakeSent().empty());
    // The failed attempt must leave no buffer, session or timer behind.
    ExpectAtBaseline();

    // Sent: the local machine goes first, then the remote one follows.
    int rc = -1;
    Lines lines = Traced(M3_TRACE_STATE, [&] { rc = m3uaASPM(asp_asp_, M3_ASPM_ESENDUP, &req); });
    EXPECT_EQ(rc, 0);
    const Lines wanted = {"[M3UA@../src/m3ua_aspsm:N]Sending ASPUP in ASPDOWN state",
                          "[M3UA@../src/m3ua_aspsm:N]Sending ASPUP in RASP-DOWN state"};
    // Other state lines may be traced in between, so just the two wanted ones are kept. A swapped
    // order, a missing line or a repeated one still makes the comparison fail.
    Lines order;
    for (const std::string &l : lines)
        if (l == wanted[0] || l == wanted[1]) order.push_back(l);
    EXPECT_EQ(order, wanted);
    EXPECT_EQ(asp_asp_->aspm_state, M3_ASPM_UPSENT);
    EXPECT_EQ(asp_asp_->raspm_state, M3_RASPM_UPRECV);
    // Both handlers trace the sending of an ASPUP, yet one message goes out on the association,
    // not one per machine.
    EXPECT_EQ(m3test::TakeSent().size(), 1u);
    // Removes the connection while it is still in ASPUP-SENT, along with what it holds for the
    // pending request. asp_asp_ is not used after this.
    ASSERT_EQ(m3ua_conn(kASP, 1, M3_OP_DELETE, nullptr), 0);
    m3test::DrainMgmt();
}

TEST_F(Dispatch, AFailedHandlerCountsAsNotHandled) {
    m3_aspup_inf_t up{};
    up.asp_id = 7;
    // A local SGP's only machine cannot acknowledge: its 10035 gives way to 10053.
    {
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(m3uaASPM(to_asp_, M3_ASPM_ERECVUP, &up), -1);
        EXPECT_EQ(m3errno, M3_E_EVENT_NOT_HANDLED);
        EXPECT_EQ(to_asp_->raspm_state, M3_RASPM_DOWN);
    }
    // Between two ASPs the local machine takes the ASPUP; the remote failure is not reported,
    // but its code stays.
    {
        m3test::DryPools dry;
        m3errno = 0;
        EXPECT_EQ(m3uaASPM(asp_asp_, M3_ASPM_ERECVUP, &up), 0);
        EXPECT_EQ(m3errno, M3_E_NO_MEMORY);
        // In down state the local handler accepts the ASPUP even with dry pools and moves to
        // inactive. The remote handler fails and leaves its state down, so the two machines end
        // the same event apart.
        EXPECT_EQ(asp_asp_->aspm_state, M3_ASPM_INACTIVE);
        EXPECT_EQ(asp_asp_->raspm_state, M3_RASPM_DOWN);
    }
    EXPECT_TRUE(m3test::TakeSent().empty());
    m3test::DrainMgmt();
}

// ---- an expiry no machine takes ----

// Keeps a message in the connection's session idx with a running retransmission timer.
void KeepWithTimer(m3_conn_t *conn, uint8_t idx, uint32_t ticks) {
    // The buffer comes from the stack's own allocator because the session takes it over and
    // releases it when it is closed.
    auto *buf = static_cast<uint8_t *>(m3uaMemAlloc(276));
    ASSERT_NE(buf, nullptr);
    const m3_sess_msg_t msg = {1, 276, buf};
    ASSERT_EQ(m3uaSetASPMMsgInf(conn, idx, &msg), 0);
    auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    ASSERT_NE(ui, nullptr);
    std::memset(ui, 0, sizeof *ui);
    ui->kind = M3_TIMER_ASPM;
    // The owner and session index are what lead an expiry back to this connection and this
    // session; the kind marks it as belonging to ASP management.
    ui->owner = conn->id;
    ui->sess_idx = idx;
    // With ticks set to 2, two calls of m3timer_ckexpiry are enough to make the timer expire.
    ASSERT_EQ(m3uaStartASPMTimer(conn, idx, ui, (int32_t)ticks), 0);
}

TEST_F(Dispatch, ExpiryMeetingOnlyEmptyCellsClosesItsSession) {
    struct Case {
        const char *name;
        m3_conn_t *conn;
        uint8_t local, remote;
        Lines lines;
    } cases[] = {
        {"local ASP-DOWN", to_sgp_, M3_ASPM_DOWN, 0, {LocalLine(11, 0), kNotHandled}},
        {"remote RASP-INACTIVE", to_asp_, 0, M3_RASPM_INACTIVE, {RemoteLine(11, 1), kNotHandled}},
        {"both", asp_asp_, M3_ASPM_DOWN, M3_RASPM_ACTIVE,
         {LocalLine(11, 0), RemoteLine(11, 2), kNotHandled}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        k.conn->aspm_state = k.local;
        k.conn->raspm_state = k.remote;
        // Session 0 holds a message without timer; the timer belongs to session 1.
        auto *other = static_cast<uint8_t *>(m3uaMemAlloc(276));
        const m3_sess_msg_t msg = {2, 276, other};
        ASSERT_EQ(m3uaSetASPMMsgInf(k.conn, 0, &msg), 0);
        // Session 1 is the one that must close. Session 0 is the control: it would be lost if the
        // dispatcher closed the first session, or every session, instead of the one named by the
        // timer.
        KeepWithTimer(k.conn, 1, 2);

        Lines lines = Traced(M3_TRACE_STATE | M3_TRACE_ERROR, [] {
            for (int t = 0; t < 3; t++) m3timer_ckexpiry();
        });
        EXPECT_EQ(OfModule(lines, "m3ua_asp_proc"), k.lines);
        // An entry of the connection's own array, so it can still be read after the session is
        // closed.
        const m3_sess_t &s = k.conn->aspm_sess[1];
        EXPECT_EQ(s.in_use, 0);
        EXPECT_EQ(s.msg_buf, nullptr);
        EXPECT_EQ(s.timer.timer_id, M3_TIMER_ID_NONE);
        EXPECT_EQ(k.conn->aspm_sess[0].in_use, 1);
        // The same pointer is expected, since the session keeps the buffer it was given and does
        // not copy it.
        EXPECT_EQ(k.conn->aspm_sess[0].msg_buf, other);
        // Releases the control session and its buffer, without which the baseline check below
        // would fail.
        EXPECT_EQ(m3uaDeleteConnSess(k.conn, 0), 0);
        ExpectAtBaseline();
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
}

// On an ASP-ASP connection the remote machine may answer an expiry (RASPDN-RECV does) that no
// local handler took: the block and the session must not be left behind.
TEST_F(Dispatch, ExpiryTakenByNoLocalHandlerIsFreedWhateverTheRemoteDid) {
    struct Case {
        const char *name;
        m3_conn_t *conn;
        uint8_t remote;
    } cases[] = {
        {"remote machine answers", asp_asp_, M3_RASPM_DNRECV},
        {"no remote machine", to_sgp_, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        k.conn->aspm_state = M3_ASPM_DOWN; // its expiry cell is empty
        k.conn->raspm_state = k.remote;
        // With the remote state at RASPDN-RECV, the expiry meets an empty local cell and then a
        // remote handler that takes it, so success of the dispatch as a whole must not be read as
        // the local session having been dealt with.
        KeepWithTimer(k.conn, 0, 2);
        for (int t = 0; t < 3; t++) m3timer_ckexpiry();
        EXPECT_EQ(k.conn->aspm_sess[0].in_use, 0);
        // Carries the real check: the message buffer, the timer and its user block must all be
        // back.
        ExpectAtBaseline();
    }
}

// A re-send keeps the block with its new timer: the remote machine's empty cell must not turn
// the result into a failure, or the expiry dispatch would free the block the timer holds.
TEST_F(Dispatch, ExpiryTakenLocallyStaysTakenWhateverTheRemoteCell) {
    for (uint8_t remote : {(uint8_t)M3_RASPM_INACTIVE, (uint8_t)M3_RASPM_ACTIVE}) {
        SCOPED_TRACE("remote state " + std::to_string(remote));
        asp_asp_->aspm_state = M3_ASPM_UPSENT;
        asp_asp_->raspm_state = remote;
        KeepWithTimer(asp_asp_, 0, 2);
        // Two calls reach the expiry once. The timer started by the re-send must still be running
        // when the loop ends, as the checks below look for it.
        Lines lines = Traced(M3_TRACE_STATE | M3_TRACE_ERROR, [] {
            for (int t = 0; t < 2; t++) m3timer_ckexpiry();
        });
        // The remote machine traces its empty cell, but no 10053 line follows, because the local
        // handler's success decides the result.
        EXPECT_EQ(OfModule(lines, "m3ua_asp_proc"), Lines{RemoteLine(11, remote)});
        EXPECT_EQ(m3test::TakeSent().size(), 1u);
        m3_sess_t &s = asp_asp_->aspm_sess[0];
        EXPECT_EQ(s.in_use, 1);
        EXPECT_NE(s.timer.timer_id, M3_TIMER_ID_NONE);
        // Exactly one timer beyond the baseline: the expired one is gone and its replacement runs.
        EXPECT_EQ(m3test::TimersActive(), timers_ + 1);
        // The new timer is still running, so it is freed through the session entry before that
        // session is deleted.
        m3uaFreeTimer(&s.timer);
        m3uaDeleteConnSess(asp_asp_, 0);
        ExpectAtBaseline();
    }
}

// Calls the dispatcher directly with a user block on the stack and reuses that block from call to
// call. m3uaASPM itself must therefore not free it on these paths. Session 0 is open throughout
// and must survive every call.
TEST_F(Dispatch, ExpiryWithoutAValidSessionClosesNothing) {
    m3_timer_user_inf_t ui{};
    ui.kind = M3_TIMER_ASPM;
    ui.owner = to_sgp_->id;
    const m3_sess_msg_t msg = {1, 0, nullptr};
    ASSERT_EQ(m3uaSetASPMMsgInf(to_sgp_, 0, &msg), 0);
    for (uint8_t idx : {(uint8_t)8, (uint8_t)255}) {
        ui.sess_idx = idx;
        m3_timer_evt_t evt = {5, M3_TIMER_ASPM, &ui};
        EXPECT_EQ(m3uaASPM(to_sgp_, M3_ASPM_ETIMEREXP, &evt), -1);
    }
    // An event without a user block names no session, and a null event names nothing at all. Both
    // must fail without being followed.
    m3_timer_evt_t no_block = {5, M3_TIMER_ASPM, nullptr};
    EXPECT_EQ(m3uaASPM(to_sgp_, M3_ASPM_ETIMEREXP, &no_block), -1);
    EXPECT_EQ(m3uaASPM(to_sgp_, M3_ASPM_ETIMEREXP, nullptr), -1);
    // Session 0 runs a timer of its own: another timer's expiry is not its business.
    to_sgp_->aspm_sess[0].timer.timer_id = 9;
    // Now the index is valid, but the event carries timer 5 while session 0 holds timer 9. That
    // mismatch alone keeps the session open.
    ui.sess_idx = 0;
    m3_timer_evt_t foreign = {5, M3_TIMER_ASPM, &ui};
    EXPECT_EQ(m3uaASPM(to_sgp_, M3_ASPM_ETIMEREXP, &foreign), -1);
    EXPECT_EQ(to_sgp_->aspm_sess[0].in_use, 1);
    // The id 9 was planted without a timer behind it, so it is cleared before the delete, which
    // would otherwise find a timer that does not exist.
    to_sgp_->aspm_sess[0].timer.timer_id = M3_TIMER_ID_NONE;
    m3uaDeleteConnSess(to_sgp_, 0);
}

// ---- reception ----

TEST_F(Dispatch, ReceivedMessagesRaiseTheirEventOnlyWhereTheirRoleHolds) {
    // The cells met here run no handler, so the states stay at 9 and one setting serves all the
    // cases.
    to_sgp_->aspm_state = kNoState;
    to_asp_->raspm_state = kNoState;
    struct Case {
        uint32_t assoc;
        uint8_t cls, type;
        const char *text;
        int event; // -1: dropped
    } cases[] = {
        // acknowledgements: only at a local ASP
        {kToSGP, M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, "Received ASPUP ACK message", 6},
        {kToSGP, M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK, "Received ASPDN ACK message", 4},
        {kToSGP, M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK, "Received ASPAC ACK message", 10},
        {kToSGP, M3_CLASS_ASPTM, M3_MSG_ASPIA_ACK, "Received ASPIA ACK message", 8},
        {kToASP, M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, "Received ASPUP ACK message", -1},
        {kToASP, M3_CLASS_ASPSM, M3_MSG_ASPDN_ACK, "Received ASPDN ACK message", -1},
        {kToASP, M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK, "Received ASPAC ACK message", -1},
        {kToASP, M3_CLASS_ASPTM, M3_MSG_ASPIA_ACK, "Received ASPIA ACK message", -1},
        // requests: only from a peer ASP
        {kToASP, M3_CLASS_ASPSM, M3_MSG_ASPUP, "Received ASPUP message", 5},
        {kToASP, M3_CLASS_ASPSM, M3_MSG_ASPDN, "Received ASPDN message", 3},
        {kToASP, M3_CLASS_ASPTM, M3_MSG_ASPAC, "Received ASPAC message", 9},
        {kToASP, M3_CLASS_ASPTM, M3_MSG_ASPIA, "Received ASPIA message", 7},
        {kToSGP, M3_CLASS_ASPSM, M3_MSG_ASPUP, "Received ASPUP message", -1},
        {kToSGP, M3_CLASS_ASPSM, M3_MSG_ASPDN, "Received ASPDN message", -1},
        {kToSGP, M3_CLASS_ASPTM, M3_MSG_ASPAC, "Received ASPAC message", -1},
        {kToSGP, M3_CLASS_ASPTM, M3_MSG_ASPIA, "Received ASPIA message", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.text) + (k.assoc == kToSGP ? " at an ASP" : " at an SGP"));
        // The reception line is expected even for a dropped message, since it is traced before the
        // role is checked. A drop leaves no further line, not even an error.
        Lines wanted = {kProc + k.text};
        if (k.event >= 0) {
            wanted.push_back(k.assoc == kToSGP ? LocalLine(k.event, kNoState)
                                               : RemoteLine(k.event, kNoState));
            wanted.push_back(kNotHandled);
        }
        // Both reception bits are needed, as ASPSM messages are traced under M3_TRACE_RECV and
        // ASPTM messages under M3_TRACE_STATE.
        Lines lines = Traced(M3_TRACE_RECV | M3_TRACE_STATE | M3_TRACE_ERROR,
                             [&] { Feed(k.assoc, Msg(k.cls, k.type)); });
        EXPECT_EQ(OfModule(lines, "m3ua_asp_proc"), wanted);
        EXPECT_TRUE(m3test::TakeSent().empty());
    }
}

// The handler's refusal of a locked peer quotes what the reception kept behind the record.
TEST_F(Dispatch, AReceivedASPUPReachesItsHandlerWithTheWholeMessage) {
    // Locks remote ASP 0, the peer on kToASP, so that its ASPUP is refused with an answer instead
    // of being acknowledged.
    ASSERT_EQ(m3ua_r_asplock(0, M3_OP_LOCK, nullptr), 0);
    const Bytes up = Msg(M3_CLASS_ASPSM, M3_MSG_ASPUP, {Param(M3_TAG_ASP_ID, m3test::U32(7))});
    Feed(kToASP, up);
    auto sent = m3test::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Compared with the complete message as it was fed, header included. The decoded record alone
    // could not supply these bytes.
    EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_REFUSED_MGMT_BLOCKING, up));
    EXPECT_EQ(to_asp_->raspm_state, M3_RASPM_DOWN);
}

TEST_F(Dispatch, ABodyTheDecoderRefusesRaisesNothing) {
    // If the event were raised, the trace would also hold LocalLine(6, 9). Its absence shows that
    // the refusal came before the state machine.
    to_sgp_->aspm_state = kNoState;
    // The ASP identifier is given two bytes where a valid one has four, as in the test above.
    const Bytes bad_asp_id = Msg(M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK, {Param(M3_TAG_ASP_ID, {1, 2})});
    Lines lines = Traced(M3_TRACE_RECV | M3_TRACE_STATE, [&] { Feed(kToSGP, bad_asp_id); });
    EXPECT_EQ(OfModule(lines, "m3ua_asp_proc"), Lines{kProc + "Received ASPUP ACK message"});
    EXPECT_TRUE(m3test::TakeSent().empty());
}

TEST_F(Dispatch, ReceptionLinesUseTheirClassTraceBit) {
    // Dropped at an SGP, so the reception line is all either class traces.
    const Bytes upack = Msg(M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK);
    const Bytes acack = Msg(M3_CLASS_ASPTM, M3_MSG_ASPAC_ACK);
    // Feeds the same two messages under one trace bit at a time, so each run must show one line
    // and hide the other.
    auto both = [&] {
        Feed(kToASP, upack);
        Feed(kToASP, acack);
    };
    EXPECT_EQ(OfModule(Traced(M3_TRACE_RECV, both), "m3ua_asp_proc"),
              Lines{kProc + "Received ASPUP ACK message"});
    EXPECT_EQ(OfModule(Traced(M3_TRACE_STATE, both), "m3ua_asp_proc"),
              Lines{kProc + "Received ASPAC ACK message"});
}

TEST_F(Dispatch, UnknownTypeIsAnsweredWithErr4CarryingTheWholeMessage) {
    // The types tried lie just outside the ones M3UA defines, 1 to 6 for ASPSM and 1 to 4 for
    // ASPTM. The out of range state would reveal an event raised by mistake through an extra line.
    to_sgp_->aspm_state = kNoState;
    struct Case {
        uint8_t cls, type;
        std::string line;
    } cases[] = {
        {M3_CLASS_ASPSM, 0, "Unsupported ASPSM message type:0"},
        {M3_CLASS_ASPSM, 7, "Unsupported ASPSM message type:7"},
        {M3_CLASS_ASPTM, 0, "Unsupported ASPTM message type:0"},
        {M3_CLASS_ASPTM, 5, "Unsupported ASPTM message type:5"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        // The parameter gives the message a body, so an answer that quoted just the header would
        // not match.
        const Bytes m = Msg(k.cls, k.type, {Param(M3_TAG_INFO_STRING, {'a', 'b', 'c'})});
        // An arbitrary marker: answering an unknown type must leave the caller's error code as it
        // was, unlike an event that meets an empty cell.
        m3errno = 4242;
        Lines lines = Traced(M3_TRACE_ERROR | M3_TRACE_STATE, [&] { Feed(kToSGP, m); });
        // Compared without OfModule, so no other module may trace an error or state line either.
        EXPECT_EQ(lines, Lines{kProc + k.line});
        EXPECT_EQ(m3errno, 4242);
        auto sent = m3test::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        // The answer returns on the association the message came from, on stream 0.
        EXPECT_EQ(sent[0].assoc_id, kToSGP);
        EXPECT_EQ(sent[0].stream_id, 0);
        EXPECT_EQ(sent[0].bytes, m3test::ErrAnswer(M3_ERR_UNSUPPORTED_MSG_TYPE, m));
    }
}

} // namespace
