/* M3UA message encoders and decoders. */
#ifndef M3UA_M3UA_CODEC_H
#define M3UA_M3UA_CODEC_H

#include "m3ua/m3ua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoders: body is the parameter area (message + 8), body_len its length. 0 or -1 (m3errno). */
int m3uaDecodeDATA(uint32_t body_len, const uint8_t *body, m3_data_inf_t *inf);
/* In M3UA, DUNA, DAVA, DAUD and DRST carry the same parameters, which is why their encoders below
   share this record. body starts after the common header, so the message type cannot be seen here
   and the caller has to keep it. */
int m3uaDecodeDUNA(uint32_t body_len, const uint8_t *body, m3_ssnm_inf_t *inf);
int m3uaDecodeSCON(uint32_t body_len, const uint8_t *body, m3_scon_inf_t *inf);
/* M3UA reports one point code per DUPU, unlike the list in the other SSNM messages. Its cause
   values 0 to 2 match m3_usr_status_t. */
int m3uaDecodeDUPU(uint32_t body_len, const uint8_t *body, m3_dupu_inf_t *inf);
int m3uaDecodeASPUP(uint32_t body_len, const uint8_t *body, m3_aspup_inf_t *inf);
int m3uaDecodeASPUPACK(uint32_t body_len, const uint8_t *body, m3_aspup_inf_t *inf);
int m3uaDecodeASPDN(uint32_t body_len, const uint8_t *body, m3_aspdn_inf_t *inf);
int m3uaDecodeASPDNACK(uint32_t body_len, const uint8_t *body, m3_aspdn_inf_t *inf);
/* The heartbeat data is opaque to the receiver, and M3UA wants it returned unchanged. Request and
   acknowledgement share one record type, so the decoded record can be passed to
   m3uaEncodeHBEATACK. */
int m3uaDecodeHBEAT(uint32_t body_len, const uint8_t *body, m3_hbeat_inf_t *inf);
int m3uaDecodeHBEATACK(uint32_t body_len, const uint8_t *body, m3_hbeat_inf_t *inf);
int m3uaDecodeASPAC(uint32_t body_len, const uint8_t *body, m3_aspac_inf_t *inf);
int m3uaDecodeASPACACK(uint32_t body_len, const uint8_t *body, m3_aspac_inf_t *inf);
int m3uaDecodeASPIA(uint32_t body_len, const uint8_t *body, m3_aspia_inf_t *inf);
int m3uaDecodeASPIAACK(uint32_t body_len, const uint8_t *body, m3_aspia_inf_t *inf);
int m3uaDecodeERROR(uint32_t body_len, const uint8_t *body, m3_err_inf_t *inf);
int m3uaDecodeNTFY(uint32_t body_len, const uint8_t *body, m3_ntfy_inf_t *inf);
int m3uaDecodeREGREQ(uint32_t body_len, const uint8_t *body, m3_reg_req_t *inf);
int m3uaDecodeREGRSP(uint32_t body_len, const uint8_t *body, m3_reg_rsp_t *inf);
int m3uaDecodeDEREGREQ(uint32_t body_len, const uint8_t *body, m3_dereg_req_t *inf);
int m3uaDecodeDEREGRSP(uint32_t body_len, const uint8_t *body, m3_dereg_rsp_t *inf);

/* Encoders: write the whole message, header included, into buf; *len receives its length.
 * The buffer must hold the encoded size; counts above a record's capacity are clamped. */
int m3uaEncodeDATA(const m3_data_inf_t *inf, uint32_t *len, uint8_t *buf);
/* The length written includes the 8-byte header, while the decoders count without it. To decode an
   encoded 24-byte message, pass buf + 8 and a body_len of 16. */
int m3uaEncodeDUNA(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeDAVA(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeDAUD(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeDRST(const m3_ssnm_inf_t *inf, uint32_t *len, uint8_t *buf);
/* Congestion, status type 3 in m3_status_req_t, travels as SCON in M3UA, while types 0 to 2 travel
   as DUPU. */
int m3uaEncodeSCON(const m3_scon_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeDUPU(const m3_dupu_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPUP(const m3_aspup_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPUPACK(const m3_aspup_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPDN(const m3_aspdn_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPDNACK(const m3_aspdn_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeHBEAT(const m3_hbeat_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeHBEATACK(const m3_hbeat_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPAC(const m3_aspac_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPACACK(const m3_aspac_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPIA(const m3_aspia_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeASPIAACK(const m3_aspia_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeERROR(const m3_err_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeNTFY(const m3_ntfy_inf_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeREGREQ(const m3_reg_req_t *inf, uint32_t *len, uint8_t *buf);
/* Layer management's answers supply statuses 0 to 10 only. A value such as M3_RKM_REG_TIMEOUT (51)
   is a local result, and an answer carrying it is refused with 10088 before anything is sent. */
int m3uaEncodeREGRSP(const m3_reg_rsp_t *inf, uint32_t *len, uint8_t *buf);
/* The deregistration encoders are spelled DREG but the matching decoders DEREG, so search for both
   when changing either record. */
int m3uaEncodeDREGREQ(const m3_dereg_req_t *inf, uint32_t *len, uint8_t *buf);
int m3uaEncodeDREGRSP(const m3_dereg_rsp_t *inf, uint32_t *len, uint8_t *buf);

#ifdef __cplusplus
}
#endif

#endif /* M3UA_M3UA_CODEC_H */
