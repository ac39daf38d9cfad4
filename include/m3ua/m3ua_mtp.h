/* M3UA stack: the MTP-primitive API towards the users and the user notification queue.
 * Included by m3ua.h; not meant to be included on its own. */
#ifndef M3UA_M3UA_MTP_H
#define M3UA_M3UA_MTP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Circuit identification code not known. */
#define M3_CIC_NONE 0xFFFFu

typedef enum {
    M3_USR_STATUS_UNKNOWN = 0,
    M3_USR_STATUS_UNEQUIPPED = 1,
    M3_USR_STATUS_INACCESSIBLE = 2,
    M3_USR_STATUS_CONGESTED = 3,
    M3_USR_STATUS_RESTRICTED = 4
} m3_usr_status_t;

/* ------------------------------------------------------------------------------------------
 * Requests
 * ---------------------------------------------------------------------------------------- */

typedef struct {
    int32_t na; /* -1: the local SP's NA for routing, no NA parameter sent */
    uint8_t include_rc;
    uint32_t correlation_id; /* 0xFFFFFFFF: none */
    m3_rtlbl_t label;
    uint32_t data_len;
    const uint8_t *data;
} m3_transfer_req_t;

/* PAUSE, RESUME and AUDIT: point codes carry their mask in the top octet. */
typedef struct {
    uint16_t pc_count;
    uint32_t pc[M3_MAX_APC_LIST];
    int32_t na;
    uint8_t info_len;
    const uint8_t *info;
    uint16_t rc_count; /* read only with the RT-PER-RC feature */
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_pc_list_req_t;

/* Status types 0-2: user part unavailable (the type is the cause). */
typedef struct {
    uint32_t pc;
    uint8_t user_identity;
    uint8_t info_len;
    const uint8_t *info;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_status_upu_t;

/* Status type 3: congestion. */
typedef struct {
    uint16_t pc_count;
    uint32_t pc[M3_MAX_APC_LIST];
    uint32_t concerned_dpc; /* 0xFFFFFFFF: none */
    uint8_t cong_level;
    uint8_t info_len;
    const uint8_t *info;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_status_cong_t;

/* Status type 4: restricted. */
typedef struct {
    uint16_t pc_count;
    uint32_t pc[M3_MAX_APC_LIST];
    uint8_t info_len;
    const uint8_t *info;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_status_rst_t;

typedef struct {
    uint8_t status_type; /* m3_usr_status_t; selects the variant */
    int32_t na;
    union {
        m3_status_upu_t upu;
        m3_status_cong_t cong;
        m3_status_rst_t rst;
    } u;
} m3_status_req_t;

typedef struct {
    int32_t na;
    int32_t restart_state; /* 0 or 1 */
} m3_restart_req_t;

/* ------------------------------------------------------------------------------------------
 * User notifications
 * ---------------------------------------------------------------------------------------- */

typedef enum {
    M3_UNTFY_PAUSE = 1,
    M3_UNTFY_RESUME = 2,
    M3_UNTFY_STATUS = 3,
    M3_UNTFY_TRANSFER = 4,
    M3_UNTFY_AUDIT = 5,
    M3_UNTFY_RTSTATE = 6
} m3_user_ntfy_kind_t;

/* PAUSE and RESUME. */
typedef struct {
    uint32_t na;
    uint32_t pc;
    uint16_t rc_present; /* 1: rc is the routing context that selected this user */
    uint32_t rc;
} m3_untfy_pc_t;

typedef struct {
    uint32_t na;
    uint32_t pc;
    uint32_t concerned_dpc;
    uint8_t cause;       /* m3_usr_status_t 0-3 */
    uint8_t status_info; /* user identity (causes 0-2) or congestion level (cause 3) */
    uint16_t rc_present;
    uint32_t rc;
} m3_untfy_status_t;

/* data points into the received message: valid until the next receive. */
typedef struct {
    uint32_t na;
    uint32_t rc; /* 0xFFFFFFFF: none */
    uint32_t correlation_id;
    m3_rtlbl_t label;
    uint16_t data_len;
    const uint8_t *data;
} m3_untfy_transfer_t;

typedef struct {
    uint32_t na;
    uint8_t mask;
    uint32_t pc;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_untfy_audit_t;

typedef struct {
    uint32_t na;
    uint32_t pc;
    uint32_t rt_state; /* m3_rtstate_t */
    uint32_t as_id;
} m3_untfy_rtstate_t;

typedef struct {
    uint8_t kind;
    uint16_t user_id;
    union {
        m3_untfy_pc_t pause;
        m3_untfy_pc_t resume;
        m3_untfy_status_t status;
        m3_untfy_transfer_t transfer;
        m3_untfy_audit_t audit;
        m3_untfy_rtstate_t rtstate;
    } u;
} m3_user_ntfy_t;

typedef struct {
    m3_ntfy_ring_hdr_t hdr;
    m3_user_ntfy_t entries[M3_USER_NTFY_MAX];
} m3_user_ntfy_ring_t;

extern m3_user_ntfy_ring_t m3_user_ntfy_table;

/* ------------------------------------------------------------------------------------------
 * Primitives: 0, or -1 with m3errno
 * ---------------------------------------------------------------------------------------- */

int m3ua_transfer(uint16_t user, const m3_transfer_req_t *req);
int m3ua_pause(uint16_t user, const m3_pc_list_req_t *req);
int m3ua_resume(uint16_t user, const m3_pc_list_req_t *req);
int m3ua_status(uint16_t user, const m3_status_req_t *req);
int m3ua_restart(uint16_t user, const m3_restart_req_t *req);
int m3ua_audit(uint16_t user, const m3_pc_list_req_t *req);
/* The oldest notification, removed from the queue; -1 with 10054 when there is none. */
int m3ua_user_ntfy(m3_user_ntfy_t *out);

#ifdef __cplusplus
}
#endif

#endif /* M3UA_M3UA_MTP_H */
