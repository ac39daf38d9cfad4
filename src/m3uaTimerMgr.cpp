// Timer manager: 256 timers counted in ticks of m3timer_ckexpiry.
#define M3_MODULE "../src/m3uaTimerMgr"
#include <cstdio>
#include <cstdlib>

#include "m3ua_priv.h"

extern "C" {
m3_timer_stamp_t m3clock;
m3_timer_node_t *m3timerNodeMap[M3_MAX_TIMERS];
m3_timer_list_t m3timer_freelist;
m3_timer_list_t m3timer_activelist;
}

namespace {

// Whether each id lies in the active list; a node's links alone do not say which list holds it.
bool running[M3_MAX_TIMERS];

bool StampLE(const m3_timer_stamp_t &a, const m3_timer_stamp_t &b) {
    return a.upper < b.upper || (a.upper == b.upper && a.lower <= b.lower);
}

m3_timer_stamp_t StampAdd(const m3_timer_stamp_t &s, uint32_t ticks) {
    m3_timer_stamp_t r{s.upper, s.lower + ticks};
    if (r.lower < s.lower) r.upper++;
    return r;
}

void InsertTail(m3_timer_list_t *list, m3_timer_node_t *node) {
    M3_TRACE(M3_TRACE_TIMER, "Inserting Node: %x in List: %x", M3_ADDR32(node), M3_ADDR32(list));
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
}

m3_timer_node_t *DeleteHead(m3_timer_list_t *list) {
    m3_timer_node_t *node = list->head;
    M3_TRACE(M3_TRACE_TIMER, "Deleting Head Node: %x in List: %x", M3_ADDR32(node),
             M3_ADDR32(list));
    if (node == nullptr) return nullptr;
    list->head = node->next;
    if (list->head != nullptr)
        list->head->prev = nullptr;
    else
        list->tail = nullptr;
    list->count--;
    M3_TRACE(M3_TRACE_TIMER, "Node Deleted, No. of nodes in TimerList:%u", list->count);
    node->prev = node->next = nullptr;
    return node;
}

void Unlink(m3_timer_list_t *list, m3_timer_node_t *node) {
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    node->prev = node->next = nullptr;
    list->count--;
}

// Behind the last node due no later than this one, so equal stamps keep their start order.
void InsertActive(m3_timer_node_t *node) {
    m3_timer_list_t *list = &m3timer_activelist;
    m3_timer_node_t *at = list->tail;
    while (at != nullptr && !StampLE(at->stop, node->stop))
        at = at->prev;
    node->prev = at;
    node->next = at != nullptr ? at->next : list->head;
    if (node->next != nullptr)
        node->next->prev = node;
    else
        list->tail = node;
    if (at != nullptr)
        at->next = node;
    else
        list->head = node;
    list->count++;
}

m3_timer_node_t *NodeOf(uint32_t timer_id) {
    return timer_id < M3_MAX_TIMERS ? m3timerNodeMap[timer_id] : nullptr;
}

} // namespace

extern "C" {

// Nodes are allocated once; a later call puts every node back into the free list.
int m3uaTimerInit(void) {
    m3timer_freelist = {};
    M3_TRACE(M3_TRACE_TIMER, "Free List: %x", M3_ADDR32(&m3timer_freelist));
    m3timer_activelist = {};
    M3_TRACE(M3_TRACE_TIMER, "Active List: %x", M3_ADDR32(&m3timer_activelist));
    M3_TRACE(M3_TRACE_TIMER, "Initializing M3UA-Timer-Lib with %u timers", (unsigned)M3_MAX_TIMERS);
    for (uint32_t id = 0; id < M3_MAX_TIMERS; id++) {
        m3_timer_node_t *node = m3timerNodeMap[id];
        if (node == nullptr) {
            node = static_cast<m3_timer_node_t *>(std::malloc(sizeof *node));
            if (node == nullptr) {
                M3_SET_ERR(M3_E_TIMER_INIT);
                return -1;
            }
            m3timerNodeMap[id] = node;
        }
        *node = {};
        node->id = id;
        running[id] = false;
        InsertTail(&m3timer_freelist, node);
    }
    return 0;
}

int m3uaStartTimer(uint32_t duration, void *user_inf, uint32_t *timer_id) {
    if (m3timer_freelist.head == nullptr) {
        M3_FAIL(M3_E_NO_TIMER, "Failed to start timer");
        return -1;
    }
    m3_timer_node_t *node = DeleteHead(&m3timer_freelist);
    if (timer_id != nullptr) *timer_id = node->id;
    node->duration = duration;
    node->start = m3clock;
    node->stop = StampAdd(m3clock, duration);
    M3_TRACE(M3_TRACE_TIMER, "Stop Time: UNumTicks-%lu, LNumTicks-%lu",
             (unsigned long)node->stop.upper, (unsigned long)node->stop.lower);
    node->user_inf = user_inf;
    M3_TRACE(M3_TRACE_TIMER, "Start Timer: TimerId:%u, Duration:%u, pUserInf:%x", node->id,
             duration, M3_ADDR32(user_inf));
    InsertActive(node);
    running[node->id] = true;
    M3_TRACE(M3_TRACE_TIMER, "No. of Active Timers:%u", m3timer_activelist.count);
    m3_incr_kpi_timer_init(user_inf);
    return 0;
}

// A timer that is not running (expired or never started) is refused, leaving both lists as
// they are; its stale pointer is not handed back, so nobody frees it twice.
int m3uaStopTimer(uint32_t timer_id, void **user_inf) {
    M3_TRACE(M3_TRACE_TIMER, "Stop Timer: TimerId:%u", timer_id);
    if (user_inf != nullptr) *user_inf = nullptr;
    m3_timer_node_t *node = NodeOf(timer_id);
    if (node == nullptr || !running[timer_id]) {
        M3_SET_ERR(M3_E_TIMER_ID);
        return -1;
    }
    Unlink(&m3timer_activelist, node);
    running[timer_id] = false;
    if (user_inf != nullptr) *user_inf = node->user_inf;
    node->user_inf = nullptr;
    InsertTail(&m3timer_freelist, node);
    M3_TRACE(M3_TRACE_TIMER, "No. of Active Timers:%u", m3timer_activelist.count);
    return 0;
}

// Everything due at or before the clock expires, so a timer of duration 0 started outside a
// scan comes due at the next tick instead of holding back the list. The head is read afresh
// after each handler, which may start and stop timers.
int m3timer_ckexpiry(void) {
    m3clock = StampAdd(m3clock, 1);
    while (m3timer_activelist.head != nullptr && StampLE(m3timer_activelist.head->stop, m3clock)) {
        m3_timer_node_t *node = DeleteHead(&m3timer_activelist);
        running[node->id] = false;
        M3_TRACE(M3_TRACE_TIMER, "Timer Expired. Timer Id:%u, No. of Active Timers:%u", node->id,
                 m3timer_activelist.count);
        InsertTail(&m3timer_freelist, node);
        M3_TRACE(M3_TRACE_TIMER, "No. of Free Timers:%u", m3timer_freelist.count);
        m3_incr_kpi_timer_expr(node->user_inf);
        // The handler owns the user information from here on.
        m3uaTimerExpiry(node->id, node->user_inf);
    }
    return 0;
}

int m3uaGetTimerBuf(uint32_t timer_id, void **user_inf) {
    m3_timer_node_t *node = NodeOf(timer_id);
    if (node == nullptr) {
        if (user_inf != nullptr) *user_inf = nullptr;
        M3_SET_ERR(M3_E_TIMER_ID);
        return -1;
    }
    if (user_inf != nullptr) *user_inf = node->user_inf;
    return 0;
}

uint32_t m3uaTimerMgrDiag(char *buf, uint32_t size) {
    if (buf == nullptr || size <= 256) return 0;
    int n = std::snprintf(buf, size,
                          "--TIMER  DIAGNOSTICS--\n"
                          "--ACTIVE ---- TIMERS--\n"
                          "Number of Active Timers:%u\n"
                          "--FREE ------ TIMERS--\n"
                          "Number of Free Timers:%u\n"
                          "----------------------\n",
                          m3timer_activelist.count, m3timer_freelist.count);
    return n < 0 ? 0 : (uint32_t)n;
}

} // extern "C"
