// m3ua_asp_test: the stack as ASP 0 serving AS 0 towards SG 0x10000 with one remote SGP. It
// connects and runs an endless cycle: ASP up and active, audit, twenty DATA, ASP down, again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "confcommon.h"
#include "m3ua/m3ua.h"
#include "sctp.h"
#include "timer.h"

int num_packets_sent;

namespace {

constexpr uint32_t kLocalAsp = 0;
constexpr uint32_t kSgp = M3_SPID_SGP; // the remote SGP and its SG
const char *program = "m3ua_asp_test";

// The labels of the two halves of a burst: user 0 to DPC 0x10304, user 1 to DPC 0x10305.
const m3_rtlbl_t kBurstLabel[2] = {{0x10101, 0x10304, 3, 2, 4, 6}, {0x10101, 0x10305, 3, 2, 8, 14}};

} // namespace

int um3_get_asp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[1], "asp", out); }
int um3_get_sgp1_addr(char **argv, um3_addr_t *out) { return um3_parse_addr(argv[2], "sgp", out); }

int um3_transport_init(char **argv) {
    um3_addr_t local{}, peer{};
    um3_get_asp1_addr(argv, &local);
    int lep = make_lep(local);
    if (lep < 0) um3_start_failed(program, "cannot open the local endpoint");
    um3_get_sgp1_addr(argv, &peer);
    int rep = make_rep(peer);
    if (rep < 0) um3_start_failed(program, "cannot record the peer endpoint");
    // A failed connect leaves no slot; the program runs on and its ASPUP is given up.
    make_assoc(lep, rep, 0);
    return 0;
}

int um3_m3ua_init() { return m3ua_init(); }

int um3_m3ua_nwapp(uint8_t op) {
    m3_nwapp_conf_t conf{UM3_TEST_NA, M3_STANDARD_ANSI};
    return um3_checked(m3ua_nwapp(op, &conf), 166);
}

int um3_m3ua_asp(uint8_t op) {
    m3_asp_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.asp_id = 0xabcd;
    conf.served[0] = 1;
    conf.def_nwapp = UM3_TEST_NA;
    conf.member[0][0] = 1;
    return um3_checked(m3ua_asp(kLocalAsp, op, &conf), 239);
}

int um3_m3ua_as(uint8_t op) {
    m3_as_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.rc = 0x11223344;
    conf.rk = um3_test_key({0x10202, 0x10203, 0x10304, 0x10305});
    return um3_checked(m3ua_as(0, op, &conf), 310);
}

int um3_m3ua_r_sgp(uint8_t op) {
    m3_r_sgp_conf_t conf{1};
    return um3_checked(m3ua_r_sgp(kSgp, op, &conf), 333);
}

int um3_m3ua_sg(uint8_t op) {
    m3_sg_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    conf.sgp_count = 1;
    conf.sgp_ids[0] = kSgp;
    return um3_checked(m3ua_sg(kSgp, op, &conf), 382);
}

int um3_m3ua_conn(uint8_t op, uint32_t local_sp, uint32_t remote_sp, uint32_t assoc_id) {
    m3_conn_conf_t conf{assoc_id, 8, 8};
    return um3_checked(m3ua_conn(local_sp, remote_sp, op, &conf), 425);
}

int um3_m3ua_conn_state(uint8_t op, uint32_t state, uint32_t local_sp, uint32_t remote_sp) {
    return um3_checked(m3ua_conn_state(local_sp, remote_sp, op, &state), 446);
}

int um3_m3ua_asp_state(uint8_t op, uint8_t target) {
    static const char *const kTarget[3] = {"DOWN", "INACTIVE", "ACTIVE"};
    printf("<---- Initiating ASPM procedure to make ASP %s ---->\n",
           target < 3 ? kTarget[target] : "?");
    m3_asp_state_modify_t req;
    memset(&req, 0, sizeof req);
    req.as_count = 1;
    req.as_ids[0] = 0;
    req.target = target;
    return um3_checked(m3ua_asp_state(kLocalAsp, kSgp, op, &req), 475);
}

int um3_m3ua_route(uint8_t op) {
    int rc = -1;
    for (uint32_t dpc : {0x10203u, 0x10304u, 0x10305u}) {
        m3_route_conf_t conf{dpc, UM3_TEST_NA, kSgp, 1};
        rc = m3ua_route(op, &conf);
    }
    return um3_checked(rc, 513); // only the last route's result is looked at
}

int um3_m3ua_user(uint8_t op) {
    m3_usr_conf_t conf;
    memset(&conf, 0, sizeof conf);
    conf.local_sp = kLocalAsp;
    conf.all_traffic = 3;
    conf.as_id = 0;
    um3_checked(m3ua_user(0, op, &conf), 531);
    conf.all_traffic = 5; // without effect for a user of a local ASP
    return um3_checked(m3ua_user(1, op, &conf), 540);
}

int um3_m3ua_txr(uint16_t user, const m3_rtlbl_t &label) {
    return um3_send_test_msg(user, label, 592);
}

int um3_m3ua_audit(uint16_t user) {
    m3_pc_list_req_t req;
    memset(&req, 0, sizeof req);
    req.pc_count = 3;
    req.pc[0] = 0x10203;
    req.pc[1] = 0x10304;
    req.pc[2] = 0x10305;
    req.na = static_cast<int32_t>(UM3_TEST_NA);
    return um3_checked(m3ua_audit(user, &req), 610);
}

// The provisioning of main, in its order, after m3ua_init and the trace map.
void um3_m3ua_provision() {
    um3_m3ua_nwapp(M3_OP_ADD);
    um3_m3ua_r_sgp(M3_OP_ADD);
    um3_m3ua_sg(M3_OP_ADD);
    um3_m3ua_as(M3_OP_ADD);
    um3_m3ua_asp(M3_OP_ADD);
    um3_m3ua_user(M3_OP_ADD);
    um3_m3ua_route(M3_OP_ADD);
    um3_m3ua_conn(M3_OP_ADD, kLocalAsp, kSgp, 0);
    um3_m3ua_conn_state(M3_OP_MODIFY, M3_CONN_STATE_ESTB, kLocalAsp, kSgp);
}

void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *n) {
    um3_print_mgmt_ntfy(n, true);
    if (n->kind != M3_MNTFY_ASP_STATE || n->u.asp_state.remote_sp != kSgp) return;
    switch (n->u.asp_state.state) {
    case M3_ASP_DOWN:
        um3_m3ua_asp_state(M3_OP_MODIFY, M3_ASP_INACTIVE);
        break;
    case M3_ASP_INACTIVE:
        // ASP up is reported for the ASP as a whole; an inactive single AS asks nothing.
        if (n->u.asp_state.as_id == M3_AS_ID_ALL) um3_m3ua_asp_state(M3_OP_MODIFY, M3_ASP_ACTIVE);
        break;
    case M3_ASP_ACTIVE:
        um3_m3ua_audit(0);
        break;
    default:
        break;
    }
}

void um3_process_user_ntfy(m3_user_ntfy_t *n) {
    switch (n->kind) {
    case M3_UNTFY_PAUSE:
        puts("\n<---- PAUSE Notification ---->\n");
        printf("USER-ID:%d, NW-APP:%d, PTCODE:%d\n", n->user_id, n->u.pause.na, n->u.pause.pc);
        break;
    case M3_UNTFY_RESUME:
        puts("\n<---- RESUME Notification ---->");
        printf("USER-ID:%d, NW-APP:%d, PTCODE:%d\n", n->user_id, n->u.resume.na, n->u.resume.pc);
        // Every RESUME starts the burst again, two ticks from now.
        num_packets_sent = 0;
        um3_timer_start(2, &num_packets_sent);
        break;
    case M3_UNTFY_STATUS:
        um3_print_status(n, false);
        break;
    case M3_UNTFY_TRANSFER: {
        um3_print_transfer(n, false);
        m3_untfy_transfer_t &t = n->u.transfer;
        if (t.label.opc == 0x10202) {
            t.label.dpc = 0x10202;
            t.label.opc = 0x10101;
            um3_m3ua_txr(0, t.label);
        }
        break;
    }
    default:
        break;
    }
}

void um3_timer_expiry(void *) {
    if (num_packets_sent < 20) {
        int half = num_packets_sent < 10 ? 0 : 1;
        um3_m3ua_txr(static_cast<uint16_t>(half), kBurstLabel[half]);
        num_packets_sent++;
        um3_timer_start(2, &num_packets_sent);
    } else {
        um3_m3ua_asp_state(M3_OP_MODIFY, M3_ASP_DOWN);
    }
}

int main(int argc, char **argv) {
    um3_addr_t check;
    if (argc < 3 || um3_get_asp1_addr(argv, &check) != 0 || um3_get_sgp1_addr(argv, &check) != 0) {
        printf("Usage: %s asp=<IP Address>:<Port> sgp=<IP Address>:<Port>\n",
               argc > 0 ? argv[0] : program);
        exit(1);
    }
    program = argv[0];
    um3_transport_init(argv);
    um3_m3ua_init();
    um3_m3ua_trace_map(); // after m3ua_init: no initialisation lines here
    um3_m3ua_provision();
    um3_m3ua_asp_state(M3_OP_MODIFY, M3_ASP_INACTIVE);
    waitfor_message();
}
