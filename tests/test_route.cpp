// The route table: priority order, bucket chains, slot moves on removal, wildcard deletes, the
// SG's own list of pairs, the full pool, and the refusals. Every test ends with the block's
// invariants checked.
#include <gtest/gtest.h>

#include <functional>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

using m3test::AddRoute;
using m3test::DeleteRoute;
using m3test::RouteLayout;

namespace {

// Shows up as ffffffff after the slash of a key in the expected layouts. It is an NA value of its
// own in a key: a lookup or a delete by key for kAny does not match a route added with NA 7, nor
// the other way round.
constexpr uint32_t kAny = M3_NWAPP_NONE;
constexpr uint32_t AS(uint32_t i) {
    return i;
}
// The flag bits are what tell an SG destination from a remote AS destination, which is the plain
// index; a destination with other upper bits, such as 0x20000, is refused.
constexpr uint32_t SG(uint32_t i) {
    return M3_SPID_SGP | i;
}

// Gives each test NA 7, remote ASs 0 to 3 and SGs 1 and 2 over an empty route table. Tests that
// need an unused index take one outside these, such as AS 5 or SG 3.
class RouteTest : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(m3test::AddNA(7), 0);
        // The remote ASs' own routes are dropped: the layouts below show only a test's routes.
        for (uint32_t r = 0; r < 4; r++) {
            m3test::ProvisionRAS(r);
            // A DPC of all ones makes this a delete of every route to the AS. The 255 is not
            // matched as a priority then: the wildcard cases below remove routes of priorities 9,
            // 1, 0 and 3 with it.
            ASSERT_EQ(DeleteRoute(0xFFFFFFFF, kAny, AS(r), 255), 0);
        }
        ASSERT_EQ(m3test::AddSG(SG(1), m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {})), 0);
        ASSERT_EQ(m3test::AddSG(SG(2), m3test::SGConf(M3_TRAFFIC_MODE_LOADSHARE, {}, 1)), 0);
        // Taken last, so that the baseline includes the provisioning above.
        TakeBaseline();
    }
    // The invariants are checked before the base class tears down, while the table is still as the
    // test left it.
    void TearDown() override {
        EXPECT_EQ(m3test::RouteBlockFault(), "");
        StackTest::TearDown();
    }
};

// One table-driven case: steps run on an empty route table, so the slots they get are predictable,
// and the whole table must then read as layout.
struct LayoutCase {
    const char *name;
    std::function<void()> steps;
    // Reads as bucket, then DPC/NA in hex, then the key's routes in the order they are tried:
    // destination, p priority, o OPC if one was given, @ slot. The bucket is the low byte of the
    // DPC and its head is the slot of that number; pool slots start at 256. Buckets are parted by
    // "; ".
    std::string layout;
};

TEST_F(RouteTest, AddsAndDeletesKeepPriorityOrderAndMoveSlotsAsTheyShould) {
    const LayoutCase cases[] = {
        {"priorities 1, 5, 5, 3 read 5 (first), 5 (second), 3, 1 from head 02",
         [] {
             // Takes head 2. The next add has a higher priority, so it takes over the head and
             // this route moves to pool slot 256. AS2 ties with AS1 and goes behind it at 257; AS3
             // gets 258 but is linked between AS2 and AS0.
             AddRoute(0x10202, kAny, AS(0), 1);
             // The layout shows only what can be reached from the heads; this also checks the
             // block's own invariants after each case, as TearDown sees only the last one.
             AddRoute(0x10202, kAny, AS(1), 5);
             AddRoute(0x10202, kAny, AS(2), 5);
             AddRoute(0x10202, kAny, AS(3), 3);
         },
         "02: 10202/ffffffff [AS1 p5 @2, AS2 p5 @257, AS3 p3 @258, AS0 p1 @256]"},
        {"a second key of the bucket takes the first pool entry on the head's chain",
         [] {
             AddRoute(0x10202, kAny, AS(0), 1);
             AddRoute(0x20202, kAny, AS(1), 1);
             // Same DPC as the head but another NA, so it is a third key on the chain and not an
             // alternative of the first.
             AddRoute(0x10202, 7, AS(2), 1);
         },
         "02: 10202/ffffffff [AS0 p1 @2] 20202/ffffffff [AS1 p1 @256] 10202/7 [AS2 p1 @257]"},
        {"deleting the head's only route moves the chained key into the head",
         [] {
             AddRoute(0x10202, kAny, AS(0), 1);
             AddRoute(0x20202, kAny, AS(1), 1);
             AddRoute(0x30202, kAny, AS(2), 1);
             // A bucket is entered through its head, so slot 2 cannot stay empty while the chain
             // has keys: 20202 is moved from 256 to 2, and 30202 stays at 257.
             DeleteRoute(0x10202, kAny, AS(0), 1);
         },
         "02: 20202/ffffffff [AS1 p1 @2] 30202/ffffffff [AS2 p1 @257]"},
        {"deleting a head with an alternative moves the alternative in, keeping the chain",
         [] {
             AddRoute(0x10202, kAny, AS(0), 5);
             AddRoute(0x10202, kAny, AS(1), 1);
             AddRoute(0x20202, kAny, AS(2), 1);
             // AS1 moves from 256 to 2 and must take over the link to 20202 at 257, or that key
             // could no longer be found.
             DeleteRoute(0x10202, kAny, AS(0), 5);
         },
         "02: 10202/ffffffff [AS1 p1 @2] 20202/ffffffff [AS2 p1 @257]"},
        {"deleting a chained key's first entry hands its chain link to its alternative",
         [] {
             AddRoute(0x10202, kAny, AS(0), 1);
             AddRoute(0x20202, kAny, AS(1), 5);
             AddRoute(0x20202, kAny, AS(2), 1);
             AddRoute(0x30202, kAny, AS(3), 1);
             // Slots are 256 for AS1, 257 for its alternative AS2 and 258 for 30202. Unlike a
             // head, a pool entry can be dropped by relinking alone, so AS2 stays at 257 and only
             // inherits the link to 258.
             DeleteRoute(0x20202, kAny, AS(1), 5);
         },
         "02: 10202/ffffffff [AS0 p1 @2] 20202/ffffffff [AS2 p1 @257] 30202/ffffffff [AS3 p1 @258]"},
        {"deleting a chained key without alternatives unlinks it",
         [] {
             AddRoute(0x10202, kAny, AS(0), 1);
             AddRoute(0x20202, kAny, AS(1), 1);
             AddRoute(0x30202, kAny, AS(2), 1);
             DeleteRoute(0x20202, kAny, AS(1), 1);
         },
         "02: 10202/ffffffff [AS0 p1 @2] 30202/ffffffff [AS2 p1 @257]"},
        {"deleting a middle alternative closes the list",
         [] {
             AddRoute(0x10202, kAny, AS(0), 5);
             AddRoute(0x10202, kAny, AS(1), 3);
             AddRoute(0x10202, kAny, AS(2), 1);
             DeleteRoute(0x10202, kAny, AS(1), 3);
         },
         "02: 10202/ffffffff [AS0 p5 @2, AS2 p1 @257]"},
        {"a delete whose priority, OPC or key differs removes nothing",
         [] {
             AddRoute(0x10202, kAny, AS(0), 5);
             AddRoute(0x10202, kAny, AS(0), 5, 7);
             // The four deletes differ in priority, OPC, NA and DPC in turn. For a remote AS, a
             // delete that matches nothing still returns 0.
             EXPECT_EQ(DeleteRoute(0x10202, kAny, AS(0), 4), 0);
             EXPECT_EQ(DeleteRoute(0x10202, kAny, AS(0), 5, 8), 0);
             EXPECT_EQ(DeleteRoute(0x10202, 7, AS(0), 5), 0);
             EXPECT_EQ(DeleteRoute(0x20202, kAny, AS(0), 5), 0);
         },
         "02: 10202/ffffffff [AS0 p5 @2, AS0 p5 o7 @256]"},
        {"the OPC of a delete picks among identical routes",
         [] {
             AddRoute(0x10202, kAny, AS(0), 5, 7);
             AddRoute(0x10202, kAny, AS(0), 5);
             AddRoute(0x10202, kAny, AS(0), 5);
             // The OPC 7 route sits in the head, so the route at 256 moves into slot 2. The next
             // delete, without an OPC, removes just one of the two identical routes left.
             DeleteRoute(0x10202, kAny, AS(0), 5, 7);
             DeleteRoute(0x10202, kAny, AS(0), 5);
         },
         "02: 10202/ffffffff [AS0 p5 @2]"},
        {"a wildcard delete removes every route to its remote AS, heads and chains alike",
         [] {
             AddRoute(0x10202, kAny, AS(2), 9);
             AddRoute(0x10202, kAny, AS(1), 5);
             AddRoute(0x20202, kAny, AS(2), 1);
             AddRoute(0x30202, kAny, AS(0), 1);
             AddRoute(0x30202, kAny, AS(2), 0, 4);
             AddRoute(0x10303, 7, AS(2), 3);
             AddRoute(0x20303, 7, AS(3), 3);
             // Matches on destination alone, whatever the NA, OPC or priority. Head 2 loses AS2
             // and takes AS1 from 256, key 20202 goes from the chain, 30202 keeps only AS0 at 258,
             // and head 3 takes 20303 from pool slot 260.
             EXPECT_EQ(DeleteRoute(0xFFFFFFFF, kAny, AS(2), 255), 0);
         },
         "02: 10202/ffffffff [AS1 p5 @2] 30202/ffffffff [AS0 p1 @258]; "
         "03: 20303/7 [AS3 p3 @3]"},
        {"a wildcard delete of an SG route leaves other destinations of the key",
         [] {
             AddRoute(0x10202, kAny, SG(1), 5);
             AddRoute(0x10202, kAny, AS(1), 5);
             AddRoute(0x10202, kAny, SG(2), 1);
             // SG1 held the head, so AS1 moves from 256 into slot 2 while SG2 stays at 257.
             DeleteRoute(0xFFFFFFFF, kAny, SG(1), 255);
         },
         "02: 10202/ffffffff [AS1 p5 @2, SG2 p1 @257]"},
    };
    for (const LayoutCase &c : cases) {
        m3uaInitRouteTbl();
        // The pair counts live in the SG table, not in the route table, so they are reset with it;
        // otherwise pairs of an earlier case would outlast their routes.
        m3_sg_table[1].route_count = m3_sg_table[2].route_count = 0;
        // Most steps ignore their return codes. Presetting the error number lets the check after
        // the steps catch a call that recorded an error.
        m3errno = 10000;
        c.steps();
        EXPECT_EQ(RouteLayout(), c.layout) << c.name;
        EXPECT_EQ(m3test::RouteBlockFault(), "") << c.name;
        EXPECT_EQ(m3errno, 10000) << c.name;
    }
}

TEST_F(RouteTest, FindReachesKeysInHeadsAndChainsOnly) {
    AddRoute(0x10202, kAny, AS(0), 1);
    AddRoute(0x20202, 7, AS(1), 1);
    DeleteRoute(0x10202, kAny, AS(0), 1);
    m3_route_t *r = nullptr;
    // Only DPC and NA select the entry: the zero destination and priority here do not match the
    // stored AS1 with priority 1, and the route is still found. It was added at slot 256 and moved
    // to head 2 by the delete.
    const m3_route_conf_t moved = {0x20202, 7, 0, 0};
    ASSERT_EQ(m3uaFindRoute(&moved, &r), 0);
    EXPECT_EQ(r, &m3_route_table.entries[2]);
    const m3_route_conf_t gone = {0x10202, kAny, 0, 0};
    const m3_route_conf_t other_na = {0x20202, 8, 0, 0};
    EXPECT_EQ(m3uaFindRoute(&gone, &r), -1);
    // The pointer still held entry 2 from the search before, so a failed search must clear it.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(m3uaFindRoute(&other_na, &r), -1);
}

TEST_F(RouteTest, RoutesStartUnavailableAndTrackPerASOnlyThroughAnSGThatAsks) {
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    AddRoute(0x101, kAny, SG(2), 1); // RT-PER-RC byte 1
    AddRoute(0x102, kAny, SG(1), 1); // byte 0
    AddRoute(0x103, kAny, AS(0), 1);
    ASSERT_EQ(m3ua_feature(M3_OP_DISABLE, M3_FEATURE_RT_PER_RC), 0);
    AddRoute(0x104, kAny, SG(2), 1);
    // The DPCs' low bytes put the four routes in heads 1 to 4. Tracking is settled when a route is
    // added: slot 1 keeps it after the feature is disabled, and slot 4, through the same SG, does
    // not get it.
    const struct {
        uint32_t slot;
        int32_t per_as;
    } want[] = {{1, 1}, {2, -1}, {3, -1}, {4, -1}};
    for (const auto &w : want) {
        const m3_route_t &r = m3_route_table.entries[w.slot];
        EXPECT_EQ(r.state, (uint32_t)M3_RTSTATE_UNAVAILABLE) << w.slot;
        for (int32_t s : r.as_state)
            EXPECT_EQ(s, w.per_as) << w.slot;
    }
}

TEST_F(RouteTest, TheSGListsAPairExactlyAsLongAsItsRouteExists) {
    const m3_sg_t &sg = m3_sg_table[1];
    ASSERT_EQ(AddRoute(0x10202, kAny, SG(1), 5), 0);
    ASSERT_EQ(AddRoute(0x10202, kAny, SG(1), 3), 0);
    // Both routes have the same key and SG, yet each has its own pair in the count.
    EXPECT_EQ(sg.route_count, 2);

    // Wrong priority or OPC: the route stays, and so does its pair.
    EXPECT_EQ(DeleteRoute(0x10202, kAny, SG(1), 4), 0);
    // Returns 0 although no route matches, because the SG still lists the key; the error further
    // down needs both route and pair to be gone.
    EXPECT_EQ(DeleteRoute(0x10202, kAny, SG(1), 5, 9), 0);
    EXPECT_EQ(sg.route_count, 2);
    EXPECT_EQ(RouteLayout(), "02: 10202/ffffffff [SG1 p5 @2, SG1 p3 @256]");

    EXPECT_EQ(DeleteRoute(0x10202, kAny, SG(1), 5), 0);
    EXPECT_EQ(DeleteRoute(0x10202, kAny, SG(1), 3), 0);
    EXPECT_EQ(sg.route_count, 0);
    EXPECT_EQ(RouteLayout(), "");
    m3errno = 10000;
    EXPECT_EQ(DeleteRoute(0x10202, kAny, SG(1), 3), -1); // neither route nor pair
    EXPECT_EQ(m3errno, M3_E_SG_ROUTE_NOT_FOUND);

    AddRoute(0x10202, kAny, SG(1), 5);
    AddRoute(0x20303, kAny, SG(1), 5);
    EXPECT_EQ(DeleteRoute(0xFFFFFFFF, kAny, SG(1), 255), 0);
    EXPECT_EQ(sg.route_count, 0);
    EXPECT_EQ(RouteLayout(), "");
}

TEST_F(RouteTest, TheFullPoolRefusesAndTheSGTakesItsPairBack) {
    // One bucket: its head and all 255 pool entries.
    for (uint32_t k = 0; k < 256; k++)
        ASSERT_EQ(AddRoute(0x07 + (k << 8), kAny, AS(k % 4), 1), 0) << k;
    // The loop used head 7 for k = 0 and slot 255 + k for the rest, up to 510. The next DPC,
    // 0x10007, falls in the same bucket and finds no entry.
    m3errno = 10000;
    EXPECT_EQ(AddRoute(0x07 + (256 << 8), kAny, AS(0), 1), -1);
    EXPECT_EQ(m3errno, M3_E_NO_FREE_ROUTE);
    // The key exists already, but an alternative needs a pool entry too.
    EXPECT_EQ(AddRoute(0x07, kAny, SG(1), 1), -1);
    EXPECT_EQ(m3errno, M3_E_NO_FREE_ROUTE);
    EXPECT_EQ(m3_sg_table[1].route_count, 0);
    // A free head still takes a route.
    EXPECT_EQ(AddRoute(0x08, kAny, SG(1), 1), 0);
    EXPECT_EQ(m3_sg_table[1].route_count, 1);
    // Freeing one pool entry makes room again.
    ASSERT_EQ(DeleteRoute(0x07 + (5 << 8), kAny, AS(1), 1), 0);
    EXPECT_EQ(AddRoute(0x07, kAny, SG(1), 1), 0);
    // The deleted route had k = 5 and so sat in slot 260, the only free entry, which the new
    // alternative of key 7 must get.
    EXPECT_EQ(m3_route_table.entries[256 + 4].dest, SG(1));
}

TEST_F(RouteTest, CallsRefuseWithTheirCodesAndTraceOnlyTheCode) {
    m3_route_conf_t c = {0x10202, kAny, AS(0), 1};
    auto with = [&](uint32_t na, uint32_t dest, uint8_t op) {
        // The values are captured by copy because the returned lambda runs after this call has
        // ended; c is shared and refilled on each run.
        return [&c, na, dest, op] {
            c = {0x10202, na, dest, 1};
            return m3ua_route(op, &c);
        };
    };
    m3test::ExpectRefusals({
        {"null", [] { return m3ua_route(M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"null, with OPC", [] { return m3ua_route_from_opc(M3_OP_DELETE, 3, nullptr); },
         M3_E_NULL_INFO},
        {"op 3", with(kAny, AS(0), 3), M3_E_INVALID_OP},
        {"add, NA not provisioned", with(9, AS(0), M3_OP_ADD), M3_E_NA_NOT_PROVISIONED},
        {"delete, NA not provisioned", with(9, AS(0), M3_OP_DELETE), M3_E_NA_NOT_PROVISIONED},
        {"remote AS 8", with(kAny, AS(8), M3_OP_ADD), M3_E_INVALID_R_AS},
        {"remote AS 5 not in use", with(kAny, AS(5), M3_OP_ADD), M3_E_INVALID_R_AS},
        {"delete, remote AS 5 not in use", with(kAny, AS(5), M3_OP_DELETE), M3_E_INVALID_R_AS},
        {"SG 8", with(kAny, SG(8), M3_OP_ADD), M3_E_INVALID_SG},
        {"SG 3 not in use", with(kAny, SG(3), M3_OP_DELETE), M3_E_INVALID_SG},
        {"destination kind 2", with(kAny, 0x20000, M3_OP_ADD), M3_E_INVALID_ROUTE_DEST},
    });
    EXPECT_EQ(RouteLayout(), "");
    EXPECT_EQ(m3_sg_table[1].route_count, 0);

    // AS 7 is not in use, so the add fails, and the whole trace must be this one error line.
    const m3test::TracedCall t =
        m3test::TraceCall(0x7FF, [] { return AddRoute(0x10202, kAny, AS(7), 1); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_route:N]ErrorNo:10016\n");
}

// The bytes of every table that a remote AS, local AS or user add may write.
std::string ProvisionedTables() {
    std::string b;
    // Taking the table by reference keeps its array type, so sizeof covers all entries and not a
    // pointer.
    auto add = [&b](const auto &t) { b.append(reinterpret_cast<const char *>(&t), sizeof t); };
    add(m3_r_as_table);
    add(m3_as_table);
    add(m3_usr_table);
    add(m3_sgp_table);
    add(m3_asp_table);
    add(m3_conn_table);
    return b;
}

// A DPC or point code of all ones is what a delete reads as every route of the destination or
// user, so no add may make a route with it: refused with the code of a bad key, nothing added,
// the SG's list of pairs untouched. A routing key that names it, whose remote AS would have that
// route or whose local AS would give its user that local route, is refused as a key without
// DPC, leaving no entry, reserved RC slot or view behind.
TEST_F(RouteTest, TheWildcardIsRefusedAsTheKeyOfARouteLocalRouteOrRoutingKey) {
    // The local routes below need user 0. All of this is set up before the snapshot, so any later
    // difference comes from a refused call.
    ASSERT_EQ(m3test::AddSGP(M3_SPID_SGP | 0), 0);
    ASSERT_EQ(m3test::AddUser(0, M3_SPID_SGP | 0), 0);
    ASSERT_EQ(m3test::AddASP(0, 0xa), 0);
    const std::string tables = ProvisionedTables();
    auto local_as = [](const m3_routing_key_t &rk) {
        m3_as_conf_t c = m3test::ASConf(0x44, rk);
        return m3ua_as(0, M3_OP_ADD, &c);
    };
    m3test::ExpectRefusals({
        {"route to a remote AS", [] { return AddRoute(0xFFFFFFFF, kAny, AS(0), 1); },
         M3_E_NA_NOT_PROVISIONED},
        {"route through an SG, with OPC", [] { return AddRoute(0xFFFFFFFF, 7, SG(1), 1, 5); },
         M3_E_NA_NOT_PROVISIONED},
        {"local route", [] { return m3test::AddLocalRoute(0xFFFFFFFF, 7, 0); },
         M3_E_NA_NOT_PROVISIONED},
        {"local route of every NA", [] { return m3test::AddLocalRoute(0xFFFFFFFF, kAny, 0); },
         M3_E_NA_NOT_PROVISIONED},
        // RC 2 has the shape of connection 0's slot 2.
        {"remote AS key",
         [] { return m3test::AddRAS(4, m3test::RASConf(2, m3test::Key(0xFFFFFFFF, 7))); },
         M3_E_RK_DPC_COUNT},
        {"remote AS key of every NA",
         [] { return m3test::AddRAS(4, m3test::RASConf(2, m3test::Key(0xFFFFFFFF))); },
         M3_E_RK_DPC_COUNT},
        {"local AS key", [&] { return local_as(m3test::Key(0xFFFFFFFF, 7)); }, M3_E_RK_DPC_COUNT},
        {"local AS key of every NA", [&] { return local_as(m3test::Key(0xFFFFFFFF)); },
         M3_E_RK_DPC_COUNT},
    });
    EXPECT_EQ(RouteLayout(), "");
    EXPECT_EQ(m3_sg_table[1].route_count, 0);
    EXPECT_EQ(m3test::LocalRouteLayout(), "");
    EXPECT_EQ(m3test::LocalRouteBlockFault(), "");
    // Compared as a bool so that a mismatch does not print the raw table bytes.
    EXPECT_TRUE(ProvisionedTables() == tables);
    EXPECT_EQ(m3test::AddUser(1, 0, 0), -1) << "no local AS 0";

    // The values beside it are keys like any other.
    EXPECT_EQ(AddRoute(0xFFFFFFFE, kAny, AS(0), 1), 0);
    EXPECT_EQ(m3test::AddLocalRoute(0xFFFFFFFE, 7, 0), 0);
    EXPECT_EQ(RouteLayout(), "fe: fffffffe/ffffffff [AS0 p1 @254]");
    EXPECT_EQ(m3test::LocalRouteLayout(), "fe: fffffffe/7 [u0 @254]");
    // The same index, RC and NA as in the refused calls, so this would fail if they had left an
    // entry or slot taken.
    ASSERT_EQ(m3test::AddRAS(4, m3test::RASConf(2, m3test::Key(0xFFFFFFFE, 7))), 0);
    ASSERT_EQ(local_as(m3test::Key(0xFFFFFFFE, 7)), 0);
    ASSERT_EQ(m3test::AddUser(1, 0, 0), 0);
    // The remote AS's own route has priority 255 but does not displace AS0 from head 254: with NA
    // 7 it is another key, chained at 256.
    EXPECT_EQ(RouteLayout(), "fe: fffffffe/ffffffff [AS0 p1 @254] fffffffe/7 [AS4 p255 @256]");
    // User 1 gets its local route from local AS 0's key and joins user 0 under the same key.
    EXPECT_EQ(m3test::LocalRouteLayout(), "fe: fffffffe/7 [u0 @254, u1 @256]");
}

} // namespace
