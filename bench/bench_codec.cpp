// Codec cost against a memcpy of the same number of octets as the encoded message.
#include <benchmark/benchmark.h>

#include <cstring>

#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"

namespace {

alignas(64) uint8_t g_src[M3_MAX_BUF_SIZE];
alignas(64) uint8_t g_dst[M3_MAX_BUF_SIZE];

// 120 octets of user data and no Correlation Id.
m3_data_inf_t Data() {
    m3_data_inf_t r = m3test::FullData(120);
    r.correlation_id = m3test::kAbsent;
    return r;
}

// One key: Traffic Mode, NA and one DPC entry with 4 SIs, 64 OPCs and 16 circuit ranges.
const m3_reg_req_t &RegReq() {
    static const m3_reg_req_t r = m3test::FullRegReq(1, 0x102);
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
    Encode(s, m3uaEncodeASPAC, m3test::FullAspac());
}
void ASPAC_decode(benchmark::State &s) {
    Decode(s, m3uaEncodeASPAC, m3uaDecodeASPAC, m3test::FullAspac());
}
void ASPAC_memcpy(benchmark::State &s) {
    Memcpy(s, m3uaEncodeASPAC, m3test::FullAspac());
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
