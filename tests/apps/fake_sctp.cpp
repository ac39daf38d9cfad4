/*
 * Replaces the SCTP send and receive calls with in-memory versions, so the harness loop runs
 * without a network. Queue stores a piece and writes one byte to the socket's peer, which wakes
 * the loop; sctp_recvmsg then takes both back together. Sends pile up in one list until TakeSent
 * empties it. OpenEndpoint has to come before Queue, which finds the peer through the map it
 * fills.
 */
#include "fake_sctp.h"

#include <arpa/inet.h>
#include <netinet/sctp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "m3ua_test.h"
#include "sctp.h"

namespace {
std::map<int, std::deque<um3fake::Piece>> waiting;
std::map<int, int> peer_of; // endpoint socket -> the end the test writes to
std::vector<um3fake::Sent> sent;
int send_errno = 0;
} // namespace

namespace um3fake {

sockaddr_in Addr(const char *ip, uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}

int OpenEndpoint(int lep, const char *ip, uint16_t port) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) < 0) return -1;
    peer_of[sv[0]] = sv[1];
    from[lep].in_use = 1;
    from[lep].sock = sv[0];
    from[lep].addr = Addr(ip, port);
    return sv[0];
}

void Queue(int sock, const std::vector<uint8_t> &bytes, const sockaddr_in &sender, int flags) {
    waiting[sock].push_back({bytes, flags, sender});
    // One byte per piece keeps the socket readable for exactly as long as pieces wait.
    char b = 0;
    (void)!write(peer_of[sock], &b, 1);
}

std::vector<Sent> TakeSent() {
    std::vector<Sent> out;
    // The swap leaves the list empty, so the next call returns only later sends.
    out.swap(sent);
    return out;
}

std::string Pass(timeval wait) {
    loop_wait = wait;
    m3test::BeginCapture();
    wait_once();
    return m3test::EndCapture();
}

void FailSends(int err) { send_errno = err; }

void Reset() {
    for (auto &[sock, peer] : peer_of) {
        close(sock);
        close(peer);
    }
    peer_of.clear();
    waiting.clear();
    sent.clear();
    send_errno = 0;
}

} // namespace um3fake

extern "C" int sctp_sendmsg(int s, const void *msg, size_t len, struct sockaddr *dst_addr, socklen_t,
                            uint32_t ppid, uint32_t, uint16_t stream_no, uint32_t, uint32_t) {
    // A failed send returns before the recording below, so TakeSent never shows it.
    if (send_errno != 0) {
        errno = send_errno;
        return -1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(msg);
    sockaddr_in dst;
    memcpy(&dst, dst_addr, sizeof dst);
    sent.push_back({s, std::vector<uint8_t>(p, p + len), dst, ntohl(ppid), stream_no});
    return static_cast<int>(len);
}

extern "C" int sctp_recvmsg(int s, void *msg, size_t len, struct sockaddr *from_addr,
                            socklen_t *fromlen, struct sctp_sndrcvinfo *, int *msg_flags) {
    std::deque<um3fake::Piece> &q = waiting[s];
    char b;
    // The queue is tested first because read would block on a socket with no byte waiting.
    if (q.empty() || read(s, &b, 1) != 1) {
        errno = EAGAIN;
        return -1;
    }
    um3fake::Piece piece = q.front();
    q.pop_front();
    // A piece longer than the buffer is cut and its rest dropped: 10 octets into a buffer of 4
    // return 4.
    size_t n = piece.bytes.size() < len ? piece.bytes.size() : len;
    memcpy(msg, piece.bytes.data(), n);
    if (*fromlen >= sizeof piece.from) memcpy(from_addr, &piece.from, sizeof piece.from);
    *msg_flags = piece.flags;
    return static_cast<int>(n);
}
