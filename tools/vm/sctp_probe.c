/* Proves that kernel SCTP works where it runs: two one-to-many sockets on 127.0.0.1, one message
 * from the second to the first. Prints "SCTP-PROBE OK" and exits 0, else names the failed step. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/sctp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

/* perror comes first because printf may overwrite errno. The returned 1 becomes the exit status of
   main. */
static int Fail(const char *step) {
    perror(step);
    printf("SCTP-PROBE FAILED at %s\n", step);
    return 1;
}

/* Returns a bound, listening socket, or -1 if any step fails. */
static int Open(unsigned short port) {
    struct sockaddr_in a;
    int s = socket(AF_INET, SOCK_SEQPACKET, IPPROTO_SCTP);
    if (s < 0)
        return -1;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    struct sctp_event_subscribe ev;
    memset(&ev, 0, sizeof ev);
    /* Without this subscription sctp_recvmsg would leave info zeroed, and main's stream check
       would fail. */
    ev.sctp_data_io_event = 1; /* the stream and payload protocol of each message */
    if (bind(s, (struct sockaddr *)&a, sizeof a) < 0 || listen(s, 2) < 0 ||
        setsockopt(s, IPPROTO_SCTP, SCTP_EVENTS, &ev, sizeof ev) < 0)
        return -1;
    return s;
}

int main(void) {
    static const char text[] = "probe";
    struct sockaddr_in to, from;
    struct sctp_sndrcvinfo info;
    socklen_t from_len = sizeof from;
    char buf[64];
    int flags = 0;
    int rx = Open(29001), tx = Open(29002);
    if (rx < 0 || tx < 0)
        return Fail("socket/bind/listen");
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(29001);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    /* No connect is needed, as the first send on a one-to-many socket sets up the association.
       SCTP carries the payload protocol unconverted, so htonl here pairs with ntohl below. */
    if (sctp_sendmsg(tx, text, sizeof text, (struct sockaddr *)&to, sizeof to, htonl(3), 0, 1, 0,
                     0) <= 0)
        return Fail("sctp_sendmsg");
    memset(&info, 0, sizeof info);
    int n = sctp_recvmsg(rx, buf, sizeof buf, (struct sockaddr *)&from, &from_len, &info, &flags);
    /* The size counts the terminating NUL, so n must be 6. Testing it first keeps memcmp off an
       unfilled buf, and MSG_EOR confirms the message is complete. */
    if (n != (int)sizeof text || memcmp(buf, text, sizeof text) != 0 || !(flags & MSG_EOR) ||
        info.sinfo_stream != 1 || ntohl(info.sinfo_ppid) != 3)
        return Fail("sctp_recvmsg");
    /* The port shown is 29002, where tx was bound. */
    printf("SCTP-PROBE OK stream=%u ppid=%u from port %u\n", info.sinfo_stream,
           ntohl(info.sinfo_ppid), ntohs(from.sin_port));
    return 0;
}
