// Buffer pools: fixed-size buffers made once, handed out first in, first out.
#define M3_MODULE "../src/m3uaMemMgr"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "m3ua_priv.h"

// The caller's address lies right behind the header; keep it 8-aligned.
static_assert(sizeof(m3_mem_buf_hdr_t) % 8 == 0, "buffer header must keep buffers 8-aligned");

extern "C" {
m3_mem_pool_list_t m3MemPoolsList;
}

namespace {

// Bit length of each nibble value.
const uint32_t m3HighestBitMap[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};

int num_buf_alloc;

// Every buffer a pool ever made, in or out of use, so a second initialisation can take them
// all back without touching the heap.
struct PoolBlocks {
    m3_mem_buf_hdr_t **bufs;
    uint32_t made;
};
PoolBlocks poolBlocks[M3_MAX_MEM_POOLS];

// The header address of every buffer of every pool, ascending: a pointer is a pool's buffer
// only when the address in front of it is listed, so no foreign memory is ever read.
struct HeaderIndex {
    uintptr_t *addrs;
    size_t count;
};
HeaderIndex headerIndex;

struct PoolRow {
    uint32_t num_bufs, buf_size;
};

constexpr PoolRow kPools[] = {{64, 32},   {256, 64},  {256, 128}, {256, 256}, {128, 512},
                              {64, 1024}, {32, 2048}, {16, 4096}, {16, 8192}};
constexpr uint32_t kLastPool = sizeof kPools / sizeof kPools[0] - 1;

const char kWarnFree[] = "WARNING: Freeing already freed/non-allocated buffer";
const char kWarnForeign[] = "WARNING: Freeing buffer of no pool";
const char kRule[] = "----------------------";

// For v > 0: the table gives the bit length of the highest non-zero nibble.
uint32_t BitLength(uint32_t v) {
    const uint32_t shift = (31u - (uint32_t)__builtin_clz(v)) & ~3u;
    return shift + m3HighestBitMap[v >> shift];
}

void PushTail(m3_mem_pool_t *pool, m3_mem_buf_hdr_t *hdr) {
    hdr->next = nullptr;
    hdr->prev = pool->tail;
    if (pool->tail != nullptr)
        pool->tail->next = hdr;
    else
        pool->head = hdr;
    pool->tail = hdr;
    pool->free_bufs++;
}

m3_mem_buf_hdr_t *PopHead(m3_mem_pool_t *pool) {
    m3_mem_buf_hdr_t *hdr = pool->head;
    if (hdr == nullptr) return nullptr;
    pool->head = hdr->next;
    if (pool->head != nullptr)
        pool->head->prev = nullptr;
    else
        pool->tail = nullptr;
    hdr->prev = hdr->next = nullptr;
    pool->free_bufs--;
    return hdr;
}

// Room for more headers in the index; false when the heap refuses it.
bool GrowIndex(uint32_t more) {
    if (more == 0) return true;
    void *grown = std::realloc(headerIndex.addrs, (headerIndex.count + more) * sizeof(uintptr_t));
    if (grown == nullptr) return false;
    headerIndex.addrs = static_cast<uintptr_t *>(grown);
    return true;
}

// Pool creation only: the room was made by GrowIndex.
void IndexHeader(const m3_mem_buf_hdr_t *hdr) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(hdr);
    uintptr_t *end = headerIndex.addrs + headerIndex.count;
    uintptr_t *at = std::upper_bound(headerIndex.addrs, end, a);
    std::copy_backward(at, end, end + 1);
    *at = a;
    headerIndex.count++;
}

// The header of the pool buffer that starts at buf; null for any other pointer.
m3_mem_buf_hdr_t *HeaderOf(const void *buf) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(buf);
    if (b < sizeof(m3_mem_buf_hdr_t) || headerIndex.count == 0) return nullptr;
    const uintptr_t a = b - sizeof(m3_mem_buf_hdr_t);
    const uintptr_t *begin = headerIndex.addrs;
    const uintptr_t *end = begin + headerIndex.count;
    const uintptr_t *at = std::lower_bound(begin, end, a);
    if (at == end || *at != a) return nullptr;
    return reinterpret_cast<m3_mem_buf_hdr_t *>(a);
}

// Every buffer the pool made back into its free queue, in the order they were made.
void ResetPool(uint32_t id) {
    m3_mem_pool_t *pool = &m3MemPoolsList.pools[id];
    pool->free_bufs = pool->allocs = pool->failures = 0;
    pool->head = pool->tail = nullptr;
    for (uint32_t i = 0; i < poolBlocks[id].made; i++) {
        poolBlocks[id].bufs[i]->in_use = 0;
        PushTail(pool, poolBlocks[id].bufs[i]);
    }
}

// Appends to a diagnostics text; the callers keep more than a block's length in reserve.
void Append(char *buf, uint32_t size, uint32_t *len, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char *buf, uint32_t size, uint32_t *len, const char *fmt, ...) {
    if (*len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    if (n > 0) *len += (uint32_t)n < size - *len ? (uint32_t)n : size - *len - 1;
}

} // namespace

extern "C" {

// A second call takes back every buffer of the existing pools and clears their counts
// instead of allocating again. A pool that cannot be made leaves the others to be made and
// the call's result -1.
int m3uaMemInit(void) {
    bool again = false;
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++)
        if (poolBlocks[id].made > 0) again = true;
    if (!again) {
        std::memset(&m3MemPoolsList, 0, sizeof m3MemPoolsList);
    } else {
        for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++)
            if (poolBlocks[id].made > 0) ResetPool(id);
    }
    int result = 1;
    for (uint32_t id = 0; id <= kLastPool; id++)
        if (m3MemPoolsList.pools[id].num_bufs == 0 &&
            m3uaMemPoolCreate(kPools[id].num_bufs, kPools[id].buf_size, id) != 0)
            result = -1;
    return result;
}

int m3uaMemPoolCreate(uint32_t num_bufs, uint32_t buf_size, uint32_t pool_id) {
    if (pool_id >= M3_MAX_MEM_POOLS || m3MemPoolsList.count >= M3_MAX_MEM_POOLS ||
        m3MemPoolsList.pools[pool_id].num_bufs > 0) {
        M3_SET_ERR(M3_E_POOL_EXISTS);
        return -1;
    }
    m3_mem_pool_t *pool = &m3MemPoolsList.pools[pool_id];
    PoolBlocks *blocks = &poolBlocks[pool_id];
    if (num_bufs > 0) {
        // u32 counts and sizes cannot overflow a 64-bit size_t product.
        static_assert(sizeof(size_t) >= 8);
        blocks->bufs =
            static_cast<m3_mem_buf_hdr_t **>(std::malloc(num_bufs * sizeof *blocks->bufs));
        if (blocks->bufs == nullptr) {
            M3_SET_ERR(M3_E_POOL_ALLOC);
            return -1;
        }
    }
    if (!GrowIndex(num_bufs)) {
        std::free(blocks->bufs);
        blocks->bufs = nullptr;
        M3_SET_ERR(M3_E_POOL_ALLOC);
        return -1;
    }
    pool->buf_size = buf_size;
    for (uint32_t i = 0; i < num_bufs; i++) {
        auto *hdr =
            static_cast<m3_mem_buf_hdr_t *>(std::malloc(sizeof(m3_mem_buf_hdr_t) + buf_size));
        if (hdr == nullptr) {
            // The buffers made so far stay in the pool, which counts only those; a slot left
            // empty may be created again, so it keeps no list.
            if (blocks->made == 0) {
                std::free(blocks->bufs);
                blocks->bufs = nullptr;
            }
            M3_SET_ERR(M3_E_POOL_ALLOC);
            return -1;
        }
        *hdr = {pool_id, 0, nullptr, nullptr};
        blocks->bufs[blocks->made++] = hdr;
        IndexHeader(hdr);
        pool->num_bufs++;
        PushTail(pool, hdr);
    }
    m3MemPoolsList.count++;
    return 0;
}

// Sizes up to 15 take the smallest pool; others the pool whose size is the next power of two
// strictly above, on which callers that write a little past their request rely. The largest
// size fills an 8192-byte buffer exactly, since no larger pool exists.
void *m3uaMemAlloc(uint32_t size) {
    if (size == 0 || size > M3_MAX_BUF_SIZE) {
        M3_SET_ERR(M3_E_MEM_SIZE);
        return nullptr;
    }
    uint32_t bits = BitLength(size);
    uint32_t id = bits > 5 ? bits - 5 : 0;
    if (size == M3_MAX_BUF_SIZE) id--;
    for (; id < M3_MAX_MEM_POOLS; id++) {
        m3_mem_pool_t *pool = &m3MemPoolsList.pools[id];
        // A pool made with smaller buffers than asked for is passed over.
        if (pool->num_bufs > 0 && pool->buf_size < size) continue;
        m3_mem_buf_hdr_t *hdr = PopHead(pool);
        if (hdr == nullptr) {
            pool->failures++;
            continue;
        }
        hdr->in_use = 1;
        pool->allocs++;
        return hdr + 1;
    }
    return nullptr;
}

// Null is ignored; a pointer that starts no pool buffer, and a buffer that is free, are
// refused with their warning.
void m3uaMemFree(void *buf) {
    if (buf == nullptr) return;
    m3_mem_buf_hdr_t *hdr = HeaderOf(buf);
    if (hdr == nullptr) {
        std::puts(kWarnForeign);
        return;
    }
    if (hdr->in_use != 1 || hdr->pool_id >= M3_MAX_MEM_POOLS) {
        std::puts(kWarnFree);
        return;
    }
    m3_mem_pool_t *pool = &m3MemPoolsList.pools[hdr->pool_id];
    if (pool->num_bufs == 0 || pool->free_bufs >= pool->num_bufs) {
        std::puts(kWarnFree);
        return;
    }
    hdr->in_use = 0;
    PushTail(pool, hdr);
}

int32_t m3uaMemPoolOf(const void *buf) {
    const m3_mem_buf_hdr_t *hdr = HeaderOf(buf);
    if (hdr == nullptr || hdr->in_use != 1 || hdr->pool_id >= M3_MAX_MEM_POOLS) return -1;
    return (int32_t)hdr->pool_id;
}

void m3uaMemMgrStats(void) {
    for (uint32_t id = 0; id < M3_MAX_MEM_POOLS; id++) {
        const m3_mem_pool_t *p = &m3MemPoolsList.pools[id];
        std::puts(kRule);
        std::printf("Pool id:\t\t%u\n", id);
        std::printf("Number of Buffers:%u\n", p->num_bufs);
        std::printf("Free Buffers:\t%u\n", p->free_bufs);
        std::printf("Buffer Size:\t%u\n", p->buf_size);
        std::printf("Total Allocations:%u\n", p->allocs);
        std::printf("Total Failures:\t%u\n", p->failures);
    }
    std::puts(kRule);
    std::fflush(stdout);
}

// Stops after the pool whose block leaves 256 bytes or less of the buffer; a pool's block
// and the closing line always fit in what is left before it.
uint32_t m3uaMemMgrDiag(char *buf, uint32_t size) {
    if (buf == nullptr || size <= 256) return 0;
    uint32_t len = 0;
    Append(buf, size, &len, "--MEMORY DIAGNOSTICS--\n");
    uint32_t count = m3MemPoolsList.count;
    if (count > M3_MAX_MEM_POOLS) count = M3_MAX_MEM_POOLS;
    for (uint32_t id = 0; id < count; id++) {
        const m3_mem_pool_t *p = &m3MemPoolsList.pools[id];
        Append(buf, size, &len, "%s\n", kRule);
        Append(buf, size, &len, "Pool id:%u, Buffer Size:%u\n", id, p->buf_size);
        Append(buf, size, &len, "Number of Buffers:%u, Free Buffers:%u\n", p->num_bufs,
               p->free_bufs);
        Append(buf, size, &len, "Total Allocations:%u, Total Failures:%u\n", p->allocs,
               p->failures);
        if (size - len <= 256) return len;
    }
    Append(buf, size, &len, "%s\n", kRule);
    return len;
}

void *M3malloc(uint32_t size) {
    void *p = std::malloc(size);
    num_buf_alloc++;
    std::printf("Number of Allocations = %d\n", num_buf_alloc);
    std::printf("Size %u  of Memory allocated from %07x\n", size, M3_ADDR32(p));
    return p;
}

void M3free(void *ptr) {
    num_buf_alloc--;
    std::printf("Number of Allocations = %d\n", num_buf_alloc);
    std::printf("Memory released from %07x\n", M3_ADDR32(ptr));
    std::free(ptr);
}

} // extern "C"
