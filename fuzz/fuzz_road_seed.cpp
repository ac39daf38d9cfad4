// fuzz_road_seed <dir>: writes seeds of the road fuzzer for the shapes that the two-stack
// scenarios cannot record (m3ua_road.h).
//
// The SGP shapes: in each layout, with routing per RC and without, and with remote ASP 0 a
// configured member or one that only registers, every remote ASP comes up and goes active. One
// that only registers first registers the key of remote AS 0, a new key, both in one REG REQ
// (answered together), or the key of remote AS 0 a second time after deregistering it; layer
// management accepts, and it is sent DATA for the key. Once both keys or the key registered
// again are accepted, the ASP sends DATA and DAUD with remote AS 0's RC. Each of these seeds has
// a second one in which every ASP then goes inactive before the SGP's user sends PAUSE, RESUME
// and STATUS. An ASP that serves one remote AS sends its ASPAC and ASPIA without RC, one that
// serves two lists both RCs; no ASPAC names a traffic mode.
//
// The ASP shape, with routing per RC and without: the ASP comes up and registers its AS shortly
// before something else of it runs out: an ASPIA for its active AS that an alternate ASP's
// activation overtook, left unanswered, or the heartbeat towards a silent SGP.
//
// Every shape, the local ASP towards a peer ASP among them, with something outstanding that a
// way down must end, ended the ordinary way a few ticks later, so that a way down put in
// between (ASPDN, the connection lost or deleted, the heartbeat given up) meets it: a running
// heartbeat, stopped; a new key waiting for layer management, accepted; and, where remote ASP 0
// only registers and remote ASP 1 is active in remote AS 0, remote ASP 0's registration of remote
// AS 0's key waiting, accepted, and deregistered, four times over (in the override AS, where
// remote ASP 1 alone is told what becomes of remote ASP 0, with routing per RC and without);
// towards a peer ASP also a new key asked for while the local ASPUP waits, accepted, and then
// the ASPUP answered.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "m3ua/m3ua_codec.h"
#include "m3ua_calls.h"
#include "m3ua_road.h"

// Only the encoders and the shapes' key are used: no stack runs here to send anything.
extern "C" int m3ua_sendmsg(uint32_t, int32_t, uint32_t, const uint8_t *) {
    return -1;
}

namespace {

using namespace m3road;

template <typename Rec>
std::vector<uint8_t> Encoded(int (*encode)(const Rec *, uint32_t *, uint8_t *), const Rec &rec) {
    std::vector<uint8_t> b(M3_MAX_BUF_SIZE);
    uint32_t len = 0;
    encode(&rec, &len, b.data());
    b.resize(len);
    return b;
}

std::vector<uint8_t> Aspup(uint32_t asp_id) {
    m3_aspup_inf_t rec{};
    rec.asp_id = asp_id;
    return Encoded(m3uaEncodeASPUP, rec);
}

std::vector<uint8_t> Aspac(std::initializer_list<uint32_t> rcs) {
    m3_aspac_inf_t rec{};
    rec.traffic_mode = 0xFFFFFFFFu;
    for (uint32_t rc : rcs)
        rec.rc_list[rec.rc_count++] = rc;
    return Encoded(m3uaEncodeASPAC, rec);
}

std::vector<uint8_t> Aspia(std::initializer_list<uint32_t> rcs) {
    m3_aspia_inf_t rec{};
    for (uint32_t rc : rcs)
        rec.rc_list[rec.rc_count++] = rc;
    return Encoded(m3uaEncodeASPIA, rec);
}

// Keys with local RK identifiers 1 and up.
std::vector<uint8_t> RegReq(std::initializer_list<m3_routing_key_t> keys) {
    static m3_reg_req_t rec;
    rec.count = 0;
    for (const m3_routing_key_t &rk : keys) {
        rec.keys[rec.count] = {rec.count + 1u, rk};
        rec.count++;
    }
    return Encoded(m3uaEncodeREGREQ, rec);
}

std::vector<uint8_t> DeregReq(uint32_t rc) {
    m3_dereg_req_t rec{};
    rec.rc_list[rec.rc_count++] = rc;
    return Encoded(m3uaEncodeDREGREQ, rec);
}

// What the ASP program sends: from its point code to one the SGP reaches, with an RC.
std::vector<uint8_t> Data(uint32_t rc) {
    static const uint8_t kPayload[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    m3_data_inf_t rec{};
    rec.na = 0xFFFFFFFFu;
    rec.rc = rc;
    rec.correlation_id = 0xFFFFFFFFu;
    rec.label = {0x10101, 0x10203, 3, 0, 0, 5};
    rec.data_len = sizeof kPayload;
    rec.data = kPayload;
    return Encoded(m3uaEncodeDATA, rec);
}

std::vector<uint8_t> Daud(uint32_t rc) {
    m3_ssnm_inf_t rec{};
    rec.na = 0xFFFFFFFFu;
    rec.rc_list[rec.rc_count++] = rc;
    rec.apc_list[rec.apc_count++] = 0x10203;
    return Encoded(m3uaEncodeDAUD, rec);
}

std::vector<uint8_t> AspupAck() {
    m3_aspup_inf_t rec{};
    rec.asp_id = 0xFFFFFFFFu;
    return Encoded(m3uaEncodeASPUPACK, rec);
}

std::vector<uint8_t> AspacAck(uint32_t rc) {
    m3_aspac_inf_t rec{};
    rec.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    rec.rc_list[rec.rc_count++] = rc;
    return Encoded(m3uaEncodeASPACACK, rec);
}

// The acceptance of the ASP's AS 0, of its first REG REQ since m3ua_init unless told which: the
// n-th carries Local-RK-Identifier 8 n.
std::vector<uint8_t> RegRsp(uint32_t rc, uint32_t request = 0) {
    m3_reg_rsp_t rec{};
    rec.results[rec.count++] = {request * M3_MAX_AS, M3_REG_STATUS_SUCCESS, rc};
    return Encoded(m3uaEncodeREGRSP, rec);
}

std::vector<uint8_t> BeatAck() {
    const m3_hbeat_inf_t rec = {0, nullptr};
    return Encoded(m3uaEncodeHBEATACK, rec);
}

std::vector<uint8_t> AlternateAspActive(uint32_t rc) {
    m3_ntfy_inf_t rec{};
    rec.status_type = M3_STATUS_TYPE_OTHER;
    rec.status_info = M3_STATUS_ALTERNATE_ASP_ACTIVE;
    rec.asp_id = 0xFFFFFFFFu;
    rec.rc_list[rec.rc_count++] = rc;
    return Encoded(m3uaEncodeNTFY, rec);
}

// A message received on the given connection of the shape.
void Receive(std::vector<uint8_t> &out, uint32_t conn, const std::vector<uint8_t> &msg) {
    const size_t at = out.size();
    AppendMessage(out, 0, static_cast<uint32_t>(msg.size()), msg.data());
    out[at] = static_cast<uint8_t>(kMessage + conn * kOps);
}

// What remote ASP 0 registers before it goes active, in a shape where it only registers.
enum Registers { kNothing, kKeyOfRemoteAS0, kNewKey, kBothKeys, kKeyOfRemoteAS0Again };

// Every remote ASP of the shape up and active; one that only registers registers first, layer
// management accepts, and once it is active the SGP's user sends it DATA for the key. Then,
// with inactive_again, every ASP goes inactive and the SGP's user reports a destination with
// PAUSE, RESUME and STATUS (one point code, the key's NA, the RCs of both remote ASs).
std::vector<uint8_t> Seed(uint8_t layout, bool per_rc, Registers registers, bool inactive_again) {
    std::vector<uint8_t> seed = {static_cast<uint8_t>(kSgpSide | layout << kLayoutShift |
                                                      (per_rc ? kRoutingPerRC : 0) |
                                                      (registers ? kRegisteringOnly : 0))};
    Receive(seed, 0, Aspup(0xabcd));
    if (registers != kNothing) {
        const uint32_t mode =
            layout == kTwoAspLoadshare ? M3_TRAFFIC_MODE_LOADSHARE : M3_TRAFFIC_MODE_OVERRIDE;
        const m3_routing_key_t rk = m3test::ProgramSgpKey(mode);
        // The two-stack scenarios' new key: DPC 0x20202, no SI or OPC lists.
        m3_routing_key_t fresh = rk;
        fresh.alias[0] = {};
        fresh.alias[0].dpc = 0x20202;
        if (registers == kBothKeys)
            Receive(seed, 0, RegReq({rk, fresh}));
        else
            Receive(seed, 0, RegReq({registers == kNewKey ? fresh : rk}));
        AppendRequest(seed, kRegAnswer);
        if (registers == kKeyOfRemoteAS0Again) {
            Receive(seed, 0, DeregReq(m3test::kProgramRC));
            Receive(seed, 0, RegReq({rk}));
            AppendRequest(seed, kRegAnswer);
        }
        if (registers == kBothKeys || registers == kKeyOfRemoteAS0Again) {
            Receive(seed, 0, Data(m3test::kProgramRC));
            Receive(seed, 0, Daud(m3test::kProgramRC));
        }
    }
    Receive(seed, 0, Aspac({}));
    // The SGP's user sends DATA to the key registered (fuzz_road.cpp: DPC 0x10101 from OPC
    // 0x10203, or the new key's DPC 0x20202, SI 3, with RC).
    if (registers != kNothing)
        AppendRequest(seed, kTransfer, registers == kNewKey ? 0x60 : 0x07, 0x6c);
    const bool two = layout >= kTwoAspLoadshare;
    if (two) {
        Receive(seed, 1, Aspup(0xbcde));
        Receive(seed, 1, Aspac({m3test::kProgramRC, m3test::kSecondRC}));
    }
    if (inactive_again) {
        Receive(seed, 0, Aspia({}));
        if (two) Receive(seed, 1, Aspia({m3test::kProgramRC, m3test::kSecondRC}));
        AppendRequest(seed, kPause, 0x01, 0x60);
        AppendRequest(seed, kResume, 0x01, 0x60);
        AppendRequest(seed, kStatus, 0x60, 0x00);
    }
    AppendTicks(seed, 1);
    return seed;
}

// What runs out at the ASP while its registration is pending.
enum AspRoad { kAspiaGivenUp, kHeartbeatGivenUp, kRegisterGivenUp };

// The ASP comes up; an ASPIA for its active AS that an alternate ASP's activation overtook is
// left unanswered, or the heartbeat towards the silent SGP runs. 48 ticks after the ASPIA, or
// 136 after the heartbeat's start, the ASP registers its AS, 10 and 8 ticks before the ASPIA and
// the heartbeat are given up. The SGP accepts at once; or, on the heartbeat's road, it answers
// the BEAT instead, and the REG REQ is given up 20 ticks after it went. Or the ASP registers at
// once, gives the REG REQ up, asks again, and the SGP's late answer to the first comes before its
// answer to the second, which the ASP goes active with.
std::vector<uint8_t> AspSeed(bool per_rc, AspRoad road) {
    std::vector<uint8_t> seed = {static_cast<uint8_t>(kAspSide | (per_rc ? kRoutingPerRC : 0))};
    AppendRequest(seed, kAspState, M3_ASP_INACTIVE);
    Receive(seed, 0, AspupAck());
    if (road == kAspiaGivenUp) {
        AppendRequest(seed, kAspState, M3_ASP_ACTIVE);
        Receive(seed, 0, AspacAck(m3test::kProgramRC));
        AppendRequest(seed, kAspState, M3_ASP_INACTIVE);
        Receive(seed, 0, AlternateAspActive(m3test::kProgramRC));
        AppendTicks(seed, 48);
        AppendRequest(seed, kRegister);
        Receive(seed, 0, RegRsp(m3test::kProgramRC));
    } else if (road == kRegisterGivenUp) {
        // The first REG REQ given up, the SGP's late answer to it overtaken by the second one.
        AppendRequest(seed, kRegister);
        AppendTicks(seed, 20);
        AppendRequest(seed, kRegister);
        Receive(seed, 0, RegRsp(m3test::kProgramRC, 0));
        Receive(seed, 0, RegRsp(m3test::kProgramRC, 1));
        AppendRequest(seed, kAspState, M3_ASP_ACTIVE);
        Receive(seed, 0, AspacAck(m3test::kProgramRC));
    } else {
        AppendRequest(seed, kHeartbeatStart);
        AppendTicks(seed, 136);
        AppendRequest(seed, kRegister);
        Receive(seed, 0, BeatAck());
    }
    AppendTicks(seed, 100);
    return seed;
}

// What a way down must end (see the top).
enum Outstanding { kHeartbeat, kNewKeyWaiting, kWaitingInServedAS, kNewKeyWhileUpSent };

// The new key of the two-stack scenarios: DPC 0x20202, no SI or OPC lists.
m3_routing_key_t NewKey(uint32_t mode) {
    m3_routing_key_t rk = m3test::ProgramSgpKey(mode);
    rk.alias[0] = {};
    rk.alias[0].dpc = 0x20202;
    return rk;
}

// The shape's remote ASP 0 (or the peer ASP) up, or the local ASP up towards its SGP; then the
// outstanding thing, a few ticks, and its ordinary end.
std::vector<uint8_t> OutstandingSeed(uint8_t side, Outstanding what) {
    std::vector<uint8_t> seed = {side};
    const bool sgp = (side & kSgpSide) != 0;
    const bool peer_asp = !sgp && (side & kPeerAsp) != 0;
    const uint8_t layout = (side & kLayouts) >> kLayoutShift;
    const uint32_t mode = sgp && layout == kTwoAspLoadshare ? M3_TRAFFIC_MODE_LOADSHARE
                                                            : M3_TRAFFIC_MODE_OVERRIDE;
    if (what == kWaitingInServedAS) {
        Receive(seed, 1, Aspup(0xbcde));
        Receive(seed, 1, Aspac({m3test::kProgramRC, m3test::kSecondRC}));
    }
    // A peer ASP's ASPUP brings the local ASP up towards it too.
    if (sgp || (peer_asp && what != kNewKeyWhileUpSent)) Receive(seed, 0, Aspup(0xabcd));
    if (!sgp && !peer_asp) {
        AppendRequest(seed, kAspState, M3_ASP_INACTIVE);
        Receive(seed, 0, AspupAck());
    }
    switch (what) {
    case kHeartbeat:
        AppendRequest(seed, kHeartbeatStart);
        AppendTicks(seed, 20);
        AppendRequest(seed, kHeartbeatStop);
        break;
    case kNewKeyWaiting:
        Receive(seed, 0, RegReq({NewKey(mode)}));
        AppendTicks(seed, 2);
        AppendRequest(seed, kRegAnswer);
        break;
    case kWaitingInServedAS:
        for (int i = 0; i < 4; i++) {
            Receive(seed, 0, RegReq({m3test::ProgramSgpKey(mode)}));
            AppendTicks(seed, 1);
            AppendRequest(seed, kRegAnswer);
            Receive(seed, 0, DeregReq(m3test::kProgramRC));
        }
        break;
    case kNewKeyWhileUpSent:
        AppendRequest(seed, kAspState, M3_ASP_INACTIVE);
        Receive(seed, 0, RegReq({NewKey(mode)}));
        AppendTicks(seed, 1);
        AppendRequest(seed, kRegAnswer);
        Receive(seed, 0, AspupAck());
        break;
    }
    AppendTicks(seed, 2);
    return seed;
}

bool Write(const std::string &path, const std::vector<uint8_t> &seed) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) std::perror(path.c_str());
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    int failures = 0;
    constexpr const char *kNames[] = {"up", "reg0", "regnew", "regboth", "reg0again"};
    for (uint8_t layout = kProgramLayout; layout <= kTwoAspOverride; layout++) {
        for (bool per_rc : {false, true}) {
            for (Registers registers :
                 {kNothing, kKeyOfRemoteAS0, kNewKey, kBothKeys, kKeyOfRemoteAS0Again}) {
                for (bool inactive_again : {false, true}) {
                    const std::vector<uint8_t> seed =
                        Seed(layout, per_rc, registers, inactive_again);
                    char name[40];
                    std::snprintf(name, sizeof name, "/shape-%02x.%s%s", seed[0], kNames[registers],
                                  inactive_again ? ".inactive" : "");
                    if (!Write(argv[1] + std::string(name), seed)) failures++;
                }
            }
        }
    }
    constexpr const char *kAspNames[] = {"aspia-register", "beat-register", "register-again"};
    for (bool per_rc : {false, true}) {
        for (AspRoad road : {kAspiaGivenUp, kHeartbeatGivenUp, kRegisterGivenUp}) {
            const std::vector<uint8_t> seed = AspSeed(per_rc, road);
            char name[40];
            std::snprintf(name, sizeof name, "/shape-%02x.%s", seed[0], kAspNames[road]);
            if (!Write(argv[1] + std::string(name), seed)) failures++;
        }
    }
    const auto sgp = [](uint8_t layout, bool registering) {
        return static_cast<uint8_t>(kSgpSide | layout << kLayoutShift |
                                    (registering ? kRegisteringOnly : 0));
    };
    struct OutstandingCase {
        uint8_t side;
        Outstanding what;
        const char *name;
    };
    const OutstandingCase kOutstanding[] = {
        {kAspSide, kHeartbeat, "beat-stopped"},
        {kAspSide | kRoutingPerRC, kHeartbeat, "beat-stopped"},
        {kPeerAsp, kHeartbeat, "beat-stopped"},
        {sgp(kProgramLayout, false), kHeartbeat, "beat-stopped"},
        {sgp(kTwoAspOverride, false), kHeartbeat, "beat-stopped"},
        {kPeerAsp, kNewKeyWaiting, "newkey-accepted"},
        {kPeerAsp, kNewKeyWhileUpSent, "newkey-while-aspup-sent"},
        {sgp(kProgramLayout, false), kNewKeyWaiting, "newkey-accepted"},
        {sgp(kNoRCLayout, true), kNewKeyWaiting, "newkey-accepted"},
        {sgp(kTwoAspLoadshare, false), kNewKeyWaiting, "newkey-accepted"},
        {sgp(kTwoAspOverride, true), kNewKeyWaiting, "newkey-accepted"},
        {sgp(kTwoAspOverride, true), kWaitingInServedAS, "served-as-key-cycles"},
        {sgp(kTwoAspOverride, true) | kRoutingPerRC, kWaitingInServedAS, "served-as-key-cycles"},
    };
    for (const OutstandingCase &o : kOutstanding) {
        char name[48];
        std::snprintf(name, sizeof name, "/shape-%02x.%s", o.side, o.name);
        if (!Write(argv[1] + std::string(name), OutstandingSeed(o.side, o.what))) failures++;
    }
    return failures == 0 ? 0 : 1;
}
