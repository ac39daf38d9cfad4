// The SCTP harness without SCTP: its tables, the send hook, what a receive hands the stack, and
// the loop's tick and ring draining, over scripted lksctp calls.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/sctp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_sctp.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"
#include "m3ua_wire_build.h"
#include "sctp.h"
#include "timer.h"

using m3test::Bytes;

namespace {

struct Drained {
    uint8_t kind;
    Bytes diag; // of an ERROR, as the hook saw it
};
std::vector<Drained> drained;
int expiries = 0;

const Bytes kAspup = m3test::Msg(M3_CLASS_ASPSM, M3_MSG_ASPUP);
const Bytes kAspupAck = m3test::Msg(M3_CLASS_ASPSM, M3_MSG_ASPUP_ACK);

// ERR with an Error Code and Diagnostic Information of diag.
Bytes Err(const Bytes &diag) {
    return m3test::Msg(M3_CLASS_MGMT, M3_MSG_ERR,
                       {m3test::Param(M3_TAG_ERROR_CODE, m3test::U32(M3_ERR_UNEXPECTED_MSG)),
                        m3test::Param(M3_TAG_DIAGNOSTIC_INFO, diag)});
}

// stdout and stderr replaced by unbuffered streams into strings; every write to stdout leaves
// errno at EAGAIN, as a console that is sometimes not ready does.
class Console {
  public:
    Console() {
        fflush(stdout);
        fflush(stderr);
        saved_out_ = stdout;
        saved_err_ = stderr;
        stdout = Open(&out_);
        stderr = Open(&err_);
    }
    ~Console() { Restore(); }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Back to the real streams; what each received.
    std::pair<std::string, std::string> Restore() {
        if (saved_out_ != nullptr) {
            fclose(stdout);
            fclose(stderr);
            stdout = saved_out_;
            stderr = saved_err_;
            saved_out_ = nullptr;
        }
        return {out_.text, err_.text};
    }

  private:
    struct Sink {
        std::string text;
        bool clobbers;
    };
    static ssize_t Write(void *cookie, const char *buf, size_t n) {
        Sink *sink = static_cast<Sink *>(cookie);
        sink->text.append(buf, n);
        if (sink->clobbers) errno = EAGAIN;
        return static_cast<ssize_t>(n);
    }
    static FILE *Open(Sink *sink) {
        cookie_io_functions_t io{};
        io.write = Write;
        FILE *f = fopencookie(sink, "w", io);
        setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
    Sink out_{"", true};
    Sink err_{"", false};
    FILE *saved_out_ = nullptr;
    FILE *saved_err_ = nullptr;
};

class Harness : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        init_transport();
        um3fake::Reset();
        um3_timer_start(0, nullptr);
        loop_wait = {0, 0};
        drained.clear();
        expiries = 0;
    }
    void TearDown() override {
        um3fake::Reset();
        StackTest::TearDown();
    }

    // Local endpoint lep on 10.0.0.1:2905+lep, peer rep recorded, slot made passively.
    int Slot(int lep, int rep, const sockaddr_in &peer) {
        if (!from[lep].in_use) um3fake::OpenEndpoint(lep, "10.0.0.1", 2905 + lep);
        to[rep].in_use = 1;
        to[rep].addr = peer;
        m3test::BeginCapture();
        int slot = make_assoc(lep, rep, 1);
        m3test::EndCapture();
        return slot;
    }
    // One pass of the loop that must not wait: the wait is a microsecond.
    std::string Pass(timeval wait = {0, 1}) { return um3fake::Pass(wait); }

    const sockaddr_in asp_ = um3fake::Addr("10.0.0.9", 3000);
};

} // namespace

void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *n) {
    Drained d{n->kind, {}};
    if (n->kind == M3_MNTFY_ERROR)
        d.diag.assign(n->u.error.diag, n->u.error.diag + n->u.error.diag_len);
    drained.push_back(d);
}
void um3_process_user_ntfy(m3_user_ntfy_t *) {}
void um3_timer_expiry(void *) { expiries++; }

TEST_F(Harness, MakeAssocRefusesAnIndexOutsideItsTablesTouchingNothing) {
    for (auto [lep, rep] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {2, 0}, {0, 4}}) {
        m3test::BeginCapture();
        EXPECT_EQ(make_assoc(lep, rep, 0), -1) << lep << "," << rep;
        EXPECT_EQ(m3test::EndCapture(), "");
    }
    for (const assoc_t &a : assoc_table) EXPECT_EQ(a.in_use, 0);
}

TEST_F(Harness, SlotNumberIsEndpointTimesFourPlusPeerAndATakenSlotIsRefused) {
    um3fake::OpenEndpoint(1, "10.0.0.1", 2906);
    to[2] = {1, um3fake::Addr("10.0.0.3", 2905)};
    m3test::BeginCapture();
    EXPECT_EQ(make_assoc(1, 2, 1), 6);
    EXPECT_EQ(make_assoc(1, 2, 1), -1);
    EXPECT_EQ(m3test::EndCapture(), "\nConnected to [10.0.0.3]\n\nConnected to [10.0.0.3]\n");
    EXPECT_EQ(assoc_table[6].lep, 1);
    EXPECT_EQ(assoc_table[6].rep, 2);
    EXPECT_EQ(assoc_table[6].active, 0);
    EXPECT_TRUE(FD_ISSET(from[1].sock, &readfds));
}

TEST_F(Harness, AnEndpointWithoutSocketNeverEntersTheSelectSet) {
    from[0] = {1, -1, um3fake::Addr("10.0.0.1", 2905)}; // as a failed socket() leaves it
    to[0] = {1, asp_};
    m3test::BeginCapture();
    EXPECT_EQ(make_assoc(0, 0, 1), 0);
    m3test::EndCapture();
    for (int fd = 0; fd < FD_SETSIZE; fd++) EXPECT_FALSE(FD_ISSET(fd, &readfds));
    um3_timer_start(1, nullptr);
    Pass(); // nothing to read: the microsecond runs out
    EXPECT_EQ(expiries, 1);
}

TEST_F(Harness, SendHookSendsOnTheSlotsEndpointToItsPeerWithPpid3) {
    int sock = um3fake::OpenEndpoint(1, "10.0.0.1", 2906);
    Slot(1, 2, asp_);
    const uint8_t msg[3] = {1, 2, 3};
    EXPECT_EQ(m3ua_sendmsg(6, 5, sizeof msg, msg), 0);
    EXPECT_EQ(m3ua_sendmsg(9, 0, sizeof msg, msg), -1);
    EXPECT_EQ(m3ua_sendmsg(5, 0, sizeof msg, msg), -1) << "a free slot";
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sock, sock);
    EXPECT_EQ(sent[0].to.sin_addr.s_addr, asp_.sin_addr.s_addr);
    EXPECT_EQ(sent[0].to.sin_port, asp_.sin_port);
    EXPECT_EQ(sent[0].ppid, 3u);
    EXPECT_EQ(sent[0].stream, 5);
    EXPECT_EQ(sent[0].bytes, Bytes(msg, msg + 3));
}

TEST_F(Harness, AFailedSendNamesTheSameCauseOnBothLines) {
    Slot(1, 2, asp_);
    const uint8_t msg[3] = {1, 2, 3};
    for (int err : {EPIPE, ENOMEM}) {
        um3fake::FailSends(err);
        Console console;
        int rc = m3ua_sendmsg(6, 0, sizeof msg, msg);
        auto [out, errout] = console.Restore();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(out, "ERRNO:" + std::to_string(err) + "\n");
        EXPECT_EQ(errout, std::string("E_sctp_sendmsg_Fail: ") + strerror(err) + "\n");
    }
}

// A remote ASP 0 on slot 6 (endpoint 1, peer 2), answered by a local SGP.
class HarnessSgp : public Harness {
  protected:
    void SetUp() override {
        Harness::SetUp();
        ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP), 0);
        ASSERT_EQ(m3test::AddRASP(0), 0);
        ASSERT_GE(m3test::Establish(M3_SPID_SGP, 0, 6), 0);
        ASSERT_EQ(Slot(1, 2, asp_), 6);
        sock_ = from[1].sock;
        TakeBaseline();
    }
    void TearDown() override {
        // Bring the peer down again so that no session is left.
        um3fake::Queue(sock_, m3test::Msg(M3_CLASS_ASPSM, M3_MSG_ASPDN), asp_);
        Pass();
        drained.clear();
        Harness::TearDown();
    }
    int sock_ = -1;
};

TEST_F(HarnessSgp, AMessageFromTheSlotsPeerReachesTheStackOnThatSlot) {
    um3fake::Queue(sock_, kAspup, asp_);
    Pass({1, 0});
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, kAspupAck);
    EXPECT_EQ(sent[0].to.sin_port, asp_.sin_port);
    EXPECT_EQ(sent[0].stream, 0);
    ASSERT_FALSE(drained.empty()) << "the RASP-STATE was drained in the same pass";
    EXPECT_EQ(drained[0].kind, M3_MNTFY_RASP_STATE);
}

TEST_F(HarnessSgp, UnknownSendersAndNotificationsNeverReachTheStack) {
    um3fake::Queue(sock_, kAspup, um3fake::Addr("10.0.0.9", 3001)); // another port
    um3fake::Queue(sock_, kAspup, asp_, static_cast<int>(MSG_NOTIFICATION) | MSG_EOR);
    EXPECT_EQ(Pass({1, 0}), "");
    EXPECT_EQ(Pass({1, 0}), "MSG_NOTIFICATION, msg_flags=8080 \n");
    EXPECT_TRUE(um3fake::TakeSent().empty());
}

TEST_F(HarnessSgp, AMessageLongerThanTheBufferIsDroppedWithAllItsPieces) {
    // Pieces without MSG_EOR up to the last: a whole ASPUP in the tail must not be taken.
    um3fake::Queue(sock_, Bytes(UM3_RX_BUF_LEN, 0), asp_, 0);
    um3fake::Queue(sock_, Bytes(UM3_RX_BUF_LEN, 0), asp_, 0);
    um3fake::Queue(sock_, kAspup, asp_, MSG_EOR);
    std::string out = Pass({1, 0}) + Pass({1, 0}) + Pass({1, 0});
    EXPECT_EQ(out, "E_sctp_recvmsg_Oversize: message longer than 1024 octets dropped\n");
    EXPECT_TRUE(um3fake::TakeSent().empty());
    // The next whole message is taken again.
    um3fake::Queue(sock_, kAspup, asp_);
    Pass({1, 0});
    EXPECT_EQ(um3fake::TakeSent().size(), 1u);
}

TEST_F(HarnessSgp, ANotificationEndsTheDropOfAnAbortedPartialDelivery) {
    // The long message's last piece never comes: the kernel reports the aborted delivery.
    sctp_pdapi_event aborted{};
    aborted.pdapi_type = SCTP_PARTIAL_DELIVERY_EVENT;
    aborted.pdapi_length = sizeof aborted;
    aborted.pdapi_indication = SCTP_PARTIAL_DELIVERY_ABORTED;
    const uint8_t *ev = reinterpret_cast<const uint8_t *>(&aborted);
    um3fake::Queue(sock_, Bytes(UM3_RX_BUF_LEN, 0), asp_, 0);
    um3fake::Queue(sock_, Bytes(ev, ev + sizeof aborted), asp_,
                   static_cast<int>(MSG_NOTIFICATION) | MSG_EOR);
    um3fake::Queue(sock_, kAspup, asp_);
    EXPECT_EQ(Pass({1, 0}), "E_sctp_recvmsg_Oversize: message longer than 1024 octets dropped\n");
    EXPECT_EQ(Pass({1, 0}), "MSG_NOTIFICATION, msg_flags=8080 \n");
    EXPECT_EQ(Pass({1, 0}), "");
    std::vector<um3fake::Sent> sent = um3fake::TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "the whole ASPUP after the notification is taken";
    EXPECT_EQ(sent[0].bytes, kAspupAck);
}

TEST_F(HarnessSgp, RingsAreDrainedAfterEachReceiveBeforeTheNextOverwritesTheBuffer) {
    // A second remote ASP on endpoint 0: both endpoints readable in one pass, each with an ERR
    // whose notification points into the one receive buffer.
    ASSERT_EQ(m3test::AddRASP(1), 0);
    ASSERT_GE(m3test::Establish(M3_SPID_SGP, 1, 0), 0);
    const sockaddr_in asp1 = um3fake::Addr("10.0.0.8", 3000);
    ASSERT_EQ(Slot(0, 0, asp1), 0);
    TakeBaseline();
    um3fake::Queue(from[0].sock, Err(m3test::Hex("aa aa aa aa")), asp1);
    um3fake::Queue(sock_, Err(m3test::Hex("bb bb bb bb")), asp_);
    Pass({1, 0});
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0].diag, m3test::Hex("aa aa aa aa"));
    EXPECT_EQ(drained[1].diag, m3test::Hex("bb bb bb bb"));
}

TEST_F(HarnessSgp, ASecondThatRunsOutWhileInputWaitsStillTicks) {
    um3_timer_start(1, nullptr);
    um3fake::Queue(sock_, kAspup, asp_);
    Pass({1, 0}); // input within the second: no tick
    EXPECT_EQ(expiries, 0);
    EXPECT_NE(loop_wait.tv_sec + loop_wait.tv_usec, 0) << "the rest of the second is kept";
    um3fake::Queue(sock_, kAspup, asp_);
    Pass({0, 1}); // input ready as the second ends
    EXPECT_EQ(um3fake::TakeSent().size(), 2u) << "both messages were received";
    EXPECT_EQ(expiries, 1);
}

TEST_F(Harness, ATimeoutTicksTheStackAndTheTestTimerThenDrains) {
    um3_timer_start(2, nullptr);
    Pass();
    EXPECT_EQ(expiries, 0);
    EXPECT_EQ(loop_wait.tv_sec + loop_wait.tv_usec, 0);
    Pass();
    EXPECT_EQ(expiries, 1);
}
