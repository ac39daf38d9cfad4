// The step format of the receive-road fuzzer (fuzz/fuzz_road.cpp), shared with the two-stack
// fixture, which writes what each program side receives in it as seeds, and with the seed
// writer of the shapes the fixture has not (fuzz/fuzz_road_seed.cpp).
//
// An input is one octet choosing the shape (bit 0: 0 the ASP program's side, or with bit 5 a
// local ASP whose peer is a remote ASP, m3ua_calls.h; 1 an SGP side, whose layout bits 5 and 6
// pick: the SGP program's, the same with its remote AS provisioned
// without RC, or two remote ASPs on two connections serving a loadshare or an override remote
// AS and remote ASP 1 alone a second one, m3ua_calls.h; at an SGP bit 7 leaves remote ASP 0 a
// configured member of no remote AS, so that it serves only what it registers; bit 4: routing
// per RC enabled; bit 2: every fourth send refused by the hook; bits 1 and 3 both: every trace
// bit on, for a quarter of the inputs since tracing is slow), then steps until the input ends,
// each opening with an octet whose value modulo kOps is its kind:
//   kMessage  stream (1), length (2, big-endian, cut to what is left), the octets: handed to
//             m3ua_recvmsg on the association of the connection that the opening octet divided
//             by kOps names (modulo the shape's connections: 0 the first, 1 the second);
//   kForeign  association (1), then as kMessage: handed over on an association no connection
//             has (kFirstForeignAssoc + octet when below 0x80, else 513 + octet - 0x80);
//   kTicks    count (1): count + 1 calls of m3timer_ckexpiry;
//   kRequest  request (1, modulo kRequests), two argument octets a and b: a layer-management or
//             user request.
#pragma once

#include <cstdint>
#include <vector>

namespace m3road {

enum Side : uint8_t {
    kAspSide = 0,
    kSgpSide = 1,
    kFailingSends = 4,
    kTraceAll = 0x0A,
    kRoutingPerRC = 0x10,
    kLayouts = 0x60,
    kRegisteringOnly = 0x80,
    kPeerAsp = 0x20
};
enum SgpLayout : uint8_t {
    kProgramLayout = 0,
    kNoRCLayout = 1,
    kTwoAspLoadshare = 2,
    kTwoAspOverride = 3,
    kLayoutShift = 5
};

// Associations 0 and 1 belong to the shapes' connections.
constexpr uint32_t kFirstForeignAssoc = 2;

enum Op : uint8_t { kMessage = 0, kForeign = 1, kTicks = 2, kRequest = 3, kOps = 4 };

// Arguments: kAspState: a is the target (modulo 3: down, inactive, active), its bit 2 names AS 1,
// which no side provisions, bit 3 sends an empty AS list. kHeartbeatStart, kHeartbeatStop,
// kConnDown, kConnUp: a bit 0 is the connection. kLock, kUnlock: a bit 0 is the remote ASP id.
// kReadStates: a is the remote AS id (modulo 16, beyond the table too), b bit 0 the connection.
// The MTP primitives: a bit 7 is the user, the rest picks values of the shapes' tables and others,
// RCs among them (fuzz/fuzz_road.cpp). kDryPools: every free pool buffer of 32 << (a modulo 9)
// octets and up is taken, until kRefillPools (or the end of the input) gives back all that were
// taken. kRegAnswer: the SGP's layer management answers every pending registration of the
// connection a bit 3 names with the status a picks, the first with its own with a bit 4
// (fuzz/fuzz_road.cpp). kRegister: the ASP registers its AS 0's key, or with a bit 0
// deregisters it. kTakeTimers: every free timer but a modulo 8 is taken, until kFreeTimers (or
// the end of the input) gives them back. kConnDelete: the connection a bit 0 names is deleted
// and added again as provisioned (its association, 8 streams each way), not established; with
// a bit 1 it is only deleted; one that is not there is only added.
enum Request : uint8_t {
    kAspState = 0,
    kHeartbeatStart = 1,
    kHeartbeatStop = 2,
    kLock = 3,
    kUnlock = 4,
    kConnDown = 5,
    kConnUp = 6,
    kReadStates = 7,
    kTransfer = 8,
    kPause = 9,
    kResume = 10,
    kStatus = 11,
    kRestart = 12,
    kAudit = 13,
    kDryPools = 14,
    kRefillPools = 15,
    kRegAnswer = 16,
    kRegister = 17,
    kTakeTimers = 18,
    kFreeTimers = 19,
    kConnDelete = 20,
    kRequests = 21
};

inline void AppendMessage(std::vector<uint8_t> &out, int32_t stream, uint32_t bytes,
                          const uint8_t *msg) {
    if (bytes > 0xFFFF) bytes = 0xFFFF;
    out.push_back(kMessage);
    out.push_back(static_cast<uint8_t>(stream));
    out.push_back(static_cast<uint8_t>(bytes >> 8));
    out.push_back(static_cast<uint8_t>(bytes));
    out.insert(out.end(), msg, msg + bytes);
}

inline void AppendTicks(std::vector<uint8_t> &out, uint32_t ticks) {
    for (; ticks > 0; ticks -= ticks > 256 ? 256 : ticks) {
        out.push_back(kTicks);
        out.push_back(static_cast<uint8_t>((ticks > 256 ? 256 : ticks) - 1));
    }
}

inline void AppendRequest(std::vector<uint8_t> &out, Request req, uint8_t a = 0, uint8_t b = 0) {
    out.push_back(kRequest);
    out.push_back(req);
    out.push_back(a);
    out.push_back(b);
}

} // namespace m3road
