/* M3UA stack: public records, constants and calls. Usable from C and C++. */
#ifndef M3UA_M3UA_H
#define M3UA_M3UA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Wire format
 * ---------------------------------------------------------------------------------------- */

enum { M3_VERSION = 1, M3_MSG_HDR_LEN = 8, M3_PARAM_HDR_LEN = 4 };

/* The class is the third octet of the message header. Values 5 to 8 have no name here, so a table
   indexed by class needs ten rows to reach RKM at 9. */
typedef enum {
    M3_CLASS_MGMT = 0,
    M3_CLASS_TXR = 1,
    M3_CLASS_SSNM = 2,
    M3_CLASS_ASPSM = 3,
    M3_CLASS_ASPTM = 4,
    M3_CLASS_RKM = 9
} m3_msg_class_t;

/* Message types, per class. */
enum {
    /* Type numbers repeat from class to class: 1 is NTFY, DATA, DUNA, ASPUP, ASPAC or REG REQ. A
       message is identified by class and type together, for example 9 << 8 | 1 = 0x901 for REG
       REQ. ERR is 0 in class 0, so a combined value of 0 is a real message and cannot stand for
       "none". */
    M3_MSG_ERR = 0,
    M3_MSG_NTFY = 1,

    M3_MSG_DATA = 1,

    /* DUNA, DAVA, DAUD and DRST carry the same parameters and share m3_ssnm_inf_t. SCON and DUPU
       lie between them in number but have records of their own, so a range test on the type does
       not separate the two kinds. */
    M3_MSG_DUNA = 1,
    M3_MSG_DAVA = 2,
    M3_MSG_DAUD = 3,
    M3_MSG_SCON = 4,
    M3_MSG_DUPU = 5,
    M3_MSG_DRST = 6,

    M3_MSG_ASPUP = 1,
    M3_MSG_ASPDN = 2,
    M3_MSG_BEAT = 3,
    M3_MSG_ASPUP_ACK = 4,
    M3_MSG_ASPDN_ACK = 5,
    M3_MSG_BEAT_ACK = 6,

    M3_MSG_ASPAC = 1,
    M3_MSG_ASPIA = 2,
    M3_MSG_ASPAC_ACK = 3,
    M3_MSG_ASPIA_ACK = 4,

    M3_MSG_REG_REQ = 1,
    M3_MSG_REG_RSP = 2,
    M3_MSG_DEREG_REQ = 3,
    M3_MSG_DEREG_RSP = 4
};

/* Tags are 16-bit values at the start of a parameter header, followed by a 16-bit length, which
   together make up M3_PARAM_HDR_LEN. They are sent in network order. */
enum {
    M3_TAG_INFO_STRING = 0x0004,
    M3_TAG_ROUTING_CONTEXT = 0x0006,
    M3_TAG_DIAGNOSTIC_INFO = 0x0007,
    M3_TAG_HEARTBEAT_DATA = 0x0009,
    M3_TAG_TRAFFIC_MODE = 0x000b,
    M3_TAG_ERROR_CODE = 0x000c,
    M3_TAG_STATUS = 0x000d,
    M3_TAG_ASP_ID = 0x0011,
    M3_TAG_AFFECTED_PC = 0x0012,
    M3_TAG_CORRELATION_ID = 0x0013,
    M3_TAG_NETWORK_APPEARANCE = 0x0200,
    M3_TAG_USER_CAUSE = 0x0204,
    M3_TAG_CONGESTION_IND = 0x0205,
    M3_TAG_CONCERNED_DEST = 0x0206,
    M3_TAG_ROUTING_KEY = 0x0207,
    M3_TAG_REG_RESULT = 0x0208,
    M3_TAG_DEREG_RESULT = 0x0209,
    M3_TAG_LOCAL_RK_ID = 0x020a,
    M3_TAG_DPC = 0x020b,
    M3_TAG_SI = 0x020c,
    M3_TAG_OPC_LIST = 0x020e,
    M3_TAG_CIRCUIT_RANGE = 0x020f,
    M3_TAG_PROTOCOL_DATA = 0x0210,
    M3_TAG_REG_STATUS = 0x0212,
    M3_TAG_DEREG_STATUS = 0x0213
};

/* Numbering starts at 1, so a zeroed record does not hold a valid mode. A message without the
   parameter is built with 0xFFFFFFFF in the record's traffic_mode. */
typedef enum {
    M3_TRAFFIC_MODE_OVERRIDE = 1,
    M3_TRAFFIC_MODE_LOADSHARE = 2,
    M3_TRAFFIC_MODE_BROADCAST = 3
} m3_traffic_mode_t;

/* The type decides how the status information is read, so both have to be tested together. */
typedef enum {
    M3_STATUS_TYPE_AS_STATE_CHANGE = 1,
    M3_STATUS_TYPE_OTHER = 2
} m3_status_type_t;

/* Values overlap between the two groups: 2 is AS_INACTIVE under type 1 but ALTERNATE_ASP_ACTIVE
   under type 2, and 3 is AS_ACTIVE or ASP_FAILURE. One switch over the information alone cannot
   list both groups, as its case labels would collide. */
typedef enum {
    /* status type 1 */
    M3_STATUS_AS_INACTIVE = 2,
    M3_STATUS_AS_ACTIVE = 3,
    M3_STATUS_AS_PENDING = 4,
    /* status type 2 */
    M3_STATUS_INSUFFICIENT_ASP = 1,
    M3_STATUS_ALTERNATE_ASP_ACTIVE = 2,
    M3_STATUS_ASP_FAILURE = 3
} m3_status_info_t;

/* Success is 0, so a zeroed result reads as an acceptance. Code that refuses a key has to set the
   status explicitly. */
typedef enum {
    M3_REG_STATUS_SUCCESS = 0,
    M3_REG_STATUS_UNKNOWN = 1,
    M3_REG_STATUS_INVALID_DPC = 2,
    M3_REG_STATUS_INVALID_NA = 3,
    M3_REG_STATUS_INVALID_RK = 4,
    M3_REG_STATUS_PERMISSION_DENIED = 5,
    M3_REG_STATUS_NO_UNIQUE_ROUTING = 6,
    M3_REG_STATUS_RK_NOT_PROVISIONED = 7,
    M3_REG_STATUS_INSUFFICIENT_RESOURCES = 8,
    M3_REG_STATUS_UNSUPPORTED_RK_PARAM = 9,
    M3_REG_STATUS_INVALID_TRAFFIC_MODE = 10,
    M3_REG_STATUS_RK_CHANGE_REFUSED = 11,
    M3_REG_STATUS_RK_ALREADY_REGISTERED = 12
} m3_reg_status_t;

/* This numbering is separate from the registration one: 3 means permission denied here but an
   invalid NA there. Keep the two kinds of status apart, since both travel as plain uint32_t. */
typedef enum {
    M3_DEREG_STATUS_SUCCESS = 0,
    M3_DEREG_STATUS_UNKNOWN = 1,
    M3_DEREG_STATUS_INVALID_RC = 2,
    M3_DEREG_STATUS_PERMISSION_DENIED = 3,
    M3_DEREG_STATUS_NOT_REGISTERED = 4,
    M3_DEREG_STATUS_ASP_ACTIVE = 5
} m3_dereg_status_t;

/* Record capacities. */
enum {
    /* These sizes are built into the records as arrays, so changing one changes the layout of the
       structures and needs the library and its users rebuilt together. A count field beside an
       array must not exceed the array's capacity. */
    M3_MAX_RC_LIST = 16,
    M3_MAX_APC_LIST = 64,
    /* One DPC per routing key, so the alias array has a single element even though the key also
       carries a count. */
    M3_MAX_RK_DPC = 1,
    M3_MAX_RK_SI = 4,
    M3_MAX_RK_OPC = 64,
    M3_MAX_RK_CIC_RANGE = 16,
    M3_MAX_RKM_ENTRIES = 16,
    /* The largest value that the uint8_t info_len fields can hold. A larger capacity would need
       those fields widened too, or lengths would wrap. */
    M3_MAX_INFO_LEN = 255
};

/* Laid over the first 8 octets of a message; length stays in network order. */
typedef struct {
    /* Four single octets followed by a 32-bit length give 8 octets without padding, equal to
       M3_MSG_HDR_LEN. Adding or reordering fields would break the overlay. */
    uint8_t version;
    uint8_t reserved;
    uint8_t msg_class;
    uint8_t msg_type;
    /* Convert with ntohl before comparing or adding: a message of 24 octets reads as 0x18000000 on
       a little-endian host. */
    uint32_t length;
} m3_msg_hdr_t;

/* The field order matters to positional initialisers: {0x10101, 0x10203, 3, 0, 0, 5} means OPC
   0x10101, DPC 0x10203, SI 3, NI 0, MP 0 and SLS 5. */
typedef struct {
    uint32_t opc;
    uint32_t dpc;
    uint8_t si;
    uint8_t ni;
    uint8_t mp;
    uint8_t sls;
} m3_rtlbl_t;

typedef struct {
    /* Absent NA and correlation id are given as 0xFFFFFFFF. Zeroing the record is not enough to
       leave them out, because 0 is a value that could be sent. */
    uint32_t na;
    uint32_t rc;
    uint32_t correlation_id;
    m3_rtlbl_t label;
    /* Counts the user payload alone, without the routing label: a 16-octet payload has data_len
       16. */
    uint16_t data_len;
    /* The record points at the payload and does not hold it, so the octets must stay valid for as
       long as the record is used. */
    const uint8_t *data;
} m3_data_inf_t;

/* DUNA, DAVA, DAUD, DRST. */
typedef struct {
    /* Set to 0xFFFFFFFF for a message without NA, as in the DATA record. */
    uint32_t na;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint16_t apc_count;
    uint32_t apc_list[M3_MAX_APC_LIST];
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_ssnm_inf_t;

/* The extra concerned_dpc and cong_level sit before the info fields, so this record cannot be cast
   to m3_ssnm_inf_t even though it begins with the same members. */
typedef struct {
    uint32_t na;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint16_t apc_count;
    uint32_t apc_list[M3_MAX_APC_LIST];
    uint32_t concerned_dpc;
    uint8_t cong_level;
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_scon_inf_t;

/* DUPU names a single affected point code, so apc is a plain value here and not a counted list. */
typedef struct {
    uint32_t na;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint32_t apc;
    /* Cause and user are the two 16-bit halves of one User/Cause parameter, kept apart in the
       record. */
    uint16_t cause;
    uint16_t user;
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_dupu_inf_t;

/* Used for ASPUP and for its acknowledgement. An asp_id of 0xFFFFFFFF means that the message
   carries no ASP identifier; 0 would be an identifier. */
typedef struct {
    uint32_t asp_id;
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_aspup_inf_t;

/* Serves ASPDN and ASPDN ACK, which have nothing to carry besides the optional info string. */
typedef struct {
    uint8_t info_len;
    const uint8_t *info;
} m3_aspdn_inf_t;

/* Serves BEAT and BEAT ACK. A length of 0 with a null pointer describes a heartbeat without data;
   otherwise the acknowledgement has to return the octets that the BEAT brought. */
typedef struct {
    uint16_t hb_len;
    const uint8_t *hb_data;
} m3_hbeat_inf_t;

/* Serves ASPAC and its acknowledgement. A traffic_mode of 0xFFFFFFFF leaves the mode out, and an
   rc_count of 0 leaves the routing contexts out. */
typedef struct {
    uint32_t traffic_mode;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_aspac_inf_t;

/* Like the ASPAC record but without a traffic mode. An rc_count of 0 again gives a message without
   routing contexts, which is how an ASP serving one AS can send it. */
typedef struct {
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_aspia_inf_t;

typedef struct {
    uint32_t err_code;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint16_t apc_count;
    uint32_t apc_list[M3_MAX_APC_LIST];
    uint32_t na;
    /* Diagnostic data has a 16-bit length, unlike the 8-bit info strings, so it is not bound by
       M3_MAX_INFO_LEN. */
    uint16_t diag_len;
    const uint8_t *diag;
} m3_err_inf_t;

typedef struct {
    /* Read status_info only after this field, since the same number names different events under
       the two types. */
    uint16_t status_type;
    uint16_t status_info;
    /* 0xFFFFFFFF when the notification names no ASP. */
    uint32_t asp_id;
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
    uint8_t info_len;
    const uint8_t *info;
    uint32_t rx_len;
    const uint8_t *rx_msg;
} m3_ntfy_inf_t;

/* The range is tied to its own OPC, so one key can describe circuits towards several originating
   points. */
typedef struct {
    uint32_t opc;
    uint16_t cic_low;
    uint16_t cic_high;
} m3_ckt_range_t;

/* One DPC entry of a routing key. A REG REQ sends its point codes (the DPC, the OPCs, the OPCs
 * of the circuit ranges) as their low 24 bits with the top octet, the mask, 0, whatever these
 * fields hold there. */
typedef struct {
    uint32_t dpc;
    /* A count of 0 leaves the parameter out of the key. An entry that is zeroed and then given a
       DPC therefore describes a key with neither SI nor OPC lists nor circuit ranges. */
    uint16_t si_count;
    uint8_t si_list[M3_MAX_RK_SI];
    uint16_t opc_count;
    uint32_t opc_list[M3_MAX_RK_OPC];
    uint16_t ckt_count;
    m3_ckt_range_t ckt_list[M3_MAX_RK_CIC_RANGE];
} m3_rk_alias_t;

/* The lists are held inline, so a key is large: with the usual alignment one alias takes 400
   octets and a key 412. Copying a key by value copies all of that, unused list entries included. */
typedef struct {
    uint32_t traffic_mode;
    uint32_t na;
    uint8_t dpc_count;
    m3_rk_alias_t alias[M3_MAX_RK_DPC];
} m3_routing_key_t;

typedef struct {
    /* Chosen by the requester and repeated in the result, where it ties the answer to this key.
       Keys in one request therefore need different values. */
    uint32_t lrk_id;
    m3_routing_key_t rk;
} m3_reg_req_key_t;

/* With 16 keys of 416 octets each this record takes about 6.5 KB, which matters when it is placed
   on a small stack. */
typedef struct {
    uint16_t count;
    m3_reg_req_key_t keys[M3_MAX_RKM_ENTRIES];
} m3_reg_req_t;

/* Match a result to its key by lrk_id and not by position, because an answer may arrive late or
   cover only some keys. The rc is the routing context assigned when status is success. */
typedef struct {
    uint32_t lrk_id;
    uint32_t status;
    uint32_t rc;
} m3_reg_result_t;

typedef struct {
    uint16_t count;
    m3_reg_result_t results[M3_MAX_RKM_ENTRIES];
} m3_reg_rsp_t;

typedef struct {
    uint16_t rc_count;
    uint32_t rc_list[M3_MAX_RC_LIST];
} m3_dereg_req_t;

/* A deregistration has no local identifier, so the routing context itself ties the result to the
   request. */
typedef struct {
    uint32_t rc;
    uint32_t status;
} m3_dereg_result_t;

/* The result capacity and M3_MAX_RC_LIST are both 16, so one response can answer a full request.
   Raising only the request's limit would break that. */
typedef struct {
    uint16_t count;
    m3_dereg_result_t results[M3_MAX_RKM_ENTRIES];
} m3_dereg_rsp_t;

/* ------------------------------------------------------------------------------------------
 * Error codes: RFC 4666 codes and the stack's own, both stored in m3errno
 * ---------------------------------------------------------------------------------------- */

typedef enum {
    /* Protocol codes stay far below 10000 and the stack's own start at 10001, so a comparison with
       10000 tells which kind an m3errno value is. The gaps in both ranges are unassigned here. */
    M3_ERR_INVALID_VERSION = 1,
    M3_ERR_UNSUPPORTED_MSG_CLASS = 3,
    M3_ERR_UNSUPPORTED_MSG_TYPE = 4,
    M3_ERR_UNSUPPORTED_TRAFFIC_MODE = 5,
    M3_ERR_UNEXPECTED_MSG = 6,
    M3_ERR_PROTOCOL_ERROR = 7,
    M3_ERR_INVALID_STREAM_ID = 9,
    M3_ERR_REFUSED_MGMT_BLOCKING = 13,
    M3_ERR_ASPID_REQUIRED = 14,
    M3_ERR_INVALID_ASPID = 15,
    M3_ERR_INVALID_PARAM_VALUE = 17,
    M3_ERR_PARAM_FIELD_ERROR = 18,
    M3_ERR_UNEXPECTED_PARAM = 19,
    M3_ERR_DEST_STATUS_UNKNOWN = 20,
    M3_ERR_INVALID_NA = 21,
    M3_ERR_MISSING_PARAM = 22,
    M3_ERR_INVALID_RC = 25,
    M3_ERR_NO_CONFIGURED_AS = 26,

    M3_E_NULL_INFO = 10001,
    M3_E_INVALID_AS = 10002,
    M3_E_INVALID_OP = 10003,
    M3_E_AS_EXISTS = 10004,
    M3_E_RC_IN_USE = 10005,
    M3_E_INVALID_CONF_NAME = 10007,
    M3_E_INVALID_RC = 10008,
    M3_E_INVALID_ASP = 10009,
    M3_E_ASP_EXISTS = 10010,
    M3_E_DUP_ASPID = 10012,
    M3_E_CONF_AS_NOT_PROVISIONED = 10013,
    M3_E_CONF_R_ASP_NOT_PROVISIONED = 10014,
    M3_E_INVALID_STANDARD = 10015,
    M3_E_INVALID_R_AS = 10016,
    M3_E_INVALID_R_ASP = 10017,
    M3_E_R_ASP_NOT_MEMBER = 10018,
    M3_E_INVALID_R_SGP = 10019,
    M3_E_INVALID_RSP_TYPE = 10020,
    M3_E_AS_NOT_SERVED = 10021,
    M3_E_INVALID_ASP_STATE = 10022,
    M3_E_R_ASP_ALREADY_MEMBER = 10023,
    M3_E_INVALID_LSP_TYPE = 10024,
    M3_E_BOTH_SGP = 10025,
    M3_E_CONN_EXISTS = 10026,
    M3_E_NO_FREE_CONN = 10027,
    M3_E_CONN_NOT_FOUND = 10028,
    M3_E_CONN_STATE = 10029,
    M3_E_INVALID_USER = 10030,
    M3_E_NA_NOT_PROVISIONED = 10031,
    M3_E_NA_EXISTS = 10032,
    M3_E_NO_FREE_NA = 10033,
    M3_E_INVALID_MIN_ASP = 10034,
    M3_E_NO_MEMORY = 10035,
    M3_E_INVALID_SG = 10036,
    M3_E_INVALID_ROUTE_DEST = 10037,
    M3_E_R_SGP_EXISTS = 10038,
    M3_E_SG_EXISTS = 10039,
    M3_E_INVALID_SG_MODE = 10040,
    M3_E_TOO_MANY_SGP = 10041,
    M3_E_SGP_EXISTS = 10042,
    M3_E_MGMT_NTFY_FULL = 10043,
    M3_E_USER_NTFY_FULL = 10044,
    M3_E_UNKNOWN_PARAM = 10045,
    M3_E_UNKNOWN_ASSOC = 10046,
    M3_E_SEND_FAILED = 10047,
    M3_E_TIMER_ID = 10048,
    M3_E_NO_TIMER = 10049,
    M3_E_RC_REQUIRED = 10050,
    M3_E_UNKNOWN_ERR_CODE = 10051,
    M3_E_SGP_NO_USER = 10052,
    M3_E_EVENT_NOT_HANDLED = 10053,
    M3_E_USER_NTFY_EMPTY = 10054,
    M3_E_USER_EXISTS = 10055,
    M3_E_INVALID_SGP = 10056,
    M3_E_SGP_HAS_USER = 10057,
    M3_E_INVALID_LSP = 10058,
    M3_E_R_ASP_EXISTS = 10059,
    M3_E_R_AS_EXISTS = 10060,
    M3_E_MGMT_NTFY_EMPTY = 10061,
    M3_E_INVALID_TIMER_TYPE = 10062,
    M3_E_HBEAT_NOT_ACTIVE = 10063,
    M3_E_HBEAT_ACTIVE = 10064,
    M3_E_TOO_MANY_AS = 10065,
    M3_E_INVALID_RSP = 10066,
    M3_E_IN_USE_BY_CONN = 10067,
    M3_E_SG_HAS_SGP = 10068,
    M3_E_AS_HAS_USER = 10069,
    M3_E_RK_SI_COUNT = 10070,
    M3_E_RK_OPC_COUNT = 10071,
    M3_E_RK_CKT_COUNT = 10072,
    M3_E_INVALID_TRAFFIC_MODE = 10073,
    M3_E_PC_COUNT = 10074,
    M3_E_INVALID_STATUS_TYPE = 10076,
    M3_E_INVALID_CONG_LEVEL = 10077,
    M3_E_INVALID_RESTART_STATE = 10078,
    M3_E_SGP_TO_SG = 10079,
    M3_E_R_AS_UNAVAILABLE = 10080,
    M3_E_SG_UNAVAILABLE = 10081,
    M3_E_NO_ROUTE = 10082,
    M3_E_NO_USABLE_ROUTE = 10083,
    M3_E_RK_DPC_COUNT = 10084,
    M3_E_DUP_PARAM = 10085,
    M3_E_RK_STATE = 10086,
    M3_E_DUP_RC = 10087,
    M3_E_INVALID_REG_STATUS = 10088,
    M3_E_INVALID_DEREG_STATUS = 10089,
    M3_E_RK_NOT_PENDING = 10090,
    M3_E_MEM_SIZE = 10092,
    M3_E_POOL_ALLOC = 10093,
    M3_E_POOL_EXISTS = 10094,
    M3_E_TIMER_INIT = 10095,
    M3_E_SG_ROUTES_FULL = 10098,
    M3_E_SG_ROUTE_NOT_FOUND = 10099,
    M3_E_PFM_CATEGORY = 10100,
    M3_E_NO_FREE_ROUTE = 10101,
    M3_E_INVALID_FEATURE = 10102,
    M3_E_RT_PER_RC_DISABLE = 10103
} m3_err_code_t;

/* Holds 10000 until the first failure; never cleared. */
extern int32_t m3errno;

/* ------------------------------------------------------------------------------------------
 * Trace map
 * ---------------------------------------------------------------------------------------- */

enum {
    /* Each category is a separate bit, so a map is an OR of them: error, configuration and state
       together give 0x007. Bits 0x008 and 0x020 have no name here. */
    M3_TRACE_ERROR = 0x001,
    M3_TRACE_CONFIG = 0x002,
    M3_TRACE_STATE = 0x004,
    M3_TRACE_SSNM = 0x010,
    M3_TRACE_RTSTATE = 0x040,
    M3_TRACE_RECV = 0x080,
    M3_TRACE_SEND = 0x100,
    M3_TRACE_INIT = 0x200,
    M3_TRACE_TIMER = 0x400
};

extern uint32_t m3uaTraceMap;

void m3ua_set_trace_map(uint32_t map);
void m3ua_add_trace(uint32_t bits);
void m3ua_del_trace(uint32_t bits);
uint32_t m3ua_get_trace_map(void);

/* ------------------------------------------------------------------------------------------
 * Performance counters
 * ---------------------------------------------------------------------------------------- */

typedef enum {
    /* Powers of two, so categories can be combined in one mask; all seven together give 127. */
    M3_PFM_ASP = 1,
    M3_PFM_TRANSFER = 2,
    M3_PFM_MGMT = 4,
    M3_PFM_SSNM = 8,
    M3_PFM_RKM = 16,
    M3_PFM_TIMER = 32,
    M3_PFM_THROUGHPUT = 64
} m3_pfm_category_t;

/* Plain numbers and not flags: ENABLE | DISABLE equals 3, which is GET. */
typedef enum { M3_PFM_ENABLE = 1, M3_PFM_DISABLE = 2, M3_PFM_GET = 3 } m3_pfm_op_t;

/* The map dimensions are one above the highest usable index: class RKM is 9 and fits in 10 rows,
   and the highest message type, 6, fits in 8 columns. */
enum { M3_PFM_NUM_COUNTERS = 58, M3_PFM_MAX_CLASS = 10, M3_PFM_MAX_TYPE = 8 };

/* Sending and receiving have their own category and index, so one table entry covers both
   directions of a message. */
typedef struct {
    uint32_t tx_category;
    uint32_t tx_index;
    uint32_t rx_category;
    uint32_t rx_index;
} m3_pfm_msg_map_t;

typedef struct {
    uint8_t reset;
    uint32_t counters[M3_PFM_NUM_COUNTERS];
} m3_pfm_t;

extern uint32_t m3uaPfmData[M3_PFM_NUM_COUNTERS];
extern uint32_t m3uaPfmMap;
/* Indexed by class and then type, for example [9][4] for DEREG RSP. Class and type octets from the
   wire can be as high as 255, so they need a range check before they are used as indexes. */
extern m3_pfm_msg_map_t m3uaMsgClsToPfmTypMap[M3_PFM_MAX_CLASS][M3_PFM_MAX_TYPE];

int m3ua_pfm(uint8_t op, uint32_t category, m3_pfm_t *rec);
int m3_get_pfm(uint32_t category, m3_pfm_t *rec);
void m3uaPfmInit(void);
void m3_incr_kpi(uint32_t category, uint32_t index);
void m3_incr_msg_kpi_tx(uint32_t msg_class, uint32_t msg_type);
void m3_incr_msg_kpi_rx(uint32_t msg_class, uint32_t msg_type);
void m3_incr_kpi_timer_init(const void *user_inf);
void m3_incr_kpi_timer_expr(const void *user_inf);
void m3_incr_thrpt_kpi_tx(const uint8_t *hdr, const uint8_t *msg, uint32_t bytes);
void m3_incr_thrpt_kpi_tot_rx(uint32_t bytes);
void m3_incr_thrpt_kpi_prt_data_rx(uint32_t len);

/* ------------------------------------------------------------------------------------------
 * Timer manager: 256 timers counted in ticks of m3timer_ckexpiry
 * ---------------------------------------------------------------------------------------- */

enum { M3_MAX_TIMERS = 256 };

/* Timer id of a session or view whose timer is not running. */
#define M3_TIMER_ID_NONE 0xFFFFFFFFu

typedef struct {
    uint64_t upper;
    uint64_t lower;
} m3_timer_stamp_t;

/* Links in both directions let a stopped timer be taken out of the middle of a list without
   walking it. */
typedef struct m3_timer_node {
    uint32_t id;
    uint32_t duration;
    m3_timer_stamp_t start;
    m3_timer_stamp_t stop;
    void *user_inf;
    struct m3_timer_node *prev;
    struct m3_timer_node *next;
} m3_timer_node_t;

typedef struct {
    m3_timer_node_t *head;
    m3_timer_node_t *tail;
    uint32_t count;
} m3_timer_list_t;

int m3uaTimerInit(void);
/* The duration is a number of m3timer_ckexpiry calls, not a unit of time: if that is called every
   100 ms, 50 means about 5 seconds. The id needed to stop the timer comes back through timer_id. */
int m3uaStartTimer(uint32_t duration, void *user_inf, uint32_t *timer_id);
int m3uaStopTimer(uint32_t timer_id, void **user_inf);
/* One call is one tick, so the program has to call this at a steady interval. Irregular calls
   stretch or shorten the timers that are running. */
int m3timer_ckexpiry(void);
int m3uaGetTimerBuf(uint32_t timer_id, void **user_inf);
/* Writes the running and free timer counts as text ("Number of Active Timers:%u" and "Number
 * of Free Timers:%u" lines) and returns its length. size must be larger than 256: with 256 or
 * less nothing is written and 0 is returned. */
uint32_t m3uaTimerMgrDiag(char *buf, uint32_t size);

/* Called by the timer manager for every expired timer; owns user_inf from then on. */
void m3uaTimerExpiry(uint32_t timer_id, void *user_inf);

/* ------------------------------------------------------------------------------------------
 * Buffer pools
 * ---------------------------------------------------------------------------------------- */

enum { M3_MAX_MEM_POOLS = 16, M3_MAX_BUF_SIZE = 8192 };

/* Bookkeeping for one pool buffer. The two links allow it to be unlinked without searching its
   list. */
typedef struct m3_mem_buf_hdr {
    uint32_t pool_id;
    uint32_t in_use;
    struct m3_mem_buf_hdr *prev;
    struct m3_mem_buf_hdr *next;
} m3_mem_buf_hdr_t;

typedef struct {
    uint32_t num_bufs;
    uint32_t free_bufs;
    uint32_t buf_size;
    uint32_t allocs;
    uint32_t failures;
    m3_mem_buf_hdr_t *head;
    m3_mem_buf_hdr_t *tail;
} m3_mem_pool_t;

/* The pools are stored inline, so count must stay within M3_MAX_MEM_POOLS. */
typedef struct {
    uint32_t count;
    m3_mem_pool_t pools[M3_MAX_MEM_POOLS];
} m3_mem_pool_list_t;

extern m3_mem_pool_list_t m3MemPoolsList;

int m3uaMemInit(void);
/* Keep pool ids within the positive int32_t range: m3uaMemPoolOf returns them signed and uses -1
   for a pointer that belongs to no pool, so an id of 0xFFFFFFFF could not be told from that. */
int m3uaMemPoolCreate(uint32_t num_bufs, uint32_t buf_size, uint32_t pool_id);
void *m3uaMemAlloc(uint32_t size);
void m3uaMemFree(void *buf);
/* Pool id of a buffer handed out by m3uaMemAlloc, -1 for any other pointer. */
int32_t m3uaMemPoolOf(const void *buf);
void m3uaMemMgrStats(void);
/* Writes each pool's counts as text and returns its length, stopping after the pool that leaves
 * 256 octets or fewer. size must be larger than 256: with 256 or less nothing is written and 0 is
 * returned. */
uint32_t m3uaMemMgrDiag(char *buf, uint32_t size);
void *M3malloc(uint32_t size);
void M3free(void *ptr);

#ifdef __cplusplus
}
#endif

#include "m3ua/m3ua_prov.h"
#include "m3ua/m3ua_mtp.h"

#endif /* M3UA_M3UA_H */
