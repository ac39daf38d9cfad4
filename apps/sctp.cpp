// SCTP test harness: local and remote endpoint tables, association slots, the stack's send hook
// and the program's main loop with its one-second tick.
#include "sctp.h"

#include <arpa/inet.h>
#include <netinet/sctp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "timer.h"

lep_t from[UM3_MAX_LEP];
rep_t to[UM3_MAX_REP];
assoc_t assoc_table[UM3_MAX_ASSOC];
fd_set readfds;
timeval loop_wait;

namespace {

constexpr uint32_t kM3uaPpid = 3;

uint8_t rx_buf[UM3_RX_BUF_LEN];
m3_mgmt_ntfy_t mgmt_rec;
m3_user_ntfy_t user_rec;
// Per endpoint: the pieces of a message too long for the buffer are being dropped.
bool dropping[UM3_MAX_LEP];

// A descriptor select can watch: a negative one (a failed socket) or one past the set is not.
bool Selectable(int sock) { return sock >= 0 && sock < FD_SETSIZE; }

sockaddr_in Inet(uint32_t port, uint32_t addr) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = addr;
    return a;
}

bool SameAddr(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Both lines name the same cause: the printf may change errno before the second is written.
void Fail(const char *what) {
    const int err = errno;
    printf("ERRNO:%d\n", err);
    fprintf(stderr, "%s: %s\n", what, strerror(err));
}

void DrainRings() {
    while (m3ua_mgmt_ntfy(&mgmt_rec) != -1) um3_process_mgmt_ntfy(&mgmt_rec);
    while (m3ua_user_ntfy(&user_rec) != -1) um3_process_user_ntfy(&user_rec);
}

void Tick() {
    m3timer_ckexpiry();
    um3_timer_ckexpiry();
}

} // namespace

int make_lep(um3_addr_t local) {
    for (int i = 0; i < UM3_MAX_LEP; i++) {
        lep_t &lep = from[i];
        if (lep.in_use) continue;
        lep.addr = Inet(local.port, local.addr);
        lep.in_use = 1;
        lep.sock = socket(AF_INET, SOCK_SEQPACKET, IPPROTO_SCTP);
        if (bind(lep.sock, reinterpret_cast<sockaddr *>(&lep.addr), sizeof lep.addr) < 0) {
            Fail("E_bind_Fail");
            return -1;
        }
        // Data I/O, association, address, send failure, peer error, shutdown, partial delivery
        // and adaptation layer events; not the authentication event.
        const uint8_t events[9] = {1, 1, 1, 1, 1, 1, 1, 1, 0};
        if (setsockopt(lep.sock, IPPROTO_SCTP, SCTP_EVENTS, events, sizeof events) < 0) {
            perror("setevent failed");
            return -1;
        }
        if (listen(lep.sock, 2) < 0) {
            Fail("E_listen_Fail");
            return -1;
        }
        return i;
    }
    return -1;
}

int make_rep(um3_addr_t peer) {
    for (int i = 0; i < UM3_MAX_REP; i++) {
        if (to[i].in_use) continue;
        to[i].in_use = 1;
        to[i].addr = Inet(peer.port, peer.addr);
        return i;
    }
    return -1;
}

int make_assoc(int lep, int rep, int passive) {
    // A failed make_lep or make_rep hands on -1: it must not index in front of the tables.
    if (lep < 0 || lep >= UM3_MAX_LEP || rep < 0 || rep >= UM3_MAX_REP) return -1;
    int slot = lep * UM3_MAX_REP + rep;
    sockaddr_in &peer = to[rep].addr;
    if (!passive &&
        connect(from[lep].sock, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
        printf("\nUnable to connect to remote server [%s] !! \n\n", inet_ntoa(peer.sin_addr));
        return -1;
    }
    printf("\nConnected to [%s]\n", inet_ntoa(peer.sin_addr));
    assoc_t &a = assoc_table[slot];
    if (a.in_use) return -1;
    a.in_use = 1;
    a.lep = lep;
    a.rep = rep;
    a.active = passive ? 0 : 1;
    if (Selectable(from[lep].sock)) FD_SET(from[lep].sock, &readfds);
    return slot;
}

int init_transport() {
    FD_ZERO(&readfds);
    memset(from, 0, sizeof from);
    memset(to, 0, sizeof to);
    memset(assoc_table, 0, sizeof assoc_table);
    memset(dropping, 0, sizeof dropping);
    return 0;
}

extern "C" int m3ua_sendmsg(uint32_t slot, int32_t stream_id, uint32_t bytes,
                            const uint8_t *buf) {
    if (slot >= UM3_MAX_ASSOC || !assoc_table[slot].in_use) return -1;
    const assoc_t &a = assoc_table[slot];
    sockaddr_in peer = to[a.rep].addr;
    int n = sctp_sendmsg(from[a.lep].sock, buf, bytes, reinterpret_cast<sockaddr *>(&peer),
                         sizeof peer, htonl(kM3uaPpid), 0, static_cast<uint16_t>(stream_id), 0,
                         0);
    if (n <= 0) {
        Fail("E_sctp_sendmsg_Fail");
        return -1;
    }
    return 0;
}

int get_message(int lep, int sock, uint8_t *buf, int32_t *len) {
    sockaddr_in sender;
    memset(&sender, 0, sizeof sender);
    socklen_t sender_len = sizeof sender;
    sctp_sndrcvinfo info;
    memset(&info, 0, sizeof info);
    int flags = MSG_WAITALL;
    *len = sctp_recvmsg(sock, buf, UM3_RX_BUF_LEN, reinterpret_cast<sockaddr *>(&sender),
                        &sender_len, &info, &flags);
    if (*len == 0) {
        puts("E_sctp_recvmsg_Fail ");
        return 0;
    }
    if (*len < 0) return 0;
    if (flags & MSG_NOTIFICATION) {
        printf("MSG_NOTIFICATION, msg_flags=%X \n", static_cast<unsigned>(flags));
        // A partial delivery that ends in a notification was aborted: its last piece never
        // comes, so the next message is a whole one.
        dropping[lep] = false;
        return 0;
    }
    // A message longer than the buffer comes in pieces, only the last with MSG_EOR. None of
    // them may reach the stack: the tail would be parsed as messages of its own.
    if (dropping[lep] || !(flags & MSG_EOR)) {
        if (!dropping[lep])
            printf("E_sctp_recvmsg_Oversize: message longer than %d octets dropped\n",
                   UM3_RX_BUF_LEN);
        dropping[lep] = !(flags & MSG_EOR);
        return 0;
    }
    for (int i = 0; i < UM3_MAX_REP; i++) {
        int slot = lep * UM3_MAX_REP + i;
        const assoc_t &a = assoc_table[slot];
        if (a.in_use && SameAddr(to[a.rep].addr, sender))
            m3ua_recvmsg(slot, 0, static_cast<uint32_t>(*len), buf);
    }
    return 0;
}

void wait_once() {
    fflush(nullptr);
    if (loop_wait.tv_sec == 0 && loop_wait.tv_usec == 0) loop_wait = {1, 0};
    fd_set ready = readfds;
    int n = select(FD_SETSIZE, &ready, nullptr, nullptr, &loop_wait);
    if (n == 0) {
        loop_wait = {0, 0};
        Tick();
    } else if (n < 0) {
        Fail("E_select_Fail");
    } else {
        // Linux leaves in loop_wait what is left of the second, so ticks stay a second apart.
        for (int i = 0; i < UM3_MAX_LEP; i++) {
            if (!from[i].in_use || !Selectable(from[i].sock) || !FD_ISSET(from[i].sock, &ready))
                continue;
            int32_t len = 0;
            get_message(i, from[i].sock, rx_buf, &len);
            // Notifications point into rx_buf: consume them before the next receive.
            DrainRings();
        }
        // The second ran out while input was waiting: its tick is still due.
        if (loop_wait.tv_sec == 0 && loop_wait.tv_usec == 0) Tick();
    }
    DrainRings();
}

void waitfor_message() {
    for (;;) wait_once();
}
