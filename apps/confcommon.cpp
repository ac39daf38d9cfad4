// Shared by the SGP and ASP test programs.
#include "confcommon.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// An SCCP UDT carrying a TCAP Begin with a MAP SendRoutingInfo invoke.
const uint8_t um3_test_msg[UM3_TEST_MSG_LEN] = {
    0x09, 0x01, 0x03, 0x0e, 0x19,                               // UDT, class 1, pointers
    0x0b, 0x92, 0x06, 0x00, 0x12, 0x04,                         // called party: GT, SSN 6
    0x99, 0x09, 0x00, 0x00, 0x10, 0x10,                         //   999000000101
    0x0b, 0x12, 0x08, 0x00, 0x12, 0x04,                         // calling party: GT, SSN 8
    0x99, 0x09, 0x00, 0x00, 0x20, 0x20,                         //   999000000202
    0x5a, 0x62, 0x58,                                           // data; TCAP Begin
    0x48, 0x04, 0x86, 0x12, 0x05, 0x72,                         // originating transaction id
    0x6b, 0x1a, 0x28, 0x18, 0x06, 0x07,                         // dialogue portion, EXTERNAL
    0x00, 0x11, 0x86, 0x05, 0x01, 0x01, 0x01,                   //   dialogue-as-id
    0xa0, 0x0d, 0x60, 0x0b, 0xa1, 0x09, 0x06, 0x07,             //   AARQ, context name
    0x04, 0x00, 0x00, 0x01, 0x00, 0x05, 0x03,                   //   location info retrieval v3
    0x6c, 0x34, 0xa1, 0x32,                                     // component portion, invoke
    0x02, 0x01, 0x80, 0x02, 0x01, 0x16,                         //   invoke id, sendRoutingInfo
    0x30, 0x2a,                                                 //   SendRoutingInfoArg
    0x80, 0x07, 0x91, 0x99, 0x09, 0x00, 0x00, 0x10, 0x10,       //     msisdn
    0x83, 0x01, 0x00, 0x85, 0x01, 0x01,                         //     basicCall, phase 1
    0x86, 0x07, 0x91, 0x99, 0x09, 0x00, 0x00, 0x20, 0x20,       //     gmsc address
    0x87, 0x08, 0x9b, 0xac, 0x03, 0xb9, 0x08, 0x10, 0xae, 0x7d, //     call reference number
    0xab, 0x06, 0x03, 0x02, 0x06, 0xc0, 0x05, 0x00};            //     camelInfo

// Splits at the first '=' and the first ':' behind it and works on copies. The two writes to out
// come last, after every check has passed, so a rejected argument leaves the caller's struct as it
// was.
int um3_parse_addr(const char *arg, const char *prefix, um3_addr_t *out) {
    if (arg == nullptr || strncmp(arg, prefix, 3) != 0) return -1;
    const char *eq = strchr(arg, '=');
    if (eq == nullptr || eq[1] == '\0') return -1;
    const char *colon = strchr(eq + 1, ':');
    if (colon == nullptr) return -1;
    char ip[INET_ADDRSTRLEN];
    size_t ip_len = static_cast<size_t>(colon - (eq + 1));
    // The buffer holds 16 characters with the terminator, so 15 still pass, the length of the
    // longest dotted quad. A longer text is refused before memcpy could overrun the buffer.
    if (ip_len == 0 || ip_len >= sizeof ip) return -1;
    memcpy(ip, eq + 1, ip_len);
    ip[ip_len] = '\0';
    in_addr addr;
    if (inet_pton(AF_INET, ip, &addr) != 1) return -1;
    const char *port = colon + 1;
    size_t port_len = strlen(port);
    // strtol alone would take leading blanks, a sign or trailing text, so only digits may reach
    // it. Five digits keep the value at 99999 or less, which cannot overflow; 65536 passes here
    // and fails the range check below.
    if (port_len == 0 || port_len > 5 || strspn(port, "0123456789") != port_len) return -1;
    long value = strtol(port, nullptr, 10);
    if (value < 1 || value > 65535) return -1;
    // The port stays in host order and the address in the network order inet_pton gives. make_lep
    // and make_rep rely on this: they convert the port alone.
    out->port = static_cast<uint32_t>(value);
    out->addr = addr.s_addr;
    return 0;
}

namespace {

// Octets as "%2x ", a line end before the 17th, the 33rd and so on, and a final one.
void PrintDiag(const uint8_t *diag, uint32_t len) {
    // A null diag skips the loop whatever len says, leaving just the final line end.
    for (uint32_t i = 0; diag != nullptr && i < len; i++) {
        // Breaking before an octet, not after one, avoids an empty line at the end of a full row:
        // 16 octets give one row, 17 give two.
        if (i != 0 && i % 16 == 0) putchar('\n');
        printf("%2x ", diag[i]);
    }
    putchar('\n');
}

// Caps a reported count at the size of the array, which the compiler takes from the argument's
// type. The loops over lists in a notification go through it, so a count above N cannot read past
// the array.
template <typename T, size_t N> uint32_t Bounded(uint32_t count, const T (&)[N]) {
    return count < N ? count : static_cast<uint32_t>(N);
}

} // namespace

// Each case reads only the record that belongs to its kind. Everything is printed before returning
// and no pointer is kept, because a notification may point into the receive buffer that the next
// message overwrites.
void um3_print_mgmt_ntfy(const m3_mgmt_ntfy_t *n, bool ras_heading_blank_line) {
    switch (n->kind) {
    case M3_MNTFY_ASP_STATE: {
        const m3_mntfy_asp_state_t &s = n->u.asp_state;
        puts("\n<---- ASP-STATE Notification ---->");
        printf("ASP:%x, RSP:%x, AS:%x, STATE:%d\n", s.local_sp, s.remote_sp, s.as_id, s.state);
        break;
    }
    case M3_MNTFY_AS_STATE: {
        const m3_mntfy_as_state_t &s = n->u.as_state;
        puts("\n<---- AS-STATE Notification ---->");
        printf("AS:%x, LSP:%x, RSP:%x, STATE:%d\n", s.as_id, s.local_sp, s.remote_sp, s.state);
        break;
    }
    case M3_MNTFY_RASP_STATE: {
        const m3_mntfy_rasp_state_t &s = n->u.rasp_state;
        puts("\n<---- RASP-STATE Notification ---->");
        printf("RASP:%x, LSP:%x, AS:%x, STATE:%d\n", s.remote_sp, s.local_sp, s.ras_id, s.state);
        break;
    }
    case M3_MNTFY_RAS_STATE: {
        const m3_mntfy_ras_state_t &s = n->u.ras_state;
        puts(ras_heading_blank_line ? "\n<---- RAS-STATE Notification ---->"
                                    : "<---- RAS-STATE Notification ---->");
        printf("RAS:%x,LSP:%x, STATE:%d\n", s.ras_id, s.local_sp, s.state);
        break;
    }
    case M3_MNTFY_CONN_STATE: {
        const m3_mntfy_conn_state_t &s = n->u.conn_state;
        puts("\n<---- CONN-STATE Notification ---->");
        printf("LSP:%x,RSP:%x, STATE:%d\n", s.local_sp, s.remote_sp, s.state);
        break;
    }
    case M3_MNTFY_NOTIFY: {
        const m3_mntfy_notify_t &s = n->u.notify;
        puts("\n<---- NOTIFY Notification ---->");
        printf("STATUS-TYPE:%d, STATUS-INF:%d, M3ASP-ID:%x\n", s.status_type, s.status_info,
               s.asp_id);
        // The count is printed as reported, while the loop stops at the array's size, so the
        // number can be higher than the lines that follow it.
        printf("NUM-AS:%d\n", s.count);
        for (uint32_t i = 0; i < Bounded(s.count, s.as_list); i++)
            printf("AS[%d] = %x\n", i, s.as_list[i]);
        break;
    }
    case M3_MNTFY_ERROR: {
        const m3_mntfy_error_t &s = n->u.error;
        puts("\n<---- ERROR Notification ---->");
        printf("ERR-CODE:%u\n", s.err_code);
        printf("NUM-RC:%d\n", s.rc_count);
        for (uint32_t i = 0; i < Bounded(s.rc_count, s.rc_list); i++)
            printf("RC[%d] = %x\n", i, s.rc_list[i]);
        printf("NUM-PC:%d\n", s.apc_count);
        for (uint32_t i = 0; i < Bounded(s.apc_count, s.apc_list); i++)
            printf("PC[%d] = %x\n", i, s.apc_list[i]);
        printf("DIAG-LEN:%d\n", s.diag_len);
        puts("DIAG-INFO");
        // The diagnostic octets are reached through a pointer with no array size to cap against,
        // so diag_len is used as it stands.
        PrintDiag(s.diag, s.diag_len);
        break;
    }
    default:
        break;
    }
}

// Null data gives only the final line end, as in PrintDiag.
void um3_print_data(const uint8_t *data, uint32_t len) {
    for (uint32_t i = 0; data != nullptr && i < len; i++) {
        printf("0x%02x ", data[i]);
        // The break follows the 16th octet, so a length that is a multiple of 16 ends with an
        // empty line. The 120-octet test message gives seven full rows and one of eight, without
        // an empty line.
        if ((i + 1) % 16 == 0) putchar('\n');
    }
    putchar('\n');
}

// Reads m3errno at the time of printing, so it has to run before another stack call can change it.
// The line is a number chosen by the call site and does not move when the source is edited.
void um3_error_at(int line) { printf("Error recorded at Line:%d, Error code:%d\n", line, m3errno); }

int um3_checked(int rc, int line) {
    // Only exactly -1 counts as a failure. The result is passed through unchanged, so a caller can
    // still act on it or, like the provisioning steps, ignore it and carry on.
    if (rc == -1) um3_error_at(line);
    return rc;
}

void um3_start_failed(const char *program, const char *step) {
    // Buffered output goes out first, so the messages that led up to the failure appear before the
    // line on stderr.
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, step);
    exit(1);
}

void um3_m3ua_trace_map() {
    m3ua_set_trace_map(0x795);
    // The order of these two calls matters: the timer trace is removed and then added, so it ends
    // up switched on.
    m3ua_del_trace(M3_TRACE_TIMER);
    m3ua_add_trace(M3_TRACE_TIMER);
}

m3_routing_key_t um3_test_key(std::initializer_list<uint32_t> opcs) {
    m3_routing_key_t rk;
    // Zeroing also sets opc_count to 0, which the loop below needs as its first index.
    memset(&rk, 0, sizeof rk);
    rk.traffic_mode = M3_TRAFFIC_MODE_OVERRIDE;
    rk.na = UM3_TEST_NA;
    rk.dpc_count = 1;
    m3_rk_alias_t &key = rk.alias[0];
    key.dpc = 0x10101;
    // Must match the number of si_list entries filled in below.
    key.si_count = 2;
    key.si_list[0] = 3;
    key.si_list[1] = 5;
    // opc_count is both the next free index and the running total: three OPCs fill entries 0 to 2
    // and leave it at 3. OPCs beyond M3_MAX_RK_OPC are dropped without a message.
    for (uint32_t opc : opcs)
        if (key.opc_count < M3_MAX_RK_OPC) key.opc_list[key.opc_count++] = opc;
    return rk;
}

void um3_print_status(const m3_user_ntfy_t *n, bool sgp) {
    const m3_untfy_status_t &s = n->u.status;
    puts(sgp ? "\n <---- STATUS Notification ---->" : "\n<---- STATUS Notification ---->");
    // Point codes are in decimal here but in hex in the label of um3_print_transfer: 0x10304 shows
    // up as 66308.
    printf("USER-ID:%d, NW-APP:%d, PTCODE:%d\nCRND-DPC-%d, CAUSE-%d, INFO-%d\n", n->user_id, s.na,
           s.pc, s.concerned_dpc, s.cause, s.status_info);
}

void um3_print_transfer(const m3_user_ntfy_t *n, bool sgp) {
    const m3_untfy_transfer_t &t = n->u.transfer;
    puts("\n<---- TRANSFER Notification ---->");
    if (sgp)
        printf("USER-ID:%d, NW-APP:%x, RTCTX:%x, CRN-ID-%x\n", n->user_id, t.na, t.rc,
               t.correlation_id);
    else
        printf("USER-ID:%d, NW-APP:%x, RTCTX:%x, CRN-ID-%u\n", n->user_id, t.na, t.rc,
               t.correlation_id);
    printf("ROUTE-LABEL -- DPC:%x, OPC:%x, SI:%d, NI:%d, MP:%d, SLS:%d\n", t.label.dpc, t.label.opc,
           t.label.si, t.label.ni, t.label.mp, t.label.sls);
    printf("PROTOCOL-DATA-LEN:%d\n", t.data_len);
    puts("PROTOCOL-DATA");
    um3_print_data(t.data, t.data_len);
}

// The announcement is printed before the request is made, so a failure line from um3_checked comes
// right below the message it concerns.
int um3_send_test_msg(uint16_t user, const m3_rtlbl_t &label, int line) {
    printf("<---- Sending Data Message with DPC:%x, OPC:%x, SI:%d ---->\n", label.dpc, label.opc,
           label.si);
    m3_transfer_req_t req;
    memset(&req, 0, sizeof req);
    req.na = UM3_TEST_NA;
    req.include_rc = 1;
    // The same id goes out with each message, so it cannot be used to tell one DATA from another.
    req.correlation_id = 0xfcdc1298;
    req.label = label;
    req.data_len = UM3_TEST_MSG_LEN;
    // Points at a constant array that lives as long as the program, so the pointer stays valid
    // after this function returns.
    req.data = um3_test_msg;
    return um3_checked(m3ua_transfer(user, &req), line);
}
