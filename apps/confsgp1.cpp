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
constexpr uint32_t kLocalSgp = M3_SPID_SGP;
// Also serves as the column in the member table of um3_m3ua_sgp and as the remote end of the
// connection, so these stay in step.
constexpr uint32_t kRemoteAsp = 0;
// Used in messages until main replaces it with argv[0].
const char *program = "m3ua_sgp_test";
} // namespace

int um3_get_sgp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[1], "sgp", out); }
int um3_get_asp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[2], "asp", out); }

// The results of both parses are ignored because main has already run them on the same arguments
// and stopped on an error.
int um3_transport_init(char **argv) {
    um3_addr_t local{}, peer{};
    um3_get_sgp1_addr(argv, &local);
    int lep = make_lep(local);
    if (lep < 0) um3_start_failed(program, "cannot open the local endpoint");
    um3_get_asp1_addr(argv, &peer);
    int rep = make_rep(peer);
    if (rep < 0) um3_start_failed(program, "cannot record the peer endpoint");
    // Passive: no connect is tried, the slot is claimed and the listening socket joins the select
    // set. The first endpoints are 0 and 0, so the slot is 0 x 4 + 0 = 0, the association id
    // um3_m3ua_provision passes on.
    if (make_assoc(lep, rep, 1) < 0) um3_start_failed(program, "cannot claim the association slot");
    return 0;
}

int um3_m3ua_init() { return um3_checked(m3ua_init(), 137); }

int um3_m3ua_nwapp(uint8_t op) {
    m3_nwapp_conf_t conf{UM3_TEST_NA, M3_STANDARD_ANSI};
    return um3_checked(m3ua_nwapp(op, &conf), 156);
}

int um3_m3ua_sgp(uint8_t op) {
    m3_sgp_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.na = UM3_TEST_NA;
    conf.member[0][kRemoteAsp] = 1;
    return um3_checked(m3ua_sgp(kLocalSgp, op, &conf), 210);
}

int um3_m3ua_r_asp(uint8_t op) {
    m3_r_asp_conf_t conf{0};
    return um3_checked(m3ua_r_asp(kRemoteAsp, op, &conf), 233);
}

int um3_m3ua_r_as(uint8_t op) {
    m3_r_as_conf_t conf;
    memset(&conf, 0, sizeof conf);
    // The same routing context that the ASP program gives its AS.
    conf.rc = 0x11223344;
    conf.rk = um3_test_key({0x10203, 0x10304, 0x10305});
    // There is one remote ASP, so a higher minimum could not be met.
    conf.min_active_asps = 1;
    return um3_checked(m3ua_r_as(0, op, &conf), 308);
}

int um3_m3ua_conn(uint8_t op, uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id) {
    m3_conn_conf_t conf{assoc_id, 8, 8};
    return um3_checked(m3ua_conn(local_sp, remote_sp, op, &conf), 351);
}

int um3_m3ua_conn_state(uint8_t op, uint32_t state, uint32_t local_sp, uint32_t remote_sp) {
    return um3_checked(m3ua_conn_state(local_sp, remote_sp, op, &state), 372);
}

int um3_m3ua_user(uint8_t op) {
    m3_usr_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.local_sp = kLocalSgp;
    conf.all_traffic = 1; // every DATA arriving here goes to user 0
    return um3_checked(m3ua_user(0, op, &conf), 394);
}

int um3_m3ua_txr(uint16_t user, const m3_rtlbl_t &label) {
    return um3_send_test_msg(user, label, 430);
}

// Answers for the single point code of the notification, through the user it was addressed to. op
// has no effect.
int um3_m3ua_resume(uint8_t op, const m3_user_ntfy_t *n) {
    (void)op;
    m3_pc_list_req_t req;
    memset(&req, 0, sizeof req);
    req.pc_count = 1;
    req.pc[0] = n->u.audit.pc; // the mask is not passed on
    req.na = static_cast<int32_t>(n->u.audit.na);
    return um3_checked(m3ua_resume(n->user_id, &req), 446);
}

// The provisioning of main, in its order, after m3ua_init.
void um3_m3ua_provision() {
    // The results are ignored: a failed step prints its line and the later ones still run. The
    // connection is added before its state is changed, since the second call names the same pair.
    um3_m3ua_nwapp(M3_OP_ADD);
    um3_m3ua_r_asp(M3_OP_ADD);
    um3_m3ua_r_as(M3_OP_ADD);
    um3_m3ua_sgp(M3_OP_ADD);
    um3_m3ua_user(M3_OP_ADD);
    um3_m3ua_conn(M3_OP_ADD, kLocalSgp, kRemoteAsp, 0);
    um3_m3ua_conn_state(M3_OP_MODIFY, M3_CONN_STATE_ESTB, kLocalSgp, kRemoteAsp);
}

// timer.cpp needs this hook to link. Nothing in this program starts the timer, so it is not
// called.
void um3_timer_expiry(void *) {}

void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *n) { um3_print_mgmt_ntfy(n, false); }

// Called from the drain loop of wait_once, one notification at a time; kinds without a case are
// dropped silently.
void um3_process_user_ntfy(m3_user_ntfy_t *n) {
    switch (n->kind) {
    case M3_UNTFY_STATUS:
        um3_print_status(n, true);
        break;
    case M3_UNTFY_TRANSFER: {
        um3_print_transfer(n, true);
        // Back to the origin, whatever user the DATA was for.
        m3_rtlbl_t label = n->u.transfer.label;
        // Both values are read from the notification, not from the copy, so the swap needs no
        // temporary. DATA from 0x10101 to 0x10304 is answered from 0x10304 to 0x10101. The ASP
        // program replies only to OPC 0x10202, so that exchange ends there.
        label.opc = n->u.transfer.label.dpc;
        label.dpc = n->u.transfer.label.opc;
        um3_m3ua_txr(0, label);
        break;
    }
    case M3_UNTFY_AUDIT: {
        const m3_untfy_audit_t &a = n->u.audit;
        puts("\n<---- AUDIT Notification ---->");
        printf("USER-ID:%d, NW-APP:%d, MASK:%d, PTCODE:%d\n", n->user_id, a.na, a.mask, a.pc);
        // The ASP program restarts its burst on a RESUME, so this answer is what sets its DATA
        // going.
        um3_m3ua_resume(0, n);
        break;
    }
    default:
        break;
    }
}

int main(int argc, char **argv) {
    um3_addr_t check;
    // argc is tested first, so argv[1] and argv[2] are read only when they exist. The parsed
    // values are thrown away; um3_transport_init parses them again.
    if (argc < 3 || um3_get_sgp1_addr(argv, &check) != 0 || um3_get_asp1_addr(argv, &check) != 0) {
        printf("Usage: %s sgp=<IP Address>:<Port> asp=<IP Address>:<Port>\n",
               argc > 0 ? argv[0] : program);
        exit(1);
    }
    program = argv[0];
    // Comes before the provisioning, which refers to the association slot claimed here.
    um3_transport_init(argv);
    um3_m3ua_trace_map(); // before m3ua_init: its initialisation lines are printed here
    um3_m3ua_init();
    um3_m3ua_provision();
    waitfor_message();
}
