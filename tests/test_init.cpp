// Stack initialisation and the feature bitmap.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_test.h"

namespace {

TEST(Feature, EnableDisableAndRefusal) {
    struct Case {
        uint8_t op;
        uint32_t bitmap;
        uint32_t before;
        int rc;
        uint32_t after;
    } cases[] = {
        {M3_OP_DISABLE, 1, 0, 0, 0}, {M3_OP_ENABLE, 1, 0, 0, 1}, {M3_OP_ENABLE, 1, 1, 0, 1},
        {M3_OP_DISABLE, 1, 1, 0, 0}, {M3_OP_ENABLE, 0, 0, 0, 0}, {M3_OP_DISABLE, 0, 1, 0, 1},
        {7, 1, 0, 0, 0},             {0, 1, 1, 0, 1},           {M3_OP_ENABLE, 2, 0, -1, 0},
        {M3_OP_DISABLE, 3, 1, -1, 1}, {9, 0xFFFFFFFF, 1, -1, 1},
    };
    m3ua_set_trace_map(M3_TRACE_ERROR);
    for (const Case &c : cases) {
        m3_feature_bitmap = c.before;
        m3errno = 0;
        m3test::BeginCapture();
        EXPECT_EQ(m3ua_feature(c.op, c.bitmap), c.rc) << int(c.op) << "," << c.bitmap;
        std::string out = m3test::EndCapture();
        EXPECT_EQ(m3_feature_bitmap, c.after) << int(c.op) << "," << c.bitmap;
        if (c.rc == 0) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(m3errno, 0);
        } else {
            EXPECT_EQ(out, "[M3UA@../src/m3ua_init:N]Invalid Feature Bitmap " +
                               std::to_string(c.bitmap) +
                               "\n[M3UA@../src/m3ua_init:N]ErrorNo:10102\n");
            EXPECT_EQ(m3errno, M3_E_INVALID_FEATURE);
        }
    }
}

TEST(Feature, AnyGivenBitCounts) {
    m3_feature_bitmap = 0;
    EXPECT_FALSE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_FALSE(m3uaIsFeatureEnabled(0xFFFFFFFF));
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    EXPECT_TRUE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_TRUE(m3uaIsFeatureEnabled(0xFFFFFFFF));
    EXPECT_FALSE(m3uaIsFeatureEnabled(0));
    EXPECT_FALSE(m3uaIsFeatureEnabled(2));
}

// Every line of the initialisation, the table initialisers' included, is the init module's:
// its path, a line number, the text, nothing else.
TEST(Init, TraceLinesInOrderAllFromTheInitModule) {
    const char *texts[] = {
        "Initialising M3UA",
        "Initialising ASP information containers",
        "Initialising SGP information containers",
        "Initialising AS information containers",
        "Initialising remote ASP information containers",
        "Initialising remote SGP information containers",
        "Initialising remote AS information containers",
        "Initialising SG information containers",
        "Initialising Connection information containers",
        "Initialising Network Appearance information containers",
        "Initialising M3UA user information containers",
        "Initialising M3UA with default timer configuration",
    };
    m3ua_set_trace_map(M3_TRACE_INIT);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m3ua_init(), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    m3ua_set_trace_map(0);
    const std::vector<std::string> lines = m3test::CapturedLines(out);
    ASSERT_EQ(lines.size(), std::size(texts)) << out;
    EXPECT_EQ(out.back(), '\n');
    const std::regex prefix(R"(\[M3UA@\.\./src/m3ua_init:[1-9][0-9]*\])");
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, prefix, std::regex_constants::match_continuous))
            << lines[i];
        EXPECT_EQ(m.suffix().str(), texts[i]) << lines[i];
    }
}

TEST(Init, ResetsTablesAndKeepsWhatItMustNotTouch) {
    m3ua_init();
    m3_conn_table[3].in_use = 1;
    m3_conn_table[3].id = 77;
    for (int32_t &c : m3_assoc_conn_map) c = 3;
    m3_timer_table.aspm_short = 99;
    ASSERT_EQ(m3ua_feature(M3_OP_ENABLE, M3_FEATURE_RT_PER_RC), 0);
    m3ua_set_trace_map(M3_TRACE_STATE);
    m3errno = 4321;

    EXPECT_EQ(m3ua_init(), 0);
    for (int32_t c : m3_assoc_conn_map) ASSERT_EQ(c, -1);
    EXPECT_EQ(m3_conn_table[3].in_use, 0);
    EXPECT_EQ(m3_conn_table[3].id, 3u);
    EXPECT_EQ(m3_timer_table.aspm_short, 2);
    EXPECT_TRUE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
    EXPECT_EQ(m3ua_get_trace_map(), uint32_t(M3_TRACE_STATE));
    EXPECT_EQ(m3errno, 4321);
    EXPECT_EQ(m3test::TimersActive(), 0u);
}

// Queues one notification of a kind on each ring, the user ring's as user 7's.
void QueueBoth(uint8_t mgmt_kind, uint8_t user_kind) {
    m3_mgmt_ntfy_t *m = m3uaMgmtNtfySlot();
    ASSERT_NE(m, nullptr);
    m->kind = mgmt_kind;
    m3uaMgmtNtfyCommit();
    m3_user_ntfy_t *u = m3uaUserNtfySlot();
    ASSERT_NE(u, nullptr);
    u->kind = user_kind;
    u->user_id = 7;
    m3uaUserNtfyCommit();
}

// What either ring held before a second initialisation is gone with the stack it described;
// what is queued after it reads back alone.
TEST(Init, SecondInitEmptiesBothNotificationRings) {
    m3ua_init();
    for (int i = 0; i < 3; i++)
        QueueBoth(M3_MNTFY_CONN_STATE, M3_UNTFY_TRANSFER);
    m3_mgmt_ntfy_t m{};
    m3_user_ntfy_t u{};
    ASSERT_EQ(m3ua_mgmt_ntfy(&m), 0); // the read index moves off 0 as well
    ASSERT_EQ(m3ua_user_ntfy(&u), 0);

    EXPECT_EQ(m3ua_init(), 0);
    EXPECT_EQ(m3ua_mgmt_ntfy(&m), -1);
    EXPECT_EQ(m3errno, M3_E_MGMT_NTFY_EMPTY);
    EXPECT_EQ(m3ua_user_ntfy(&u), -1);
    EXPECT_EQ(m3errno, M3_E_USER_NTFY_EMPTY);

    QueueBoth(M3_MNTFY_ERROR, M3_UNTFY_AUDIT);
    ASSERT_EQ(m3ua_mgmt_ntfy(&m), 0);
    EXPECT_EQ(m.kind, M3_MNTFY_ERROR);
    EXPECT_EQ(m3ua_mgmt_ntfy(&m), -1);
    ASSERT_EQ(m3ua_user_ntfy(&u), 0);
    EXPECT_EQ(u.kind, M3_UNTFY_AUDIT);
    EXPECT_EQ(m3ua_user_ntfy(&u), -1);
}

// A second initialisation takes every buffer and timer back into the pools and the timer
// manager; the sessions that held them only forget them, so nothing is freed or stopped twice,
// and a later owner keeps what it got.
TEST(Init, SecondInitOnABusyStackClosesEverySession) {
    m3ua_init();
    const auto fresh = m3test::PoolFree();
    ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
    ASSERT_EQ(m3test::AddASP(0, 0xabcd, {0}), 0);
    ASSERT_EQ(m3test::AddRemote(M3_SPID_SGP), 0);
    const int id = m3test::Establish(0, M3_SPID_SGP, 4);
    ASSERT_GE(id, 0);
    m3_conn_t &c = m3_conn_table[id];
    ASSERT_EQ(m3test::AskState(0, M3_SPID_SGP, M3_ASP_INACTIVE, {0}), 0); // ASPUP kept, timer
    ASSERT_EQ(m3ua_heartbeat(0, M3_SPID_SGP, M3_OP_START), 0);            // BEAT kept, timer
    // A registration kept in an RKM session, with its timer; and DATA queued at a remote AS.
    c.rkm_sess[1].in_use = 1;
    c.rkm_sess[1].msg_len = 40;
    c.rkm_sess[1].msg_buf = static_cast<uint8_t *>(m3uaMemAlloc(40));
    auto *ui = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    *ui = {};
    ui->kind = M3_TIMER_RKM;
    ui->owner = c.id;
    ui->sess_idx = 1;
    ASSERT_EQ(m3uaStartRKMTimer(&c, 1, ui, 4), 0);
    m3test::ProvisionRAS(2, 0x200);
    ASSERT_EQ(m3uaAddPDBuf(&m3_r_as_table[2], 0, 64, static_cast<uint8_t *>(m3uaMemAlloc(64))), 0);
    ASSERT_EQ(m3test::TimersActive(), 3u);
    m3test::TakeSent();
    m3test::DrainMgmt();

    m3test::BeginCapture();
    EXPECT_EQ(m3ua_init(), 0);
    EXPECT_EQ(m3test::EndCapture(), "") << "no buffer is freed twice";
    EXPECT_EQ(m3test::PoolFree(), fresh);
    EXPECT_EQ(m3test::TimersActive(), 0u);
    std::vector<const m3_sess_t *> all = {&c.hbeat_sess};
    for (const m3_sess_t &s : c.aspm_sess)
        all.push_back(&s);
    for (const m3_sess_t &s : c.rkm_sess)
        all.push_back(&s);
    for (const m3_sess_t *s : all) {
        EXPECT_EQ(s->in_use, 0);
        EXPECT_EQ(s->msg_buf, nullptr);
        EXPECT_EQ(s->timer.timer_id, M3_TIMER_ID_NONE);
        EXPECT_EQ(s->timer.user_inf, nullptr);
    }

    // The same connection again: its delete frees nothing another owner holds now.
    ASSERT_EQ(m3test::AddAS(0, 0x100), 0);
    ASSERT_EQ(m3test::AddASP(0, 0xabcd, {0}), 0);
    ASSERT_EQ(m3test::AddRemote(M3_SPID_SGP), 0);
    ASSERT_EQ(m3test::Connect(0, M3_SPID_SGP, 4), id);
    std::vector<void *> held;
    for (int i = 0; i < 300; i++)
        held.push_back(m3uaMemAlloc(40));
    ASSERT_EQ(m3ua_conn(0, M3_SPID_SGP, M3_OP_DELETE, nullptr), 0);
    for (void *b : held)
        EXPECT_GE(m3uaMemPoolOf(b), 0) << "still in use";
    for (void *b : held)
        m3uaMemFree(b);
    EXPECT_EQ(m3test::PoolFree(), fresh);
    m3test::DrainMgmt();
}

#if !defined(__SANITIZE_ADDRESS__)
// Takes whatever the heap can still hand out, of every chunk size, largest first.
void ExhaustHeap() {
    for (size_t size = 1 << 24; size > 0; size = size > 4096 ? size / 2 : size - 8) {
        for (;;) {
            void *volatile p = std::malloc(size);
            if (p == nullptr) break;
        }
    }
}

// In a child whose address space cannot grow and whose heap is used up, the service whose
// memory m3ua_init has not made yet fails; its code is the one m3errno shows.
int InitWithoutHeap(bool pools_made) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (pools_made)
            m3uaMemInit();
        else
            m3uaTimerInit();
        unsigned long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(100);
        std::fclose(statm);
        const rlim_t now = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
        const rlimit lim = {now, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(101);
        ExhaustHeap();
        m3errno = 0;
        const int rc = m3ua_init();
        _exit(rc != -1 ? 4 : m3errno == M3_E_TIMER_INIT ? 1 : m3errno == M3_E_POOL_ALLOC ? 2 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Init, FailsWhenTheTimerManagerOrAPoolCannotBeMade) {
    EXPECT_EQ(InitWithoutHeap(true), 1) << "-1 with 10095";
    EXPECT_EQ(InitWithoutHeap(false), 2) << "-1 with 10093";
}
#endif

TEST(Init, FeatureIsOffWhenNeverSet) {
    m3ua_init();
    EXPECT_FALSE(m3uaIsFeatureEnabled(M3_FEATURE_RT_PER_RC));
}

} // namespace
