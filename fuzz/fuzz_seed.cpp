// fuzz_seed <dir>: writes the decoder fuzzer's seed corpus, one whole encoded message per file
// (<message>_full with every parameter at capacity, <message>_min with the mandatory ones only).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "m3ua/m3ua_codec.h"

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

uint8_t g_text[512];
uint8_t g_buf[M3_MAX_BUF_SIZE];
std::string g_dir;
int g_failures = 0;

void Save(const char *name, uint32_t len) {
    std::string path = g_dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(g_buf, 1, len, f) != len) {
        std::perror(path.c_str());
        g_failures++;
    }
    if (f != nullptr && std::fclose(f) != 0) {
        std::perror(path.c_str());
        g_failures++;
    }
}

template <class R>
void Write(const char *name, int (*enc)(const R *, uint32_t *, uint8_t *), const R &rec) {
    uint32_t len = 0;
    enc(&rec, &len, g_buf);
    Save(name, len);
}

template <size_t N> void FillRc(uint16_t *count, uint32_t (&list)[N]) {
    *count = (uint16_t)N;
    for (uint32_t i = 0; i < N; i++)
        list[i] = 0x100 + i;
}
template <size_t N> void FillApc(uint16_t *count, uint32_t (&list)[N]) {
    *count = (uint16_t)N;
    for (uint32_t i = 0; i < N; i++)
        list[i] = (i % 4) << 24 | (0x010000 + i);
}

void Data() {
    m3_data_inf_t full{0x102, 0x100, 0x99, {0x010203, 0x040506, 3, 2, 0, 5}, 120, g_text};
    m3_data_inf_t min{kAbsent, kAbsent, kAbsent, {1, 2, 3, 0, 0, 0}, 0, nullptr};
    Write("data_full", m3uaEncodeDATA, full);
    Write("data_min", m3uaEncodeDATA, min);
}

void Ssnm() {
    m3_ssnm_inf_t full{};
    full.na = 0x102;
    FillRc(&full.rc_count, full.rc_list);
    FillApc(&full.apc_count, full.apc_list);
    full.info_len = 255;
    full.info = g_text;
    m3_ssnm_inf_t min{};
    min.na = kAbsent;
    min.apc_count = 1;
    min.apc_list[0] = 0x010203;
    Write("duna_full", m3uaEncodeDUNA, full);
    Write("duna_min", m3uaEncodeDUNA, min);
    Write("dava_full", m3uaEncodeDAVA, full);
    Write("dava_min", m3uaEncodeDAVA, min);
    Write("daud_full", m3uaEncodeDAUD, full);
    Write("daud_min", m3uaEncodeDAUD, min);
    Write("drst_full", m3uaEncodeDRST, full);
    Write("drst_min", m3uaEncodeDRST, min);

    m3_scon_inf_t scon{};
    scon.na = 0x102;
    FillRc(&scon.rc_count, scon.rc_list);
    FillApc(&scon.apc_count, scon.apc_list);
    scon.concerned_dpc = 0x010203;
    scon.cong_level = 2;
    scon.info_len = 255;
    scon.info = g_text;
    m3_scon_inf_t scon_min{};
    scon_min.na = scon_min.concerned_dpc = kAbsent;
    scon_min.apc_count = 1;
    scon_min.apc_list[0] = 0x010203;
    scon_min.cong_level = 255;
    Write("scon_full", m3uaEncodeSCON, scon);
    Write("scon_min", m3uaEncodeSCON, scon_min);

    m3_dupu_inf_t dupu{};
    dupu.na = 0x102;
    FillRc(&dupu.rc_count, dupu.rc_list);
    dupu.apc = 0x010203;
    dupu.cause = 2;
    dupu.user = 5;
    dupu.info_len = 255;
    dupu.info = g_text;
    m3_dupu_inf_t dupu_min{};
    dupu_min.na = kAbsent;
    dupu_min.apc = 0x010203;
    dupu_min.cause = 1;
    dupu_min.user = 3;
    Write("dupu_full", m3uaEncodeDUPU, dupu);
    Write("dupu_min", m3uaEncodeDUPU, dupu_min);
}

void Aspsm() {
    const m3_aspup_inf_t up{0x55, 255, g_text, 0, nullptr}, up_min{kAbsent, 0, nullptr, 0, nullptr};
    Write("aspup_full", m3uaEncodeASPUP, up);
    Write("aspup_min", m3uaEncodeASPUP, up_min);
    Write("aspup_ack_full", m3uaEncodeASPUPACK, up);
    Write("aspup_ack_min", m3uaEncodeASPUPACK, up_min);
    const m3_aspdn_inf_t dn{255, g_text}, dn_min{0, nullptr};
    Write("aspdn_full", m3uaEncodeASPDN, dn);
    Write("aspdn_min", m3uaEncodeASPDN, dn_min);
    Write("aspdn_ack_full", m3uaEncodeASPDNACK, dn);
    Write("aspdn_ack_min", m3uaEncodeASPDNACK, dn_min);
    const m3_hbeat_inf_t hb{301, g_text}, hb_min{0, nullptr};
    Write("beat_full", m3uaEncodeHBEAT, hb);
    Write("beat_min", m3uaEncodeHBEAT, hb_min);
    Write("beat_ack_full", m3uaEncodeHBEATACK, hb);
    Write("beat_ack_min", m3uaEncodeHBEATACK, hb_min);
}

void Asptm() {
    m3_aspac_inf_t ac{};
    ac.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
    FillRc(&ac.rc_count, ac.rc_list);
    ac.info_len = 255;
    ac.info = g_text;
    m3_aspac_inf_t ac_min{};
    ac_min.traffic_mode = kAbsent;
    Write("aspac_full", m3uaEncodeASPAC, ac);
    Write("aspac_min", m3uaEncodeASPAC, ac_min);
    Write("aspac_ack_full", m3uaEncodeASPACACK, ac);
    Write("aspac_ack_min", m3uaEncodeASPACACK, ac_min);
    m3_aspia_inf_t ia{};
    FillRc(&ia.rc_count, ia.rc_list);
    ia.info_len = 255;
    ia.info = g_text;
    const m3_aspia_inf_t ia_min{};
    Write("aspia_full", m3uaEncodeASPIA, ia);
    Write("aspia_min", m3uaEncodeASPIA, ia_min);
    Write("aspia_ack_full", m3uaEncodeASPIAACK, ia);
    Write("aspia_ack_min", m3uaEncodeASPIAACK, ia_min);
}

void Mgmt() {
    m3_err_inf_t err{};
    err.err_code = M3_ERR_MISSING_PARAM;
    FillRc(&err.rc_count, err.rc_list);
    FillApc(&err.apc_count, err.apc_list);
    err.na = 0x102;
    err.diag_len = 64;
    err.diag = g_text;
    m3_err_inf_t err_min{};
    err_min.err_code = M3_ERR_PROTOCOL_ERROR;
    err_min.na = kAbsent;
    Write("err_full", m3uaEncodeERROR, err);
    Write("err_min", m3uaEncodeERROR, err_min);

    m3_ntfy_inf_t ntfy{};
    ntfy.status_type = M3_STATUS_TYPE_AS_STATE_CHANGE;
    ntfy.status_info = M3_STATUS_AS_ACTIVE;
    ntfy.asp_id = 0x55;
    FillRc(&ntfy.rc_count, ntfy.rc_list);
    ntfy.info_len = 255;
    ntfy.info = g_text;
    m3_ntfy_inf_t ntfy_min{};
    ntfy_min.status_type = M3_STATUS_TYPE_OTHER;
    ntfy_min.status_info = M3_STATUS_ASP_FAILURE;
    ntfy_min.asp_id = kAbsent;
    Write("ntfy_full", m3uaEncodeNTFY, ntfy);
    Write("ntfy_min", m3uaEncodeNTFY, ntfy_min);
}

void Rkm() {
    static m3_reg_req_t req, req_min;
    req.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t k = 0; k < M3_MAX_RKM_ENTRIES; k++) {
        m3_reg_req_key_t &key = req.keys[k];
        key.lrk_id = k + 1;
        key.rk.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
        key.rk.na = 0x102;
        key.rk.dpc_count = 1;
        m3_rk_alias_t &a = key.rk.alias[0];
        a.dpc = 0x010200 + k;
        a.si_count = M3_MAX_RK_SI;
        for (uint32_t i = 0; i < M3_MAX_RK_SI; i++)
            a.si_list[i] = (uint8_t)(3 + i);
        a.opc_count = M3_MAX_RK_OPC;
        for (uint32_t i = 0; i < M3_MAX_RK_OPC; i++)
            a.opc_list[i] = 0x020000 + i;
        a.ckt_count = M3_MAX_RK_CIC_RANGE;
        for (uint32_t i = 0; i < M3_MAX_RK_CIC_RANGE; i++)
            a.ckt_list[i] = {0x030000 + i, (uint16_t)(i * 100), (uint16_t)(i * 100 + 99)};
    }
    req_min.count = 1;
    req_min.keys[0].lrk_id = 1;
    req_min.keys[0].rk.traffic_mode = req_min.keys[0].rk.na = kAbsent;
    req_min.keys[0].rk.dpc_count = 1;
    req_min.keys[0].rk.alias[0].dpc = 0x010203;
    Write("reg_req_full", m3uaEncodeREGREQ, req);
    Write("reg_req_min", m3uaEncodeREGREQ, req_min);

    m3_reg_rsp_t rsp{}, rsp_min{};
    rsp.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        rsp.results[i] = {i + 1, i % 13, 0x100 + i};
    rsp_min.count = 1;
    rsp_min.results[0] = {1, M3_REG_STATUS_SUCCESS, 0x100};
    Write("reg_rsp_full", m3uaEncodeREGRSP, rsp);
    Write("reg_rsp_min", m3uaEncodeREGRSP, rsp_min);

    m3_dereg_req_t dreq{}, dreq_min{};
    FillRc(&dreq.rc_count, dreq.rc_list);
    dreq_min.rc_count = 1;
    dreq_min.rc_list[0] = 0x100;
    Write("dereg_req_full", m3uaEncodeDREGREQ, dreq);
    Write("dereg_req_min", m3uaEncodeDREGREQ, dreq_min);

    m3_dereg_rsp_t drsp{}, drsp_min{};
    drsp.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        drsp.results[i] = {0x100 + i, i % 6};
    drsp_min.count = 1;
    drsp_min.results[0] = {0x100, M3_DEREG_STATUS_SUCCESS};
    Write("dereg_rsp_full", m3uaEncodeDREGRSP, drsp);
    Write("dereg_rsp_min", m3uaEncodeDREGRSP, drsp_min);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    for (size_t i = 0; i < sizeof g_text; i++)
        g_text[i] = (uint8_t)('a' + i % 26);
    Data();
    Ssnm();
    Aspsm();
    Asptm();
    Mgmt();
    Rkm();
    return g_failures == 0 ? 0 : 1;
}
