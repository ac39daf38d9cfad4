/*
 * Builds configuration records for the M3UA stack, submits them through its public API, and reads
 * back pool and timer usage. The small builders zero a record and set a few fields; the Add
 * functions pass one on with the add operation and return the API's result unchanged. The
 * provisioning functions chain these into complete sides, where later steps refer to entries added
 * by earlier ones. They stop at the first negative result, name that call through the callback,
 * and leave what was already added in place.
 */
#include "m3ua_calls.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "m3ua_int.h"
#include "m3ua_records.h"

namespace m3test {

// Zeroing the whole key leaves every list count at 0, so only the DPC of alias[0] is filled;
// ProgramKey appends its SI and OPC lists to that same alias.
m3_routing_key_t Key(uint32_t dpc, uint32_t na, uint32_t mode) {
    m3_routing_key_t rk;
    std::memset(&rk, 0, sizeof rk);
    rk.traffic_mode = mode;
    rk.na = na;
    rk.dpc_count = 1;
    rk.alias[0].dpc = dpc;
    return rk;
}

int AddNA(uint32_t na, uint32_t standard) {
    m3_nwapp_conf_t c = {na, standard};
    return m3ua_nwapp(M3_OP_ADD, &c);
}

m3_as_conf_t ASConf(uint32_t rc, const m3_routing_key_t &rk) {
    m3_as_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.rc = rc;
    c.rk = rk;
    return c;
}

int AddAS(uint32_t id, uint32_t rc, uint32_t dpc) {
    m3_as_conf_t c = ASConf(rc, Key(dpc));
    return m3ua_as(id, M3_OP_ADD, &c);
}

m3_asp_conf_t ASPConf(uint32_t asp_id, std::initializer_list<uint32_t> served) {
    m3_asp_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.asp_id = asp_id;
    c.def_nwapp = M3_NWAPP_NONE;
    // served holds one flag per AS id, not a list: {0, 2} sets served[0] and served[2]. The ids
    // index the array directly, so they must lie within it.
    for (uint32_t a : served)
        c.served[a] = 1;
    return c;
}

int AddASP(uint32_t id, uint32_t asp_id, std::initializer_list<uint32_t> served) {
    m3_asp_conf_t c = ASPConf(asp_id, served);
    return m3ua_asp(id, M3_OP_ADD, &c);
}

m3_sgp_conf_t SGPConf(uint32_t na) {
    m3_sgp_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.na = na;
    return c;
}

int AddSGP(uint32_t sgp, m3_sgp_conf_t conf) {
    return m3ua_sgp(sgp, M3_OP_ADD, &conf);
}

int AddRASP(uint32_t id, uint32_t conf) {
    m3_r_asp_conf_t c = {conf};
    return m3ua_r_asp(id, M3_OP_ADD, &c);
}

int AddRSGP(uint32_t rsgp, uint32_t conf) {
    m3_r_sgp_conf_t c = {conf};
    return m3ua_r_sgp(rsgp, M3_OP_ADD, &c);
}

int AddRemote(uint32_t remote_sp) {
    return m3uaIsSGP(remote_sp) ? AddRSGP(remote_sp) : AddRASP(remote_sp);
}

m3_sg_conf_t SGConf(uint32_t mode, std::initializer_list<uint32_t> rsgps, uint8_t rt_per_rc) {
    m3_sg_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.traffic_mode = mode;
    for (uint32_t id : rsgps)
        if (c.sgp_count < M3_MAX_SG_SGP) c.sgp_ids[c.sgp_count++] = id;
    c.rt_per_rc = rt_per_rc;
    return c;
}

int AddSG(uint32_t id, m3_sg_conf_t conf) {
    return m3ua_sg(id, M3_OP_ADD, &conf);
}

m3_r_as_conf_t RASConf(uint32_t rc, const m3_routing_key_t &rk, uint8_t min_asps) {
    m3_r_as_conf_t c;
    std::memset(&c, 0, sizeof c);
    c.rc = rc;
    c.rk = rk;
    c.min_active_asps = min_asps;
    return c;
}

int AddRAS(uint32_t id, m3_r_as_conf_t conf) {
    return m3ua_r_as(id, M3_OP_ADD, &conf);
}

int Connect(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id, uint32_t streams) {
    m3_conn_conf_t c = {assoc_id, streams, streams};
    return m3ua_conn(local_sp, remote_sp, M3_OP_ADD, &c);
}

int SetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t state) {
    return m3ua_conn_state(local_sp, remote_sp, M3_OP_MODIFY, &state);
}

// Gives -1 whichever step fails. A failed Connect skips the state change, and a failed state
// change does not remove the connection just added.
int Establish(uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id, uint32_t streams) {
    const int id = Connect(local_sp, remote_sp, assoc_id, streams);
    if (id < 0 || SetConnState(local_sp, remote_sp, M3_CONN_STATE_ESTB) != 0) return -1;
    return id;
}

// Two lookups: the SP pair gives a slot, and the number in the slot gives the connection. A pair
// without a slot ends at the first lookup with null.
m3_conn_t *ConnOf(uint32_t local_sp, uint32_t remote_sp) {
    const int32_t *slot = m3uaConnSlot(local_sp, remote_sp);
    return slot != nullptr ? m3uaSlotConn(*slot) : nullptr;
}

int AnswerPending(const m3_ras_view_t (&views)[M3_MAX_R_AS], m3_conn_t *conn, uint32_t status) {
    m3_rrk_status_req_t req{};
    // r is both the view index and the id put in the entry: with views 0 and 2 pending, the
    // entries are {0, status} and {2, status} and count ends at 2. With none pending the call is
    // still made, with count 0.
    for (uint32_t r = 0; r < M3_MAX_R_AS; r++)
        if (views[r].rasp_rk[0].rrk_state == M3_RRK_PENDING) req.entries[req.count++] = {r, status};
    return m3ua_R_RKM(conn, M3_RRKM_ERKSTATUS, &req);
}

namespace {

constexpr uint32_t kSG = M3_SPID_SGP | 0;

// A provisioning step: a failing call is told to failed.
bool Failed(int rc, const char *call, ProvFailure failed) {
    // Connect returns a connection id, which may be above 0, so every non-negative result counts
    // as success. A null callback only silences the report; the step still fails.
    if (rc >= 0) return false;
    if (failed) failed(call);
    return true;
}

// The key of AS 0 of both programs: override, DPC 0x10101, SIs {3, 5}, the given OPCs.
m3_routing_key_t ProgramKey(std::initializer_list<uint32_t> opcs) {
    m3_routing_key_t rk = Key(0x10101, kProgramNA, M3_TRAFFIC_MODE_OVERRIDE);
    rk.alias[0].si_count = 2;
    rk.alias[0].si_list[0] = 3;
    rk.alias[0].si_list[1] = 5;
    // opc_count starts at 0 from Key and doubles as the next free index, so the caller's list must
    // fit opc_list.
    for (uint32_t opc : opcs)
        rk.alias[0].opc_list[rk.alias[0].opc_count++] = opc;
    return rk;
}

bool AddProgramNA(ProvFailure failed) {
    return !Failed(AddNA(kProgramNA, M3_STANDARD_ANSI), "m3ua_nwapp", failed);
}

// All ones is the value that marks an absent routing context in the records.
uint32_t RCOf(ProgramRC rc) {
    return rc == ProgramRC::kProgram ? kProgramRC : 0xFFFFFFFFu;
}

bool AddLocalAS0(ProvFailure failed, ProgramRC rc = ProgramRC::kProgram) {
    m3_as_conf_t as = ASConf(RCOf(rc), ProgramKey({0x10202, 0x10203, 0x10304, 0x10305}));
    return !Failed(m3ua_as(0, M3_OP_ADD, &as), "m3ua_as", failed);
}

bool AddLocalASP0(uint32_t asp_id, ProvFailure failed) {
    m3_asp_conf_t asp = ASPConf(asp_id, {0});
    asp.def_nwapp = kProgramNA;
    return !Failed(m3ua_asp(0, M3_OP_ADD, &asp), "m3ua_asp", failed);
}

bool AddRemoteASP0(ProvFailure failed) {
    return !Failed(AddRASP(0), "m3ua_r_asp", failed);
}

bool AddUser(uint16_t id, uint32_t local_sp, uint8_t all_traffic, uint32_t as_id,
             ProvFailure failed) {
    m3_usr_conf_t u = {local_sp, all_traffic, as_id};
    return !Failed(m3ua_user(id, M3_OP_ADD, &u), "m3ua_user", failed);
}

// An established connection with 8 streams each way, on association 0 unless told.
bool Connected(uint32_t local_sp, uint32_t remote_sp, ProvFailure failed, uint32_t assoc_id = 0) {
    // The state call names the connection by its SP pair, so the connection has to be added first.
    // The && stops at the first failure, so the callback is told once.
    return !Failed(Connect(local_sp, remote_sp, assoc_id, 8), "m3ua_conn", failed) &&
           !Failed(SetConnState(local_sp, remote_sp, M3_CONN_STATE_ESTB), "m3ua_conn_state",
                   failed);
}

} // namespace

// The order follows the references: the SG lists the remote SGP, the local ASP serves AS 0, the
// users name both, and the routes go through the SG. The connection comes last, when both of its
// SPs exist.
int ProvisionProgramAsp(ProvFailure failed, ProgramRC rc) {
    if (!AddProgramNA(failed) || Failed(AddRSGP(kProgramAspRemote, 1), "m3ua_r_sgp", failed) ||
        Failed(AddSG(kSG, SGConf(M3_TRAFFIC_MODE_OVERRIDE, {kProgramAspRemote})), "m3ua_sg",
               failed))
        return -1;
    if (!AddLocalAS0(failed, rc) || !AddLocalASP0(0xabcd, failed)) return -1;
    if (!AddUser(0, kProgramAspLocal, 3, 0, failed) || !AddUser(1, kProgramAspLocal, 5, 0, failed))
        return -1;
    // These three destinations are also the OPCs in ProgramSgpKey, so the two sides' address plans
    // match.
    for (uint32_t dpc : {0x10203u, 0x10304u, 0x10305u}) {
        m3_route_conf_t r = {dpc, kProgramNA, kSG, 1};
        if (Failed(m3ua_route(M3_OP_ADD, &r), "m3ua_route", failed)) return -1;
    }
    if (!Connected(kProgramAspLocal, kProgramAspRemote, failed)) return -1;
    // The option is set on an existing connection, so it has to follow Connected.
    uint32_t no_rc = M3_CONN_OPT_NO_RC;
    if (rc == ProgramRC::kNone &&
        Failed(m3ua_conn_opt(kProgramAspLocal, kProgramAspRemote, M3_OP_MODIFY, &no_rc),
               "m3ua_conn_opt", failed))
        return -1;
    return 0;
}

// ProgramKey fixes the mode to override, so the requested mode is written over it afterwards.
m3_routing_key_t ProgramSgpKey(uint32_t mode) {
    m3_routing_key_t rk = ProgramKey({0x10203, 0x10304, 0x10305});
    rk.traffic_mode = mode;
    return rk;
}

int ProvisionProgramSgp(ProvFailure failed, ProgramRC rc) {
    if (!AddProgramNA(failed) || !AddRemoteASP0(failed)) return -1;
    const m3_r_as_conf_t ras = RASConf(RCOf(rc), ProgramSgpKey(), 1);
    if (Failed(AddRAS(0, ras), "m3ua_r_as", failed)) return -1;
    m3_sgp_conf_t sgp = SGPConf(kProgramNA);
    // member is indexed by remote AS, then by remote ASP; both entries were added above, before
    // the SGP that ties them together.
    sgp.member[0][0] = 1;
    if (Failed(AddSGP(kProgramSgpLocal, sgp), "m3ua_sgp", failed) ||
        !AddUser(0, kProgramSgpLocal, 1, 0, failed))
        return -1;
    return Connected(kProgramSgpLocal, kProgramSgpRemote, failed) ? 0 : -1;
}

int ProvisionTwoAspSgp(uint32_t mode, ProvFailure failed) {
    if (!AddProgramNA(failed) || !AddRemoteASP0(failed) || Failed(AddRASP(1), "m3ua_r_asp", failed))
        return -1;
    const m3_routing_key_t rk0 = ProgramSgpKey(mode);
    // Both keys share the DPC and SIs, so only the OPC tells the two remote ASs apart; 0x10101 is
    // therefore kept out of the OPC list of rk0.
    m3_routing_key_t rk1 = ProgramKey({0x10101});
    rk1.traffic_mode = mode;
    // Override traffic has one active ASP at a time, so a minimum of 2 could not be met. Every
    // other mode gets 2, which takes both remote ASPs.
    const uint8_t min0 = mode == M3_TRAFFIC_MODE_OVERRIDE ? 1 : 2;
    if (Failed(AddRAS(0, RASConf(kProgramRC, rk0, min0)), "m3ua_r_as", failed) ||
        Failed(AddRAS(1, RASConf(kSecondRC, rk1, 1)), "m3ua_r_as", failed))
        return -1;
    m3_sgp_conf_t sgp = SGPConf(kProgramNA);
    // Remote AS 0 gets remote ASPs 0 and 1, remote AS 1 only remote ASP 1; member[1][0] stays 0
    // from SGPConf.
    sgp.member[0][0] = sgp.member[0][1] = sgp.member[1][1] = 1;
    if (Failed(AddSGP(kProgramSgpLocal, sgp), "m3ua_sgp", failed) ||
        !AddUser(0, kProgramSgpLocal, 1, 0, failed))
        return -1;
    if (!Connected(kProgramSgpLocal, kProgramSgpRemote, failed)) return -1;
    // The first 1 is the remote ASP's SP id, the last one its association; the first connection
    // holds association 0.
    return Connected(kProgramSgpLocal, 1, failed, 1) ? 0 : -1;
}

m3_transfer_req_t ProgramTransfer(const m3_rtlbl_t &label) {
    m3_transfer_req_t r{};
    // The field is signed; 0x1abcdef fits in 31 bits, so the cast keeps its value.
    r.na = (int32_t)kProgramNA;
    r.include_rc = 1;
    r.correlation_id = 0xfcdc1298;
    r.label = label;
    r.data_len = (uint32_t)kTestPayload.size();
    // The request points into kTestPayload, which has static storage, so it stays valid after the
    // return.
    r.data = kTestPayload.data();
    return r;
}

int ProvisionAspPeer(uint32_t asp_id, ProvFailure failed) {
    if (!AddProgramNA(failed) || !AddLocalAS0(failed) || !AddLocalASP0(asp_id, failed) ||
        !AddRemoteASP0(failed))
        return -1;
    return Connected(0, 0, failed) ? 0 : -1;
}

std::array<uint32_t, M3_MAX_MEM_POOLS> PoolFree() {
    std::array<uint32_t, M3_MAX_MEM_POOLS> free{};
    for (size_t i = 0; i < free.size(); i++)
        free[i] = m3MemPoolsList.pools[i].free_bufs;
    return free;
}

uint32_t TimersActive() {
    char text[1024];
    // The count is read out of the diagnostic text: "Number of Active Timers: 3" gives 3, as %u
    // skips blanks. The returned length bounds the string, so no terminator is needed. Text
    // without that phrase gives 0.
    uint32_t len = m3uaTimerMgrDiag(text, sizeof text);
    std::string diag(text, len);
    unsigned active = 0;
    auto at = diag.find("Number of Active Timers:");
    if (at != std::string::npos)
        std::sscanf(diag.c_str() + at, "Number of Active Timers:%u", &active);
    return active;
}

// A request is served from the pool of the next power of two above it, so one an octet short
// of from_size takes from the smallest pool whose buffers hold from_size, and falls through
// to the larger ones as each runs empty.
DryPools::DryPools(uint32_t from_size) {
    // With from_size 32 the request is 31 octets, which the 32-octet pool serves; asking for 32
    // would start one pool higher and leave that one untouched. Sizes 0 and 1 both ask for 1, so 0
    // does not wrap around.
    const uint32_t request = from_size > 1 ? from_size - 1 : 1;
    // The loop ends at the first null, when no pool that could serve the request has a buffer
    // left. held_ itself grows on the ordinary heap, not in the pools.
    for (void *b; (b = m3uaMemAlloc(request)) != nullptr;)
        held_.push_back(b);
}

DryPools::~DryPools() {
    for (void *b : held_)
        m3uaMemFree(b);
}

} // namespace m3test
