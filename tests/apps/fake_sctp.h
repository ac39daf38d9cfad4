// Stands in for lksctp in the tests of the harness and the programs: what the harness receives is
// scripted piece by piece, what it sends is recorded. An endpoint's socket is one end of a
// socketpair, so the loop's select sees it readable while pieces wait.
#pragma once

#include <netinet/in.h>

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace um3fake {

struct Piece {
    std::vector<uint8_t> bytes;
    int flags;        // MSG_EOR, MSG_NOTIFICATION
    sockaddr_in from; // the sender
};

struct Sent {
    int sock;
    std::vector<uint8_t> bytes;
    sockaddr_in to;
    uint32_t ppid; // host order
    uint16_t stream;
};

sockaddr_in Addr(const char *ip, uint16_t port);
// Local endpoint lep taken with a selectable socket, as make_lep leaves it.
int OpenEndpoint(int lep, const char *ip, uint16_t port);
// A piece waiting on the socket; the whole message in one piece has MSG_EOR.
void Queue(int sock, const std::vector<uint8_t> &bytes, const sockaddr_in &sender,
           int flags = MSG_EOR);
std::vector<Sent> TakeSent();
// Every send from now on fails with errno err; 0 lets them through again.
void FailSends(int err);
// One pass of the harness's loop with the given wait left of the second, and what it printed.
std::string Pass(timeval wait = {1, 0});
// A whole message encoded by one of the stack's encoders.
template <typename Rec>
std::vector<uint8_t> Encoded(int (*encode)(const Rec *, uint32_t *, uint8_t *), const Rec &rec) {
    std::vector<uint8_t> buf(4096);
    uint32_t len = 0;
    encode(&rec, &len, buf.data());
    buf.resize(len);
    return buf;
}
// Closes the endpoints' sockets, forgets what waits and what was sent, lets sends through.
void Reset();

} // namespace um3fake
