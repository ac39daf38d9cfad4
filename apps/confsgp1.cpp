// m3ua_sgp_test: the stack as SGP 0x10000 serving remote ASP 0 in remote AS 0. It listens, prints
// what the stack reports, answers every DATA with the test message and every audit with a resume.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "confcommon.h"
#include "m3ua/m3ua.h"
#include "sctp.h"
#include "timer.h"

namespace {

constexpr uint32_t kNa = 0x1abcdef;
constexpr uint32_t kLocalSgp = M3_SPID_SGP;
constexpr uint32_t kRemoteAsp = 0;
const char *program = "m3ua_sgp_test";

// Ends the program when a start-up step of the transport fails: without its socket or slot
// the program could only run idle.
void StartFailed(const char *step) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, step);
    exit(1);
}

} // namespace

int um3_get_sgp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[1], "sgp", out); }
int um3_get_asp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[2], "asp", out); }

int um3_transport_init(char **argv) {
    um3_addr_t local{}, peer{};
    um3_get_sgp1_addr(argv, &local);
    int lep = make_lep(local);
    if (lep < 0) StartFailed("cannot open the local endpoint");
    um3_get_asp1_addr(argv, &peer);
    int rep = make_rep(peer);
    if (rep < 0) StartFailed("cannot record the peer endpoint");
    if (make_assoc(lep, rep, 1) < 0) StartFailed("cannot claim the association slot");
    return 0;
}

void um3_m3ua_trace_map() {
    m3ua_set_trace_map(0x795);
    m3ua_del_trace(M3_TRACE_TIMER);
    m3ua_add_trace(M3_TRACE_TIMER);
}

int um3_m3ua_init() {
    int rc = m3ua_init();
    if (rc == -1) um3_error_at(137);
    return rc;
}

int um3_m3ua_nwapp(uint8_t op) {
    m3_nwapp_conf_t conf{kNa, M3_STANDARD_ANSI};
    int rc = m3ua_nwapp(op, &conf);
    if (rc == -1) um3_error_at(156);
    return rc;
}

int um3_m3ua_sgp(uint8_t op) {
    m3_sgp_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.na = kNa;
    conf.member[0][kRemoteAsp] = 1;
    int rc = m3ua_sgp(kLocalSgp, op, &conf);
    if (rc == -1) um3_error_at(210);
    return rc;
}

int um3_m3ua_r_asp(uint8_t op) {
    m3_r_asp_conf_t conf{0};
    int rc = m3ua_r_asp(kRemoteAsp, op, &conf);
    if (rc == -1) um3_error_at(233);
    return rc;
}

int um3_m3ua_r_as(uint8_t op) {
    m3_r_as_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.rc = 0x11223344;
    conf.rk.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    conf.rk.na = kNa;
    conf.rk.dpc_count = 1;
    m3_rk_alias_t &key = conf.rk.alias[0];
    key.dpc = 0x10101;
    key.si_count = 2;
    key.si_list[0] = 3;
    key.si_list[1] = 5;
    key.opc_count = 3;
    key.opc_list[0] = 0x10203;
    key.opc_list[1] = 0x10304;
    key.opc_list[2] = 0x10305;
    conf.min_active_asps = 1;
    int rc = m3ua_r_as(0, op, &conf);
    if (rc == -1) um3_error_at(308);
    return rc;
}

int um3_m3ua_conn(uint8_t op, uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id) {
    m3_conn_conf_t conf{assoc_id, 8, 8};
    int rc = m3ua_conn(local_sp, remote_sp, op, &conf);
    if (rc == -1) um3_error_at(351);
    return rc;
}

int um3_m3ua_conn_state(uint8_t op, uint32_t state, uint32_t local_sp, uint32_t remote_sp) {
    int rc = m3ua_conn_state(local_sp, remote_sp, op, &state);
    if (rc == -1) um3_error_at(372);
    return rc;
}

int um3_m3ua_user(uint8_t op) {
    m3_usr_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.local_sp = kLocalSgp;
    conf.all_traffic = 1; // every DATA arriving here goes to user 0
    int rc = m3ua_user(0, op, &conf);
    if (rc == -1) um3_error_at(394);
    return rc;
}

int um3_m3ua_txr(uint16_t user, const m3_rtlbl_t &label) {
    return um3_send_test_msg(user, label, 430);
}

int um3_m3ua_resume(uint8_t op, const m3_user_ntfy_t *n) {
    (void)op;
    m3_pc_list_req_t req;
    memset(&req, 0, sizeof req);
    req.pc_count = 1;
    req.pc[0] = n->u.audit.pc; // the mask is not passed on
    req.na = static_cast<int32_t>(n->u.audit.na);
    int rc = m3ua_resume(n->user_id, &req);
    if (rc == -1) um3_error_at(446);
    return rc;
}

void um3_timer_expiry(void *) {}

void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *n) { um3_print_mgmt_ntfy(n, false); }

void um3_process_user_ntfy(m3_user_ntfy_t *n) {
    switch (n->kind) {
    case M3_UNTFY_STATUS: {
        const auto &s = n->u.status;
        puts("\n <---- STATUS Notification ---->");
        printf("USER-ID:%d, NW-APP:%d, PTCODE:%d\nCRND-DPC-%d, CAUSE-%d, INFO-%d\n", n->user_id,
               s.na, s.pc, s.concerned_dpc, s.cause, s.status_info);
        break;
    }
    case M3_UNTFY_TRANSFER: {
        const auto &t = n->u.transfer;
        puts("\n<---- TRANSFER Notification ---->");
        printf("USER-ID:%d, NW-APP:%x, RTCTX:%x, CRN-ID-%x\n", n->user_id, t.na, t.rc,
               t.correlation_id);
        printf("ROUTE-LABEL -- DPC:%x, OPC:%x, SI:%d, NI:%d, MP:%d, SLS:%d\n", t.label.dpc,
               t.label.opc, t.label.si, t.label.ni, t.label.mp, t.label.sls);
        printf("PROTOCOL-DATA-LEN:%d\n", t.data_len);
        puts("PROTOCOL-DATA");
        um3_print_data(t.data, t.data_len);
        // Back to the origin, whatever user the DATA was for.
        m3_rtlbl_t label = t.label;
        label.opc = t.label.dpc;
        label.dpc = t.label.opc;
        um3_m3ua_txr(0, label);
        break;
    }
    case M3_UNTFY_AUDIT: {
        const auto &a = n->u.audit;
        puts("\n<---- AUDIT Notification ---->");
        printf("USER-ID:%d, NW-APP:%d, MASK:%d, PTCODE:%d\n", n->user_id, a.na, a.mask, a.pc);
        um3_m3ua_resume(0, n);
        break;
    }
    default:
        break;
    }
}

int main(int argc, char **argv) {
    um3_addr_t check;
    if (argc < 3 || um3_get_sgp1_addr(argv, &check) != 0 || um3_get_asp1_addr(argv, &check) != 0) {
        printf("Usage: %s sgp=<IP Address>:<Port> asp=<IP Address>:<Port>\n",
               argc > 0 ? argv[0] : program);
        exit(1);
    }
    program = argv[0];
    um3_transport_init(argv);
    um3_m3ua_trace_map(); // before m3ua_init: its initialisation lines are printed here
    um3_m3ua_init();
    um3_m3ua_nwapp(M3_OP_ADD);
    um3_m3ua_r_asp(M3_OP_ADD);
    um3_m3ua_r_as(M3_OP_ADD);
    um3_m3ua_sgp(M3_OP_ADD);
    um3_m3ua_user(M3_OP_ADD);
    um3_m3ua_conn(M3_OP_ADD, kLocalSgp, kRemoteAsp, 0);
    um3_m3ua_conn_state(M3_OP_MODIFY, M3_CONN_STATE_ESTB, kLocalSgp, kRemoteAsp);
    waitfor_message();
}
