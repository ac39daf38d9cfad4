// Two stacks on one wire: each side runs in a child process of the test, and a socketpair of
// SOCK_SEQPACKET stands for their SCTP association (every message carries a 4-octet stream
// number, big-endian, before the M3UA octets). The test process is the controller: it sends the
// children commands and reads back, in order, what each side sent and what layer management was
// told, as one ladder of lines:
//
//   "ASP: SENT 3/1 0 16"                           message class/type, stream, length
//   "SGP: SENT 1/1 1 168 01000101000000a8..."        a DATA with its octets (data_octets)
//   "SGP: SENT 0/1 0 24 assoc=2"                   sent to a peer other than the other stack
//   "SGP: RASP-STATE lsp=65536 rsp=0 ras=-1 state=1"  a management notification
//   "SGP: TRANSFER user=0 na=1abcdef ..."            a user notification
//
// Within one stack call the sends come as they happen and the call's notifications follow it.
// After every command a side hands each message waiting on the association to m3ua_recvmsg
// before it answers (what waits counts as still on the wire while the command runs, so two
// commands in a row cross messages); Settle() repeats that on both sides until neither has
// anything left.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"
#include "m3ua_calls.h"

namespace m3test {

// One stack of the pair. provision and the actions run in the child, after m3ua_init.
struct StackSide {
    std::string name;               // prefix of this side's ladder lines
    uint32_t assoc_id = 0;          // the association of the other stack, both ways
    std::function<int()> provision; // 0 = provisioned
    std::map<std::string, std::function<int()>> actions; // what Run() may call, by name
    bool silent = false;      // reads and drops everything the peer sends
    bool data_octets = false; // the SENT line of a DATA ends with its octets in hex
    // The program side it stands for (m3road::Side), or -1. With M3UA_ROAD_SEEDS naming a
    // directory, what such a side receives, its ticks and its actions listed in road are
    // written there, one file per test and side, as a seed of the receive-road fuzzer.
    int road_side = -1;
    std::map<std::string, std::array<uint8_t, 3>> road; // action: request, arguments a and b
    // Called in the child for every user notification drained, after its ladder line, as a
    // program's notification handler is; may call the stack.
    std::function<void(const m3_user_ntfy_t &)> on_user_ntfy;
};

// Result of an action and m3errno right after it.
struct RunResult {
    int rc;
    int32_t err;
};

struct Usage {
    std::array<uint32_t, M3_MAX_MEM_POOLS> pools;
    uint32_t timers;
};

class TwoStack {
  public:
    // Forks both sides and waits until they are provisioned; a side that fails to provision
    // (or to answer) fails the test. The ladder starts empty; the baseline usage is taken here.
    TwoStack(StackSide a, StackSide b);
    // Ends and reaps both children, whatever state the test left them in.
    ~TwoStack();
    TwoStack(const TwoStack &) = delete;
    TwoStack &operator=(const TwoStack &) = delete;

    // Both sides up and answering.
    bool Ok() const { return ok_; }

    // n timer ticks (m3timer_ckexpiry) on one side.
    void Tick(int side, int n = 1);
    // One tick on each side, then Settle, n times.
    void TickBoth(int n = 1);
    // Calls the side's action of that name.
    RunResult Run(int side, const std::string &action);
    // The side takes every message off the wire from now on and does nothing with it.
    void Mute(int side);
    // The side puts these octets on the association as if its stack had sent them ("WIRE").
    void Wire(int side, int32_t stream, const std::vector<uint8_t> &msg);
    // Lets both sides take what waits for them until neither has anything left.
    void Settle();
    // The ladder since the last Take.
    std::vector<std::string> Take();

    Usage UsageOf(int side);
    // Both sides' pools and timers as they were after provisioning.
    void ExpectAtBaseline();

    pid_t Pid(int side) const { return child_[side].pid; }

  private:
    struct Child {
        std::string name;
        pid_t pid = -1;
        int cmd = -1;
        Usage baseline{};
    };
    // Sends one command; returns the side's answer after moving its log lines to the ladder.
    std::string Call(int side, const std::string &cmd);
    void Fail(const std::string &why);

    Child child_[2];
    std::vector<std::string> ladder_;
    bool ok_ = false;
};

// For provisioning and actions (in the child): a line of the side's own in the ladder.
void Note(const std::string &line);

// A management notification as one ladder line.
std::string FormatMgmtNtfy(const m3_mgmt_ntfy_t &n);

// The sides as the two test programs provision them (m3ua_calls.h), or with their RC left out,
// and an ASP side with a remote ASP as its peer (ProvisionAspPeer).
StackSide ProgramAspSide(const std::string &name = "ASP", ProgramRC rc = ProgramRC::kProgram);
StackSide ProgramSgpSide(const std::string &name = "SGP", ProgramRC rc = ProgramRC::kProgram);
// The side answers every TRANSFER as the SGP program does: user 0 sends the test message
// (ProgramTransfer) back with OPC and DPC swapped.
StackSide AnsweringTransfers(StackSide side);
// The SGP program's answer to every AUDIT: its user resumes the audited point code (mask left
// out), in the audit's NA, without RCs; whatever the side answered before it still answers.
StackSide AnsweringAudits(StackSide side);
// A local ASP 0 (ASP Identifier asp_id) serving local AS 0 with remote ASP 0 as its peer, for
// connections between two ASPs: connection (0, 0) state 2.
StackSide AspPeerSide(const std::string &name, uint32_t asp_id);
// The ASP program's ASPUP answered by the SGP program: remote AS 0 leaves DOWN, and both
// sides say so.
extern const std::vector<std::string> kProgramAspUp;
// A peer that takes every message off the wire and does nothing with it.
StackSide SilentSide(const std::string &name);

} // namespace m3test
