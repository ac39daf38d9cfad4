/* M3UA stack: provisioning tables, connections, notifications and layer-management calls.
 * Included by m3ua.h; not meant to be included on its own. */
#ifndef M3UA_M3UA_PROV_H
#define M3UA_M3UA_PROV_H

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Identifiers, sizes and shared enumerations
 * ---------------------------------------------------------------------------------------- */

#define M3_SPID_ASP 0x00000u
#define M3_SPID_SGP 0x10000u
#define M3_SPID_TYPE_MASK 0xFFFF0000u
#define M3_SPID_INDEX_MASK 0x0000FFFFu
#define M3_NWAPP_NONE 0xFFFFFFFFu
#define M3_AS_ID_ALL 0xFFFFFFFFu

enum {
    M3_MAX_CONN = 128,
    M3_MAX_ASPM_SESS = 8,
    M3_MAX_RKM_SESS = 4,
    M3_MAX_ASSOC_ID = 512,
    M3_MAX_AS = 8,
    M3_MAX_ASP = 4,
    M3_MAX_SGP = 4,
    M3_MAX_R_AS = 8,
    M3_MAX_R_ASP = 4,
    M3_MAX_R_SGP = 8,
    M3_MAX_SG = 8,
    M3_MAX_SG_SGP = 4,
    M3_MAX_SG_ROUTE = 64,
    M3_MAX_NWAPP = 8,
    M3_MAX_USR = 32,
    M3_MGMT_NTFY_MAX = 8,
    M3_USER_NTFY_MAX = 32,
    M3_SESS_NONE = 255,
    M3_ROUTE_BLOCK_SIZE = 511,
    M3_ROUTE_BUCKETS = 256,
    M3_USR_NONE = 0xFFFF
};

typedef enum {
    M3_OP_ADD = 1,
    M3_OP_DELETE = 2,
    M3_OP_GET = 3,
    M3_OP_MODIFY = 4,
    M3_OP_LOCK = 1,
    M3_OP_UNLOCK = 2,
    M3_OP_START = 1,
    M3_OP_STOP = 2,
    M3_OP_ENABLE = 1,
    M3_OP_DISABLE = 2
} m3_op_t;

typedef enum {
    M3_CONN_STATE_NOT_ESTB = 0,
    M3_CONN_STATE_ESTB = 2,
    M3_CONN_STATE_HBEAT_OK = 6
} m3_conn_state_t;

typedef enum {
    M3_CONN_OPT_NO_RC = 0x01,
    M3_CONN_OPT_NO_TRAFFIC_MODE = 0x02,
    M3_CONN_OPT_NO_ASPID = 0x08,
    M3_CONN_OPT_ACK_ASPID = 0x10
} m3_conn_opt_t;

/* State of an ASP in one AS (as_state / ras_state bytes of a connection). */
typedef enum {
    M3_ASP_DOWN = 0,
    M3_ASP_INACTIVE = 1,
    M3_ASP_ACTIVE = 2,
    M3_ASP_AC_PENDING = 5,
    M3_ASP_IA_PENDING = 6
} m3_asp_as_state_t;

typedef enum {
    M3_ASPM_DOWN = 0,
    M3_ASPM_INACTIVE = 1,
    M3_ASPM_ACTIVE = 2,
    M3_ASPM_DNSENT = 3,
    M3_ASPM_UPSENT = 4
} m3_aspm_state_t;

typedef enum {
    M3_RASPM_DOWN = 0,
    M3_RASPM_INACTIVE = 1,
    M3_RASPM_ACTIVE = 2,
    M3_RASPM_DNRECV = 3,
    M3_RASPM_UPRECV = 4
} m3_raspm_state_t;

typedef enum {
    M3_ASPM_ESENDDN = 0,
    M3_ASPM_ESENDUP = 1,
    M3_ASPM_ESENDAC = 2,
    M3_ASPM_ERECVDN = 3,
    M3_ASPM_ERECVDNACK = 4,
    M3_ASPM_ERECVUP = 5,
    M3_ASPM_ERECVUPACK = 6,
    M3_ASPM_ERECVIA = 7,
    M3_ASPM_ERECVIAACK = 8,
    M3_ASPM_ERECVAC = 9,
    M3_ASPM_ERECVACACK = 10,
    M3_ASPM_ETIMEREXP = 11,
    M3_ASPM_NUM_EVENTS = 12
} m3_aspm_event_t;

typedef enum {
    M3_AS_DOWN = 1,
    M3_AS_INACTIVE = 2,
    M3_AS_ACTIVE = 3,
    M3_AS_PENDING = 4
} m3_as_state_t;

typedef enum {
    M3_RAS_EASPDOWN = 0,
    M3_RAS_EASPINACTIVE = 1,
    M3_RAS_EASPACTIVE = 2,
    M3_RAS_ETIMEREXP = 3
} m3_ras_event_t;

typedef enum {
    M3_LRK_UNREGISTERED = 0,
    M3_LRK_REG_PENDING = 1,
    M3_LRK_REGISTERED = 2,
    M3_LRK_DEREG_PENDING = 3
} m3_lrk_state_t;

typedef enum { M3_RRK_IDLE = 0, M3_RRK_PENDING = 1, M3_RRK_REGISTERED = 2 } m3_rrk_state_t;

typedef enum { M3_STANDARD_ANSI = 0, M3_STANDARD_ITU = 1 } m3_nw_standard_t;

typedef enum {
    M3_RTSTATE_NOT_TRACKED = -1,
    M3_RTSTATE_AVAILABLE = 0,
    M3_RTSTATE_UNAVAILABLE = 1,
    M3_RTSTATE_RESTRICTED = 2,
    M3_RTSTATE_CONGESTED_1 = 3,
    M3_RTSTATE_CONGESTED_2 = 4,
    M3_RTSTATE_CONGESTED_3 = 5
} m3_rtstate_t;

enum { M3_FEATURE_RT_PER_RC = 0x1 };

/* ------------------------------------------------------------------------------------------
 * Protocol timers and sessions
 * ---------------------------------------------------------------------------------------- */

typedef enum {
    M3_TIMER_ASPM = 0,
    M3_TIMER_PD = 1,
    M3_TIMER_HBEAT = 2,
    M3_TIMER_RKM = 3
} m3_timer_kind_t;

/* The block every protocol timer carries; the running timer owns it. */
typedef struct {
    uint32_t kind;
    uint32_t owner;
    uint8_t sess_idx;
    uint32_t local_sp;
    uint16_t as_count;
    uint32_t as_list[M3_MAX_AS];
} m3_timer_user_inf_t;

typedef struct {
    uint32_t timer_id;
    uint32_t kind;
    m3_timer_user_inf_t *user_inf;
} m3_timer_evt_t;

typedef struct {
    uint32_t timer_id;
    uint32_t timer_kind;
    m3_timer_user_inf_t *user_inf;
} m3_sess_timer_t;

typedef struct {
    uint8_t in_use;
    m3_sess_timer_t timer;
    uint16_t msg_type;
    uint32_t msg_len;
    uint8_t *msg_buf;
    uint32_t retx_count;
} m3_sess_t;

typedef struct {
    uint16_t msg_type;
    uint32_t msg_len;
    uint8_t *msg_buf;
} m3_sess_msg_t;

typedef struct {
    uint16_t aspm_max_retx;
    uint16_t aspm_long_after;
    uint16_t aspm_short;
    uint16_t aspm_long;
    uint16_t pd_ticks;
    uint16_t hbeat_max_retx;
    uint16_t hbeat_interval;
    uint16_t rkm_max_retx;
    uint16_t rkm_interval;
} m3_timer_conf_t;

extern m3_timer_conf_t m3_timer_table;

/* ------------------------------------------------------------------------------------------
 * Connections
 * ---------------------------------------------------------------------------------------- */

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t assoc_id;
    uint32_t state;
    uint32_t in_streams;
    uint32_t out_streams;
    uint32_t local_sp;
    uint32_t remote_sp;
    uint8_t aspm_state;
    uint8_t raspm_state;
    uint32_t options;
    uint8_t as_state[M3_MAX_AS];
    uint8_t ras_state[M3_MAX_R_AS];
    m3_sess_t hbeat_sess;
    m3_sess_t aspm_sess[M3_MAX_ASPM_SESS];
    m3_sess_t rkm_sess[M3_MAX_RKM_SESS];
    uint8_t rc_slot[8];
} m3_conn_t;

extern m3_conn_t m3_conn_table[M3_MAX_CONN];
extern int32_t m3_assoc_conn_map[M3_MAX_ASSOC_ID + 1];

typedef struct {
    uint32_t assoc_id;
    uint32_t in_streams;
    uint32_t out_streams;
} m3_conn_conf_t;

typedef enum {
    M3_CONN_CONF_ASSOC_ID = 0,
    M3_CONN_CONF_IN_STREAMS = 1,
    M3_CONN_CONF_OUT_STREAMS = 2
} m3_conn_conf_name_t;

typedef struct {
    uint32_t conf_name;
    uint32_t assoc_id;
    uint32_t in_streams;
    uint32_t out_streams;
} m3_conn_modify_t;

typedef struct {
    uint32_t timer_group;
    uint16_t cur_values[4];
    uint16_t new_values[4];
} m3_timer_req_t;

/* ------------------------------------------------------------------------------------------
 * Provisioning tables
 * ---------------------------------------------------------------------------------------- */

typedef struct {
    uint8_t in_use;
    uint32_t na;
    uint32_t standard;
    uint32_t restart_state;
} m3_nwapp_t;

typedef struct {
    uint32_t na;
    uint32_t standard;
} m3_nwapp_conf_t;

typedef struct {
    uint32_t new_default;
    uint32_t cur_default;
} m3_default_nwapp_req_t;

extern m3_nwapp_t m3_nwapp_table[M3_MAX_NWAPP];
extern uint32_t m3_def_nwapp;

/* Local AS; the remote AS entry shares the first fields' layout. */
typedef struct {
    uint8_t in_use;
    uint8_t dynamic;
    int32_t rc;
    uint32_t id;
    m3_routing_key_t rk;
} m3_as_t;

typedef struct {
    uint32_t rc;
    m3_routing_key_t rk;
} m3_as_conf_t;

typedef enum { M3_AS_CONF_RC = 0, M3_AS_CONF_RK = 1, M3_AS_CONF_ALL = 2 } m3_as_conf_name_t;

/* m3ua_as M3_OP_MODIFY. A new key (M3_AS_CONF_RK, M3_AS_CONF_ALL) leaves the local routes of the
 * users bound to the AS as they were, made from the old key's DPC and NA when each user was
 * added: delete and add those users again, or change their routes with m3ua_local_route. */
typedef struct {
    uint32_t conf_name;
    m3_as_conf_t as;
} m3_as_modify_t;

extern m3_as_t m3_as_table[M3_MAX_AS];

typedef struct {
    uint8_t in_use;
    uint8_t dynamic;
    uint32_t rc;
    uint32_t id;
    m3_routing_key_t rk;
    uint32_t min_active_asps;
} m3_r_as_t;

typedef struct {
    uint32_t rc;
    m3_routing_key_t rk;
    uint8_t min_active_asps;
} m3_r_as_conf_t;

typedef enum {
    M3_RAS_CONF_RC = 0,
    M3_RAS_CONF_RK = 1,
    M3_RAS_CONF_MIN_ASP = 2,
    M3_RAS_CONF_ALL = 3
} m3_ras_conf_name_t;

typedef struct {
    uint32_t conf_name;
    m3_r_as_conf_t ras;
} m3_r_as_modify_t;

extern m3_r_as_t m3_r_as_table[M3_MAX_R_AS];

/* One queued DATA message of a pending remote AS. */
typedef struct m3_pd_buf {
    uint32_t len;
    uint8_t *buf;
    struct m3_pd_buf *next;
} m3_pd_buf_t;

typedef struct {
    uint8_t registered;
    int32_t rc;
    int32_t lrk_id;
    uint8_t rrk_state;
} m3_rasp_rk_t;

/* One remote AS as one local ASP or SGP sees it. */
typedef struct {
    int32_t pd_timer_id;
    m3_pd_buf_t *pd_head;
    m3_pd_buf_t *pd_tail;
    uint8_t state;
    uint8_t inactive_asps;
    uint8_t active_asps;
    uint8_t member[M3_MAX_R_ASP];
    m3_rasp_rk_t rasp_rk[M3_MAX_R_ASP];
} m3_ras_view_t;

typedef struct {
    int32_t rc;
    uint8_t state;
} m3_lrk_t;

typedef struct {
    int32_t conn;
    m3_lrk_t lrk[M3_MAX_AS];
} m3_asp_peer_t;

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t asp_id;
    uint32_t conf;
    uint8_t served[M3_MAX_AS];
    uint32_t def_nwapp;
    m3_asp_peer_t rasp_peer[M3_MAX_R_ASP];
    m3_asp_peer_t rsgp_peer[M3_MAX_R_SGP];
    m3_ras_view_t ras_view[M3_MAX_R_AS];
} m3_asp_t;

/* m3ua_asp add and get. served[as]: the ASP serves local AS as. member[ras][rasp]: towards a
 * peer ASP, remote ASP rasp serves remote AS ras; the flags of a remote AS not provisioned are
 * ignored. */
typedef struct {
    uint32_t asp_id;
    uint32_t conf;
    uint8_t served[M3_MAX_AS];
    uint32_t def_nwapp;
    uint8_t member[M3_MAX_R_AS][M3_MAX_R_ASP];
} m3_asp_conf_t;

typedef enum {
    M3_ASP_CONF_NW_ASP_ID = 0,
    M3_ASP_CONF_DEF_NWAPP = 1,
    M3_ASP_CONF_ADD_AS = 2,
    M3_ASP_CONF_DEL_AS = 3,
    M3_ASP_CONF_ADD_R_ASP = 4,
    M3_ASP_CONF_DEL_R_ASP = 5
} m3_asp_conf_name_t;

typedef struct {
    uint32_t conf_name;
    m3_asp_conf_t asp;
    uint32_t as_id;
    uint32_t ras_id;
    uint32_t rasp_id;
} m3_asp_modify_t;

extern m3_asp_t m3_asp_table[M3_MAX_ASP];

typedef struct {
    int32_t rc;
    uint8_t state;
} m3_sgp_reserved_t;

typedef struct {
    int32_t conn;
    m3_sgp_reserved_t reserved[8];
} m3_sgp_peer_t;

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t conf;
    uint32_t na;
    uint16_t user_id;
    m3_sgp_peer_t rasp_peer[M3_MAX_R_ASP];
    m3_ras_view_t ras_view[M3_MAX_R_AS];
} m3_sgp_t;

typedef struct {
    uint32_t conf;
    uint32_t na;
    uint8_t member[M3_MAX_R_AS][M3_MAX_R_ASP];
} m3_sgp_conf_t;

typedef enum {
    M3_SGP_CONF_NWAPP = 0,
    M3_SGP_CONF_ADD_R_ASP = 1,
    M3_SGP_CONF_DEL_R_ASP = 2
} m3_sgp_conf_name_t;

typedef struct {
    uint32_t conf_name;
    m3_sgp_conf_t sgp;
    uint32_t ras_id;
    uint32_t rasp_id;
} m3_sgp_modify_t;

extern m3_sgp_t m3_sgp_table[M3_MAX_SGP];

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t conf;
    int32_t asp_id;
    uint8_t locked;
} m3_r_asp_t;

typedef struct {
    uint32_t conf;
} m3_r_asp_conf_t;

/* m3ua_r_asp_state M3_OP_GET: the remote ASP's state in remote AS ras_id at the local SP,
 * 0 down, 1 inactive, 2 active (m3_asp_as_state_t). */
typedef struct {
    uint32_t ras_id;
    uint8_t asp_state;
} m3_r_asp_state_get_t;

extern m3_r_asp_t m3_r_asp_table[M3_MAX_R_ASP];

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t conf;
    uint32_t sg_id;
} m3_r_sgp_t;

typedef struct {
    uint32_t conf;
} m3_r_sgp_conf_t;

extern m3_r_sgp_t m3_r_sgp_table[M3_MAX_R_SGP];

typedef struct {
    uint32_t dpc;
    uint32_t na;
} m3_sg_route_key_t;

/* Container of the route calls, also the route lookup key (dpc, na). */
typedef struct {
    uint32_t dpc;
    uint32_t na;
    uint32_t dest;
    uint8_t priority;
} m3_route_conf_t;

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t traffic_mode;
    uint8_t sgp_count;
    uint32_t sgp_ids[M3_MAX_SG_SGP];
    m3_sg_route_key_t routes[M3_MAX_SG_ROUTE];
    uint16_t route_count;
    int32_t reserved_id;
    uint8_t *reserved_buf;
    uint8_t rt_per_rc;
} m3_sg_t;

typedef struct {
    uint32_t traffic_mode;
    uint8_t sgp_count;
    uint32_t sgp_ids[M3_MAX_SG_SGP];
    uint8_t rt_per_rc;
} m3_sg_conf_t;

typedef enum {
    M3_SG_CONF_TRAFFIC_MODE = 0,
    M3_SG_CONF_SGP_LIST = 1,
    M3_SG_CONF_MODE_AND_SGP_LIST = 2,
    M3_SG_CONF_RT_PER_RC = 3
} m3_sg_conf_name_t;

typedef struct {
    uint32_t conf_name;
    m3_sg_conf_t sg;
} m3_sg_modify_t;

extern m3_sg_t m3_sg_table[M3_MAX_SG];

typedef struct {
    uint8_t in_use;
    uint32_t id;
    uint32_t local_sp;
    uint8_t all_traffic;
    uint32_t as_id;
} m3_usr_t;

extern m3_usr_t m3_usr_table[M3_MAX_USR];

typedef struct {
    uint32_t local_sp;
    uint8_t all_traffic;
    uint32_t as_id;
} m3_usr_conf_t;

/* ------------------------------------------------------------------------------------------
 * Routes and local routes: one block of 256 bucket heads (bucket = point code & 0xFF) and an
 * overflow pool of 255 entries; keys chain from their bucket head, alternatives from a key's
 * first entry.
 * ---------------------------------------------------------------------------------------- */

#define M3_OPC_ANY (-1)

typedef struct m3_route {
    uint8_t in_use;
    uint32_t dpc;
    uint32_t na;
    uint32_t dest;
    int32_t opc;
    uint8_t priority;
    uint32_t state;
    int32_t as_state[M3_MAX_AS];
    struct m3_route *alt;
    struct m3_route *chain;
} m3_route_t;

typedef struct m3_route_block {
    m3_route_t entries[M3_ROUTE_BLOCK_SIZE];
    struct m3_route_block *next;
} m3_route_block_t;

extern m3_route_block_t m3_route_table;

typedef struct m3_local_route {
    uint8_t in_use;
    uint32_t pc;
    uint32_t nwapp;
    uint32_t user_id;
    struct m3_local_route *alt;
    struct m3_local_route *chain;
} m3_local_route_t;

typedef struct m3_local_route_block {
    m3_local_route_t entries[M3_ROUTE_BLOCK_SIZE];
    struct m3_local_route_block *next;
} m3_local_route_block_t;

extern m3_local_route_block_t m3_local_route_table;

typedef struct {
    uint32_t pc;
    uint32_t nwapp;
    uint16_t user_id;
} m3_local_route_conf_t;

typedef struct {
    uint32_t as_id;
    uint8_t asp_state;
} m3_asp_state_get_t;

typedef struct {
    uint16_t as_count;
    uint32_t as_ids[M3_MAX_AS];
    uint8_t target;
} m3_asp_state_modify_t;

/* ------------------------------------------------------------------------------------------
 * Management notifications
 * ---------------------------------------------------------------------------------------- */

typedef enum {
    M3_MNTFY_ASP_STATE = 1,
    M3_MNTFY_AS_STATE = 2,
    M3_MNTFY_RASP_STATE = 3,
    M3_MNTFY_RAS_STATE = 4,
    M3_MNTFY_CONN_STATE = 5,
    M3_MNTFY_NOTIFY = 6,
    M3_MNTFY_ERROR = 7,
    M3_MNTFY_REG_REQ = 8,
    M3_MNTFY_DEREG_REQ = 9,
    M3_MNTFY_REG_RESULT = 10,
    M3_MNTFY_DEREG_RESULT = 11
} m3_mgmt_ntfy_kind_t;

/* The stack's own REG RESULT and DEREG RESULT statuses: the request given up, unanswered or
 * ended by a way down; a success refused here, its RC (in the result) naming another AS on the
 * connection already. */
enum { M3_RKM_REG_TIMEOUT = 51, M3_RKM_REG_RC_IN_USE = 52, M3_RKM_DEREG_TIMEOUT = 101 };

typedef struct {
    uint32_t count;
    uint32_t read_idx;
    uint32_t write_idx;
} m3_ntfy_ring_hdr_t;

typedef struct {
    uint32_t as_id;
    uint32_t rc;
    uint32_t status;
} m3_rkm_ntfy_result_t;

typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint32_t as_id;
    uint8_t state;
} m3_mntfy_asp_state_t;

typedef struct {
    uint32_t as_id;
    uint32_t local_sp;
    uint32_t remote_sp;
    uint8_t state;
} m3_mntfy_as_state_t;

typedef struct {
    uint32_t remote_sp;
    uint32_t local_sp;
    uint32_t ras_id;
    uint8_t state;
} m3_mntfy_rasp_state_t;

typedef struct {
    uint32_t ras_id;
    uint32_t local_sp;
    uint8_t state;
} m3_mntfy_ras_state_t;

typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint32_t state;
} m3_mntfy_conn_state_t;

typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint16_t status_type;
    uint16_t status_info;
    uint32_t asp_id;
    uint16_t count;
    uint32_t as_list[M3_MAX_RC_LIST];
} m3_mntfy_notify_t;

typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint32_t err_code;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint16_t apc_count;
    uint32_t apc_list[M3_MAX_APC_LIST];
    uint32_t na;
    uint16_t diag_len;
    const uint8_t *diag;
} m3_mntfy_error_t;

/* REG REQ and DEREG REQ kinds. */
typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint16_t count;
    uint32_t ras_list[M3_MAX_RKM_ENTRIES];
} m3_mntfy_rkm_req_t;

/* REG RESULT and DEREG RESULT kinds. */
typedef struct {
    uint32_t local_sp;
    uint32_t remote_sp;
    uint16_t count;
    m3_rkm_ntfy_result_t results[M3_MAX_RKM_ENTRIES];
} m3_mntfy_rkm_result_t;

typedef struct {
    uint8_t kind;
    union {
        m3_mntfy_asp_state_t asp_state;
        m3_mntfy_as_state_t as_state;
        m3_mntfy_rasp_state_t rasp_state;
        m3_mntfy_ras_state_t ras_state;
        m3_mntfy_conn_state_t conn_state;
        m3_mntfy_notify_t notify;
        m3_mntfy_error_t error;
        m3_mntfy_rkm_req_t reg_req;
        m3_mntfy_rkm_req_t dereg_req;
        m3_mntfy_rkm_result_t reg_result;
        m3_mntfy_rkm_result_t dereg_result;
    } u;
} m3_mgmt_ntfy_t;

typedef struct {
    m3_ntfy_ring_hdr_t hdr;
    m3_mgmt_ntfy_t entries[M3_MGMT_NTFY_MAX];
} m3_mgmt_ntfy_ring_t;

extern m3_mgmt_ntfy_ring_t m3_mgmt_ntfy_table;

/* ------------------------------------------------------------------------------------------
 * Routing key management: the registering side's and the registrar's entry points
 * ---------------------------------------------------------------------------------------- */

/* Events of m3ua_L_RKM (the local ASP registering its ASs' keys with a peer). */
typedef enum {
    M3_LRKM_EREGISTER = 0,
    M3_LRKM_EREGRSP = 1,
    M3_LRKM_EDEREGISTER = 2,
    M3_LRKM_EDEREGRSP = 3,
    M3_LRKM_ETIMEREXP = 4
} m3_lrkm_event_t;

/* Events of m3ua_R_RKM (the registrar answering a remote ASP). */
typedef enum {
    M3_RRKM_EREGREQ = 0,
    M3_RRKM_ERKSTATUS = 1,
    M3_RRKM_EDEREGREQ = 2
} m3_rrkm_event_t;

/* Local ASs whose keys to register or deregister (events 0 and 2 of m3ua_L_RKM). */
typedef struct {
    uint16_t as_count;
    uint32_t as_ids[M3_MAX_AS];
} m3_lrk_req_t;

/* Layer management's answer for one pending registration: status 0 accepts, 1 to 10 refuse and
 * go out as the Registration Status. An answer with a status above 10 is refused whole (10088),
 * nothing sent or changed. */
typedef struct {
    uint32_t ras_id;
    uint32_t status;
} m3_rrk_status_t;

/* Event 1 of m3ua_R_RKM, on the connection of the remote ASP that asked. */
typedef struct {
    uint16_t count;
    m3_rrk_status_t entries[M3_MAX_RKM_ENTRIES];
} m3_rrk_status_req_t;

/* 0, or -1 with m3errno; an event outside the table fails with 10053. */
int m3ua_L_RKM(m3_conn_t *conn, uint32_t event, void *data);
int m3ua_R_RKM(m3_conn_t *conn, uint32_t event, void *data);

/* ------------------------------------------------------------------------------------------
 * Layer-management calls
 * ---------------------------------------------------------------------------------------- */

int m3ua_init(void);
int m3ua_conn(uint32_t local_sp, uint32_t remote_sp, uint8_t op, void *container);
int m3ua_conn_state(uint32_t local_sp, uint32_t remote_sp, uint8_t op, uint32_t *state);
int m3ua_conn_opt(uint32_t local_sp, uint32_t remote_sp, uint8_t op, uint32_t *options);
int m3ua_heartbeat(uint32_t local_sp, uint32_t remote_sp, uint8_t op);
int m3ua_timer(uint8_t op, m3_timer_req_t *req);
int m3ua_feature(uint8_t op, uint32_t bitmap);
int m3ua_mgmt_ntfy(m3_mgmt_ntfy_t *dst);

int m3ua_nwapp(uint8_t op, m3_nwapp_conf_t *conf);
int m3ua_default_nwapp(uint8_t op, m3_default_nwapp_req_t *req);
int m3ua_as(uint32_t id, uint8_t op, void *container);
int m3ua_asp(uint32_t id, uint8_t op, void *container);
int m3ua_sgp(uint32_t id, uint8_t op, void *container);
int m3ua_asp_state(uint32_t asp, uint32_t remote_sp, uint8_t op, void *container);
int m3ua_sg(uint32_t id, uint8_t op, void *container);
int m3ua_r_as(uint32_t id, uint8_t op, void *container);
/* M3_OP_GET only: the remote AS's state (m3_as_state_t) as that local ASP or SGP sees it. */
int m3ua_r_as_state(uint32_t ras_id, uint32_t local_sp, uint8_t op, uint8_t *state);
int m3ua_r_asp(uint32_t id, uint8_t op, m3_r_asp_conf_t *conf);
int m3ua_r_asplock(uint32_t id, uint8_t op, void *unused);
int m3ua_r_asp_state(uint32_t rasp_id, uint32_t local_sp, uint8_t op, m3_r_asp_state_get_t *state);
int m3ua_r_sgp(uint32_t id, uint8_t op, m3_r_sgp_conf_t *conf);
int m3ua_route(uint8_t op, m3_route_conf_t *conf);
int m3ua_route_from_opc(uint8_t op, uint32_t opc, m3_route_conf_t *conf);
int m3ua_get_rtstate(uint32_t local_sp, uint32_t na, uint32_t dpc, uint32_t opc, uint32_t *out);
int m3ua_user(uint16_t id, uint8_t op, m3_usr_conf_t *conf);
int m3ua_local_route(uint8_t op, m3_local_route_conf_t *conf);

/* Receive entry: the application hands every received SCTP message here. */
int m3ua_recvmsg(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *data);

/* Send hook: defined by the application, never by the library. -1 = not sent. */
int m3ua_sendmsg(uint32_t assoc_id, int32_t stream_id, uint32_t bytes, const uint8_t *buf);

#ifdef __cplusplus
}
#endif

#endif /* M3UA_M3UA_PROV_H */
