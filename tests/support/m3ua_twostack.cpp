/*
 * Runs two stacks in two forked processes joined by a socket pair, because the stack keeps its
 * state in globals and one process can hold just one. The controller, class TwoStack, sends text
 * commands to each child over a second socket pair; the child runs them in Execute and answers
 * with its log lines and then a result. The log lines of both sides form the ladder that tests
 * compare. A child reads the wire only as part of a command, so the order of events follows from
 * the order of the controller's calls.
 */
#include "m3ua_twostack.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sstream>

#include "m3ua_provision.h"
#include "m3ua_road.h"
#include "m3ua_records.h"
#include "m3ua_scenario.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

namespace m3test {

namespace {

// Stream header plus the largest message either side may put on the wire.
constexpr size_t kMaxPacket = 4 + 65536;
// A side answers in microseconds; the bounds only end a side that hangs, and are generous for
// a loaded machine running sanitized builds in parallel (the test itself is allowed 60 s).
constexpr int kAnswerTimeoutMs = 30000;
// One bound for both children together, counted from the start of the destructor's wait.
constexpr int kReapTimeoutMs = 5000;
// Rounds of Settle before an exchange counts as endless.
constexpr int kMaxSettleRounds = 100;

// The text is cut at 511 characters, so lists and hex dumps are appended to strings and not
// formatted here.
__attribute__((format(printf, 1, 2))) std::string Fmt(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The count comes from a notification and is held to the array's size: 3 values 1, 2, 3 give
// "[1,2,3]", and a count of 0 gives "[]".
std::string List(const uint32_t *v, uint32_t count, uint32_t cap) {
    if (count > cap) count = cap;
    std::string s = "[";
    for (uint32_t i = 0; i < count; i++)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// "3/1 0 16": class/type, stream, length.
std::string Describe(int32_t stream, uint32_t bytes, const uint8_t *buf) {
    // Class and type are the third and fourth octets of the message header, so a shorter message
    // has none to show.
    if (bytes < 4) return Fmt("?/? %d %u", stream, bytes);
    return Fmt("%u/%u %d %u", buf[2], buf[3], stream, bytes);
}

// Every octet as two lowercase hex digits, nothing between them.
std::string HexOf(uint32_t bytes, const uint8_t *buf) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < bytes; i++) {
        s += kDigits[buf[i] >> 4];
        s += kDigits[buf[i] & 0xF];
    }
    return s;
}

void SleepMs(long ms) {
    // Split into whole seconds and the rest in nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

long NowMs() {
    timespec ts;
    // The monotonic clock keeps deadlines right when the system time is changed during a test.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// ------------------------------------------------------------------------------------------
// The child: one stack driven by the controller's commands.

struct ChildState {
    // Points at the side description the child inherited through the fork; its callbacks therefore
    // act on the child's copy of the test's variables, and the test does not see what they change.
    const StackSide *side;
    int cmd;
    int wire;
    // Lines collected since the last answer; Answer sends them and empties it.
    std::vector<std::string> log;
    bool muted = false; // drops what arrives from now on, as a silent side does
    std::string road_path; // where the seed goes; empty: none is written
    // The seed in the format of m3ua_road.h: the shape octet first, then one step for each thing
    // the stack was given.
    std::vector<uint8_t> road;
};
// Null in the controller and set in a child before its stack starts, which is how Note tells the
// two apart.
ChildState *g_child = nullptr;

// The seed file of this test and side, when M3UA_ROAD_SEEDS names a directory.
std::string RoadPath(const StackSide &side) {
    const char *dir = std::getenv("M3UA_ROAD_SEEDS");
    // A negative road_side marks a side whose setup none of the fuzzer's shapes describes, so no
    // seed is written for it.
    if (dir == nullptr || *dir == '\0' || side.road_side < 0) return "";
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "twostack";
    // Names of parameterised tests contain slashes, which would be taken for directories.
    for (char &c : name)
        if (c == '/') c = '_';
    return std::string(dir) + "/" + name + "." + side.name;
}

// The whole seed so far, after every command, so that a side that is killed keeps it.
void SaveRoad() {
    if (g_child->road_path.empty()) return;
    std::FILE *f = std::fopen(g_child->road_path.c_str(), "wb");
    // A seed that cannot be written is skipped without failing the test, as seeds are a
    // by-product.
    if (f == nullptr) return;
    std::fwrite(g_child->road.data(), 1, g_child->road.size(), f);
    std::fclose(f);
}

// One packet carries the stream number in four octets, high octet first, and then the message. The
// socket type keeps packet borders, so no length is needed: 16 octets on stream 0 travel as 20.
bool PutOnWire(int32_t stream, uint32_t bytes, const uint8_t *buf) {
    if (bytes > kMaxPacket - 4) return false;
    std::vector<uint8_t> pkt(4 + bytes);
    const uint32_t s = static_cast<uint32_t>(stream);
    pkt[0] = static_cast<uint8_t>(s >> 24);
    pkt[1] = static_cast<uint8_t>(s >> 16);
    pkt[2] = static_cast<uint8_t>(s >> 8);
    pkt[3] = static_cast<uint8_t>(s);
    if (bytes) std::memcpy(pkt.data() + 4, buf, bytes);
    // The peer reads only when the controller tells it to, so a send that waited for room would
    // hang both sides. A full or closed wire gives false, which the stack sees as a failed send.
    return send(g_child->wire, pkt.data(), pkt.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(pkt.size());
}

// The transport as the stack sees it: the length on success, -1 on failure. It is reached through
// RecordSend once ChildMain has set it as the hook.
int WireSendHook(uint32_t assoc_id, int32_t stream, uint32_t bytes, const uint8_t *buf) {
    std::string what = Describe(stream, bytes, buf);
    // DATA messages are logged with their octets just for sides that ask for it, to keep the other
    // ladders short.
    if (g_child->side->data_octets && bytes >= 4 && buf[2] == M3_CLASS_TXR && buf[3] == M3_MSG_DATA)
        what += " " + HexOf(bytes, buf);
    // A peer of this side that is not the other stack: the message is only noted.
    if (assoc_id != g_child->side->assoc_id) {
        // Reported as sent, so the stack goes on as if that peer had a working connection.
        g_child->log.push_back("SENT " + what + Fmt(" assoc=%u", assoc_id));
        return static_cast<int>(bytes);
    }
    if (!PutOnWire(stream, bytes, buf)) {
        g_child->log.push_back("SEND FAILED " + what);
        return -1;
    }
    g_child->log.push_back("SENT " + what);
    return static_cast<int>(bytes);
}

void LogUserNtfys() {
    for (const m3_user_ntfy_t &n : DrainUser()) {
        // Logged before the callback runs, so that whatever the callback sends or notes stands
        // below its cause in the ladder.
        g_child->log.push_back(FormatUserNtfy(n));
        if (g_child->side->on_user_ntfy) g_child->side->on_user_ntfy(n);
    }
}

// Both rings, after every stack call, as the harness does; m3errno is left as the call left it.
void LogNtfys() {
    const int32_t saved = m3errno;
    for (const m3_mgmt_ntfy_t &n : DrainMgmt())
        g_child->log.push_back(FormatMgmtNtfy(n));
    LogUserNtfys();
    m3errno = saved;
}

// Hands every message waiting on the association to the stack; the number taken. A socketpair
// queues a message at the peer when it is sent, so a read that does not wait sees all of them.
int Pump() {
    // Static because of its size of 64 KB; Pump is not entered again while it runs, so one buffer
    // will do.
    static uint8_t buf[kMaxPacket];
    int taken = 0;
    for (;;) {
        const ssize_t got = recv(g_child->wire, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return taken; // nothing waiting, or the peer is gone
        taken++;
        // A dropped message still counts as taken, since it has left the wire. It goes neither to
        // the stack nor into the seed.
        if (got < 4 || g_child->side->silent || g_child->muted) continue;
        // Undoes the stream header written by PutOnWire; the message itself starts at the fifth
        // octet.
        const int32_t stream = static_cast<int32_t>(
            (uint32_t)buf[0] << 24 | (uint32_t)buf[1] << 16 | (uint32_t)buf[2] << 8 | buf[3]);
        const uint32_t bytes = static_cast<uint32_t>(got - 4);
        // The step goes into the seed ahead of the call, so the seed keeps the order in which the
        // stack was given things. Its format has one octet for the stream, so higher bits are lost
        // there.
        m3road::AppendMessage(g_child->road, stream, bytes, buf + 4);
        if (m3ua_recvmsg(g_child->side->assoc_id, stream, bytes, buf + 4) != 0)
            g_child->log.push_back("UNDELIVERED " + Describe(stream, bytes, buf + 4));
        // Drained after each message and not once at the end, so that notifications stand next to
        // the message that caused them.
        LogNtfys();
    }
}

// One packet to the controller; a lost one would leave a hole in the ladder.
void ToController(const std::string &pkt) {
    while (send(g_child->cmd, pkt.data(), pkt.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// The log lines one packet each, then the result.
void Answer(const std::string &result) {
    // "L " marks a log line and "R " the result. The result must come last, because Call stops
    // reading there.
    for (const std::string &line : g_child->log)
        ToController("L " + line);
    g_child->log.clear();
    ToController("R " + result);
}

// Runs one command, which is a word and its arguments separated by blanks. A word it does not
// know, or an action the side lacks, leaves the result "unknown". Whatever the command was, the
// wire is read afterwards and the seed is saved.
std::string Execute(const std::string &command) {
    std::istringstream in(command);
    std::string word;
    in >> word;
    std::string result = "unknown";
    if (word == "pump") {
        // An empty result is replaced at the end by the number of messages taken, which is what
        // Settle needs.
        result = "";
    } else if (word == "tick") {
        long n = 0;
        in >> n;
        // A missing or negative count becomes 0, and the upper limit keeps a mistyped one from
        // running into the controller's timeout.
        n = std::clamp(n, 0L, 100000L);
        m3road::AppendTicks(g_child->road, static_cast<uint32_t>(n));
        // The rings are emptied after every tick, so that a long run does not pile up
        // notifications and the ladder keeps their order.
        for (long i = 0; i < n; i++) {
            m3timer_ckexpiry();
            LogNtfys();
        }
        result = "0";
    } else if (word == "run") {
        std::string name;
        in >> name;
        const auto it = g_child->side->actions.find(name);
        if (it != g_child->side->actions.end()) {
            const auto road = g_child->side->road.find(name);
            // An action without a road entry still runs but leaves no step in the seed, so a
            // replay of the seed goes without it.
            if (road != g_child->side->road.end())
                m3road::AppendRequest(g_child->road, static_cast<m3road::Request>(road->second[0]),
                                      road->second[1], road->second[2]);
            const int rc = it->second();
            // Read straight after the action, so that it is the action's own code that goes back
            // with the result.
            const int32_t err = m3errno;
            LogNtfys();
            result = Fmt("%d %d", rc, err);
        }
    } else if (word == "wire") {
        int32_t stream = 0;
        std::string hex;
        in >> stream >> hex;
        const std::vector<uint8_t> msg = Hex(hex);
        const std::string what = Describe(stream, (uint32_t)msg.size(), msg.data());
        // Goes out past this side's own stack, so a test can send the peer messages that a stack
        // would not produce.
        const bool sent = PutOnWire(stream, (uint32_t)msg.size(), msg.data());
        g_child->log.push_back((sent ? "WIRE " : "WIRE FAILED ") + what);
        result = "0";
    } else if (word == "mute") {
        // Takes effect at once: messages already waiting are thrown away by the Pump below.
        g_child->muted = true;
        result = "0";
    } else if (word == "usage") {
        // Timers first, then the free count of each pool; UsageOf reads them back in this order.
        // They are counted before the Pump below, so messages still on the wire do not show in
        // them.
        result = std::to_string(TimersActive());
        for (uint32_t f : PoolFree())
            result += " " + std::to_string(f);
    } else if (word == "quit") {
        // Leaves without the exit handlers inherited from the test process, which belong to the
        // controller.
        _exit(0);
    }
    // Messages that came in meanwhile were still on the wire while the command ran.
    const int taken = Pump();
    SaveRoad();
    return result.empty() ? std::to_string(taken) : result;
}

[[noreturn]] void ChildMain(const StackSide &side, int cmd, int wire, pid_t controller) {
    // A controller that dies takes its stacks with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The controller may have died before the death signal was asked for, and then the signal
    // would never come; a changed parent shows that.
    if (getppid() != controller) _exit(1);
    ChildState state{&side, cmd, wire, {}, false, RoadPath(side), {}};
    // The shape octet has to come first in the seed, ahead of any step.
    if (side.road_side >= 0) state.road.push_back(static_cast<uint8_t>(side.road_side));
    g_child = &state;

    m3ua_init();
    // Set before provisioning, so that anything the stack sends while it is being set up takes the
    // wire as well.
    SetSendHook(WireSendHook);
    const int rc = side.provision ? side.provision() : 0;
    const int32_t err = m3errno;
    LogNtfys();
    // The first answer is given without a command. The constructor collects it with an empty Call
    // and learns from it whether provisioning worked.
    Answer(Fmt("%d %d", rc, err));

    static char buf[kMaxPacket];
    for (;;) {
        const ssize_t got = recv(cmd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that the controller's end is closed, so a child ends even if no quit reached
        // it.
        if (got <= 0) _exit(0); // the controller has gone
        Answer(Execute(std::string(buf, static_cast<size_t>(got))));
    }
}

// A failed provisioning call, noted with m3errno.
void NoteFailure(const char *call) {
    Note(Fmt("%s failed, m3errno %d", call, m3errno));
}

} // namespace

void Note(const std::string &line) {
    // Does nothing in the controller, which has no log of its own, so shared helpers may call it
    // on either side of the fork.
    if (g_child) g_child->log.push_back(line);
}

// Ids that can be absent are printed as signed numbers, so that all ones reads "-1" and not
// 4294967295. Optional fields are left out when absent, which keeps the expected lines in tests
// short.
std::string FormatMgmtNtfy(const m3_mgmt_ntfy_t &n) {
    const auto &u = n.u;
    switch (n.kind) {
    case M3_MNTFY_ASP_STATE:
        return Fmt("ASP-STATE lsp=%u rsp=%u as=%d state=%u", u.asp_state.local_sp,
                   u.asp_state.remote_sp, (int32_t)u.asp_state.as_id, u.asp_state.state);
    case M3_MNTFY_AS_STATE:
        return Fmt("AS-STATE as=%d lsp=%u rsp=%u state=%u", (int32_t)u.as_state.as_id,
                   u.as_state.local_sp, u.as_state.remote_sp, u.as_state.state);
    case M3_MNTFY_RASP_STATE:
        return Fmt("RASP-STATE lsp=%u rsp=%u ras=%d state=%u", u.rasp_state.local_sp,
                   u.rasp_state.remote_sp, (int32_t)u.rasp_state.ras_id, u.rasp_state.state);
    case M3_MNTFY_RAS_STATE:
        return Fmt("RAS-STATE ras=%d lsp=%u state=%u", (int32_t)u.ras_state.ras_id,
                   u.ras_state.local_sp, u.ras_state.state);
    case M3_MNTFY_CONN_STATE:
        return Fmt("CONN-STATE lsp=%u rsp=%u state=%u", u.conn_state.local_sp,
                   u.conn_state.remote_sp, u.conn_state.state);
    case M3_MNTFY_NOTIFY: {
        const m3_mntfy_notify_t &t = u.notify;
        std::string s = Fmt("NOTIFY lsp=%u rsp=%u type=%u info=%u", t.local_sp, t.remote_sp,
                            t.status_type, t.status_info);
        if (t.asp_id != 0xFFFFFFFFu) s += Fmt(" aspid=%u", t.asp_id);
        // The lists are cut to their array sizes in List, so a count beyond them cannot lead past
        // the end.
        if (t.count) s += " as=" + List(t.as_list, t.count, M3_MAX_RC_LIST);
        return s;
    }
    case M3_MNTFY_ERROR: {
        const m3_mntfy_error_t &e = u.error;
        std::string s = Fmt("ERROR lsp=%u rsp=%u code=%u", e.local_sp, e.remote_sp, e.err_code);
        if (e.rc_count) s += " rc=" + List(e.rc_list, e.rc_count, M3_MAX_RC_LIST);
        if (e.apc_count) s += " apc=" + List(e.apc_list, e.apc_count, M3_MAX_APC_LIST);
        if (e.na != M3_NWAPP_NONE) s += Fmt(" na=%u", e.na);
        // The diagnostic is the refused message: its class/type and length.
        if (e.diag_len >= 4 && e.diag)
            s += Fmt(" diag=%u/%u %u", e.diag[2], e.diag[3], e.diag_len);
        else if (e.diag_len)
            s += Fmt(" diag=%u", e.diag_len);
        return s;
    }
    case M3_MNTFY_REG_REQ:
    case M3_MNTFY_DEREG_REQ: {
        // Requests to register and to deregister share a layout but not a union member, so the
        // kind decides which is read; the results below work the same way.
        const m3_mntfy_rkm_req_t &r = n.kind == M3_MNTFY_REG_REQ ? u.reg_req : u.dereg_req;
        return Fmt("%s lsp=%u rsp=%u ras=", n.kind == M3_MNTFY_REG_REQ ? "REG-REQ" : "DEREG-REQ",
                   r.local_sp, r.remote_sp) +
               List(r.ras_list, r.count, M3_MAX_RKM_ENTRIES);
    }
    case M3_MNTFY_REG_RESULT:
    case M3_MNTFY_DEREG_RESULT: {
        const bool reg = n.kind == M3_MNTFY_REG_RESULT;
        const m3_mntfy_rkm_result_t &r = reg ? u.reg_result : u.dereg_result;
        std::string s =
            Fmt("%s lsp=%u rsp=%u", reg ? "REG-RESULT" : "DEREG-RESULT", r.local_sp, r.remote_sp);
        const uint32_t count = std::min<uint32_t>(r.count, M3_MAX_RKM_ENTRIES);
        for (uint32_t i = 0; i < count; i++)
            s += Fmt(" as=%d rc=%u status=%u", (int32_t)r.results[i].as_id, r.results[i].rc,
                     r.results[i].status);
        return s;
    }
    default:
        return Fmt("NTFY kind=%u", n.kind);
    }
}

// A side provisioned otherwise than its program gives the road fuzzer no seed.
StackSide ProgramAspSide(const std::string &name, ProgramRC rc) {
    StackSide side;
    side.name = name;
    // Runs in the child after the fork, so it has to hold rc by value. A failing call leaves its
    // name in the log through NoteFailure, and the constructor shows that line.
    side.provision = [rc] { return ProvisionProgramAsp(NoteFailure, rc); };
    side.road_side = rc == ProgramRC::kProgram ? m3road::kAspSide : -1;
    return side;
}

StackSide ProgramSgpSide(const std::string &name, ProgramRC rc) {
    StackSide side;
    side.name = name;
    side.provision = [rc] { return ProvisionProgramSgp(NoteFailure, rc); };
    side.road_side = rc == ProgramRC::kProgram ? m3road::kSgpSide : -1;
    return side;
}

StackSide AnsweringTransfers(StackSide side) {
    // Replaces a callback set earlier, whereas AnsweringAudits keeps one. To have both, apply this
    // one first and AnsweringAudits to its result.
    side.on_user_ntfy = [](const m3_user_ntfy_t &n) {
        if (n.kind != M3_UNTFY_TRANSFER) return;
        m3_rtlbl_t back = n.u.transfer.label;
        // The answer goes back where the message came from: one from 1 to 2 is answered from 2 to
        // 1, with the rest of the label unchanged.
        std::swap(back.opc, back.dpc);
        const m3_transfer_req_t r = ProgramTransfer(back);
        if (m3ua_transfer(0, &r) != 0) Note(Fmt("TRANSFER ANSWER FAILED, m3errno %d", m3errno));
    };
    return side;
}

StackSide AnsweringAudits(StackSide side) {
    // Keeps a copy of the earlier callback before the member is overwritten, and runs it first for
    // every notification.
    side.on_user_ntfy = [before = side.on_user_ntfy](const m3_user_ntfy_t &n) {
        if (before) before(n);
        if (n.kind != M3_UNTFY_AUDIT) return;
        m3_pc_list_req_t r{};
        r.pc_count = 1;
        // Answers with the one point code from the audit, reported as available in the audit's own
        // network appearance; the audit's mask is not looked at.
        r.pc[0] = n.u.audit.pc;
        r.na = (int32_t)n.u.audit.na;
        if (m3ua_resume(n.user_id, &r) != 0) Note(Fmt("AUDIT ANSWER FAILED, m3errno %d", m3errno));
    };
    return side;
}

StackSide AspPeerSide(const std::string &name, uint32_t asp_id) {
    StackSide side;
    side.name = name;
    side.provision = [asp_id] { return ProvisionAspPeer(asp_id, NoteFailure); };
    return side;
}

// What the ladder shows when the program's ASP comes up. In M3UA terms 3/1 is ASP Up, 3/4 its
// acknowledgement and 0/1 a Notify. The SGP's lines come in one block because it handles the
// message in a single pump, before the ASP reads the replies.
const std::vector<std::string> kProgramAspUp = {
    "ASP: SENT 3/1 0 16",
    "SGP: SENT 3/4 0 8",
    "SGP: SENT 0/1 0 24",
    "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1",
    "SGP: RAS-STATE ras=0 lsp=65536 state=2",
    "ASP: ASP-STATE lsp=0 rsp=65536 as=-1 state=1",
    "ASP: AS-STATE as=0 lsp=0 rsp=65536 state=2",
};

// Has no provisioning, which counts as success, and drops all it receives, so the other side's
// timeouts and retries can be watched.
StackSide SilentSide(const std::string &name) {
    StackSide side;
    side.name = name;
    side.silent = true;
    return side;
}

// ------------------------------------------------------------------------------------------
// The controller.

TwoStack::TwoStack(StackSide a, StackSide b) {
    // The descriptions have to exist before the fork, as the children get them, callbacks
    // included, by inheriting this memory.
    const StackSide sides[2] = {std::move(a), std::move(b)};
    child_[0].name = sides[0].name;
    child_[1].name = sides[1].name;
    int wire[2], cmd[2][2];
    // Sequenced packets keep each command, log line and message whole and in order, and the reader
    // notices when the other end closes.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, wire) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, cmd[0]) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, cmd[1]) != 0) {
        Fail("no socketpair");
        return;
    }
    // Unwritten output would otherwise be written again by the children.
    std::fflush(stdout);
    std::fflush(stderr);
    // Taken before the fork, so that a child can compare it with its parent.
    const pid_t controller = getpid();
    for (int s = 0; s < 2; s++) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Only its own ends stay open, so that it sees the controller go.
            const int o = 1 - s;
            close(wire[o]);
            close(cmd[o][0]);
            close(cmd[o][1]);
            close(cmd[s][0]);
            // Does not return, so the child never goes on into the controller's part of the loop.
            ChildMain(sides[s], cmd[s][1], wire[s], controller);
        }
        child_[s].pid = pid;
        child_[s].cmd = cmd[s][0];
    }
    // The controller gives up its copies of the children's ends. While it held them, a child that
    // died would not show as a closed socket and Call would wait out its whole timeout.
    close(wire[0]);
    close(wire[1]);
    close(cmd[0][1]);
    close(cmd[1][1]);
    // Has to be set before the first Call, which returns at once while it is false.
    ok_ = true;
    for (int s = 0; s < 2; s++) {
        if (child_[s].pid < 0) {
            Fail(child_[s].name + ": fork failed");
            return;
        }
    }
    for (int s = 0; s < 2 && ok_; s++) {
        int rc = -1, err = 0;
        // Marks where this side's lines begin, so that a failure message quotes the calls noted by
        // this side alone.
        const size_t first = ladder_.size();
        std::istringstream(Call(s, "")) >> rc >> err;
        if (ok_ && rc != 0) {
            std::string lines;
            for (size_t i = first; i < ladder_.size(); i++)
                lines += "\n  " + ladder_[i];
            Fail(Fmt("%s: provisioning failed (%d, m3errno %d)", child_[s].name.c_str(), rc, err) +
                 lines);
        }
    }
    for (int s = 0; s < 2 && ok_; s++)
        child_[s].baseline = UsageOf(s);
    // Tests start with an empty ladder; lines from provisioning matter only when it fails.
    ladder_.clear();
}

TwoStack::~TwoStack() {
    for (Child &c : child_) {
        if (c.cmd >= 0) {
            // Does not wait for room, because a hanging child must not hang the destructor too.
            send(c.cmd, "quit", 4, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(c.cmd); // a child that missed the quit ends on the closed socket
            c.cmd = -1;
        }
    }
    const long deadline = NowMs() + kReapTimeoutMs;
    for (Child &c : child_) {
        if (c.pid <= 0) continue;
        // Zero means that the child is still running; its pid or an error ends the wait.
        while (waitpid(c.pid, nullptr, WNOHANG) == 0) {
            if (NowMs() >= deadline) {
                // Past the deadline the child is killed and then waited for without a limit, which
                // ends soon since this signal cannot be ignored.
                kill(c.pid, SIGKILL);
                while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            SleepMs(1);
        }
        c.pid = -1;
    }
}

// Records a test failure without leaving the test function. From here on ok_ is false, so later
// calls return at once and the first cause is not buried under others that follow from it.
void TwoStack::Fail(const std::string &why) {
    ADD_FAILURE() << "two-stack fixture: " << why;
    ok_ = false;
    // No further command reaches a child; the destructor reaps them.
    for (Child &c : child_) {
        // The pid is kept, because the killed child still has to be reaped.
        if (c.pid > 0) kill(c.pid, SIGKILL);
        if (c.cmd >= 0) close(c.cmd);
        c.cmd = -1;
    }
}

// An empty command only reads the next answer (the one a child gives when it is ready).
std::string TwoStack::Call(int side, const std::string &cmd) {
    Child &c = child_[side];
    if (!ok_ || c.cmd < 0) return "";
    if (!cmd.empty() &&
        send(c.cmd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size())) {
        Fail(c.name + " takes no commands");
        return "";
    }
    static char buf[kMaxPacket];
    for (;;) {
        // Each packet gets the whole bound; a signal does not count as silence.
        const long deadline = NowMs() + kAnswerTimeoutMs;
        int ready;
        do {
            pollfd p = {c.cmd, POLLIN, 0};
            ready = poll(&p, 1, static_cast<int>(std::max(0L, deadline - NowMs())));
        } while (ready < 0 && errno == EINTR);
        // Zero is a timeout, a negative value a failed poll; either way the side is given up.
        if (ready <= 0) {
            // Shortened, since a wire command may carry thousands of hex digits.
            Fail(c.name + " gives no answer to \"" + cmd.substr(0, 40) + "\"");
            return "";
        }
        ssize_t got;
        do {
            got = recv(c.cmd, buf, sizeof buf, 0);
        } while (got < 0 && errno == EINTR);
        // Each packet opens with a letter and a blank, so fewer than two octets means that the
        // child has closed its end or the read failed.
        if (got < 2) {
            Fail(c.name + " has ended");
            return "";
        }
        const std::string pkt(buf, static_cast<size_t>(got));
        if (pkt[0] == 'R') return pkt.substr(2);
        ladder_.push_back(c.name + ": " + pkt.substr(2));
    }
}

void TwoStack::Mute(int side) {
    Call(side, "mute");
}

void TwoStack::Tick(int side, int n) {
    Call(side, Fmt("tick %d", n));
}

// Settles after every single tick, so that neither side's timers run ahead while an answer is
// still on the wire.
void TwoStack::TickBoth(int n) {
    for (int i = 0; i < n && ok_; i++) {
        Tick(0);
        Tick(1);
        Settle();
    }
}

// The action's name must be free of blanks, as the child reads it as one word. The result pairs
// the action's return value with m3errno right after it, and stays at -1 and 0 when no answer
// came.
RunResult TwoStack::Run(int side, const std::string &action) {
    RunResult r = {-1, 0};
    const std::string answer = Call(side, "run " + action);
    if (ok_ && answer == "unknown") Fail(child_[side].name + " has no action \"" + action + "\"");
    std::istringstream(answer) >> r.rc >> r.err;
    return r;
}

void TwoStack::Wire(int side, int32_t stream, const std::vector<uint8_t> &msg) {
    // Each octet takes two hex digits, and 64 octets are kept for the command word and the stream,
    // so the limit is (65540 - 64) / 2 = 32738 octets.
    if (msg.size() > (kMaxPacket - 64) / 2) {
        Fail("a message too long for the command line");
        return;
    }
    std::string hex;
    for (uint8_t b : msg)
        hex += Fmt("%02x", b);
    // The message then waits on the wire until the other side runs its next command, or until
    // Settle.
    Call(side, Fmt("wire %d ", stream) + hex);
}

// Pumps both sides in turn until a round in which neither took anything. If side 0 has just sent
// one message that draws two replies, the rounds take 0 and 1, then 2 and 0, then 0 and 0. An
// unanswered Call reads as 0, but ok_ has then ended the loop's work anyway.
void TwoStack::Settle() {
    for (int round = 0; round < kMaxSettleRounds && ok_; round++) {
        const int a = std::atoi(Call(0, "pump").c_str());
        const int b = std::atoi(Call(1, "pump").c_str());
        if (a == 0 && b == 0) return;
    }
    if (ok_) Fail("the exchange does not come to rest");
}

// Hands over the ladder and leaves it empty, so each comparison covers what happened since the one
// before.
std::vector<std::string> TwoStack::Take() {
    std::vector<std::string> out;
    out.swap(ladder_);
    return out;
}

Usage TwoStack::UsageOf(int side) {
    Usage u{};
    std::istringstream in(Call(side, "usage"));
    in >> u.timers;
    for (uint32_t &f : u.pools)
        in >> f;
    return u;
}

// Finds leaked buffers and timers left running. Call it after Settle, when no message is waiting,
// as one still to be handled could change the counts.
void TwoStack::ExpectAtBaseline() {
    for (int s = 0; s < 2 && ok_; s++) {
        const Usage now = UsageOf(s);
        EXPECT_EQ(now.pools, child_[s].baseline.pools) << child_[s].name << " pool free counts";
        EXPECT_EQ(now.timers, child_[s].baseline.timers) << child_[s].name << " running timers";
    }
}

} // namespace m3test
