// fuzz_seed <dir>: writes the decoder fuzzer's seed corpus, one whole encoded message per file
// (<message>_full with every parameter at capacity, <message>_min with the mandatory ones only).
#include <cstdio>
#include <string>

#include "m3ua/m3ua_codec.h"
#include "m3ua_records.h"

namespace {

using namespace m3test;

// Shared output of the encoders, overwritten by the next message. The length that an encoder
// reports marks the valid octets, since the tail of a longer earlier message can still lie behind
// them.
uint8_t g_buf[M3_MAX_BUF_SIZE];
std::string g_dir;
// Failures are counted instead of ending the run, so one file that cannot be written does not keep
// the later seeds from being produced.
int g_failures = 0;

// R is deduced from the encoder and the record together, so pairing an encoder with another
// message's record does not compile.
template <class R> using Encoder = int (*)(const R *, uint32_t *, uint8_t *);

template <class R> void Write(const std::string &name, Encoder<R> enc, const R &rec) {
    uint32_t len = 0;
    enc(&rec, &len, g_buf);
    std::string path = g_dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The test for null comes first, so fwrite is not reached without an open file. A short write
    // counts as a failure too.
    if (f == nullptr || std::fwrite(g_buf, 1, len, f) != len) {
        std::perror(path.c_str());
        g_failures++;
    }
    // Buffered octets may reach the disk only at fclose, so its result matters as well. A file
    // that fails both here and above counts twice, which is harmless because main tests for zero.
    if (f != nullptr && std::fclose(f) != 0) {
        std::perror(path.c_str());
        g_failures++;
    }
}

// <name>_full and <name>_min.
template <class R> void Write(const char *name, Encoder<R> enc, const R &full, const R &min) {
    // Three arguments select the overload above, which does the encoding and writing.
    Write(name + std::string("_full"), enc, full);
    Write(name + std::string("_min"), enc, min);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    // The directory must exist already: nothing here creates it, and fopen fails for a path inside
    // a missing one.
    g_dir = argv[1];
    Write("data", m3uaEncodeDATA, FullData(120), MinData());

    // These four messages share one record type, so the same full and minimal contents go through
    // four encoders.
    Write("duna", m3uaEncodeDUNA, FullSsnm(), MinSsnm());
    Write("dava", m3uaEncodeDAVA, FullSsnm(), MinSsnm());
    Write("daud", m3uaEncodeDAUD, FullSsnm(), MinSsnm());
    Write("drst", m3uaEncodeDRST, FullSsnm(), MinSsnm());
    Write("scon", m3uaEncodeSCON, FullScon(), MinScon());
    Write("dupu", m3uaEncodeDUPU, FullDupu(), MinDupu());

    Write("aspup", m3uaEncodeASPUP, FullAspup(), MinAspup());
    Write("aspup_ack", m3uaEncodeASPUPACK, FullAspup(), MinAspup());
    Write("aspdn", m3uaEncodeASPDN, FullAspdn(), MinAspdn());
    Write("aspdn_ack", m3uaEncodeASPDNACK, FullAspdn(), MinAspdn());
    Write("beat", m3uaEncodeHBEAT, FullBeat(301), MinBeat());
    Write("beat_ack", m3uaEncodeHBEATACK, FullBeat(301), MinBeat());

    Write("aspac", m3uaEncodeASPAC, FullAspac(), MinAspac());
    Write("aspac_ack", m3uaEncodeASPACACK, FullAspac(), MinAspac());
    Write("aspia", m3uaEncodeASPIA, FullAspia(), MinAspia());
    Write("aspia_ack", m3uaEncodeASPIAACK, FullAspia(), MinAspia());

    Write("err", m3uaEncodeERROR, FullErr(64), MinErr());
    Write("ntfy", m3uaEncodeNTFY, FullNtfy(), MinNtfy());

    Write("reg_req", m3uaEncodeREGREQ, FullRegReq(M3_MAX_RKM_ENTRIES, 0x102), MinRegReq());
    Write("reg_rsp", m3uaEncodeREGRSP, FullRegRsp(), MinRegRsp());
    Write("dereg_req", m3uaEncodeDREGREQ, FullDeregReq(), MinDeregReq());
    Write("dereg_rsp", m3uaEncodeDREGRSP, FullDeregRsp(), MinDeregRsp());
    return g_failures == 0 ? 0 : 1;
}
