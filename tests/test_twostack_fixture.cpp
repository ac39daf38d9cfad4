// The two-stack fixture itself: the wire between the stacks, ticks, actions, usage, and that no
// process outlives the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "m3ua_aspsm_support.h"
#include "m3ua_int.h"
#include "m3ua_provision.h"
#include "m3ua_road.h"
#include "m3ua_twostack.h"
#include "m3ua_wire_build.h"

using m3test::Msg;
using m3test::StackSide;
using m3test::TwoStack;
using Lines = std::vector<std::string>;

namespace {

// The order of the constructor's arguments: the first side given to TwoStack is number 0, the
// second number 1.
constexpr int kAsp = 0, kSgp = 1;

// True when pid (our child) ends within 20 s: on a loaded machine a killed process may wait
// long for the CPU it needs to exit.
bool Ends(pid_t pid) {
    // A pid of 0 or less would make waitpid wait for a whole group of children, or for any child,
    // instead of one process.
    if (pid <= 0) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are compared, so the wait lasts between 19 and 20 s: begun at 100.9 it has
    // deadline 120 and stops after 19.1 s.
    const time_t deadline = now.tv_sec + 20;
    do {
        // This also reaps the child, so a second call for the same pid would find nothing and run
        // until the deadline.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec < deadline);
    return false;
}

TEST(TwoStackFixture, ErrAnswerCrossesTheWireBothWays) {
    TwoStack ts(m3test::ProgramAspSide(), m3test::ProgramSgpSide());
    ASSERT_TRUE(ts.Ok());

    ts.Wire(kAsp, 0, Msg(5, 0)); // no such class
    ts.Settle();
    // The ERR's 28 octets are the common header (8), the error code parameter (8) and a diagnostic
    // parameter holding the 8 refused octets behind its own 4-octet header.
    EXPECT_EQ(ts.Take(), (Lines{
                             "ASP: WIRE 5/0 0 8",
                             "SGP: SENT 0/0 0 28",
                             "ASP: ERROR lsp=0 rsp=65536 code=3 diag=5/0 8",
                         }));

    // Written out octet by octet, since only the version is to be wrong: class 3, type 1 and
    // length 8 are valid, so the answer has to be code 1.
    ts.Wire(kSgp, 0, {2, 0, 3, 1, 0, 0, 0, 8}); // version 2
    ts.Settle();
    EXPECT_EQ(ts.Take(), (Lines{
                             "SGP: WIRE 3/1 0 8",
                             "ASP: SENT 0/0 0 28",
                             "SGP: ERROR lsp=65536 rsp=0 code=1 diag=3/1 8",
                         }));
    ts.ExpectAtBaseline();
}

// A timer of a kind no procedure owns: the expiry dispatch frees its block.
int StartStrayTimer() {
    auto *inf = static_cast<m3_timer_user_inf_t *>(m3uaMemAlloc(sizeof(m3_timer_user_inf_t)));
    if (!inf) return -1;
    inf->kind = 99;
    uint32_t id;
    // The block now belongs to the timer. The id is dropped because nothing stops this timer: it
    // has to run out, at the third tick.
    return m3uaStartTimer(3, inf, &id);
}

TEST(TwoStackFixture, TicksActionsAndUsageAreThoseOfOneSide) {
    StackSide sgp = m3test::ProgramSgpSide();
    sgp.actions["stray-timer"] = StartStrayTimer;
    sgp.actions["lock-asp-4"] = [] { return m3ua_r_asplock(4, M3_OP_LOCK, nullptr); };
    sgp.actions["note"] = [] {
        m3test::Note("noted");
        return 7;
    };
    TwoStack ts(m3test::ProgramAspSide(), sgp);
    ASSERT_TRUE(ts.Ok());
    // Taken before any action runs, so that the later counts show just what the stray timer adds
    // and gives back.
    const m3test::Usage asp0 = ts.UsageOf(kAsp), sgp0 = ts.UsageOf(kSgp);

    const m3test::RunResult r = ts.Run(kSgp, "lock-asp-4");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, M3_E_INVALID_ASP);
    // The value 7 is neither success nor the usual -1, so it shows that an action's own return
    // value comes back unchanged.
    EXPECT_EQ(ts.Run(kSgp, "note").rc, 7);
    EXPECT_EQ(ts.Take(), Lines{"SGP: noted"});

    EXPECT_EQ(ts.Run(kSgp, "stray-timer").rc, 0);
    EXPECT_EQ(ts.UsageOf(kSgp).timers, sgp0.timers + 1);
    // The pools differ while the timer runs, because its user block is still allocated.
    EXPECT_NE(ts.UsageOf(kSgp).pools, sgp0.pools);
    ts.Tick(kSgp, 2);
    ts.Tick(kAsp, 5); // the other side's clock is its own
    EXPECT_EQ(ts.UsageOf(kSgp).timers, sgp0.timers + 1);
    // The third tick of the SGP's own clock. Had the ASP's five ticks counted here, the timer
    // would have been gone at the check above.
    ts.Tick(kSgp);
    EXPECT_EQ(ts.UsageOf(kSgp).timers, sgp0.timers);
    EXPECT_EQ(ts.UsageOf(kAsp).timers, asp0.timers);
    EXPECT_TRUE(ts.Take().empty());
    ts.ExpectAtBaseline();
}

TEST(TwoStackFixture, SilentSideTakesMessagesAndAnswersNothing) {
    TwoStack ts(m3test::ProgramAspSide(), m3test::SilentSide("SGP"));
    ASSERT_TRUE(ts.Ok());
    ts.Wire(kAsp, 0, Msg(5, 0));
    ts.Settle();
    EXPECT_EQ(ts.Take(), Lines{"ASP: WIRE 5/0 0 8"});
    ts.ExpectAtBaseline();
}

TEST(TwoStackFixture, FailedProvisioningFailsTheTestAndNamesTheCall) {
    StackSide bad = m3test::ProgramAspSide();
    bad.provision = [] {
        if (m3test::AddNA(M3_NWAPP_NONE) != 0) {
            m3test::Note("m3ua_nwapp failed");
            return -1;
        }
        return 0;
    };
    pid_t pids[2] = {-1, -1};
    // The macro wants exactly one non-fatal failure containing this text, so the EXPECT_FALSE
    // inside must hold. The fixture is destroyed within the block, which puts its teardown before
    // the pid checks below.
    EXPECT_NONFATAL_FAILURE(
        {
            TwoStack ts(bad, m3test::ProgramSgpSide());
            EXPECT_FALSE(ts.Ok());
            pids[0] = ts.Pid(0);
            pids[1] = ts.Pid(1);
        },
        "ASP: provisioning failed (-1, m3errno 10032)\n  ASP: m3ua_nwapp failed");
    // Reaped by the fixture: no such process any more.
    for (pid_t pid : pids) {
        EXPECT_GT(pid, 0);
        // Signal 0 only asks whether the process exists. A zombie still counts as existing, so
        // ESRCH shows that the child was waited for and not merely killed.
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(TwoStackFixture, SideThatDiesFailsTheTestAndNothingIsLeft) {
    StackSide sgp = m3test::ProgramSgpSide();
    // Runs in the SGP's own process, so the signal ends that stack and not the test.
    sgp.actions["die"] = [] { return raise(SIGKILL); };
    pid_t pids[2] = {-1, -1};
    EXPECT_NONFATAL_FAILURE(
        {
            TwoStack ts(m3test::ProgramAspSide(), sgp);
            pids[0] = ts.Pid(0);
            pids[1] = ts.Pid(1);
            ts.Run(kSgp, "die");
            EXPECT_FALSE(ts.Ok());
            ts.Settle(); // does nothing more
        },
        "SGP has ended");
    for (pid_t pid : pids) {
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(TwoStackFixture, ChildrenAreReapedAtTeardown) {
    pid_t pids[2];
    {
        TwoStack ts(m3test::ProgramAspSide(), m3test::ProgramSgpSide());
        ASSERT_TRUE(ts.Ok());
        pids[0] = ts.Pid(0);
        pids[1] = ts.Pid(1);
        // Shows that the pid was a live process before teardown; without it the ESRCH below would
        // prove less.
        EXPECT_EQ(kill(pids[0], 0), 0);
    }
    for (pid_t pid : pids) {
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(TwoStackFixture, ChildrenEndWhenTheControllerDies) {
    // The stacks' orphans come to this process, so that it can see them end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const pid_t controller = fork();
    ASSERT_GE(controller, 0);
    if (controller == 0) {
        TwoStack ts(m3test::ProgramAspSide(), m3test::ProgramSgpSide());
        const pid_t pids[2] = {ts.Pid(0), ts.Pid(1)};
        (void)!write(pipefd[1], pids, sizeof pids);
        raise(SIGKILL); // no teardown
    }
    // While this process held its own write end, read could not see end of file, and would hang if
    // the controller died before writing.
    close(pipefd[1]);
    pid_t pids[2] = {-1, -1};
    ASSERT_EQ(read(pipefd[0], pids, sizeof pids), (ssize_t)sizeof pids);
    close(pipefd[0]);
    // Once the controller is gone its children belong to this process, which is what lets waitpid
    // in Ends collect them.
    ASSERT_EQ(waitpid(controller, nullptr, 0), controller);
    EXPECT_TRUE(Ends(pids[0]));
    EXPECT_TRUE(Ends(pids[1]));
}

// With M3UA_ROAD_SEEDS set, a program side writes its steps: the side, the requests its actions
// stand for, what it received, its ticks. A side that stands for no program writes nothing.
TEST(TwoStackFixture, RoadSeedsHoldWhatAProgramSideReceived) {
    char dir[] = "/tmp/m3ua-road-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Set before the fixture starts its sides, and unset after the block so that later tests in
    // this process write no seeds.
    ASSERT_EQ(setenv("M3UA_ROAD_SEEDS", dir, 1), 0);
    StackSide asp = m3test::ProgramAspSide();
    asp.actions["mark"] = [] { return 0; };
    asp.road["mark"] = {m3road::kLock, 1};
    {
        TwoStack ts(asp, m3test::SilentSide("SGP"));
        ASSERT_TRUE(ts.Ok());
        ts.Run(kAsp, "mark");
        ts.Wire(kSgp, 3, Msg(5, 0));
        ts.Settle();
        ts.Tick(kAsp, 3);
    }
    unsetenv("M3UA_ROAD_SEEDS");

    const std::string base =
        std::string(dir) + "/TwoStackFixture.RoadSeedsHoldWhatAProgramSideReceived.";
    std::vector<uint8_t> seed;
    // If the file is missing, seed stays empty and the comparison below fails, with no read from a
    // null stream.
    if (std::FILE *f = std::fopen((base + "ASP").c_str(), "rb")) {
        // c is an int so that an octet of 0xFF is not mistaken for EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            seed.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    EXPECT_EQ(seed, m3test::Hex("00  03 03 01 00  00 03 00 08 01 00 05 00 00 00 00 08  02 02"));
    EXPECT_EQ(std::remove((base + "ASP").c_str()), 0);
    EXPECT_EQ(rmdir(dir), 0); // nothing else was written
}

} // namespace
