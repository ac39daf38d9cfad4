// Transfer cost as a user sees it: m3ua_transfer of the test DATA to the send hook, and
// m3ua_recvmsg of the 168-octet DATA to the TRANSFER notification read by the user, each next to
// the DATA encode or decode alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "m3ua/m3ua.h"
#include "m3ua/m3ua_codec.h"
#include "m3ua_int.h"
#include "m3ua_records.h"

namespace {

constexpr uint32_t kNA = 0x1abcdef;
constexpr uint32_t kRC = 0x11223344;
constexpr uint32_t kSGP = M3_SPID_SGP | 0;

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

bool Check(int rc) {
    return rc == 0;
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

// Local ASP 0 active in AS 0 towards remote SGP 0 of SG 0, the route to 0x10304 available.
bool ProvisionAsp() {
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
    if (!Check(m3ua_nwapp(M3_OP_ADD, &na)) || !Check(m3ua_r_sgp(kSGP, M3_OP_ADD, &rsgp)) ||
        !Check(m3ua_sg(kSGP, M3_OP_ADD, &sg)) || !Check(m3ua_as(0, M3_OP_ADD, &as)) ||
        !Check(m3ua_asp(0, M3_OP_ADD, &asp)) || !Check(m3ua_user(0, M3_OP_ADD, &usr)) ||
        !Check(m3ua_route(M3_OP_ADD, &route)) || m3ua_conn(0, kSGP, M3_OP_ADD, &conn) < 0)
        return false;
    // As ASPUP ACK, ASPAC ACK and DAVA would leave them.
    m3_conn_t &c = m3_conn_table[m3_asp_table[0].rsgp_peer[0].conn];
    c.aspm_state = M3_ASPM_ACTIVE;
    c.as_state[0] = M3_ASP_ACTIVE;
    const m3_sg_route_key_t key = {0x10304, kNA};
    m3uaSetRTState(&key, kSGP, 255, M3_RTSTATE_AVAILABLE, 0, nullptr, &c);
    m3_user_ntfy_t n;
    while (m3ua_user_ntfy(&n) == 0) {
    }
    return true;
}

// Local SGP 0 with its all-traffic user 0, remote ASP 0 a member of remote AS 0.
bool ProvisionSgp() {
    m3ua_init();
    m3_nwapp_conf_t na = {kNA, M3_STANDARD_ANSI};
    m3_r_asp_conf_t rasp = {0};
    m3_r_as_conf_t ras = {kRC, Key(), 1};
    if (!Check(m3ua_nwapp(M3_OP_ADD, &na)) || !Check(m3ua_r_asp(0, M3_OP_ADD, &rasp)) ||
        !Check(m3ua_r_as(0, M3_OP_ADD, &ras)))
        return false;
    m3_sgp_conf_t sgp{};
    sgp.na = kNA;
    sgp.member[0][0] = 1;
    m3_usr_conf_t usr = {kSGP, 1, 0};
    m3_conn_conf_t conn = {0, 8, 8};
    return Check(m3ua_sgp(kSGP, M3_OP_ADD, &sgp)) && Check(m3ua_user(0, M3_OP_ADD, &usr)) &&
           m3ua_conn(kSGP, 0, M3_OP_ADD, &conn) >= 0;
}

void TransferToHook(benchmark::State &state) {
    if (!ProvisionAsp()) {
        state.SkipWithError("provisioning failed");
        return;
    }
    const m3_transfer_req_t req = Request();
    g_sent_octets = 0;
    for (auto _ : state) {
        int rc = m3ua_transfer(0, &req);
        benchmark::DoNotOptimize(rc);
    }
    if (g_sent_octets != 168 * (uint64_t)state.iterations()) state.SkipWithError("not sent");
    state.SetItemsProcessed((int64_t)state.iterations());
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

void RecvToUser(benchmark::State &state) {
    if (!ProvisionSgp()) {
        state.SkipWithError("provisioning failed");
        return;
    }
    EncodeMessage();
    m3_user_ntfy_t n;
    uint64_t delivered = 0;
    for (auto _ : state) {
        m3ua_recvmsg(0, 1, g_msg_len, g_msg);
        if (m3ua_user_ntfy(&n) == 0) delivered += n.u.transfer.data_len;
        benchmark::DoNotOptimize(n);
    }
    if (g_msg_len != 168 || delivered != 120 * (uint64_t)state.iterations())
        state.SkipWithError("not delivered");
    state.SetItemsProcessed((int64_t)state.iterations());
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
    g_sent_octets += bytes;
    return (int)bytes;
}

BENCHMARK(DataEncode);
BENCHMARK(TransferToHook);
BENCHMARK(DataDecode);
BENCHMARK(RecvToUser);

BENCHMARK_MAIN();
