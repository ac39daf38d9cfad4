// fuzz_road_seed <dir>: writes seeds of the road fuzzer for the SGP shapes that the two-stack
// scenarios cannot record (m3ua_road.h): in each layout, with routing per RC and without, and
// with remote ASP 0 a configured member or one that only registers, every remote ASP comes up
// and goes active; one that only registers first registers the key of remote AS 0, or a new
// key, which layer management accepts, and is sent DATA for it. Each shape has a second seed
// in which every ASP then goes inactive before the SGP's user sends PAUSE, RESUME and STATUS.
// An ASP that serves one remote AS sends its ASPAC and ASPIA without RC, one that serves two
// lists both RCs; no ASPAC names a traffic mode.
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

std::vector<uint8_t> RegReq(const m3_routing_key_t &rk) {
    static m3_reg_req_t rec;
    rec.count = 1;
    rec.keys[0] = {1, rk};
    return Encoded(m3uaEncodeREGREQ, rec);
}

// A message received on the given connection of the shape.
void Receive(std::vector<uint8_t> &out, uint32_t conn, const std::vector<uint8_t> &msg) {
    const size_t at = out.size();
    AppendMessage(out, 0, static_cast<uint32_t>(msg.size()), msg.data());
    out[at] = static_cast<uint8_t>(kMessage + conn * kOps);
}

// What remote ASP 0 registers before it goes active, in a shape where it only registers.
enum Registers { kNothing, kKeyOfRemoteAS0, kNewKey };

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
        m3_routing_key_t rk = m3test::ProgramSgpKey(mode);
        // The two-stack scenarios' new key: DPC 0x20202, no SI or OPC lists.
        if (registers == kNewKey) {
            rk.alias[0] = {};
            rk.alias[0].dpc = 0x20202;
        }
        Receive(seed, 0, RegReq(rk));
        AppendRequest(seed, kRegAnswer);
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
    constexpr const char *kNames[] = {"up", "reg0", "regnew"};
    for (uint8_t layout = kProgramLayout; layout <= kTwoAspOverride; layout++) {
        for (bool per_rc : {false, true}) {
            for (Registers registers : {kNothing, kKeyOfRemoteAS0, kNewKey}) {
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
    return failures == 0 ? 0 : 1;
}
