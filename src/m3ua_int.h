// Internal calls between the stack's modules (C linkage: they are named by the design).
#pragma once

#include <cstdint>

#include "m3ua/m3ua.h"
#include "m3ua/m3ua_codec.h"

extern "C" {

// ---- connections and sessions ----
int m3uaInitConn(void);
int m3uaAddConn(uint32_t local_sp, uint32_t remote_sp, const m3_conn_conf_t *conf);
int m3uaDeleteConn(uint32_t local_sp, uint32_t remote_sp);
int m3uaGetConnConf(uint32_t local_sp, uint32_t remote_sp, m3_conn_conf_t *out);
int m3uaModifyConnConf(uint32_t local_sp, uint32_t remote_sp, const m3_conn_modify_t *mod);
uint32_t m3uaGetFreeConn(void);
// The pair's connection slot in the local SP's peer record; null for an invalid pair.
int32_t *m3uaConnSlot(uint32_t local_sp, uint32_t remote_sp);
int m3uaGetFreeSess(m3_conn_t *conn, uint8_t *idx);
int m3uaGetFreeRKMSess(m3_conn_t *conn, uint8_t *idx);
int m3uaSetASPMMsgInf(m3_conn_t *conn, uint8_t idx, const m3_sess_msg_t *msg);
int m3uaGetSessFromMsgType(m3_conn_t *conn, uint16_t type, uint8_t *count, uint8_t list[8]);
int m3uaDeleteConnSess(m3_conn_t *conn, uint8_t idx);
int m3uaDeleteRKMSess(m3_conn_t *conn, uint8_t idx);
int m3uaDeleteHbeatSess(m3_conn_t *conn);
int m3uaGetConnState(uint32_t local_sp, uint32_t remote_sp, uint32_t *out);
int m3uaModifyConnState(uint32_t local_sp, uint32_t remote_sp, const uint32_t *new_state);
int m3uaGetConnOpt(uint32_t local_sp, uint32_t remote_sp, uint32_t *out);
int m3uaModifyConnOpt(uint32_t local_sp, uint32_t remote_sp, const uint32_t *options);
int m3uaInitTimer(void);
// A table initialiser's trace line, under the initialisation's own path.
void m3uaTraceInitLine(const char *text);
bool m3uaIsFeatureEnabled(uint32_t bits);
extern uint32_t m3_feature_bitmap;

// ---- send path, protocol timers, expiry dispatch ----
int m3uaSendMsg(m3_conn_t *conn, int32_t stream_id, uint32_t bytes, uint8_t *buf);
// A DATA whose Protocol Data parameter length the caller knows: counted as m3uaSendMsg counts
// it, without parsing the message again.
int m3uaSendDATAMsg(m3_conn_t *conn, int32_t stream_id, uint32_t bytes, uint8_t *buf,
                    uint32_t pd_len);
void m3uaCountDATATx(uint32_t bytes, uint32_t pd_len);
int m3uaStartASPMTimer(m3_conn_t *conn, uint32_t idx, m3_timer_user_inf_t *user_inf, int32_t ticks);
int m3uaStartRKMTimer(m3_conn_t *conn, uint32_t idx, m3_timer_user_inf_t *user_inf, int32_t ticks);
int m3uaStartHBEATTimer(m3_conn_t *conn, m3_timer_user_inf_t *user_inf, int32_t ticks);
int m3uaFreeTimer(m3_sess_timer_t *t);
int m3uaVoid(void);

// ---- layer-management notification writers ----
// The ring entry the next notification fills (cleared), or null when the ring is full;
// m3uaMgmtNtfyCommit queues it.
m3_mgmt_ntfy_t *m3uaMgmtNtfySlot(void);
void m3uaMgmtNtfyCommit(void);
int m3uaNtfyASPState(m3_conn_t *conn, uint32_t as_id, uint8_t state);
int m3uaNtfyASState(uint32_t as_id, m3_conn_t *conn, uint8_t state);
int m3uaNtfyRASPState(m3_conn_t *conn, uint32_t ras_id, uint8_t state);
int m3uaNtfyRASState(m3_r_as_t *ras, uint32_t local_sp, uint8_t state);
int m3uaNtfyConnState(m3_conn_t *conn, uint32_t state);
int m3uaNtfyNotify(m3_conn_t *conn, const m3_ntfy_inf_t *ntfy);
int m3uaNtfyErr(m3_conn_t *conn, const m3_err_inf_t *err);
int m3uaAddNtfyToList(const m3_mgmt_ntfy_t *rec);

// ---- receive road and class handlers ----
void m3uaProcMsg(uint32_t conn_id, int32_t stream_id, const uint8_t *data, uint32_t bytes);
void m3uaProcMGMT(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                  uint32_t bytes);
void m3uaProcTXR(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                 uint32_t bytes);
void m3uaProcSSNM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                  uint32_t bytes);
void m3uaProcASPSM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr,
                   const uint8_t *data, uint32_t bytes);
void m3uaProcASPTM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr,
                   const uint8_t *data, uint32_t bytes);
void m3uaProcRKM(m3_conn_t *conn, int32_t stream_id, const m3_msg_hdr_t *hdr, const uint8_t *data,
                 uint32_t bytes);

// ---- management messages ----
int m3uaAssertERR(m3_conn_t *conn, const m3_err_inf_t *err);
int m3ua_ERECVERR(m3_conn_t *conn, m3_err_inf_t *err);
int m3uaAssertNTFY(m3_conn_t *conn, m3_ntfy_inf_t *ntfy);
int m3ua_ERECVNTFY(m3_conn_t *conn, m3_ntfy_inf_t *ntfy);
int m3ua_ENTFY_ALTASPACTIVE(m3_conn_t *conn, const m3_ntfy_inf_t *ntfy);
int m3ua_ESENDERROR(m3_conn_t *conn, const m3_err_inf_t *err);
// ERR answering a received message: no RC, no APC, no NA, the message as diagnostic.
int m3uaSendErrWithMsg(m3_conn_t *conn, uint32_t code, const uint8_t *msg, uint32_t bytes);
int m3ua_ECONNSTATE(m3_conn_t *conn, const uint32_t *new_state);

// ---- ASP management, heartbeat, AS state machine, RKM ----
int m3uaASPM(m3_conn_t *conn, uint32_t event, void *info);
int m3uaStartHBEAT(m3_conn_t *conn);
int m3uaStopHBEAT(m3_conn_t *conn);
int m3ua_EHBEAT_TIMEREXP(m3_conn_t *conn, m3_timer_evt_t *evt);
int m3uaRAS(m3_conn_t *conn, uint32_t ras_id, uint32_t event, void *info);
// The connection's remote ASP is now inactive or down in the remote AS: the machine hears of
// it only where the AS's state has a step for it, so nothing is refused and no 10053 is left
// behind a success.
void m3uaRASStep(m3_conn_t *conn, uint32_t ras_id, uint32_t event);
int m3uaSendNtfy(m3_r_as_t *ras, m3_conn_t *conn, uint32_t local_sp, m3_ntfy_inf_t *ntfy);
int m3uaStartPDTimer(m3_r_as_t *ras, uint32_t local_sp);

// ---- routing key management ----
typedef enum { M3_RK_NO_MATCH = 0, M3_RK_OVERLAP = 1, M3_RK_EXACT = 2 } m3_rk_match_t;
// List A against list B: m3_rk_match_t.
int m3uaU32ListMatch(uint32_t na, const uint32_t *a, uint32_t nb, const uint32_t *b);
int m3uaU8ListMatch(uint32_t na, const uint8_t *a, uint32_t nb, const uint8_t *b);
int m3uaCktRangeListMatch(uint32_t na, const m3_ckt_range_t *a, uint32_t nb,
                          const m3_ckt_range_t *b);
int m3uaRKAliasParamMatch(const m3_rk_alias_t *a, const m3_rk_alias_t *b);
// Requested key a against stored key b; traffic modes are not compared.
int m3uaRKMatch(const m3_routing_key_t *a, const m3_routing_key_t *b);
// registering side
int m3uaProcRegister(m3_conn_t *conn, m3_lrk_req_t *req);
int m3uaProcRegRsp(m3_conn_t *conn, m3_reg_rsp_t *rsp);
int m3uaProcDeregister(m3_conn_t *conn, m3_lrk_req_t *req);
int m3uaProcDeregRsp(m3_conn_t *conn, m3_dereg_rsp_t *rsp);
int m3uaProcRkmTimeout(m3_conn_t *conn, m3_timer_evt_t *evt);
// The local AS each result's Local-RK-Identifier names, in *as_ids, once the response has passed.
int m3uaAssertREGRSP(m3_conn_t *conn, const m3_reg_rsp_t *rsp, uint32_t *as_ids);
// Forgets every Local-RK-Identifier handed out: the next REG REQ for local AS n gives n again.
void m3uaInitLRKIds(void);
int m3uaAssertDEREGRSP(m3_conn_t *conn, const m3_dereg_rsp_t *rsp, uint32_t *as_ids);
bool m3uaAssertLRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *as_ids);
void m3uaModifyLRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *as_ids);
void m3uaUpdateLRC(m3_conn_t *conn, uint32_t as_id, int32_t rc);
// Moves the elements of a found in b from both lists to c, keeping the order of the rest.
void m3uaCreateCommonLRKList(uint16_t *na, uint32_t *a, uint16_t *nb, uint32_t *b, uint16_t *nc,
                             uint32_t *c);
// A kept REG REQ or DEREG REQ ends unanswered: its ASs' items go back to UNREGISTERED and the
// timeout results are queued. ui is the session's timer block, read before anyone frees it.
void m3uaAbandonRKMRequest(m3_conn_t *conn, uint16_t msg_type, const m3_timer_user_inf_t *ui);
// The local ASP goes down: the request kept in RKM session idx (or every one) ends at once
// with its timeout results, its timer stopped and its session closed.
void m3uaEndRKMRequest(m3_conn_t *conn, uint8_t idx);
void m3uaEndRKMRequests(m3_conn_t *conn);
// registrar
int m3uaProcRegReq(m3_conn_t *conn, m3_reg_req_t *req);
int m3uaProcRkStatus(m3_conn_t *conn, m3_rrk_status_req_t *req);
int m3uaProcDeregReq(m3_conn_t *conn, m3_dereg_req_t *req);
int m3uaRASAlreadyRegistered(m3_conn_t *conn, uint16_t ras);
void m3uaRegisterRASPInRAS(m3_conn_t *conn, uint16_t ras);
void m3uaDeregisterRASPFromRAS(m3_conn_t *conn, uint16_t ras);
void m3uaSaveLRKID(m3_conn_t *conn, m3_r_as_t *ras, int32_t lrk_id);
int32_t m3uaGetLRKID(m3_conn_t *conn, m3_r_as_t *ras);
void m3uaModifyRRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *ras_list);
bool m3uaAssertRRKState(m3_conn_t *conn, uint8_t state, uint16_t count, const uint32_t *ras_list);
bool m3uaCheckDeleteDynamicRAS(uint16_t ras);
// A dynamic remote AS that no remote ASP is a member of any more goes, with its routes and RC
// slot.
void m3uaFreeUnheldDynamicRAS(uint32_t ras);
// The same for every remote AS, once a remote ASP, an SGP or an ASP is gone with its members.
void m3uaFreeAllUnheldDynamicRAS();
// Layer management has made the connection's remote ASP (a slot conn, or none) a member of the
// remote AS: one that is up joins inactive, counted so by the AS machine it now feeds.
void m3uaRASPJoins(m3_conn_t *conn, uint32_t ras);
// Layer management has removed member rasp of the view (of remote AS ras), whose connection is
// conn or none: its registration record is reset, and it is DOWN in the AS before the AS
// machine hears of it, so that it is not counted among the ASPs left. Only a member that
// served the AS and was up there is heard of; a dynamic AS nobody is a member of any more goes.
void m3uaRASPLeaves(m3_ras_view_t *v, uint32_t rasp, m3_conn_t *conn, uint32_t ras);
// The connection's remote ASP went down: the registrations it asked for and layer management
// has not answered end, each with the membership it made; a dynamic remote AS nobody else is a
// member of goes with them. Nothing is sent or notified.
void m3uaEndPendingRegistrations(m3_conn_t *conn);

// Moves every RC found in both the ACK's and the kept request's list into the common list.
int m3uaCreateCommonRCList(uint16_t *ack_count, uint32_t *ack_list, uint16_t *kept_count,
                           uint32_t *kept_list, uint16_t *common_count, uint32_t *common_list);

// ---- ASP state machines: handlers of the local and remote tables ----
typedef int (*m3_aspm_handler_t)(m3_conn_t *conn, void *info);
// Row = state, column = m3_aspm_event_t; a null entry is an empty cell.
extern const m3_aspm_handler_t m3uaAspmStateMachine[5][M3_ASPM_NUM_EVENTS];
extern const m3_aspm_handler_t m3uaRAspmStateMachine[5][M3_ASPM_NUM_EVENTS];
int m3uaModifyASPState(m3_asp_t *asp, uint32_t conn_idx, m3_asp_state_modify_t *req);
int m3uaInvokeRASFSM(m3_conn_t *conn, uint32_t event);
int m3ua_ERECVHBEAT(m3_conn_t *conn, m3_hbeat_inf_t *hb);
int m3ua_ERECVHBEATACK(m3_conn_t *conn, m3_hbeat_inf_t *hb);
// local ASP state maintenance
int m3ua_ASPDOWN_ESENDUP(m3_conn_t *conn, void *info);
int m3ua_ESENDDN(m3_conn_t *conn, void *info);
int m3ua_ASPDOWN_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_ASPUPSENT_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_ASPUPSENT_ERECVUPACK(m3_conn_t *conn, void *info);
int m3ua_ASPUPSENT_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_ASPUPSENT_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_ASPUPSENT_ETIMEREXP(m3_conn_t *conn, void *info);
int m3ua_ASPDNSENT_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_ASPDNSENT_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_ASPDNSENT_ETIMEREXP(m3_conn_t *conn, void *info);
int m3ua_ASPINACTIVE_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_ASPINACTIVE_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ERECVUP(m3_conn_t *conn, void *info);
// local ASP traffic maintenance
int m3ua_ASPINACTIVE_ESENDAC(m3_conn_t *conn, void *info);
int m3ua_ASPINACTIVE_ERECVACACK(m3_conn_t *conn, void *info);
int m3ua_ASPINACTIVE_ERECVIAACK(m3_conn_t *conn, void *info);
int m3ua_ASPINACTIVE_ETIMEREXP(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ESENDIA(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ESENDAC(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ERECVIAACK(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ERECVACACK(m3_conn_t *conn, void *info);
int m3ua_ASPACTIVE_ETIMEREXP(m3_conn_t *conn, void *info);
// remote ASP state maintenance
int m3ua_RASPDOWN_ESENDUP(m3_conn_t *conn, void *info);
int m3ua_RASPDOWN_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_RASPDOWN_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_RASPINACTIVE_ESENDDN(m3_conn_t *conn, void *info);
int m3ua_RASPINACTIVE_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_RASPINACTIVE_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_RASPINACTIVE_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ESENDDN(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_RASPDNRECV_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_RASPDNRECV_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_RASPDNRECV_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_RASPDNRECV_ETIMEREXP(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ESENDDN(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ERECVDN(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ERECVUP(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ERECVUPACK(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ERECVDNACK(m3_conn_t *conn, void *info);
int m3ua_RASPUPRECV_ETIMEREXP(m3_conn_t *conn, void *info);
// remote ASP traffic maintenance
int m3ua_RASPINACTIVE_ERECVIA(m3_conn_t *conn, void *info);
int m3ua_RASPINACTIVE_ERECVAC(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ERECVIA(m3_conn_t *conn, void *info);
int m3ua_RASPACTIVE_ERECVAC(m3_conn_t *conn, void *info);

// ---- routes and route states ----
int m3uaInitRouteTbl(void);
int m3uaAddRoute(const m3_route_conf_t *conf, int32_t opc);
int m3uaDeleteRoute(const m3_route_conf_t *conf, int32_t opc);
// The first route of the key (dpc, na); -1 and null when the key has none.
int m3uaFindRoute(const m3_route_conf_t *key, m3_route_t **out);
int m3uaSetRTState(const m3_sg_route_key_t *key, uint32_t dest, uint8_t priority,
                   uint32_t new_state, uint16_t as_count, const uint32_t *as_list,
                   m3_conn_t *conn);
void m3uaSetRTStatex(m3_sg_route_key_t key, uint32_t dest, uint8_t priority, uint32_t mask,
                     uint32_t new_state, uint16_t as_count, const uint32_t *as_list,
                     m3_conn_t *conn);
int32_t m3uaGetRTStateForLocalAS(uint32_t as_id, const m3_sg_route_key_t *key);
// The SG's own list of the (DPC, NA) pairs routed through it.
int m3uaSGAddRoute(m3_sg_t *sg, const m3_route_conf_t *conf);
int m3uaSGDeleteRoute(m3_sg_t *sg, const m3_route_conf_t *conf);

// ---- users and local routes ----
int m3uaInitUsr(void);
int m3uaDeleteUser(m3_usr_t *usr);
int m3uaInitLocalRouteTbl(void);
int m3uaAddLocalRoute(const m3_local_route_conf_t *key);
// Removes one local route of the key's user, or with point code 0xFFFFFFFF all of them.
int m3uaDeleteLocalRoute(const m3_local_route_conf_t *key);
int m3uaFindLocalRoute(const m3_local_route_conf_t *key, m3_local_route_t **out);
m3_local_route_t *m3uaGetFreeLocalRoute(void);
void m3uaDeleteNodeFromLocalRtTbl(uint32_t idx);

// ---- transfer ----
enum { M3_MAX_RLE = 8 };
int m3ua_ETXR(m3_usr_t *usr, const m3_transfer_req_t *req);
int m3ua_ETXR_PENDING(const m3_usr_t *usr, uint32_t ras, const m3_transfer_req_t *req);
// The route for the label: a remote AS whose key covers it, or an SG of the best usable class
// chosen by the SLS (below the NA's range); n is the size of that class (1 for a remote AS).
int m3uaGetRLEForRTLBL(const m3_usr_t *usr, int32_t na, const m3_rtlbl_t *label, uint16_t cic,
                       uint32_t sls, uint32_t range, uint32_t *dest, uint16_t *n);
// The same, SG routes judged by the route state kept for the user's local AS.
int m3uaGetRLEForLocalAS(const m3_usr_t *usr, int32_t na, const m3_rtlbl_t *label, uint16_t cic,
                         uint32_t sls, uint32_t range, uint32_t *dest, uint16_t *n);
int m3uaMatchRKEY(const m3_routing_key_t *rk, int32_t na, const m3_rtlbl_t *label, uint16_t cic);
// Remote ASP ids (remote AS destination) or remote SGP ids (SG) that can carry the user's
// traffic now, in order.
int m3uaGetAvailableRSPList(const m3_usr_t *usr, uint32_t dest, uint16_t *count,
                            uint32_t list[M3_MAX_R_SGP]);
// One DATA of the request with routing context rc (0xFFFFFFFF: none) on the connection's stream.
int m3uaSendDATA(m3_conn_t *conn, uint32_t stream, const m3_transfer_req_t *req, uint32_t rc);
// Leaves the CIC as it was when the NA's standard gives none.
void m3uaDecodeCIC(uint32_t local_sp, int32_t na, const uint8_t *data, uint16_t *cic);
int m3uaGetUserForRTLBL(m3_conn_t *conn, int32_t na, uint32_t rc, const m3_rtlbl_t *label,
                        uint16_t cic, uint16_t *user);
int m3uaNtfyTxr(uint16_t user, const m3_data_inf_t *inf);
// The state a route is judged by for a local AS: its own, or the AS's where it keeps one.
int32_t m3uaRouteStateForAS(const m3_route_t *r, uint32_t as_id);
// Whether local ASP asp_idx is ASP-ACTIVE towards an SGP of the SG (low half of sg_id).
bool m3uaAssertASPActiveInSG(uint32_t asp_idx, uint32_t sg_id);

// ---- user notifications ----
// The ring entry the next notification fills (cleared), or null when the ring is full;
// m3uaUserNtfyCommit queues it.
m3_user_ntfy_t *m3uaUserNtfySlot(void);
void m3uaUserNtfyCommit(void);
// Takes the user id's queued notifications out of the ring, the others kept in their order.
void m3uaUserNtfyPurge(uint16_t user);
// PAUSE, RESUME and STATUS for every user, or with an RC list only for the users whose local
// AS has a listed RC on the event's connection (and the users of local SGPs).
int m3uaNtfyPause(m3_conn_t *conn, uint32_t na, uint32_t pc, uint16_t rc_count,
                  const uint32_t *rc_list);
int m3uaNtfyResume(m3_conn_t *conn, uint32_t na, uint32_t pc, uint16_t rc_count,
                   const uint32_t *rc_list);
int m3uaNtfyStatus(m3_conn_t *conn, uint32_t na, uint32_t pc, uint32_t concerned_dpc,
                   uint8_t cause, uint8_t status_info, uint16_t rc_count,
                   const uint32_t *rc_list);
int m3uaNtfyAudit(m3_conn_t *conn, uint32_t na, uint8_t mask, uint32_t pc, uint16_t rc_count,
                  const uint32_t *rc_list);
int m3uaNtfyRTState(uint32_t na, uint32_t pc, uint32_t as_id, uint32_t state);

// ---- SSNM senders ----
// 1 when the message went, 0 when nothing qualified for it; -1 with the code of the failure
// (10047 when the send hook refused the message).
int m3ua_EPAUSE(m3_conn_t *conn, const m3_pc_list_req_t *req);
int m3ua_ERESUME(m3_conn_t *conn, const m3_pc_list_req_t *req);
int m3ua_ESTATUS(m3_conn_t *conn, const m3_status_req_t *req);
int m3uaSendDAUD(uint32_t asp_idx, uint32_t sg_id, const m3_pc_list_req_t *req);
// Whether some remote AS is known by the RC: as its own when layer management provisioned it,
// or as registered by a remote ASP.
bool m3uaAssertRASRC(uint32_t rc);
// Whether some provisioned local AS has the RC: as its own, or registered towards a peer.
bool m3uaAssertASRC(uint32_t rc);

// ---- SSNM reception ----
// The checks answer with ERR; 0 lets the message be applied (for the accepted RCs).
int m3uaAssertDUNA(m3_conn_t *conn, const m3_ssnm_inf_t *inf, uint16_t *as_count,
                   uint32_t *as_list);
int m3uaAssertSCON(m3_conn_t *conn, const m3_scon_inf_t *inf, uint16_t *as_count,
                   uint32_t *as_list);
int m3uaAssertDUPU(m3_conn_t *conn, const m3_dupu_inf_t *inf);
int m3uaAssertDAUD(m3_conn_t *conn, const m3_ssnm_inf_t *inf);
int m3ua_ERECVDUNA(m3_conn_t *conn, m3_ssnm_inf_t *inf);
int m3ua_ERECVDAVA(m3_conn_t *conn, m3_ssnm_inf_t *inf);
int m3ua_ERECVDRST(m3_conn_t *conn, m3_ssnm_inf_t *inf);
int m3ua_ERECVSCON(m3_conn_t *conn, m3_scon_inf_t *inf);
int m3ua_ERECVDUPU(m3_conn_t *conn, m3_dupu_inf_t *inf);
int m3ua_ERECVDAUD(m3_conn_t *conn, m3_ssnm_inf_t *inf);
// The route states of the destinations under mask, through the SG of the connection's SGP.
void m3uaUpdateNwState(m3_conn_t *conn, int32_t na, uint8_t mask, uint32_t pc, uint32_t state,
                       uint16_t as_count, const uint32_t *as_list);

// ---- network appearances ----
int m3uaInitNwApp(void);
bool m3uaAssertNwApp(uint32_t na);
uint32_t m3uaGetMaxSLS(uint32_t local_sp, uint32_t na);
int m3uaSetRestartState(uint32_t na, uint32_t state);

// ---- local ASs, ASPs, SGPs, remote ASPs, remote SGPs, SGs ----
int m3uaInitAS(void);
int m3uaInitASP(void);
int m3uaInitSGP(void);
int m3uaInitRASP(void);
int m3uaInitRSGP(void);
int m3uaInitRAS(void);
int m3uaInitSG(void);
// The index of the SG in use that lists the remote SGP, or M3_MAX_SG for none.
uint32_t m3uaSGOfRSGP(uint32_t rsgp_id);
int32_t m3uaGetASFromRC(m3_conn_t *conn, uint32_t rc);
bool m3uaLRCUnique(m3_conn_t *conn, uint32_t rc);
// Whether rc names, or will name again, a served local AS other than `except` (none: M3_MAX_AS,
// else one whose registration waits) on the connection: its static RC, whatever its
// registration (the AS falls back on it once unregistered), or the RC the peer gave it.
bool m3uaRCNamesLocalAS(m3_conn_t *conn, uint32_t rc, uint32_t except);
int m3uaGetASListForASP(uint16_t asp_id, uint16_t *count, uint32_t ids[M3_MAX_AS]);

// ---- remote AS views, pending-data queue, routing-context lookups ----
m3_ras_view_t *m3uaGetRASView(uint32_t ras_idx, uint32_t local_sp);
int m3uaSetPDTimerId(uint32_t ras_idx, uint32_t local_sp, int32_t timer_id);
int m3uaGetPDTimerId(uint32_t ras_idx, uint32_t local_sp, int32_t *out);
int m3uaSetRASState(uint32_t ras_idx, uint32_t local_sp, uint8_t state);
int m3uaGetRASState(uint32_t ras_idx, uint32_t local_sp, uint8_t *out);
int m3uaAddPDBuf(m3_r_as_t *ras, uint32_t local_sp, uint32_t len, uint8_t *buf);
int m3uaGetPDBuf(uint32_t ras_idx, uint32_t local_sp, uint32_t *len, uint8_t **out);
int m3uaDeletePDQ(uint32_t ras_idx, uint32_t local_sp);
int m3uaGetASPsWithState(m3_r_as_t *ras, uint32_t local_sp, uint8_t state, uint8_t *count,
                         uint32_t list[M3_MAX_R_ASP]);
uint32_t m3uaGetRCFromRAS(m3_conn_t *conn, uint32_t ras_idx);
// The remote AS an RC names on the connection, a pending registration's too by the RC an
// earlier one left in its record: only a DEREG REQ looks there, to answer that RC as pending.
int32_t m3uaGetRASFromRC(m3_conn_t *conn, uint32_t rc);
// As m3uaGetRASFromRC, skipping the remote ASs whose registration is pending: the ones every
// other received message may name.
int32_t m3uaGetServedRASFromRC(m3_conn_t *conn, uint32_t rc);
// Whether the connection's remote ASP serves the remote AS: a member, configured or registered.
bool m3uaRASPServes(m3_conn_t *conn, uint32_t ras_idx);
// Whether the connection's remote ASP is up: RASP-INACTIVE or RASP-ACTIVE.
bool m3uaRASPUp(const m3_conn_t *conn);
bool m3uaAssertRRC(uint32_t rc);
// Before a registration record leaves REGISTERED: the RC it named its remote AS by is one just
// freed, for the registrar's choice of the next RC, even where the remote AS had moved off it.
void m3uaRegistrationEnds(const m3_rasp_rk_t *rec);
bool m3uaRRCUnique(m3_conn_t *conn, uint32_t rc);
int m3uaAddDynamicRAS(m3_r_as_t *ras, const m3_r_as_conf_t *conf);
// The free remote AS entry, and the free RC slot of a connection of the table whose RC names no
// local AS there, that has been free the longest (among equals the highest); -1 for none.
int32_t m3uaFreeRASLongest(void);
int32_t m3uaFreeRCSlotLongest(m3_conn_t *conn);
// Back to DOWN with no timer, no queued data and no registration; members stay.
void m3uaResetRASView(uint32_t ras_idx, uint32_t local_sp);
// The delete of the remote AS API, also the registrar's (conf is not read).
int m3uaDeleteRAS(m3_r_as_t *ras, const void *conf);

} // extern "C"

// Kept ASPM requests. What one takes before it is sent: the session that will keep it, its
// buffer, and its retransmission timer with the timer's block.
struct m3_kept_req_t {
    uint8_t idx = M3_SESS_NONE;
    uint8_t *buf = nullptr;
    m3_sess_timer_t timer = {M3_TIMER_ID_NONE, M3_TIMER_ASPM, nullptr};
};
// The buffer of size octets and the timer's block: both or neither (nothing stored: the caller
// reports the failure).
bool m3uaAllocKept(uint32_t size, m3_kept_req_t *k);
// Starts the timer of a request to be kept in session k->idx, with the short interval. When
// none can start (10049 stored) the buffer and the block go back and false is returned.
bool m3uaArmKept(m3_conn_t *conn, m3_kept_req_t *k);
// Gives back what a request took and will not use: its timer, if started, and both buffers.
void m3uaDropKept(m3_kept_req_t *k);
// Keeps the sent request in its session, which owns its buffer and running timer from then on.
void m3uaKeepRequest(m3_conn_t *conn, const m3_kept_req_t &k, uint16_t type, uint32_t len);
// One expiry of a kept request under the shared rule: re-sent with the next interval (true, the
// block on the new timer) or to be given up (false: retries used up or no timer; the block is
// still the caller's).
bool m3uaResendKept(m3_conn_t *conn, m3_timer_user_inf_t *ui);
// The local ASP goes down in every AS, its registration requests ended with their timeout
// results, and ASP-STATE tells of it; the caller has ended its ASPM sessions.
void m3uaLocalASPDown(m3_conn_t *conn);
// Whether an expiry event carries a retransmission block of one of this connection's sessions.
bool m3uaValidASPMExpiry(const m3_conn_t *conn, const void *info);

// The Diagnostic Information length field holds 16 bits: a longer offending message is cut.
inline uint16_t m3uaDiagLen(uint32_t bytes) {
    return bytes > 0xFFFFu ? (uint16_t)0xFFFFu : (uint16_t)bytes;
}

// SP identifier helpers.
inline bool m3uaIsASP(uint32_t sp) { return (sp & M3_SPID_TYPE_MASK) == M3_SPID_ASP; }
inline bool m3uaIsSGP(uint32_t sp) { return (sp & M3_SPID_TYPE_MASK) == M3_SPID_SGP; }
inline uint32_t m3uaSPIndex(uint32_t sp) { return sp & M3_SPID_INDEX_MASK; }

// A record's count, at most the capacity of its list.
inline uint16_t m3uaCapped(uint32_t n, uint32_t cap) {
    return (uint16_t)(n < cap ? n : cap);
}

// -1 is "no routing context" and never matches a received value.
inline bool m3uaSameRC(int32_t have, uint32_t rc) {
    return have != -1 && (uint32_t)have == rc;
}

// The connection's local ASP; null unless the local SP is a local ASP in range.
inline m3_asp_t *m3uaLocalASP(const m3_conn_t *conn) {
    if (conn == nullptr || !m3uaIsASP(conn->local_sp)) return nullptr;
    const uint32_t idx = m3uaSPIndex(conn->local_sp);
    return idx < M3_MAX_ASP ? &m3_asp_table[idx] : nullptr;
}

// The SG a destination id names, null unless its high half says SG and the index is in range.
inline m3_sg_t *m3uaSGOf(uint32_t dest) {
    if (!m3uaIsSGP(dest) || m3uaSPIndex(dest) >= M3_MAX_SG) return nullptr;
    return &m3_sg_table[m3uaSPIndex(dest)];
}

// The in-use connection a peer block's slot names, null for none.
inline m3_conn_t *m3uaSlotConn(int32_t slot) {
    if (slot < 0 || slot >= M3_MAX_CONN || !m3_conn_table[slot].in_use) return nullptr;
    return &m3_conn_table[slot];
}

// The connection a local SP holds towards remote ASP rasp, null for none.
inline m3_conn_t *m3uaRASPConn(uint32_t local_sp, uint32_t rasp) {
    const int32_t *slot = m3uaConnSlot(local_sp, M3_SPID_ASP | rasp);
    return slot != nullptr ? m3uaSlotConn(*slot) : nullptr;
}

// The connection's remote ASP index; M3_MAX_R_ASP unless the remote SP is a remote ASP in range.
inline uint32_t m3uaConnRASP(const m3_conn_t *conn) {
    if (!m3uaIsASP(conn->remote_sp)) return M3_MAX_R_ASP;
    const uint32_t idx = m3uaSPIndex(conn->remote_sp);
    return idx < M3_MAX_R_ASP ? idx : (uint32_t)M3_MAX_R_ASP;
}

// A local ASP's block for a remote SP: remote ASP or remote SGP in range, else null.
inline m3_asp_peer_t *m3uaASPPeer(m3_asp_t *asp, uint32_t remote_sp) {
    const uint32_t idx = m3uaSPIndex(remote_sp);
    if (m3uaIsASP(remote_sp)) return idx < M3_MAX_R_ASP ? &asp->rasp_peer[idx] : nullptr;
    if (m3uaIsSGP(remote_sp)) return idx < M3_MAX_R_SGP ? &asp->rsgp_peer[idx] : nullptr;
    return nullptr;
}

// The routing context of local AS as_id (below M3_MAX_AS) in a local ASP's block for a peer: the
// one registered towards that peer, else the AS's own; 0xFFFFFFFF for none.
inline uint32_t m3uaPeerRC(const m3_asp_peer_t &peer, uint32_t as_id) {
    const m3_lrk_t &item = peer.lrk[as_id];
    switch (item.state) {
    case M3_LRK_UNREGISTERED:
        return (uint32_t)m3_as_table[as_id].rc;
    case M3_LRK_REGISTERED:
        return (uint32_t)item.rc;
    default:
        return 0xFFFFFFFFu;
    }
}

// The same for the peer a connection of a local ASP leads to.
inline uint32_t m3uaGetRCFromAS(const m3_conn_t *conn, uint16_t as_id) {
    m3_asp_t *asp = m3uaLocalASP(conn);
    if (asp == nullptr || as_id >= M3_MAX_AS) return 0xFFFFFFFFu;
    const m3_asp_peer_t *peer = m3uaASPPeer(asp, conn->remote_sp);
    return peer != nullptr ? m3uaPeerRC(*peer, as_id) : 0xFFFFFFFFu;
}
