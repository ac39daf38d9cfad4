// Full and minimal records of every message family, for the codec tests, the seed corpus and the
// benchmarks. Header-only: the seed and benchmark programs include it without the test library.
//
// Full records fill every list to its capacity and carry 255-octet INFO Strings; minimal ones hold
// the mandatory parameters only. No octet of any of these encodings is 0xAA (the encoder tests'
// fill), and point codes the encoder masks to 24 bits have a zero top octet, so every record comes
// back whole from an encode and decode.
#pragma once

#include <array>
#include <cstdint>

#include "m3ua/m3ua_codec.h"

namespace m3test {

inline constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// INFO Strings, Diagnostic Information, Heartbeat Data and user data all point in here.
inline constexpr std::array<uint8_t, 2048> kText = [] {
    std::array<uint8_t, 2048> t{};
    for (size_t i = 0; i < t.size(); i++)
        t[i] = (uint8_t)('a' + i % 26);
    return t;
}();
inline const uint8_t *Text() {
    return kText.data();
}

// Routing Contexts with the top bit set, Affected Point Codes with all four top octets.
inline void FillRc(uint16_t &count, uint32_t (&list)[M3_MAX_RC_LIST]) {
    count = M3_MAX_RC_LIST;
    for (uint32_t i = 0; i < M3_MAX_RC_LIST; i++)
        list[i] = 0x80000000u + i;
}
inline void FillApc(uint16_t &count, uint32_t (&list)[M3_MAX_APC_LIST]) {
    count = M3_MAX_APC_LIST;
    for (uint32_t i = 0; i < M3_MAX_APC_LIST; i++)
        list[i] = (i % 4) << 24 | (0x123400 + i);
}

// ---- DATA: the OPC goes out whole, so its top octet is not zero ----

inline m3_data_inf_t FullData(uint16_t data_len) {
    return {0x102, 0x1001, 0x99, {0xfe010203, 0x00040506, 3, 2, 1, 15}, data_len, Text()};
}
inline m3_data_inf_t MinData() {
    return {kAbsent, kAbsent, kAbsent, {1, 2, 0, 0, 0, 0}, 0, nullptr};
}

// The test programs' 120-octet user data: an SCCP UDT carrying a TCAP Begin with a MAP
// SendRoutingInfo invoke, called party 999000000101, calling party 999000000202.
inline constexpr std::array<uint8_t, 120> kTestPayload = {
    0x09, 0x01, 0x03, 0x0e, 0x19,                                     // UDT, class 1, pointers
    0x0b, 0x92, 0x06, 0x00, 0x12, 0x04, 0x99, 0x09, 0x00, 0x00, 0x10, 0x10, // called party
    0x0b, 0x12, 0x08, 0x00, 0x12, 0x04, 0x99, 0x09, 0x00, 0x00, 0x20, 0x20, // calling party
    0x5a, 0x62, 0x58, 0x48, 0x04, 0x86, 0x12, 0x05, 0x72,             // data, Begin, OTID
    0x6b, 0x1a, 0x28, 0x18, 0x06, 0x07, 0x00, 0x11, 0x86, 0x05, 0x01, 0x01, 0x01, // dialogue
    0xa0, 0x0d, 0x60, 0x0b, 0xa1, 0x09, 0x06, 0x07, 0x04, 0x00, 0x00, 0x01, 0x00, 0x05, 0x03,
    0x6c, 0x34, 0xa1, 0x32, 0x02, 0x01, 0x80, 0x02, 0x01, 0x16, 0x30, 0x2a, // invoke
    0x80, 0x07, 0x91, 0x99, 0x09, 0x00, 0x00, 0x10, 0x10,             // msisdn
    0x83, 0x01, 0x00, 0x85, 0x01, 0x01, 0x86, 0x07, 0x91, 0x99, 0x09, 0x00, 0x00, 0x20, 0x20,
    0x87, 0x08, 0x9b, 0xac, 0x03, 0xb9, 0x08, 0x10, 0xae, 0x7d,       // call reference
    0xab, 0x06, 0x03, 0x02, 0x06, 0xc0, 0x05, 0x00};                 // camelInfo

// ---- SSNM ----

inline m3_ssnm_inf_t FullSsnm() {
    m3_ssnm_inf_t r{};
    r.na = 0x102;
    FillRc(r.rc_count, r.rc_list);
    FillApc(r.apc_count, r.apc_list);
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_ssnm_inf_t MinSsnm() {
    m3_ssnm_inf_t r{};
    r.na = kAbsent;
    r.apc_count = 1;
    r.apc_list[0] = 0xff000001;
    return r;
}

inline m3_scon_inf_t FullScon() {
    m3_scon_inf_t r{};
    r.na = 0x102;
    FillRc(r.rc_count, r.rc_list);
    FillApc(r.apc_count, r.apc_list);
    r.concerned_dpc = 0x00123456;
    r.cong_level = 3;
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_scon_inf_t MinScon() {
    m3_scon_inf_t r{};
    r.na = r.concerned_dpc = kAbsent;
    r.apc_count = 1;
    r.apc_list[0] = 7;
    r.cong_level = 255;
    return r;
}

inline m3_dupu_inf_t FullDupu() {
    m3_dupu_inf_t r{};
    r.na = 0x102;
    FillRc(r.rc_count, r.rc_list);
    r.apc = 0x01020304;
    r.cause = 2;
    r.user = 5;
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_dupu_inf_t MinDupu() {
    m3_dupu_inf_t r{};
    r.na = kAbsent;
    r.apc = 0x00000304;
    r.cause = 1;
    r.user = 3;
    return r;
}

// ---- ASPSM ----

inline m3_aspup_inf_t FullAspup() {
    return {0x12345678, M3_MAX_INFO_LEN, Text(), 0, nullptr};
}
inline m3_aspup_inf_t MinAspup() {
    return {kAbsent, 0, nullptr, 0, nullptr};
}

inline m3_aspdn_inf_t FullAspdn() {
    return {M3_MAX_INFO_LEN, Text()};
}
inline m3_aspdn_inf_t MinAspdn() {
    return {0, nullptr};
}

// Heartbeat Data has no capacity: the caller picks the length.
inline m3_hbeat_inf_t FullBeat(uint16_t hb_len) {
    return {hb_len, Text()};
}
inline m3_hbeat_inf_t MinBeat() {
    return {0, nullptr};
}

// ---- ASPTM ----

inline m3_aspac_inf_t FullAspac() {
    m3_aspac_inf_t r{};
    r.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
    FillRc(r.rc_count, r.rc_list);
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_aspac_inf_t MinAspac() {
    m3_aspac_inf_t r{};
    r.traffic_mode = kAbsent;
    return r;
}

inline m3_aspia_inf_t FullAspia() {
    m3_aspia_inf_t r{};
    FillRc(r.rc_count, r.rc_list);
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_aspia_inf_t MinAspia() {
    return m3_aspia_inf_t{};
}

// ---- MGMT ----

inline m3_err_inf_t FullErr(uint16_t diag_len) {
    m3_err_inf_t r{};
    r.err_code = M3_ERR_MISSING_PARAM;
    FillRc(r.rc_count, r.rc_list);
    FillApc(r.apc_count, r.apc_list);
    r.na = 0x102;
    r.diag_len = diag_len;
    r.diag = Text();
    return r;
}
inline m3_err_inf_t MinErr() {
    m3_err_inf_t r{};
    r.err_code = M3_ERR_PROTOCOL_ERROR;
    r.na = kAbsent;
    return r;
}

inline m3_ntfy_inf_t FullNtfy() {
    m3_ntfy_inf_t r{};
    r.status_type = M3_STATUS_TYPE_AS_STATE_CHANGE;
    r.status_info = M3_STATUS_AS_ACTIVE;
    r.asp_id = 0x0a0b0c0d;
    FillRc(r.rc_count, r.rc_list);
    r.info_len = M3_MAX_INFO_LEN;
    r.info = Text();
    return r;
}
inline m3_ntfy_inf_t MinNtfy() {
    m3_ntfy_inf_t r{};
    r.status_type = M3_STATUS_TYPE_OTHER;
    r.status_info = M3_STATUS_ASP_FAILURE;
    r.asp_id = kAbsent;
    return r;
}

// ---- RKM ----

// All M3_MAX_RKM_ENTRIES keys are filled, count says how many go out; each key has Traffic Mode,
// NA as given (kAbsent leaves it out) and one DPC entry with full SI, OPC and circuit range lists.
inline m3_reg_req_t FullRegReq(uint16_t count, uint32_t na) {
    m3_reg_req_t r{};
    r.count = count;
    for (uint32_t k = 0; k < M3_MAX_RKM_ENTRIES; k++) {
        m3_reg_req_key_t &key = r.keys[k];
        key.lrk_id = 100 + k;
        key.rk.traffic_mode = M3_TRAFFIC_MODE_LOADSHARE;
        key.rk.na = na;
        key.rk.dpc_count = 1;
        m3_rk_alias_t &a = key.rk.alias[0];
        a.dpc = 0x00010200 + k;
        a.si_count = M3_MAX_RK_SI;
        for (uint32_t i = 0; i < M3_MAX_RK_SI; i++)
            a.si_list[i] = (uint8_t)(3 + i);
        a.opc_count = M3_MAX_RK_OPC;
        for (uint32_t i = 0; i < M3_MAX_RK_OPC; i++)
            a.opc_list[i] = 0x00020000 + k * 256 + i;
        a.ckt_count = M3_MAX_RK_CIC_RANGE;
        for (uint32_t i = 0; i < M3_MAX_RK_CIC_RANGE; i++)
            a.ckt_list[i] = {0x00030000 + i, (uint16_t)(i * 100), (uint16_t)(i * 100 + 99)};
    }
    return r;
}
// One key of the mandatory parameters: Local RK Identifier and DPC.
inline m3_reg_req_t MinRegReq() {
    m3_reg_req_t r{};
    r.count = 1;
    r.keys[0].lrk_id = 1;
    r.keys[0].rk.traffic_mode = r.keys[0].rk.na = kAbsent;
    r.keys[0].rk.dpc_count = 1;
    r.keys[0].rk.alias[0].dpc = 0x000001;
    return r;
}

inline m3_reg_rsp_t FullRegRsp() {
    m3_reg_rsp_t r{};
    r.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        r.results[i] = {i + 1, i % 13, 0x80000000u + i};
    return r;
}
inline m3_reg_rsp_t MinRegRsp() {
    m3_reg_rsp_t r{};
    r.count = 1;
    r.results[0] = {7, M3_REG_STATUS_SUCCESS, 0x100};
    return r;
}

inline m3_dereg_req_t FullDeregReq() {
    m3_dereg_req_t r{};
    FillRc(r.rc_count, r.rc_list);
    return r;
}
inline m3_dereg_req_t MinDeregReq() {
    m3_dereg_req_t r{};
    r.rc_count = 1;
    r.rc_list[0] = 0x100;
    return r;
}

inline m3_dereg_rsp_t FullDeregRsp() {
    m3_dereg_rsp_t r{};
    r.count = M3_MAX_RKM_ENTRIES;
    for (uint32_t i = 0; i < M3_MAX_RKM_ENTRIES; i++)
        r.results[i] = {0x80000000u + i, i % 6};
    return r;
}
inline m3_dereg_rsp_t MinDeregRsp() {
    m3_dereg_rsp_t r{};
    r.count = 1;
    r.results[0] = {0x100, M3_DEREG_STATUS_SUCCESS};
    return r;
}

} // namespace m3test
