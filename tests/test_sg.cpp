// Signalling Gateways and the remote SGPs they list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

using m3test::AddRSGP;
using m3test::AddSG;
using m3test::ExpectRefusals;

namespace {

// Puts the SGP flag over an index, so kRSGP(3) is 0x10003. The tests use it for SG ids as well,
// which have the same form.
constexpr uint32_t kRSGP(uint32_t i) {
    return M3_SPID_SGP | i;
}

m3_sg_conf_t SG(uint32_t mode, std::initializer_list<uint32_t> ids, uint8_t rt_per_rc = 0) {
    return m3test::SGConf(mode, ids, rt_per_rc);
}

// Copies only the first sgp_count ids. Entries behind the count may hold leftovers and are not
// part of the list.
std::vector<uint32_t> ListOf(const m3_sg_t &sg) {
    return std::vector<uint32_t>(sg.sgp_ids, sg.sgp_ids + sg.sgp_count);
}

class SgTest : public m3test::StackTest {
  protected:
    // The name selects which fields of the container take effect. Tests use this to put
    // conflicting values into the other fields and check that they are ignored.
    static int ModifySG(uint32_t id, uint32_t name, m3_sg_conf_t c) {
        m3_sg_modify_t m{name, c};
        return m3ua_sg(id, M3_OP_MODIFY, &m);
    }
};

constexpr uint32_t OVR = M3_TRAFFIC_MODE_OVERRIDE;
constexpr uint32_t LSH = M3_TRAFFIC_MODE_LOADSHARE;

TEST_F(SgTest, RemoteSGPCallsRefuseWithTheirCodes) {
    ASSERT_EQ(AddRSGP(kRSGP(0), 1), 0);
    // This value differs from the 1 already stored, so the read further down would show it if the
    // refused second add had overwritten the entry.
    m3_r_sgp_conf_t c{7};
    ExpectRefusals({
        {"index 8", [&] { return m3ua_r_sgp(kRSGP(8), M3_OP_ADD, &c); }, M3_E_INVALID_R_SGP},
        {"op 4", [&] { return m3ua_r_sgp(kRSGP(0), M3_OP_MODIFY, &c); }, M3_E_INVALID_OP},
        {"add null", [] { return m3ua_r_sgp(kRSGP(1), M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"add twice", [&] { return m3ua_r_sgp(kRSGP(0), M3_OP_ADD, &c); }, M3_E_R_SGP_EXISTS},
        {"get null", [] { return m3ua_r_sgp(kRSGP(0), M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"get free", [&] { return m3ua_r_sgp(kRSGP(1), M3_OP_GET, &c); }, M3_E_INVALID_R_SGP},
        {"delete free", [] { return m3ua_r_sgp(kRSGP(1), M3_OP_DELETE, nullptr); },
         M3_E_INVALID_R_SGP},
    });
    m3_r_sgp_conf_t out{0};
    // The low half of 0x40000 is 0, so this reads entry 0.
    ASSERT_EQ(m3ua_r_sgp(0x40000, M3_OP_GET, &out), 0); // the high half is not looked at
    EXPECT_EQ(out.conf, 1u);

    m3ua_set_trace_map(0x7FF);
    m3test::BeginCapture();
    // An operation that does not exist leaves just the error line, even with trace map 0x7FF set.
    EXPECT_EQ(m3ua_r_sgp(kRSGP(0), 9, &out), -1);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_rsgp:N]ErrorNo:10003\n");
}

TEST_F(SgTest, RemoteSGPDeleteWaitsForItsConnection) {
    ASSERT_EQ(AddRSGP(kRSGP(0)), 0);
    // The connection needs a local ASP that is in use. Marking the entry directly avoids
    // provisioning one with an AS.
    m3_asp_table[0].in_use = 1; // local ASP entries belong to another module
    ASSERT_GE(m3test::Connect(0, kRSGP(0)), 0);
    EXPECT_EQ(m3ua_r_sgp(kRSGP(0), M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_IN_USE_BY_CONN);
    // Deleting the connection lifts the refusal, so the order on removal is the connection first
    // and then the remote SGP.
    ASSERT_EQ(m3ua_conn(0, kRSGP(0), M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3ua_r_sgp(kRSGP(0), M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(m3_r_sgp_table[0].in_use, 0);
}

TEST_F(SgTest, RemoteSGPDeleteTakesItOutOfItsSGList) {
    for (uint32_t i : {0u, 1u, 2u, 5u})
        ASSERT_EQ(AddRSGP(kRSGP(i)), 0);
    ASSERT_EQ(AddSG(kRSGP(0), SG(LSH, {kRSGP(0), kRSGP(1), kRSGP(2)})), 0);
    ASSERT_EQ(m3ua_r_sgp(kRSGP(1), M3_OP_DELETE, nullptr), 0);
    // The ids behind the deleted one close the gap, and the count drops from 3 to 2.
    EXPECT_EQ(ListOf(m3_sg_table[0]), (std::vector<uint32_t>{kRSGP(0), kRSGP(2)}));

    // Remote SGP 5 was never listed: its SG field still names entry 0, which does not list it.
    ASSERT_EQ(m3ua_r_sgp(kRSGP(5), M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(ListOf(m3_sg_table[0]), (std::vector<uint32_t>{kRSGP(0), kRSGP(2)}));

    // An id the SG accepted by its low half is found the same way.
    ASSERT_EQ(AddRSGP(kRSGP(3)), 0);
    // The low half of 0x70003 is 3, so the SG accepts it as remote SGP 3. The mode of 0 in this
    // container is no error, because the name selects the list alone.
    ASSERT_EQ(ModifySG(kRSGP(0), M3_SG_CONF_SGP_LIST, SG(0, {0x70003, kRSGP(0)})), 0);
    ASSERT_EQ(m3ua_r_sgp(kRSGP(3), M3_OP_DELETE, nullptr), 0);
    // Had the delete compared whole ids, 0x70003 would not have matched 0x10003, and the list
    // would still name an SGP that is gone.
    EXPECT_EQ(ListOf(m3_sg_table[0]), (std::vector<uint32_t>{kRSGP(0)}));
}

TEST_F(SgTest, AddRefusesBadListsAndStoresNothing) {
    for (uint32_t i : {0u, 1u, 2u, 3u})
        ASSERT_EQ(AddRSGP(kRSGP(i)), 0);
    // The mark is the id of SG 7, which an add for SG 0 would not write. A refused add that had
    // already linked one of its SGPs would therefore show up below.
    for (uint32_t i = 0; i < M3_MAX_R_SGP; i++)
        m3_r_sgp_table[i].sg_id = 0x10007;
    // On the heap, so that reading ids past the container would not go unnoticed.
    auto many = std::make_unique<m3_sg_conf_t>(SG(OVR, {kRSGP(0), kRSGP(1), kRSGP(2), kRSGP(3)}));
    // The list of four with a count of n.
    auto count = [&many](uint8_t n) {
        // The row is built now but its call runs later inside ExpectRefusals. The count must be
        // set within the call, or the last row built would decide it for all three.
        return m3test::Refusal{"count " + std::to_string(n),
                               [&many, n] {
                                   many->sgp_count = n;
                                   return m3ua_sg(kRSGP(0), M3_OP_ADD, many.get());
                               },
                               M3_E_TOO_MANY_SGP};
    };
    ExpectRefusals({
        {"null", [] { return m3ua_sg(kRSGP(0), M3_OP_ADD, nullptr); }, M3_E_NULL_INFO},
        {"mode 0", [] { return AddSG(kRSGP(0), SG(0, {kRSGP(0)})); }, M3_E_INVALID_SG_MODE},
        {"mode 3 (broadcast)", [] { return AddSG(kRSGP(0), SG(3, {kRSGP(0)})); },
         M3_E_INVALID_SG_MODE},
        count(5),
        count(8),
        count(255),
        {"index 9",
         [] {
             // The first id is good and the second is not, so an add that linked SGPs while still
             // checking would leave a trace in entry 0.
             return AddSG(kRSGP(0), SG(OVR, {kRSGP(0), kRSGP(9)}));
         },
         M3_E_INVALID_R_SGP},
        {"not provisioned",
         [] {
             // Index 4 lies within the table, but the entry is not in use, and the refusal has the
             // same code as for an index outside it.
             return AddSG(kRSGP(0), SG(OVR, {kRSGP(1), kRSGP(4)}));
         },
         M3_E_INVALID_R_SGP},
        {"named twice",
         [] {
             // The repeated id is not next to its twin, so comparing neighbours would miss it.
             // Duplicates share their code with a list that is too long.
             return AddSG(kRSGP(0), SG(OVR, {kRSGP(2), kRSGP(1), kRSGP(2)}));
         },
         M3_E_TOO_MANY_SGP},
        {"named twice by low half",
         [] {
             // 0x10001 and 0x00001 have the same low half and so name the same remote SGP.
             return AddSG(kRSGP(0), SG(OVR, {kRSGP(1), 0x00001}));
         },
         M3_E_TOO_MANY_SGP},
    });
    EXPECT_EQ(m3_sg_table[0].in_use, 0);
    EXPECT_EQ(m3_sg_table[0].sgp_count, 0);
    for (uint32_t i = 0; i < M3_MAX_R_SGP; i++)
        EXPECT_EQ(m3_r_sgp_table[i].sg_id, 0x10007u) << i;

    // A full list of four is fine.
    many->sgp_count = 4;
    // The refusal rows left 255 in this container, which is why its count was set back to 4 before
    // it is used again.
    ASSERT_EQ(m3ua_sg(kRSGP(0), M3_OP_ADD, many.get()), 0);
    EXPECT_EQ(m3_sg_table[0].sgp_count, 4);
}

TEST_F(SgTest, AddGetAndDispatch) {
    ASSERT_EQ(AddRSGP(kRSGP(0)), 0);
    ASSERT_EQ(AddRSGP(kRSGP(2)), 0);
    // The high half of the SG id is not looked at: 0x50003 is entry 3.
    ASSERT_EQ(AddSG(0x50003, SG(LSH, {kRSGP(2), kRSGP(0)}, 5)), 0);
    const m3_sg_t &sg = m3_sg_table[3];
    EXPECT_EQ(sg.in_use, 1);
    EXPECT_EQ(sg.reserved_id, -1);
    EXPECT_EQ(sg.reserved_buf, nullptr);
    // The back reference is the id built from the entry's index, 0x10003, and not the 0x50003 the
    // caller passed.
    EXPECT_EQ(m3_r_sgp_table[2].sg_id, kRSGP(3));
    EXPECT_EQ(m3_r_sgp_table[0].sg_id, kRSGP(3));
    m3_sg_conf_t out{};
    ASSERT_EQ(m3ua_sg(kRSGP(3), M3_OP_GET, &out), 0);
    EXPECT_EQ(out.traffic_mode, LSH);
    EXPECT_EQ(out.sgp_count, 2);
    // The list keeps the order in which it was given and is not sorted by index.
    EXPECT_EQ(out.sgp_ids[0], kRSGP(2));
    EXPECT_EQ(out.sgp_ids[1], kRSGP(0));
    // The value comes back as 5, so it is stored as given and not reduced to 0 or 1.
    EXPECT_EQ(out.rt_per_rc, 5);

    // This container and the modify request below are valid in themselves, so the refusals that
    // use them come from the id, the operation or the state of the entry.
    m3_sg_conf_t c = SG(OVR, {});
    m3_sg_modify_t mod{M3_SG_CONF_TRAFFIC_MODE, c};
    ExpectRefusals({
        {"index 8", [&] { return m3ua_sg(8, M3_OP_ADD, &c); }, M3_E_INVALID_SG},
        {"op 0", [&] { return m3ua_sg(kRSGP(3), 0, &c); }, M3_E_INVALID_OP},
        {"op 5", [&] { return m3ua_sg(kRSGP(3), 5, &c); }, M3_E_INVALID_OP},
        {"add twice", [&] { return m3ua_sg(kRSGP(3), M3_OP_ADD, &c); }, M3_E_SG_EXISTS},
        {"get null", [] { return m3ua_sg(kRSGP(3), M3_OP_GET, nullptr); }, M3_E_NULL_INFO},
        {"get free", [&] { return m3ua_sg(kRSGP(1), M3_OP_GET, &out); }, M3_E_INVALID_SG},
        {"modify null", [] { return m3ua_sg(kRSGP(3), M3_OP_MODIFY, nullptr); }, M3_E_NULL_INFO},
        {"modify free", [&] { return m3ua_sg(kRSGP(1), M3_OP_MODIFY, &mod); }, M3_E_INVALID_SG},
        {"delete free", [] { return m3ua_sg(kRSGP(1), M3_OP_DELETE, nullptr); }, M3_E_INVALID_SG},
        {"modify name 4", [] { return ModifySG(kRSGP(3), 4, SG(OVR, {})); },
         M3_E_INVALID_CONF_NAME},
    });
}

TEST_F(SgTest, ModifyChecksTheWholeRequestBeforeChangingAnything) {
    for (uint32_t i : {0u, 1u, 2u})
        ASSERT_EQ(AddRSGP(kRSGP(i)), 0);
    ASSERT_EQ(AddSG(kRSGP(0), SG(OVR, {kRSGP(0)})), 0);
    const m3_sg_t &sg = m3_sg_table[0];
    const std::vector<uint32_t> before{kRSGP(0)};
    // Remote SGP 1 appears in several of the refused lists. Its SG field is kept here to show
    // afterwards that none of them linked it.
    const uint32_t sg_field_before = m3_r_sgp_table[1].sg_id;
    ExpectRefusals({
        {"mode 4", [] { return ModifySG(kRSGP(0), M3_SG_CONF_TRAFFIC_MODE, SG(4, {})); },
         M3_E_INVALID_SG_MODE},
        {"list of 5",
         [] {
             m3_sg_conf_t c = SG(0, {kRSGP(0), kRSGP(1), kRSGP(2), kRSGP(0)});
             c.sgp_count = 5;
             return ModifySG(kRSGP(0), M3_SG_CONF_SGP_LIST, c);
         },
         M3_E_TOO_MANY_SGP},
        {"list naming a free SGP",
         [] {
             // Remote SGP 1 exists and 5 does not. The list must be checked to its end before 1 is
             // linked or the old list replaced.
             return ModifySG(kRSGP(0), M3_SG_CONF_SGP_LIST, SG(0, {kRSGP(1), kRSGP(5)}));
         },
         M3_E_INVALID_R_SGP},
        {"list naming one twice",
         [] {
             return ModifySG(kRSGP(0), M3_SG_CONF_SGP_LIST, SG(0, {kRSGP(1), kRSGP(1)}));
         },
         M3_E_TOO_MANY_SGP},
        {"both: bad mode",
         [] { return ModifySG(kRSGP(0), M3_SG_CONF_MODE_AND_SGP_LIST, SG(0, {kRSGP(1)})); },
         M3_E_INVALID_SG_MODE},
        {"both: free SGP",
         [] {
             // The mode is valid and differs from the current one. If it were applied before the
             // list is checked, the SG would be left with the new mode and the old list.
             return ModifySG(kRSGP(0), M3_SG_CONF_MODE_AND_SGP_LIST, SG(LSH, {kRSGP(1), kRSGP(5)}));
         },
         M3_E_INVALID_R_SGP},
    });
    EXPECT_EQ(sg.traffic_mode, OVR);
    EXPECT_EQ(ListOf(sg), before);
    EXPECT_EQ(m3_r_sgp_table[1].sg_id, sg_field_before);

    // The list alone keeps the mode; remote SGP 0, no longer listed, keeps its SG field.
    ASSERT_EQ(ModifySG(kRSGP(0), M3_SG_CONF_SGP_LIST, SG(LSH, {kRSGP(1), kRSGP(2)})), 0);
    EXPECT_EQ(sg.traffic_mode, OVR);
    EXPECT_EQ(ListOf(sg), (std::vector<uint32_t>{kRSGP(1), kRSGP(2)}));
    EXPECT_EQ(m3_r_sgp_table[1].sg_id, kRSGP(0));
    EXPECT_EQ(m3_r_sgp_table[0].sg_id, kRSGP(0));
    ASSERT_EQ(ModifySG(kRSGP(0), M3_SG_CONF_MODE_AND_SGP_LIST, SG(LSH, {kRSGP(0)})), 0);
    EXPECT_EQ(sg.traffic_mode, LSH);
    EXPECT_EQ(ListOf(sg), before);
    // Remote SGP 9 would be refused in a list. The call succeeds because this name does not look
    // at the list.
    ASSERT_EQ(ModifySG(kRSGP(0), M3_SG_CONF_TRAFFIC_MODE, SG(OVR, {kRSGP(9)})), 0);
    EXPECT_EQ(sg.traffic_mode, OVR);
    EXPECT_EQ(ListOf(sg), before);
}

TEST_F(SgTest, RtPerRcCannotBeSwitchedOff) {
    ASSERT_EQ(AddSG(kRSGP(1), SG(OVR, {})), 0);
    // Takes the flag from 0 to 1, the value that the next call then fails to clear.
    EXPECT_EQ(ModifySG(kRSGP(1), M3_SG_CONF_RT_PER_RC, SG(0, {}, 1)), 0);
    m3ua_set_trace_map(M3_TRACE_ERROR);
    m3test::BeginCapture();
    EXPECT_EQ(ModifySG(kRSGP(1), M3_SG_CONF_RT_PER_RC, SG(0, {}, 0)), -1);
    EXPECT_EQ(m3test::EndCapture(),
              "[M3UA@../src/m3ua_sg:N]Disabling of RT-PER-RC feature for a SG is not allowed\n\n"
              "[M3UA@../src/m3ua_sg:N]ErrorNo:10103\n");
    EXPECT_EQ(m3_sg_table[1].rt_per_rc, 1);
    // A change from 1 to another value than 0 is accepted, and it prepares the last step, from 2
    // to 0.
    EXPECT_EQ(ModifySG(kRSGP(1), M3_SG_CONF_RT_PER_RC, SG(0, {}, 2)), 0);
    EXPECT_EQ(m3_sg_table[1].rt_per_rc, 2);
    // Only a 1 is protected.
    EXPECT_EQ(ModifySG(kRSGP(1), M3_SG_CONF_RT_PER_RC, SG(0, {}, 0)), 0);
    EXPECT_EQ(m3_sg_table[1].rt_per_rc, 0);
}

TEST_F(SgTest, DeleteNeedsAnEmptyListAndLeavesAnEmptyEntry) {
    ASSERT_EQ(AddRSGP(kRSGP(0)), 0);
    ASSERT_EQ(AddSG(kRSGP(2), SG(OVR, {kRSGP(0)})), 0);
    m3_sg_t &sg = m3_sg_table[2];
    // The SG still lists remote SGP 0, so the delete is refused and the entry stays in use.
    EXPECT_EQ(m3ua_sg(kRSGP(2), M3_OP_DELETE, nullptr), -1);
    EXPECT_EQ(m3errno, M3_E_SG_HAS_SGP);
    EXPECT_EQ(sg.in_use, 1);

    // The fields are DPC, NA, destination and priority. The SG's own list keeps the first two as a
    // pair.
    const m3_route_conf_t r1{0x123, 7, kRSGP(2), 1}, r2{0x456, 7, kRSGP(2), 1};
    ASSERT_EQ(m3uaSGAddRoute(&sg, &r1), 0);
    ASSERT_EQ(m3uaSGAddRoute(&sg, &r2), 0);
    // The SG owns this buffer from here on. Its delete has to return it to the pools, and the test
    // does not free it.
    sg.reserved_buf = static_cast<uint8_t *>(m3uaMemAlloc(32));
    ASSERT_NE(sg.reserved_buf, nullptr);
    ASSERT_EQ(ModifySG(kRSGP(2), M3_SG_CONF_SGP_LIST, SG(0, {})), 0);
    // An empty SGP list is enough for the delete to succeed. The two route pairs still held by the
    // SG do not stop it.
    ASSERT_EQ(m3ua_sg(kRSGP(2), M3_OP_DELETE, nullptr), 0);
    EXPECT_EQ(sg.in_use, 0);
    EXPECT_EQ(sg.reserved_buf, nullptr);

    ASSERT_EQ(AddSG(kRSGP(2), SG(LSH, {})), 0);
    // The two pairs from the entry's earlier use must not come back with the new SG, otherwise
    // they would take up room in its list.
    EXPECT_EQ(sg.route_count, 0);
    // TearDown: the reserved buffer went back to its pool.
}

TEST_F(SgTest, RouteListHoldsSixtyFourPairs) {
    ASSERT_EQ(AddSG(kRSGP(0), SG(OVR, {})), 0);
    m3_sg_t &sg = m3_sg_table[0];
    m3ua_set_trace_map(M3_TRACE_CONFIG);
    m3test::BeginCapture();
    const m3_route_conf_t first{100, 9, kRSGP(0), 255};
    ASSERT_EQ(m3uaSGAddRoute(&sg, &first), 0);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_sg:N]Adding Route (NwApp,PtCode):9,100\n"
                                    "[M3UA@../src/m3ua_sg:N]Number of Routes through SG:1\n");
    m3ua_set_trace_map(0);
    // DPCs 101 to 163 are 63 more pairs, which with 100 makes 64. The pair for a DPC sits at index
    // DPC - 100 until something is deleted.
    for (uint32_t dpc = 101; dpc < 164; dpc++) {
        const m3_route_conf_t r{dpc, 9, kRSGP(0), 255};
        ASSERT_EQ(m3uaSGAddRoute(&sg, &r), 0) << dpc;
    }
    const m3_route_conf_t extra{500, 9, kRSGP(0), 255};
    EXPECT_EQ(m3uaSGAddRoute(&sg, &extra), -1);
    EXPECT_EQ(m3errno, M3_E_SG_ROUTES_FULL);
    EXPECT_EQ(sg.route_count, 64);

    // Same DPC, other NA: not the pair.
    const m3_route_conf_t other_na{110, 8, kRSGP(0), 255};
    EXPECT_EQ(m3uaSGDeleteRoute(&sg, &other_na), -1);
    EXPECT_EQ(m3errno, M3_E_SG_ROUTE_NOT_FOUND);

    m3ua_set_trace_map(M3_TRACE_CONFIG);
    m3test::BeginCapture();
    // The priority here is 1 while the pair was added with 255. The delete succeeds, so priority
    // takes no part in the comparison.
    const m3_route_conf_t mid{110, 9, kRSGP(0), 1};
    ASSERT_EQ(m3uaSGDeleteRoute(&sg, &mid), 0);
    EXPECT_EQ(m3test::EndCapture(), "[M3UA@../src/m3ua_sg:N]Deleted Route (NwApp,PtCode):9,110\n"
                                    "[M3UA@../src/m3ua_sg:N]Number of Routes through SG:63\n");
    // DPC 110 was at index 10 and the last pair, DPC 163, at index 63. Moving the last one keeps
    // the list without gaps but not in the order of adding, so an index must not be kept across a
    // delete.
    EXPECT_EQ(sg.routes[10].dpc, 163u) << "the last pair fills the gap";
    EXPECT_EQ(sg.routes[10].na, 9u);
    EXPECT_EQ(m3uaSGAddRoute(&sg, &extra), 0);
    // The count had gone down to 63, so the pair refused before now goes to index 63.
    EXPECT_EQ(sg.routes[63].dpc, 500u);

    // Deleting the only pair of a one-pair list.
    ASSERT_EQ(AddSG(kRSGP(1), SG(OVR, {})), 0);
    // Here the deleted pair is itself the last one, so the move has nothing to bring over and only
    // the count changes.
    ASSERT_EQ(m3uaSGAddRoute(&m3_sg_table[1], &first), 0);
    ASSERT_EQ(m3uaSGDeleteRoute(&m3_sg_table[1], &first), 0);
    EXPECT_EQ(m3_sg_table[1].route_count, 0);
    // The count is 0, so the search looks at no pair, whatever the array may still hold.
    EXPECT_EQ(m3uaSGDeleteRoute(&m3_sg_table[1], &first), -1);
}

TEST_F(SgTest, InitialisersResetTheirTables) {
    ASSERT_EQ(AddRSGP(kRSGP(4), 3), 0);
    ASSERT_EQ(AddSG(kRSGP(5), SG(OVR, {kRSGP(4)}, 1)), 0);
    // These fields are set by hand to values the initialiser must replace. The count of 9 has no
    // pairs behind it and serves only as a mark.
    m3_sg_table[5].reserved_id = 12;
    m3_sg_table[5].route_count = 9;
    m3ua_set_trace_map(M3_TRACE_INIT);
    m3test::BeginCapture();
    EXPECT_EQ(m3uaInitRSGP(), 0);
    EXPECT_EQ(m3uaInitSG(), 0);
    EXPECT_EQ(m3test::EndCapture(),
              "[M3UA@../src/m3ua_init:N]Initialising remote SGP information containers\n"
              "[M3UA@../src/m3ua_init:N]Initialising SG information containers\n");
    EXPECT_EQ(m3_r_sgp_table[4].in_use, 0);
    // The id goes back to the plain index without the SGP flag: 4, not 0x10004. The SG entry below
    // is reset in the same way, to 5.
    EXPECT_EQ(m3_r_sgp_table[4].id, 4u);
    EXPECT_EQ(m3_r_sgp_table[4].sg_id, kRSGP(5)) << "not written by the initialiser";
    const m3_sg_t &sg = m3_sg_table[5];
    EXPECT_EQ(sg.in_use, 0);
    EXPECT_EQ(sg.id, 5u);
    EXPECT_EQ(sg.sgp_count, 0);
    // No reserved id is expressed by -1, so clearing the entry to zeros alone would not be enough.
    EXPECT_EQ(sg.reserved_id, -1);
    EXPECT_EQ(sg.route_count, 0);
    EXPECT_EQ(sg.rt_per_rc, 0);
}

} // namespace
