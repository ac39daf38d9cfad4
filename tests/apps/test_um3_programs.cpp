// The two programs as their users start them: the usage line for arguments that do not parse,
// and an end with a line naming the step when the local endpoint cannot be opened.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status; // exit status, -1 when killed
    std::string out, err;
};

std::string Slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Outcome Start(const char *program, const std::vector<std::string> &args) {
    char out_path[] = "/tmp/um3_out_XXXXXX", err_path[] = "/tmp/um3_err_XXXXXX";
    int out = mkstemp(out_path), err = mkstemp(err_path);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv{const_cast<char *>("prog")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        alarm(10); // a program that ran on would never end
        execv(program, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(out_path), Slurp(err_path)};
    close(out);
    close(err);
    unlink(out_path);
    unlink(err_path);
    return r;
}

struct Program {
    const char *path;
    std::string local, peer; // argument prefixes
};
const Program kPrograms[] = {{UM3_SGP_BIN, "sgp", "asp"}, {UM3_ASP_BIN, "asp", "sgp"}};

} // namespace

TEST(TestPrograms, ArgumentsThatDoNotParseGiveTheUsageLineAndStatus1) {
    for (const Program &p : kPrograms) {
        const std::string usage = "Usage: prog " + p.local + "=<IP Address>:<Port> " + p.peer +
                                  "=<IP Address>:<Port>\n";
        const std::string l = p.local + "=127.0.0.1:2905", r = p.peer + "=127.0.0.1:2906";
        const std::vector<std::vector<std::string>> cases = {
            {},
            {l},
            {r, l}, // swapped
            {l, p.peer + "=127.0.0.1"},
            {l, p.peer + "=127.0.0.1:0"},
            {l, p.peer + "=127.0.0.1:65536"},
            {p.local + "=127.1:2905", r},
            {p.local + "=", r},
        };
        for (const std::vector<std::string> &args : cases) {
            Outcome run = Start(p.path, args);
            std::string what = p.local + " program, " + std::to_string(args.size()) + " args";
            for (const std::string &a : args) what += " " + a;
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_EQ(run.out, usage) << what;
            EXPECT_EQ(run.err, "") << what;
        }
    }
}

TEST(TestPrograms, ALocalEndpointThatCannotBeOpenedEndsTheProgram) {
    // No local interface holds 192.0.2.1 (and without kernel SCTP no socket opens at all).
    for (const Program &p : kPrograms) {
        Outcome run = Start(p.path, {p.local + "=192.0.2.1:2905", p.peer + "=127.0.0.1:2906"});
        EXPECT_EQ(run.status, 1) << p.path;
        EXPECT_EQ(run.out.rfind("ERRNO:", 0), 0u) << run.out;
        EXPECT_NE(run.err.find("E_bind_Fail"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("prog: cannot open the local endpoint\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("M3UA"), std::string::npos) << "no stack work after it";
    }
}
