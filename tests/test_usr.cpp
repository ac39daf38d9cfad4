// Users and local routes: the local routes a user on a local ASP gets, the SGP's one user,
// the local-route block's adds, deletes and full pool, and the refusals in their order. Every
// test ends with the block's invariants checked.
#include <gtest/gtest.h>

#include <functional>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_tables.h"
#include "m3ua_test.h"

using m3test::AddLocalRoute;
using m3test::AddUser;
using m3test::DeleteLocalRoute;
using m3test::LocalRouteLayout;

namespace {

// Stands for "no single NA" in a local route; LocalRouteLayout prints it as ffffffff.
constexpr uint32_t kAny = M3_NWAPP_NONE;
constexpr uint32_t kSGP0 = M3_SPID_SGP | 0;

// Provisions just enough for a user on local ASP 0 or on the SGP to be added. ASs 0 and 1 share
// DPC 0x101, so their users meet in one bucket. AS 2, ASP 1 and SGP 1 stay unprovisioned, and the
// refusal tests depend on that.
class UserTest : public m3test::StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        for (uint32_t na : {7u, 8u, 9u})
            ASSERT_EQ(m3test::AddNA(na), 0);
        // AS 0 for every NA, AS 1 for NA 8 only, both on DPC 0x101.
        m3_as_conf_t as0 = m3test::ASConf(10, m3test::Key(0x101));
        m3_as_conf_t as1 = m3test::ASConf(20, m3test::Key(0x101, 8));
        ASSERT_EQ(m3ua_as(0, M3_OP_ADD, &as0), 0);
        ASSERT_EQ(m3ua_as(1, M3_OP_ADD, &as1), 0);
        // AS 3 is left out of the list of ASP 0 below, so it serves as the AS that a user may name
        // although its ASP does not serve it.
        ASSERT_EQ(m3test::AddAS(3, 30, 0x300), 0);
        ASSERT_EQ(m3test::AddASP(0, 0xa, {0, 1}), 0);
        ASSERT_EQ(m3test::AddSGP(kSGP0), 0);
        TakeBaseline();
    }
    void TearDown() override {
        // Runs before the base teardown so that the block is checked as the test left it.
        EXPECT_EQ(m3test::LocalRouteBlockFault(), "");
        StackTest::TearDown();
    }
};

TEST_F(UserTest, AUserOnALocalASPGetsALocalRoutePerNAOfItsKeyAsProvisionedThen) {
    ASSERT_EQ(AddUser(0, 0, 0), 0); // key of every NA: one route per NA provisioned now
    ASSERT_EQ(AddUser(1, 0, 1), 0); // key of NA 8
    // Comes after user 0 and before user 2: user 0 gets no 101/55 route afterwards, while user 2
    // gets 300/55.
    ASSERT_EQ(m3test::AddNA(0x55), 0);
    ASSERT_EQ(AddUser(2, 0, 3), 0); // an AS its ASP does not serve is accepted
    // The layout is in hex: the bucket, which is the low byte of the DPC, then DPC/NA and the
    // users in order with their entry index. A bucket's head sits at the index equal to its
    // number, further entries come from the pool at 256 and up. So 101/7 takes 1, 101/8 and 101/9
    // take 256 and 257, and user 1 joins 101/8 as an alternative at 258.
    EXPECT_EQ(LocalRouteLayout(), "00: 300/7 [u2 @0] 300/8 [u2 @259] 300/9 [u2 @260] "
                                  "300/55 [u2 @261]; "
                                  "01: 101/7 [u0 @1] 101/8 [u0 @256, u1 @258] 101/9 [u0 @257]");
}

TEST_F(UserTest, DeletingAUserRemovesAllItsLocalRoutesAndFreesTheSGP) {
    // Bucket 0: a key of user 0 in the head, one of user 1 with an alternative of user 0, and
    // another key of user 0.
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    ASSERT_EQ(AddUser(1, 0, 1), 0);
    ASSERT_EQ(AddLocalRoute(0x100, 7, 0), 0);
    ASSERT_EQ(AddLocalRoute(0x200, 7, 1), 0);
    ASSERT_EQ(AddLocalRoute(0x300, kAny, 0), 0);
    ASSERT_EQ(AddLocalRoute(0x200, 7, 0), 0);
    EXPECT_EQ(LocalRouteLayout(), "00: 100/7 [u0 @0] 200/7 [u1 @256, u0 @258] 300/ffffffff [u0 @257]; "
                                  "01: 101/8 [u1 @1]");
    // Covers three removals in one bucket: the head 100/7, the alternative at 258 and the chained
    // key at 257. Key 200/7 then moves from 256 into head slot 0.
    ASSERT_EQ(m3ua_user(0, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(LocalRouteLayout(), "00: 200/7 [u1 @0]; 01: 101/8 [u1 @1]");
    // The SGP keeps the id of its one user. If the delete did not reset it, the add of user 5
    // below would be refused with M3_E_SGP_HAS_USER.
    EXPECT_EQ(m3_sgp_table[0].user_id, M3_USR_NONE);
    EXPECT_EQ(AddUser(5, kSGP0), 0);
    EXPECT_EQ(m3_sgp_table[0].user_id, 5);

    // Two keys of one user in bucket 0: the second is moved into the head by the first removal.
    ASSERT_EQ(AddLocalRoute(0x400, 7, 5), 0);
    ASSERT_EQ(AddLocalRoute(0x500, 7, 5), 0);
    ASSERT_EQ(m3ua_user(1, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(LocalRouteLayout(), "00: 400/7 [u5 @0] 500/7 [u5 @257]");
    // Removing 400/7 from the head brings 500/7 of the same user into that slot. The delete has to
    // look at the slot again; if it simply went on to the next entry, 500/7 would outlive its
    // user.
    ASSERT_EQ(m3ua_user(5, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(LocalRouteLayout(), "");
}

TEST_F(UserTest, LocalRouteAddsAndDeletesKeepAlternativesInTheirOrder) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    ASSERT_EQ(AddUser(1, 0, 3), 0);
    ASSERT_EQ(AddUser(2, 0, 3), 0);
    m3uaInitLocalRouteTbl();
    const struct {
        const char *name;
        std::function<void()> steps;
        std::string layout;
    } cases[] = {
        {"two users of one key: the first added heads the alternatives",
         [] {
             // Entries go to 1, 256, 257 and 258 in the order of the adds. The layout still shows
             // 258 before 257, as an alternative hangs on its key's entry and not at the end of
             // the bucket's chain.
             AddLocalRoute(0x101, 7, 2);
             AddLocalRoute(0x101, 7, 0);
             AddLocalRoute(0x201, 7, 1);
             AddLocalRoute(0x101, 7, 2); // duplicates are kept
         },
         "01: 101/7 [u2 @1, u0 @256, u2 @258] 201/7 [u1 @257]"},
        {"deleting a head with an alternative keeps it reachable in the head slot",
         [] {
             // User 0's entry is moved from 256 to slot 1, because a search of the bucket starts
             // at the fixed head slot. 201/7 stays at 257.
             AddLocalRoute(0x101, 7, 2);
             AddLocalRoute(0x101, 7, 0);
             AddLocalRoute(0x201, 7, 1);
             DeleteLocalRoute(0x101, 7, 2);
         },
         "01: 101/7 [u0 @1] 201/7 [u1 @257]"},
        {"deleting the head's only entry moves the next key in",
         [] {
             AddLocalRoute(0x101, 7, 2);
             AddLocalRoute(0x201, 7, 1);
             AddLocalRoute(0x301, 7, 0);
             DeleteLocalRoute(0x101, 7, 2);
         },
         "01: 201/7 [u1 @1] 301/7 [u0 @257]"},
        {"deleting a chained key's first entry hands the chain to its alternative",
         [] {
             // Unlike a head, a chained entry need not keep its slot: user 0's entry stays at 257
             // and takes over the place of 256 in the chain. It must also take over the link to
             // 301/7, or that key at 258 would be lost.
             AddLocalRoute(0x101, 7, 2);
             AddLocalRoute(0x201, 7, 1);
             AddLocalRoute(0x201, 7, 0);
             AddLocalRoute(0x301, 7, 0);
             DeleteLocalRoute(0x201, 7, 1);
         },
         "01: 101/7 [u2 @1] 201/7 [u0 @257] 301/7 [u0 @258]"},
        {"deleting what does not exist changes nothing",
         [] {
             AddLocalRoute(0x101, 7, 2);
             // The three deletes miss by user, by NA and by DPC in turn. A miss counts as success
             // and sets no error.
             EXPECT_EQ(DeleteLocalRoute(0x101, 7, 1), 0);
             EXPECT_EQ(DeleteLocalRoute(0x101, 8, 2), 0);
             EXPECT_EQ(DeleteLocalRoute(0x201, 7, 2), 0);
         },
         "01: 101/7 [u2 @1]"},
        {"a wildcard delete takes the user's routes of every NA only",
         [] {
             AddLocalRoute(0x101, 7, 2);
             AddLocalRoute(0x101, 7, 1);
             AddLocalRoute(0x201, 8, 2);
             AddLocalRoute(0x202, kAny, 2);
             AddLocalRoute(0x302, 9, 0);
             // The NA 7 given here does not narrow the delete: user 2's routes in NA 8 and in no
             // single NA go too. Both heads are refilled, 101/7 of user 1 from 256 into slot 1 and
             // 302/9 from the pool into slot 2.
             DeleteLocalRoute(0xFFFFFFFF, 7, 2);
         },
         "01: 101/7 [u1 @1]; 02: 302/9 [u0 @2]"},
    };
    for (const auto &c : cases) {
        // Clears the 300/x routes that the adds of users 1 and 2 made, and what the case before
        // left, so the indexes expected in each layout start again at the head and at 256.
        m3uaInitLocalRouteTbl();
        // Most steps ignore their return codes; a preset value that must still be there afterwards
        // shows that none of them raised an error.
        m3errno = 10000;
        c.steps();
        EXPECT_EQ(LocalRouteLayout(), c.layout) << c.name;
        EXPECT_EQ(m3test::LocalRouteBlockFault(), "") << c.name;
        EXPECT_EQ(m3errno, 10000) << c.name;
    }
}

TEST_F(UserTest, LookupFindsTheKeyOnItsBucketsChainOnly) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    AddLocalRoute(0x101, 7, 0);
    AddLocalRoute(0x201, 7, 0);
    m3_local_route_t *e = nullptr;
    const m3_local_route_conf_t second = {0x201, 7, 0};
    ASSERT_EQ(m3uaFindLocalRoute(&second, &e), 0);
    EXPECT_EQ(e, &m3_local_route_table.entries[256]);
    // Same DPC in another NA is another key. The pointer still holds entry 256 from the lookup
    // above, so the null check shows that a failed lookup clears it.
    const m3_local_route_conf_t other_na = {0x201, 8, 0};
    EXPECT_EQ(m3uaFindLocalRoute(&other_na, &e), -1);
    EXPECT_EQ(e, nullptr);
}

TEST_F(UserTest, AFullPoolFailsTheRouteAddAndTheUserAddThatNeedsIt) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    // All 256 DPCs end in 01 and so share bucket 1: the first takes the head, the other 255 use up
    // the pool.
    for (uint32_t k = 0; k < 256; k++)
        ASSERT_EQ(AddLocalRoute(0x01 + (k << 8), 7, 0), 0) << k;
    const std::string full = LocalRouteLayout();
    const m3test::TracedCall t = m3test::TraceCall(0x7FF, [] { return AddLocalRoute(0x01, 8, 0); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_lrout:N]Adding Local route\n"
                     "[M3UA@../src/m3ua_lrout:N]No Free local route available\n"
                     "[M3UA@../src/m3ua_lrout:N]ErrorNo:10101\n");
    EXPECT_EQ(LocalRouteLayout(), full);
    // The DPC 0x101 of AS 0 (every NA) and of AS 1 (NA 8) is in the full bucket.
    for (uint32_t as : {0u, 1u}) {
        m3errno = 10000;
        // With bucket 1's head taken and the pool empty, the first route already fails. The user
        // entry must be free again and the routes unchanged.
        EXPECT_EQ(AddUser(1, 0, as), -1) << as;
        EXPECT_EQ(m3errno, M3_E_NO_FREE_ROUTE) << as;
        EXPECT_EQ(m3_usr_table[1].in_use, 0) << as;
        EXPECT_EQ(LocalRouteLayout(), full) << as;
    }
}

// A user on a local ASP that cannot have every local route of its AS is not added, and the
// routes made before the pool ran out go again. AS 0's key (every NA) asks for DPC 0x101 in NAs
// 7, 8 and 9; bucket 1's head is free and one pool entry is left.
TEST_F(UserTest, AUserAddThatRunsOutOfLocalRoutesFailsAndLeavesNoneOfThem) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    // Bucket 2 this time: one head and 254 pool entries.
    for (uint32_t k = 0; k < 255; k++)
        ASSERT_EQ(AddLocalRoute(0x02 + (k << 8), 7, 0), 0) << k;
    const std::string before = LocalRouteLayout();
    m3errno = 10000;
    const m3test::TracedCall t = m3test::TraceCall(0x7FF, [] { return AddUser(1, 0, 0); });
    EXPECT_EQ(t.rc, -1);
    EXPECT_EQ(m3errno, M3_E_NO_FREE_ROUTE);
    // Three adds are traced: NA 7 gets the free head, NA 8 the last pool entry, NA 9 fails. Taking
    // the first two back prints nothing, and the error is reported once.
    EXPECT_EQ(t.out, "[M3UA@../src/m3ua_usr:N]Adding user\n"
                     "[M3UA@../src/m3ua_lrout:N]Adding Local route\n"
                     "[M3UA@../src/m3ua_lrout:N]Adding Local route\n"
                     "[M3UA@../src/m3ua_lrout:N]Adding Local route\n"
                     "[M3UA@../src/m3ua_lrout:N]No Free local route available\n"
                     "[M3UA@../src/m3ua_lrout:N]ErrorNo:10101\n");
    EXPECT_EQ(m3_usr_table[1].in_use, 0);
    EXPECT_EQ(LocalRouteLayout(), before);
    EXPECT_EQ(m3test::LocalRouteBlockFault(), "");

    // One more entry free: the same add now gets all three.
    ASSERT_EQ(DeleteLocalRoute(0x102, 7, 0), 0);
    ASSERT_EQ(AddUser(1, 0, 0), 0);
    m3_local_route_t *e = nullptr;
    for (uint32_t na : {7u, 8u, 9u}) {
        const m3_local_route_conf_t key = {0x101, na, 1};
        ASSERT_EQ(m3uaFindLocalRoute(&key, &e), 0) << na;
        EXPECT_EQ(e->user_id, 1u);
        // A route left over from the failed add would show up here as an alternative.
        EXPECT_EQ(e->alt, nullptr);
    }
}

// 0x10003 is cut to 3 on storing. Were it kept whole, the AS delete would compare it with 3, find
// no user and remove an AS still in use.
TEST_F(UserTest, AsIdIsStoredAsItsLowHalfSoTheASDeleteSeesTheUser) {
    ASSERT_EQ(AddUser(4, 0, 0x10003), 0);
    EXPECT_EQ(m3_usr_table[4].as_id, 3u);
    m3errno = 10000;
    EXPECT_EQ(m3ua_as(3, M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_AS_HAS_USER);
    ASSERT_EQ(m3ua_user(4, M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3ua_as(3, M3_OP_DELETE, nullptr), 0);
}

// User 0 holds the SGP so that "add twice" and "second user of the SGP" have something to collide
// with. A case with two faults, such as ASP 1 with AS 9, fixes which check comes first.
TEST_F(UserTest, UserCallsRefuseInTheirOrderAndLeaveTheEntryFree) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    m3test::ExpectRefusals({
        {"id 32", [] { return AddUser(32, 0, 0); }, M3_E_INVALID_USER},
        {"op 3", [] { return m3ua_user(1, 3, nullptr); }, M3_E_INVALID_OP},
        {"add null", [] { return m3ua_user(1, M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"add twice", [] { return AddUser(0, 0, 0); }, M3_E_USER_EXISTS},
        {"local ASP 4", [] { return AddUser(1, 4, 0); }, M3_E_INVALID_ASP},
        {"local ASP 1 not provisioned, bad AS too", [] { return AddUser(1, 1, 9); },
         M3_E_INVALID_ASP},
        {"AS 8", [] { return AddUser(1, 0, 8); }, M3_E_INVALID_AS},
        {"AS 2 not provisioned", [] { return AddUser(1, 0, 2); }, M3_E_INVALID_AS},
        {"local SGP 4", [] { return AddUser(1, M3_SPID_SGP | 4); }, M3_E_INVALID_SGP},
        {"local SGP 1 not provisioned", [] { return AddUser(1, M3_SPID_SGP | 1); },
         M3_E_INVALID_SGP},
        {"second user of the SGP", [] { return AddUser(1, kSGP0); }, M3_E_SGP_HAS_USER},
        {"local SP kind 2", [] { return AddUser(1, 0x20000); }, M3_E_INVALID_LSP_TYPE},
        {"delete free", [] { return m3ua_user(1, M3_OP_DELETE, nullptr); }, M3_E_INVALID_USER},
    });
    EXPECT_EQ(m3_usr_table[1].in_use, 0);
    // The refused second user has not displaced user 0 at the SGP.
    EXPECT_EQ(m3_sgp_table[0].user_id, 0);
    EXPECT_EQ(LocalRouteLayout(), "");

    // The id and the operation are refused before "Adding user" is traced, the AS after it and
    // without a text of its own.
    const auto lines = m3test::Traced(0x7FF, [] {
        AddUser(32, 0, 0);
        m3ua_user(1, 3, nullptr);
        AddUser(1, 0, 8);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[M3UA@../src/m3ua_usr:N]Invalid User:32",
                         "[M3UA@../src/m3ua_usr:N]ErrorNo:10030",
                         "[M3UA@../src/m3ua_usr:N]Invalid operation:3",
                         "[M3UA@../src/m3ua_usr:N]ErrorNo:10003",
                         "[M3UA@../src/m3ua_usr:N]Adding user",
                         "[M3UA@../src/m3ua_usr:N]ErrorNo:10002",
                     }));
}

TEST_F(UserTest, LocalRouteCallsCheckContainerUserAndNAFirst) {
    ASSERT_EQ(AddUser(0, kSGP0), 0);
    // User 0 and NA 7 are both valid, so operation 3 is the only thing left to refuse; it is
    // checked last.
    m3_local_route_conf_t c = {0x101, 7, 0};
    m3test::ExpectRefusals({
        {"null", [] { return m3ua_local_route(M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"user 32, NA bad too", [] { return AddLocalRoute(0x101, 5, 32); }, M3_E_INVALID_USER},
        {"user 3 not provisioned", [] { return AddLocalRoute(0x101, 7, 3); }, M3_E_INVALID_USER},
        {"NA 5 not provisioned", [] { return DeleteLocalRoute(0x101, 5, 0); },
         M3_E_NA_NOT_PROVISIONED},
        {"op 3", [&] { return m3ua_local_route(3, &c); }, M3_E_INVALID_OP},
    });
    EXPECT_EQ(LocalRouteLayout(), "");
    // Users 32 and 3 give the same error code, and only the trace tells an id out of range from
    // one not provisioned.
    const auto lines = m3test::Traced(0x7FF, [&] {
        m3ua_local_route(M3_OP_ADD, nullptr);
        AddLocalRoute(0x101, 7, 32);
        AddLocalRoute(0x101, 7, 3);
        AddLocalRoute(0x101, 5, 0);
        m3ua_local_route(3, &c);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[M3UA@../src/m3ua_lrout:N]NULL Information container",
                         "[M3UA@../src/m3ua_lrout:N]ErrorNo:10001",
                         "[M3UA@../src/m3ua_lrout:N]Invalid User:32",
                         "[M3UA@../src/m3ua_lrout:N]ErrorNo:10030",
                         "[M3UA@../src/m3ua_lrout:N]Non-provisioned User:3",
                         "[M3UA@../src/m3ua_lrout:N]ErrorNo:10030",
                         "[M3UA@../src/m3ua_lrout:N]Non-provisioned NwApp:5",
                         "[M3UA@../src/m3ua_lrout:N]ErrorNo:10031",
                         "[M3UA@../src/m3ua_lrout:N]ErrorNo:10003",
                     }));
}

} // namespace
