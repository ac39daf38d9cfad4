// What the tests and the fuzz targets share, free of the test framework: provisioning
// shortcuts (one API call each, with what a caller does not look at left plain: no NA,
// load-share, one DPC, no members), the two test programs' provisioning, and the stack's usage
// (pool free counts, running timers).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "m3ua/m3ua.h"

namespace m3test {

// A one-DPC routing key with no SI, OPC or circuit lists.
m3_routing_key_t Key(uint32_t dpc, uint32_t na = M3_NWAPP_NONE,
                     uint32_t mode = M3_TRAFFIC_MODE_LOADSHARE);

int AddNA(uint32_t na, uint32_t standard = M3_STANDARD_ITU);

// Local ASs.
m3_as_conf_t ASConf(uint32_t rc, const m3_routing_key_t &rk = Key(0x100));
int AddAS(uint32_t id, uint32_t rc, uint32_t dpc = 0x100);

// Local ASPs, serving the listed ASs.
m3_asp_conf_t ASPConf(uint32_t asp_id, std::initializer_list<uint32_t> served = {});
int AddASP(uint32_t id, uint32_t asp_id, std::initializer_list<uint32_t> served = {});

// Local SGPs (sgp is the SP id, M3_SPID_SGP | index).
m3_sgp_conf_t SGPConf(uint32_t na = M3_NWAPP_NONE);
int AddSGP(uint32_t sgp, m3_sgp_conf_t conf = SGPConf());

// Remote ASPs and SGPs (rsgp is the SP id), and either by the kind of its id.
int AddRASP(uint32_t id, uint32_t conf = 0);
int AddRSGP(uint32_t rsgp, uint32_t conf = 0);
int AddRemote(uint32_t remote_sp);

// An SG listing the given remote SGPs (at most M3_MAX_SG_SGP are kept).
m3_sg_conf_t SGConf(uint32_t mode, std::initializer_list<uint32_t> rsgps, uint8_t rt_per_rc = 0);
int AddSG(uint32_t id, m3_sg_conf_t conf);

// Remote ASs through the API (RC, key, minimum number of active ASPs).
m3_r_as_conf_t RASConf(uint32_t rc, const m3_routing_key_t &rk = Key(0x200), uint8_t min_asps = 0);
int AddRAS(uint32_t id, m3_r_as_conf_t conf);

// A connection through the API, in_streams = out_streams = streams; its id, or -1.
int Connect(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id = 1, uint32_t streams = 4);
// A connection's state changed through the API.
int SetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t state);
// A connection brought to established (state 2); its id, or -1.
int Establish(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id = 1, uint32_t streams = 4);
// The in-use connection from local_sp to remote_sp, null for none.
m3_conn_t *ConnOf(uint32_t local_sp, uint32_t remote_sp);
// Layer management answering, with status, every key of remote ASP 0 pending in a local SP's
// views of the remote ASs, on conn.
int AnswerPending(const m3_ras_view_t (&views)[M3_MAX_R_AS], m3_conn_t *conn, uint32_t status);

// The sides as the two test programs provision them, each on association 0 with 8 streams
// each way, the connection established; 0, or -1 after telling failed the call that failed.
// ASP side: NA 0x1abcdef, remote SGP 0x10000 in SG 0x10000, local AS 0 (RC 0x11223344, DPC
// 0x10101), local ASP 0 (ASP Identifier 0xabcd) serving AS 0, users 0 and 1 of AS 0, routes to
// DPCs 0x10203, 0x10304 and 0x10305 through SG 0x10000, connection (0, 0x10000).
// SGP side: NA 0x1abcdef, remote ASP 0, remote AS 0 (RC 0x11223344, override, at least 1 active
// ASP) with remote ASP 0 as member at local SGP 0x10000, its all-traffic user 0, connection
// (0x10000, 0).
// With ProgramRC::kNone the RC 0x11223344 is left out: the SGP side's remote AS 0 and the ASP
// side's AS 0 have no routing context, and the ASP side's connection has option
// M3_CONN_OPT_NO_RC, without which its AS could not be activated.
using ProvFailure = void (*)(const char *call);
enum class ProgramRC { kProgram, kNone };
int ProvisionProgramAsp(ProvFailure failed, ProgramRC rc = ProgramRC::kProgram);
int ProvisionProgramSgp(ProvFailure failed, ProgramRC rc = ProgramRC::kProgram);
// An SGP side of another shape, for the road fuzzer: remote ASPs 0 and 1, each on its own
// connection (1 on association 1), both members of remote AS 0 (RC kProgramRC, the program's
// key, in the traffic mode given; a loadshare one wants 2 active ASPs), remote ASP 1 also the
// only member of remote AS 1 (RC kSecondRC, the program's key from OPC 0x10101, the same mode).
int ProvisionTwoAspSgp(uint32_t mode, ProvFailure failed);
// The key of remote AS 0 at the SGP sides, in a traffic mode.
m3_routing_key_t ProgramSgpKey(uint32_t mode = M3_TRAFFIC_MODE_OVERRIDE);
// A local ASP 0 (ASP Identifier asp_id) serving local AS 0 with remote ASP 0 as its peer, for
// connections between two ASPs: connection (0, 0).
int ProvisionAspPeer(uint32_t asp_id, ProvFailure failed);

// The programs' transfer request: NA 0x1abcdef, RC included, correlation id 0xfcdc1298, the
// 120-octet test message, the label given.
m3_transfer_req_t ProgramTransfer(const m3_rtlbl_t &label);

// The programs' network appearance and AS routing context (the second one remote AS 1's in the
// SGP side with two remote ASPs), and the connection's SPs of each program side.
constexpr uint32_t kProgramNA = 0x1abcdef;
constexpr uint32_t kProgramRC = 0x11223344, kSecondRC = 0x22334455;
constexpr uint32_t kProgramAspLocal = 0, kProgramAspRemote = M3_SPID_SGP | 0;
constexpr uint32_t kProgramSgpLocal = M3_SPID_SGP | 0, kProgramSgpRemote = 0;

// Free buffers of every pool slot, and timers running now.
std::array<uint32_t, M3_MAX_MEM_POOLS> PoolFree();
uint32_t TimersActive();

// Holds every pool buffer while it lives, so that any allocation fails; given a size, every
// buffer of at least that size (DryPools(32) takes the 32-octet pool too), so that only the
// requests a smaller pool serves succeed.
class DryPools {
  public:
    explicit DryPools(uint32_t from_size = 1);
    ~DryPools();
    DryPools(const DryPools &) = delete;
    DryPools &operator=(const DryPools &) = delete;

  private:
    std::vector<void *> held_;
};

} // namespace m3test
