// The route and local-route blocks as tests read them: a layout line to compare, a check of the
// block's invariants, and one-call provisioning of routes, users and local routes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "m3ua/m3ua.h"

namespace m3test {

// Every key of every bucket, in bucket and chain order, with its alternatives in order:
//   "02: 10202/1 [AS0 p5 @2, SG1 p3 o7 @256] 20202/1 [AS2 p0 @257]; 05: ..."
// (DPC/NA in hex, destination, priority, OPC when not any, slot).
std::string RouteLayout();
// The same for local routes: "01: 101/ffffffff [u0 @1, u2 @256]".
std::string LocalRouteLayout();

// "" when the block holds its invariants, else the first broken one: an in-use head holds a key
// of its bucket; a bucket's keys chain from its head and differ; a key's entries hang from its
// first entry on the alternatives list, share its key and (routes) descend in priority; only
// first entries chain; every entry reachable is in use and reached once; every in-use entry is
// reachable; a free entry has no links.
std::string RouteBlockFault();
std::string LocalRouteBlockFault();

int AddRoute(uint32_t dpc, uint32_t na, uint32_t dest, uint8_t priority, int32_t opc = -1);
int DeleteRoute(uint32_t dpc, uint32_t na, uint32_t dest, uint8_t priority, int32_t opc = -1);
// The route states of a key's alternatives in order, "" for a key that has none.
std::string RouteStates(uint32_t dpc, uint32_t na);

int AddUser(uint16_t id, uint32_t local_sp, uint32_t as_id = 0, uint8_t all_traffic = 0);
int AddLocalRoute(uint32_t pc, uint32_t na, uint16_t user);
int DeleteLocalRoute(uint32_t pc, uint32_t na, uint16_t user);

// Every queued user notification, oldest first; leaves the ring empty.
std::vector<m3_user_ntfy_t> DrainUser();
// One notification as a line: "PAUSE user=0 na=1abcdef pc=10304 rc=11223344".
std::string FormatUserNtfy(const m3_user_ntfy_t &n);
std::vector<std::string> DrainUserLines();

} // namespace m3test
