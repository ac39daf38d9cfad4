// SCTP test harness of the test programs: endpoint and association tables over kernel SCTP
// (one-to-many sockets), the stack's send hook and the one select loop.
#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

#include "m3ua/m3ua.h"

enum { UM3_MAX_LEP = 2, UM3_MAX_REP = 4, UM3_MAX_ASSOC = UM3_MAX_LEP * UM3_MAX_REP };
enum { UM3_RX_BUF_LEN = 1024 };

struct lep_t {
    int32_t in_use;
    int32_t sock;
    sockaddr_in addr;
};

struct rep_t {
    int32_t in_use;
    sockaddr_in addr;
};

// Slot lep x 4 + rep; its number is the association id the stack knows.
struct assoc_t {
    int32_t in_use;
    int32_t lep;
    int32_t rep;
    int32_t active; // 1 = opened with connect
};

struct um3_addr_t {
    uint32_t port; // host order; the low 16 bits are used
    uint32_t addr; // IPv4, network order
};

extern lep_t from[UM3_MAX_LEP];
extern rep_t to[UM3_MAX_REP];
extern assoc_t assoc_table[UM3_MAX_ASSOC];
extern fd_set readfds;

int make_lep(um3_addr_t local);
int make_rep(um3_addr_t peer);
int make_assoc(int lep, int rep, int passive);
int init_transport();
int get_message(int lep, int sock, uint8_t *buf, int32_t *len);
[[noreturn]] void waitfor_message();

// One pass of waitfor_message: wait for input or the end of the second, receive, tick, drain.
void wait_once();
// What wait_once has left of the current second; zero when it has run out.
extern timeval loop_wait;

// Defined by each test program.
void um3_process_mgmt_ntfy(m3_mgmt_ntfy_t *n);
void um3_process_user_ntfy(m3_user_ntfy_t *n);
