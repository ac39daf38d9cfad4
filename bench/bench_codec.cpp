// Codec cost against a memcpy of the same number of octets as the encoded message.
#include <benchmark/benchmark.h>

#include <cstring>

#include "m3ua/m3ua_codec.h"

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

uint8_t g_text[512];
alignas(64) uint8_t g_src[M3_MAX_BUF_SIZE];
alignas(64) uint8_t g_dst[M3_MAX_BUF_SIZE];

const uint8_t *Text() {
    for (size_t i = 0; i < sizeof g_text; i++)
        g_text[i] = (uint8_t)('a' + i % 26);
    return g_text;
}

m3_data_inf_t Data() {
    return m3_data_inf_t{0x102, 0x100, kAbsent, {0x010203, 0x040506, 3, 2, 0, 5}, 120, Text()};
}

m3_aspac_inf_t Aspac() {
    m3_aspac_inf_t r{};
    r.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
    r.rc_count = M3_MAX_RC_LIST;
    for (uint32_t i = 0; i < M3_MAX_RC_LIST; i++)
        r.rc_list[i] = 0x100 + i;
    r.info_len = 255;
    r.info = Text();
    return r;
}

// One key: Traffic Mode, NA and one DPC entry with 4 SIs, 64 OPCs and 16 circuit ranges.
const m3_reg_req_t &RegReq() {
    static m3_reg_req_t r{};
    r.count = 1;
    m3_reg_req_key_t &key = r.keys[0];
    key.lrk_id = 1;
    key.rk.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
    key.rk.na = 0x102;
    key.rk.dpc_count = 1;
    m3_rk_alias_t &a = key.rk.alias[0];
    a.dpc = 0x010203;
    a.si_count = M3_MAX_RK_SI;
    for (uint32_t i = 0; i < M3_MAX_RK_SI; i++)
        a.si_list[i] = (uint8_t)(3 + i);
    a.opc_count = M3_MAX_RK_OPC;
    for (uint32_t i = 0; i < M3_MAX_RK_OPC; i++)
        a.opc_list[i] = 0x020000 + i;
    a.ckt_count = M3_MAX_RK_CIC_RANGE;
    for (uint32_t i = 0; i < M3_MAX_RK_CIC_RANGE; i++)
        a.ckt_list[i] = {0x030000 + i, (uint16_t)(i * 100), (uint16_t)(i * 100 + 99)};
    return r;
}

template <class R> using EncodeFn = int (*)(const R *, uint32_t *, uint8_t *);
template <class R> using DecodeFn = int (*)(uint32_t, const uint8_t *, R *);

template <class R> void Encode(benchmark::State &state, EncodeFn<R> enc, const R &rec) {
    uint32_t len = 0;
    for (auto _ : state) {
        enc(&rec, &len, g_dst);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * len);
}

template <class R>
void Decode(benchmark::State &state, EncodeFn<R> enc, DecodeFn<R> dec, const R &rec) {
    uint32_t len = 0;
    enc(&rec, &len, g_src);
    static R out;
    for (auto _ : state) {
        int rc = dec(len - 8, g_src + 8, &out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    if (dec(len - 8, g_src + 8, &out) != 0) state.SkipWithError("decoding failed");
    state.SetBytesProcessed((int64_t)state.iterations() * len);
}

// The baseline: copy as many octets as the encoding of rec takes; the size is opaque to the
// compiler, as the encoders' lengths are.
template <class R> void Memcpy(benchmark::State &state, EncodeFn<R> enc, const R &rec) {
    uint32_t len = 0;
    enc(&rec, &len, g_src);
    size_t n = len;
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        std::memcpy(g_dst, g_src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * len);
    state.counters["octets"] = (double)len;
}

void DATA_encode(benchmark::State &s) {
    Encode(s, m3uaEncodeDATA, Data());
}
void DATA_decode(benchmark::State &s) {
    Decode(s, m3uaEncodeDATA, m3uaDecodeDATA, Data());
}
void DATA_memcpy(benchmark::State &s) {
    Memcpy(s, m3uaEncodeDATA, Data());
}
void ASPAC_encode(benchmark::State &s) {
    Encode(s, m3uaEncodeASPAC, Aspac());
}
void ASPAC_decode(benchmark::State &s) {
    Decode(s, m3uaEncodeASPAC, m3uaDecodeASPAC, Aspac());
}
void ASPAC_memcpy(benchmark::State &s) {
    Memcpy(s, m3uaEncodeASPAC, Aspac());
}
void REGREQ_encode(benchmark::State &s) {
    Encode(s, m3uaEncodeREGREQ, RegReq());
}
void REGREQ_decode(benchmark::State &s) {
    Decode(s, m3uaEncodeREGREQ, m3uaDecodeREGREQ, RegReq());
}
void REGREQ_memcpy(benchmark::State &s) {
    Memcpy(s, m3uaEncodeREGREQ, RegReq());
}

BENCHMARK(DATA_encode);
BENCHMARK(DATA_decode);
BENCHMARK(DATA_memcpy);
BENCHMARK(ASPAC_encode);
BENCHMARK(ASPAC_decode);
BENCHMARK(ASPAC_memcpy);
BENCHMARK(REGREQ_encode);
BENCHMARK(REGREQ_decode);
BENCHMARK(REGREQ_memcpy);

} // namespace

BENCHMARK_MAIN();
