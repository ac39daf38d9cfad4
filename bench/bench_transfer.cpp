// Transfer cost as a user sees it: m3ua_transfer of the test DATA to the send hook, and
// m3ua_recvmsg of the 168-octet DATA to the TRANSFER notification read by the user, each next to
// the DATA encode or decode alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "m3ua/m3ua.h"
#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"

namespace {

constexpr uint32_t kNA = 0x1abcdef;
constexpr uint32_t kRC = 0x11223344;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;

// What the send hook took.
uint64_t g_sent = 0;
uint64_t g_sent_octets = 0;

m3_transfer_req_t Request() {
    m3_transfer_req_t r{};
    r.na = (int32_t)kNA;
    r.include_rc = 1;
    r.correlation_id = 0xfcdc1298;
    r.label = {0x10101, 0x10304, 3, 2, 0, 6};
    r.data_len = m3test::kTestPayload.size();
    r.data = m3test::kTestPayload.data();
    return r;
}

// The DATA of that request as it travels: NA, RC, the label and 120 octets, correlation id.
m3_data_inf_t Record() {
    const m3_transfer_req_t r = Request();
    return {kNA, kRC, r.correlation_id, r.label, (uint16_t)r.data_len, r.data};
}

// The key of the programs' AS: override, the NA, DPC 0x10101.
m3_routing_key_t Key() {
    m3_routing_key_t rk{};
    rk.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    rk.na = kNA;
    rk.dpc_count = 1;
    rk.alias[0].dpc = 0x10101;
    return rk;
}

// The peer's message on association 0, stream 0, as the application hands it over; the
// notifications it queued are drained, the RESUMEs of 0x10304 counted.
template <typename Rec>
int PeerSends(int (*encode)(const Rec *, uint32_t *, uint8_t *), const Rec &rec,
              int *resumes = nullptr) {
    alignas(64) static uint8_t buf[M3_MAX_BUF_SIZE];
    uint32_t len = 0;
    if (encode(&rec, &len, buf) != 0) return -1;
    const int rc = m3ua_recvmsg(0, 0, len, buf);
    m3_mgmt_ntfy_t m;
    while (m3ua_mgmt_ntfy(&m) == 0) {
    }
    m3_user_ntfy_t u;
    while (m3ua_user_ntfy(&u) == 0)
        if (resumes != nullptr && u.kind == M3_UNTFY_RESUME && u.u.resume.pc == 0x10304) ++*resumes;
    return rc;
}

int AskState(uint8_t target) {
    m3_asp_state_modify_t req{};
    req.as_count = target == M3_ASP_ACTIVE ? 1 : 0;
    req.as_ids[0] = 0;
    req.target = target;
    return m3ua_asp_state(0, kSGP, M3_OP_MODIFY, &req);
}

m3_aspac_inf_t Aspac() {
    m3_aspac_inf_t a{};
    a.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    a.rc_count = 1;
    a.rc_list[0] = kRC;
    return a;
}

// Local ASP 0 of AS 0 towards remote SGP 0 of SG 0 on an established connection, brought up and
// active by its requests and the SGP's acknowledgements, and the route to 0x10304 made available
// by the SG's DAVA, which the user sees as a RESUME. Null, or what failed.
const char *ProvisionAsp() {
    m3ua_init();
    m3_nwapp_conf_t na = {kNA, M3_STANDARD_ANSI};
    m3_r_sgp_conf_t rsgp = {1};
    m3_sg_conf_t sg{};
    sg.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    sg.sgp_count = 1;
    sg.sgp_ids[0] = kSGP;
    m3_as_conf_t as = {kRC, Key()};
    m3_asp_conf_t asp{};
    asp.asp_id = 0xabcd;
    asp.served[0] = 1;
    asp.def_nwapp = kNA;
    m3_usr_conf_t usr = {0, 0, 0};
    m3_route_conf_t route = {0x10304, kNA, kSGP, 1};
    m3_conn_conf_t conn = {0, 8, 8};
    uint32_t established = M3_CONN_STATE_ESTB;
    if (m3ua_nwapp(M3_OP_ADD, &na) != 0 || m3ua_r_sgp(kSGP, M3_OP_ADD, &rsgp) != 0 ||
        m3ua_sg(kSGP, M3_OP_ADD, &sg) != 0 || m3ua_as(0, M3_OP_ADD, &as) != 0 ||
        m3ua_asp(0, M3_OP_ADD, &asp) != 0 || m3ua_user(0, M3_OP_ADD, &usr) != 0 ||
        m3ua_route(M3_OP_ADD, &route) != 0 || m3ua_conn(0, kSGP, M3_OP_ADD, &conn) < 0 ||
        m3ua_conn_state(0, kSGP, M3_OP_MODIFY, &established) != 0)
        return "provisioning failed";
    const m3_aspup_inf_t ack = {m3test::kAbsent, 0, nullptr, 0, nullptr};
    if (AskState(M3_ASP_INACTIVE) != 0 || PeerSends(m3uaEncodeASPUPACK, ack) != 0)
        return "ASP not up";
    if (AskState(M3_ASP_ACTIVE) != 0 || PeerSends(m3uaEncodeASPACACK, Aspac()) != 0)
        return "ASP not active";
    m3_ssnm_inf_t dava{};
    dava.na = kNA;
    dava.apc_count = 1;
    dava.apc_list[0] = 0x10304;
    int resumed = 0;
    if (PeerSends(m3uaEncodeDAVA, dava, &resumed) != 0 || resumed != 1)
        return "route not available";
    return nullptr;
}

// Local SGP 0 with its all-traffic user 0, remote ASP 0 a member of remote AS 0, on an
// established connection, brought up and active in the AS by its ASPUP and ASPAC. Null, or what
// failed.
const char *ProvisionSgp() {
    m3ua_init();
    m3_nwapp_conf_t na = {kNA, M3_STANDARD_ANSI};
    m3_r_asp_conf_t rasp = {0};
    m3_r_as_conf_t ras = {kRC, Key(), 1};
    m3_sgp_conf_t sgp{};
    sgp.na = kNA;
    sgp.member[0][0] = 1;
    m3_usr_conf_t usr = {kSGP, 1, 0};
    m3_conn_conf_t conn = {0, 8, 8};
    uint32_t established = M3_CONN_STATE_ESTB;
    if (m3ua_nwapp(M3_OP_ADD, &na) != 0 || m3ua_r_asp(0, M3_OP_ADD, &rasp) != 0 ||
        m3ua_r_as(0, M3_OP_ADD, &ras) != 0 || m3ua_sgp(kSGP, M3_OP_ADD, &sgp) != 0 ||
        m3ua_user(0, M3_OP_ADD, &usr) != 0 || m3ua_conn(kSGP, 0, M3_OP_ADD, &conn) < 0 ||
        m3ua_conn_state(kSGP, 0, M3_OP_MODIFY, &established) != 0)
        return "provisioning failed";
    const m3_aspup_inf_t aspup = {0xabcd, 0, nullptr, 0, nullptr};
    uint8_t ras_state = 0;
    if (PeerSends(m3uaEncodeASPUP, aspup) != 0 || PeerSends(m3uaEncodeASPAC, Aspac()) != 0 ||
        m3ua_r_as_state(0, kSGP, M3_OP_GET, &ras_state) != 0 || ras_state != M3_AS_ACTIVE)
        return "remote AS not active";
    return nullptr;
}

// Items are the messages the hook took, so a path that sends nothing measures nothing.
void TransferToHook(benchmark::State &state) {
    if (const char *failed = ProvisionAsp()) {
        state.SkipWithError(failed);
        return;
    }
    const m3_transfer_req_t req = Request();
    g_sent = g_sent_octets = 0;
    for (auto _ : state) {
        int rc = m3ua_transfer(0, &req);
        benchmark::DoNotOptimize(rc);
    }
    if (g_sent != (uint64_t)state.iterations() || g_sent_octets != 168 * g_sent)
        state.SkipWithError("not sent");
    state.SetItemsProcessed((int64_t)g_sent);
}

void DataEncode(benchmark::State &state) {
    const m3_data_inf_t inf = Record();
    alignas(64) static uint8_t buf[M3_MAX_BUF_SIZE];
    uint32_t len = 0;
    for (auto _ : state) {
        m3uaEncodeDATA(&inf, &len, buf);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

alignas(64) uint8_t g_msg[M3_MAX_BUF_SIZE];
uint32_t g_msg_len = 0;

void EncodeMessage() {
    const m3_data_inf_t inf = Record();
    m3uaEncodeDATA(&inf, &g_msg_len, g_msg);
}

// Items are the TRANSFER notifications the user read.
void RecvToUser(benchmark::State &state) {
    if (const char *failed = ProvisionSgp()) {
        state.SkipWithError(failed);
        return;
    }
    EncodeMessage();
    m3_user_ntfy_t n;
    uint64_t delivered = 0;
    uint64_t octets = 0;
    for (auto _ : state) {
        m3ua_recvmsg(0, 1, g_msg_len, g_msg);
        if (m3ua_user_ntfy(&n) == 0 && n.kind == M3_UNTFY_TRANSFER) {
            delivered++;
            octets += n.u.transfer.data_len;
        }
        benchmark::DoNotOptimize(n);
    }
    if (g_msg_len != 168 || delivered != (uint64_t)state.iterations() || octets != 120 * delivered)
        state.SkipWithError("not delivered");
    state.SetItemsProcessed((int64_t)delivered);
}

void DataDecode(benchmark::State &state) {
    EncodeMessage();
    m3_data_inf_t out;
    for (auto _ : state) {
        int rc = m3uaDecodeDATA(g_msg_len - 8, g_msg + 8, &out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}

} // namespace

// The application's send hook: the transport takes the octets.
extern "C" int m3ua_sendmsg(uint32_t, int32_t, uint32_t bytes, const uint8_t *buf) {
    benchmark::DoNotOptimize(buf);
    g_sent++;
    g_sent_octets += bytes;
    return (int)bytes;
}

BENCHMARK(DataEncode);
BENCHMARK(TransferToHook);
BENCHMARK(DataDecode);
BENCHMARK(RecvToUser);

BENCHMARK_MAIN();
