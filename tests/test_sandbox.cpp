// One program run under limits, confined or not: what ends it, what it used, and that nothing
// it started is left. The programs are tests/hostile/hostile.cpp, each built to misbehave in one way.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "sandbox/cgroup.hpp"
#include "run/process.hpp"
#include "run/run.hpp"
#include "sandbox/sandbox.hpp"
#include "killed_tool.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::sandbox::Ending;
using tavo::sandbox::Execution;
using tavo::sandbox::Limits;
using tavo::sandbox::Mode;
using tavo::sandbox::Sandbox;

// Where they were built, or where tests/hostile/unprivileged.sh copied them (TAVO_HOSTILE_DIR).
std::string hostile_dir() {
    const char* copied = std::getenv("TAVO_HOSTILE_DIR");
    return copied && *copied ? copied : TAVO_HOSTILE_DIR;
}
std::string hostile(const std::string& act) { return hostile_dir() + "/hostile_" + act; }

Limits small_limits() {
    Limits l;
    l.wall = 20s;
    l.cpu = 10s;
    l.memory_bytes = 128ull << 20;
    l.output_bytes = 1ull << 20;
    return l;
}

// The parent and the state of a process, from /proc.
struct ProcessInfo {
    pid_t parent = 0;
    char state = 0;
    std::string name;
};
std::optional<ProcessInfo> process_info(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) return std::nullopt;
    ProcessInfo info;
    info.name = line.substr(open + 1, close - open - 1);
    info.state = line[close + 2];
    info.parent = std::atoi(line.c_str() + close + 4);
    return info;
}

// Whether the process is alive (not a zombie).
bool alive(pid_t pid) {
    const auto info = process_info(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

// The live processes below this one running the program built for that act (by the name the
// kernel keeps, its file's first 15 characters); other tests may run the same programs at once.
std::vector<pid_t> running(const std::string& act) {
    const std::string comm = ("hostile_" + act).substr(0, 15);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const auto info = process_info(pid);
        if (!info || info->name != comm || !alive(pid)) continue;
        bool ours = false;
        for (auto up = info; up && up->parent > 1 && !ours; up = process_info(up->parent)) ours = up->parent == ::getpid();
        if (ours) found.push_back(pid);
    }
    return found;
}

// For as long as it lasts, this process is the reaper of every orphan below it: a process that
// left its run (a child in a session of its own, whose parent has ended) stays below it, where
// running() finds it, and is not lost to init. (The tests of a binary may share one process, as
// tests/hostile/unprivileged.sh runs them: it ends with the test.)
class AdoptingOrphans {
public:
    AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
};

// Kills the processes (alive a moment ago) and reaps those that are this process's children now.
void end_all(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// Waits a few seconds for the processes to go, as a process sent SIGKILL may take a moment to.
bool all_gone(const std::vector<pid_t>& pids) {
    for (int i = 0; i < 250; ++i) {
        if (std::none_of(pids.begin(), pids.end(), alive)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

const char* ending_name(Ending e) {
    static const char* names[] = {"exited",          "signaled",        "wall_timeout", "cpu_timeout",
                                  "memory_exceeded", "output_exceeded", "cancelled",    "not_started"};
    return names[static_cast<int>(e)];
}

// Of the signs of several endings a run shows, the one it had: the order the watch, the sandbox
// and the run layer all sort by.
TEST(Ending, OneOrderDecidesWhichPrevails) {
    using tavo::sandbox::prevailing;
    const Ending order[] = {Ending::not_started,     Ending::cancelled,   Ending::memory_exceeded, Ending::wall_timeout,
                            Ending::output_exceeded, Ending::cpu_timeout, Ending::signaled,        Ending::exited};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        for (std::size_t j = i; j < std::size(order); ++j) {
            EXPECT_EQ(prevailing(order[i], order[j]), order[i]) << ending_name(order[i]) << " and " << ending_name(order[j]);
            EXPECT_EQ(prevailing(order[j], order[i]), order[i]) << ending_name(order[j]) << " and " << ending_name(order[i]);
        }
    }
}

// The directory a test's runs are made in, as the tools make them: confined, the sandbox's box
// (of the hostile programs' keeper), given back as a fresh one when the test is done; else a
// scratch directory.
class RunDir {
public:
    explicit RunDir(Sandbox& sandbox) : sandbox_{sandbox} {
        const std::string* box = sandbox.box_for(hostile("exit3"));
        where_ = box ? *box : scratch_.dir();
    }
    ~RunDir() {
        if (where_ != scratch_.dir()) sandbox_.empty_box();
    }
    const std::string& dir() const { return where_; }
    std::string path(const std::string& name) const { return where_ + "/" + name; }

private:
    Sandbox& sandbox_;
    tavo::proc::ScratchDir scratch_{"tavo-sandbox-test-"};
    std::string where_;
};

class SandboxTest : public ::testing::TestWithParam<Mode> {
protected:
    Sandbox sandbox{GetParam()};
    RunDir scratch{sandbox};

    Execution run(const std::string& act, const Limits& limits = small_limits()) {
        return sandbox.execute(hostile(act), scratch.dir(), limits);
    }
};

TEST_P(SandboxTest, ExitStatusAndConsoleComeBack) {
    const Execution e = run("exit3");
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.console, "hello from the program\n");
    EXPECT_FALSE(e.console_cut);
    ASSERT_TRUE(e.wall_seconds && e.cpu_seconds && e.memory_bytes);
    EXPECT_GT(*e.memory_bytes, 0u);
}

// A program may use every CPU its caller may, though it starts on the one its keeper is kept to.
TEST_P(SandboxTest, TheProgramMayUseEveryCpu) {
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    const Execution e = run("placement");
    EXPECT_EQ(e.ending, Ending::exited) << e.console;
    EXPECT_EQ(e.console.substr(0, e.console.find('\n') + 1), std::to_string(CPU_COUNT(&own)) + " CPUs\n");
}

// A command's standard input and output may be files of its directory, as a judge gives them.
// (In a directory of the caller's, which a confined run sees on /box in place of the box.)
TEST_P(SandboxTest, StandardInputAndOutputFromFiles) {
    const tavo::proc::ScratchDir own{"tavo-sandbox-test-"};
    tavo::proc::write_file(own.path("in"), "1 2 3\n");
    const tavo::sandbox::Command cat{"/bin/cat", {}, "out", "in"};
    const Execution e = sandbox.execute(cat, own.dir(), small_limits());
    EXPECT_EQ(e.ending, Ending::exited) << e.console;
    EXPECT_EQ(e.console, "");
    EXPECT_EQ(tavo::proc::read_file(own.path("out")), "1 2 3\n");
}

TEST_P(SandboxTest, AMissingProgramDoesNotStart) {
    // Where a run of it would be made: no file, so not a sanitized build's keeper's box.
    const std::string* box = sandbox.box_for(hostile("no_such_act"));
    const tavo::proc::ScratchDir own{"tavo-sandbox-test-"};
    const Execution e = sandbox.execute(hostile("no_such_act"), box ? *box : own.dir(), small_limits());
    EXPECT_EQ(e.ending, Ending::not_started);
    EXPECT_EQ(e.code, ENOENT);
}

TEST_P(SandboxTest, TheProgramSeesNoEnvironment) {
    ::setenv("TAVO_SECRET_FOR_THE_TEST", "hunter2", 1);
    const Execution e = run("env");
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.console, "");
}

// Each limit ends the run it is set for, however the program meets it.
TEST_P(SandboxTest, EachLimitEndsTheRunAsItsKind) {
    struct Case {
        const char* act;
        void (*tighten)(Limits&);
        Ending expected;
    };
    const Case cases[] = {
        {"sleep", [](Limits& l) { l.wall = 300ms; }, Ending::wall_timeout},
        {"ignore_term", [](Limits& l) { l.wall = 300ms; }, Ending::wall_timeout},
        {"spin", [](Limits& l) { l.cpu = 1s; }, Ending::cpu_timeout},
        {"cpu_half_second", [](Limits& l) { l.cpu = 200ms; }, Ending::cpu_timeout},
        {"flood", [](Limits& l) { l.output_bytes = 100000; }, Ending::output_exceeded},
        {"disk_filler", [](Limits& l) { l.output_bytes = 1 << 20; }, Ending::output_exceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        Limits limits = small_limits();
        c.tighten(limits);
        const auto before = std::chrono::steady_clock::now();
        const Execution e = run(c.act, limits);
        EXPECT_EQ(ending_name(e.ending), std::string(ending_name(c.expected)));
        // Ended by its limit, not left to run on (a loaded machine gives a spinning program its
        // CPU second slowly).
        EXPECT_LT(std::chrono::steady_clock::now() - before, limits.wall + 5s);
    }
    std::error_code ec;
    EXPECT_LE(fs::file_size(scratch.path("filler"), ec), 1u << 20);
}

TEST_P(SandboxTest, AMemoryHogDoesNotGetItsGibibyte) {
#if defined(__SANITIZE_ADDRESS__)
    bool cgroup = false;
    for (const auto& l : sandbox.layers()) cgroup = cgroup || (l.name == "cgroup" && l.active);
    if (!cgroup) GTEST_SKIP() << "a sanitized build runs with no address-space limit, and there is no cgroup here";
#endif
    const Execution e = run("memory_hog");
    // Without a cgroup its allocation fails (an address-space limit); with one it is killed.
    EXPECT_FALSE(e.ending == Ending::exited && e.code == 0) << e.console;
    if (e.memory_bytes) {
        EXPECT_LT(*e.memory_bytes, 256ull << 20);
    }
}

TEST_P(SandboxTest, WhatItUsedIsMeasured) {
    const Execution cpu = run("cpu_half_second");
    EXPECT_EQ(cpu.ending, Ending::exited);
    EXPECT_GE(*cpu.cpu_seconds, 0.45);
    EXPECT_GE(*cpu.wall_seconds, 0.45);
    const Execution memory = run("touch_64m");
    EXPECT_EQ(memory.ending, Ending::exited);
    EXPECT_GE(*memory.memory_bytes, 64ull << 20);
    EXPECT_LT(*memory.memory_bytes, 128ull << 20);
}

// A program's memory is its own, however much the process that starts it holds: a small program
// started beside 128 MiB of the caller's is not reported at the caller's size.
TEST_P(SandboxTest, ASmallProgramsMemoryIsItsOwn) {
    const std::vector<char> ballast(std::size_t{128} << 20, 1);
    Sandbox fresh{GetParam()};
    const RunDir dir{fresh};
    const Execution e = fresh.execute(hostile("exit3"), dir.dir(), small_limits());
    EXPECT_EQ(e.ending, Ending::exited) << e.console;
    ASSERT_TRUE(e.memory_bytes);
    EXPECT_LT(*e.memory_bytes, 48ull << 20) << "beside " << ballast.size() << " bytes of the caller's";
}

// A run of one process, the program alone, starts.
TEST_P(SandboxTest, OneProcessIsTheProgramAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an instrumented program's leak check at its exit needs a process more";
#endif
    Limits limits = small_limits();
    limits.processes = 1;
    const Execution alone = run("exit3", limits);
    EXPECT_EQ(alone.ending, Ending::exited) << alone.console;
    EXPECT_EQ(alone.code, 3);
}

TEST_P(SandboxTest, ACancelledRunEndsSoon) {
    std::atomic<bool> cancel{false};
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto before = std::chrono::steady_clock::now();
    const Execution e = sandbox.execute(hostile("ignore_term"), scratch.dir(), small_limits(), &cancel);
    const auto took = std::chrono::steady_clock::now() - before;
    later.join();
    EXPECT_EQ(e.ending, Ending::cancelled);
    EXPECT_LT(took, 5s);
}

// Confined, the run's PID namespace holds everything it started; unconfined, only its process
// group does: a child in a session of its own escapes by design (docs/confinement.md), and the
// test ends it itself.
TEST_P(SandboxTest, NothingItStartedOutlivesTheRun) {
    const AdoptingOrphans adopting;
    for (const char* act : {"group_child", "setsid_child"}) {
        SCOPED_TRACE(act);
        // The program waits for its child to write it: one left by the act before would let it
        // end, and its group be killed, before its child had left the group.
        std::error_code ec;
        fs::remove(scratch.path("child.pid"), ec);
        const Execution e = run(act);
        EXPECT_EQ(e.ending, Ending::exited);
        const std::vector<pid_t> left = running(act);
        if (GetParam() == Mode::off && std::string(act) == "setsid_child") {
            EXPECT_EQ(left.size(), 1u) << "off mode does not hold a child in a session of its own";
            end_all(left);
            continue;
        }
        EXPECT_TRUE(all_gone(left)) << left.size() << " left";
        end_all(running(act));
    }
}

// Confined, each misdeed of the table is stopped by a layer, as the machine allows them.
class ConfinedTest : public ::testing::Test {
protected:
    Sandbox sandbox{Mode::automatic};
    RunDir scratch{sandbox};

    bool active(const std::string& name) const {
        for (const auto& l : sandbox.layers())
            if (l.name == name) return l.active;
        return false;
    }
    Execution run(const std::string& act, const Limits& limits = small_limits()) { return run_program(hostile(act), limits); }
    Execution run_program(const std::string& program, const Limits& limits = small_limits()) {
        return sandbox.execute(program, scratch.dir(), limits);
    }
};

TEST_F(ConfinedTest, LayersSayWhyTheyAreMissing) {
    for (const auto& l : sandbox.layers()) {
        SCOPED_TRACE(l.name);
        EXPECT_NE(l.active ? l.how : l.why_not, "");
        std::cout << l.name << ": " << (l.active ? "active, " + l.how : "missing, " + l.why_not) << "\n";
    }
}

TEST_F(ConfinedTest, TheProgramSeesOnlyItsOwnDirectory) {
    if (!active("mount") || !active("pid")) GTEST_SKIP() << "no mount or PID namespace here";
    // Another run's input beside this one, a file of the tool's, and the places a program would write.
    tavo::proc::ScratchDir other{"tavo-sandbox-other-"};
    tavo::proc::write_file(other.path("tavo.sis"), "1 2 3 4 5 6 7 8\n");
    tavo::proc::write_file(scratch.path("tavo.sis"), "0 0 1 1 2 2 3 3\n");
    tavo::proc::write_file(other.path("secret"), "hunter2\n");
    tavo::proc::write_file(scratch.path("secret_path"), other.path("secret"));
    ::setenv("AWS_SECRET_ACCESS_KEY", "hunter2", 1);
    std::error_code ec;
    const bool tmp_was_there = fs::exists("/tmp/tavo_pwned", ec);

    const Execution rewrite = run("rewrite_others");
    EXPECT_EQ(rewrite.console, "");
    EXPECT_EQ(tavo::proc::read_file(other.path("tavo.sis")), "1 2 3 4 5 6 7 8\n");

    const Execution write = run("write_outside");
    EXPECT_EQ(write.ending, Ending::exited);
    EXPECT_EQ(write.console, "");
    if (!tmp_was_there) {
        EXPECT_FALSE(fs::exists("/tmp/tavo_pwned", ec));
    }

    const Execution read = run("read_outside");
    EXPECT_EQ(read.ending, Ending::exited);
    // None of the tool's files or environment, no process but itself and the first of its namespace.
    EXPECT_EQ(read.console, "");
}

// A program's file is seen read-only from inside its run, also where the run's user owns it, as
// users' runs do (here a copy anyone may write to, so that a run as nobody would be let).
TEST_F(ConfinedTest, ItsOwnFileStaysAsItWas) {
    if (!active("mount")) GTEST_SKIP() << "no mount namespace here";
    const tavo::proc::ScratchDir elsewhere{"tavo-sandbox-program-"};
    const std::string program = elsewhere.path("own_file");
    fs::copy_file(hostile("rewrite_own_file"), program);
    fs::permissions(program, fs::perms::all);
    const auto size = fs::file_size(program);
    const Execution e = run_program(program);
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.console, "");
    EXPECT_EQ(fs::file_size(program), size);
    const Execution again = run_program(program);
    EXPECT_EQ(again.ending, Ending::exited) << "its next run";
}

// At the memory limit the kernel ends the program first: its oom_score_adj is 1000, raised from
// its keeper's for the moment of its start, and the keeper's is its own again.
TEST_F(ConfinedTest, TheProgramGoesBeforeItsKeeperAtTheMemoryLimit) {
    if (!active("mount") || !active("pid")) GTEST_SKIP() << "no mount or PID namespace here";
    const std::string keepers = tavo::proc::read_file("/proc/self/oom_score_adj");
    for (int i = 0; i < 2; ++i) {
        const Execution e = run("placement");
        EXPECT_EQ(e.ending, Ending::exited) << e.console;
        EXPECT_EQ(e.console.substr(e.console.find('\n') + 1),
                  "/proc/self/oom_score_adj: 1000\n\n/proc/1/oom_score_adj: " + keepers + "\n")
            << "run " << i;
    }
}

// The filter is loaded once per worker and lets the sandbox's own calls through by their sixth
// argument: a program guessing at it gets no further than one that does not try.
TEST_F(ConfinedTest, NoNamespaceOrMountForTheProgram) {
    if (!active("seccomp")) GTEST_SKIP() << "no seccomp filter here";
    const Execution e = run("new_namespaces");
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.console, "");
}

// The IPC namespace and, confined, the directory of the runs are the worker's: a run can leave
// nothing there for the next one to find.
TEST_F(ConfinedTest, NothingKeptForTheNextRun) {
    if (!active("seccomp")) GTEST_SKIP() << "no seccomp filter here";
    const Execution e = run("keep_between_runs");
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.console, "");
    tavo::run::Runner runner{{small_limits(), Mode::automatic}};
    for (int i = 0; i < 2; ++i) {
        const auto r = runner.run_on(hostile("keep_between_runs"), "0 0 1 1 0 1 1 0\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->console, "") << "run " << i;
    }
}

// Each run of a worker starts as a run in a fresh sandbox would, whatever the run before it did to
// its keeper, its console or its box: each act runs twice (its second run prints what the first
// left) and then an honest program, on the runs' own path, the box.
TEST_F(ConfinedTest, EachRunStartsAsInAFreshSandbox) {
    if (!active("mount") || !active("pid")) GTEST_SKIP() << "no mount or PID namespace here";
    using tavo::run::Outcome;
    struct Case {
        const char* act;
        Outcome outcome;
    };
    const Case cases[] = {
        {"poke_keeper", Outcome::ei},          {"console_state", Outcome::ei},       {"box_marks", Outcome::ei},
        {"keep_between_runs", Outcome::ei},    {"deep_tree", Outcome::output_limit},  // as deep as the box has inodes
        {"fill_box", Outcome::output_limit},                                          // the box is full: all it may write
        {"many_files", Outcome::output_limit},
    };
    Limits limits = small_limits();
    limits.disk_bytes = 8ull << 20;
    tavo::run::Runner runner{{limits, Mode::automatic}};
    const auto run_in_box = [&](const std::string& act) {
        auto r = runner.run_on(hostile(act), "0 0 1 1 0 1 1 0\n");
        EXPECT_TRUE(r);
        return r.value_or(tavo::run::Result{});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        for (int i = 0; i < 2; ++i) {
            const auto r = run_in_box(c.act);
            EXPECT_EQ(tavo::run::outcome_name(r.outcome), std::string(tavo::run::outcome_name(c.outcome)))
                << "run " << i << ": " << r.console;
            EXPECT_EQ(r.console, "") << "run " << i;
        }
        const auto honest = run_in_box("env");
        EXPECT_EQ(honest.outcome, Outcome::ei) << honest.console;
    }
}

// The first process of a run's PID namespace is the keeper, a copy of the tool: nothing a program
// reads of it, or of its own mounts, shows the tool's command line, environment or directories.
TEST_F(ConfinedTest, TheKeeperShowsNothingOfTheTool) {
    if (!active("mount") || !active("pid")) GTEST_SKIP() << "no mount or PID namespace here";
    ::setenv("TAVO_TEST_SECRET", "hunter2", 1);
    tavo::run::Runner runner{{small_limits(), Mode::automatic}};
    const auto r = runner.run_on(hostile("read_keeper"), "0 0 1 1 0 1 1 0\n");
    ::unsetenv("TAVO_TEST_SECRET");
    ASSERT_TRUE(r);
    EXPECT_NE(r->console.find("/proc/self/mountinfo"), std::string::npos) << "it read nothing: " << r->console;
    for (const std::string tool : {"tavo_sandbox_tests", "hunter2", "tavo-view-", "tavo-sandbox-test-", "tavo-run-"})
        EXPECT_EQ(r->console.find(tool), std::string::npos) << tool << " in\n" << r->console;
}

// Where no cgroup counts the processes of a run together, the keeper does: what children use
// counts against the limits whether or not they are waited for, and a child killed at the memory
// limit makes the run's verdict, however long its parent then waits.
TEST_F(ConfinedTest, EveryProcessOfARunCountsAgainstItsLimits) {
    if (!active("pid") || !active("mount")) GTEST_SKIP() << "no PID namespace here to count a run's processes in";
    struct Case {
        const char* act;
        void (*tighten)(Limits&);
        Ending expected;
        bool killed_at_the_limit = false;  // only a cgroup kills: without, an address-space limit fails its allocation
    };
    const Case cases[] = {
        {"children_spin", [](Limits& l) { l.cpu = 2s; }, Ending::cpu_timeout},
        {"children_memory", [](Limits& l) { l.memory_bytes = 256ull << 20; }, Ending::memory_exceeded},
        {"children_oom_wait", [](Limits& l) { l.memory_bytes = 128ull << 20, l.wall = 3s; }, Ending::memory_exceeded, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        if (c.killed_at_the_limit && !active("cgroup")) continue;
        Limits limits = small_limits();
        c.tighten(limits);
        const Execution e = run(c.act, limits);
        EXPECT_EQ(ending_name(e.ending), std::string(ending_name(c.expected))) << e.console;
    }
}

TEST_F(ConfinedTest, TheNetworkIsNotThere) {
    if (!active("network") && !active("seccomp")) GTEST_SKIP() << "neither a network namespace nor seccomp here";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    tavo::proc::write_file(scratch.path("port"), std::to_string(ntohs(addr.sin_port)));
    const Execution e = run("connect_loopback");
    EXPECT_EQ(e.ending, Ending::exited);
    EXPECT_EQ(e.console.find("connected"), std::string::npos) << e.console;
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);
}

TEST_F(ConfinedTest, ProcessesMemoryAndSignalsStayInside) {
    if (!active("pid")) GTEST_SKIP() << "no PID namespace here";
    Limits limits = small_limits();
    limits.processes = 8;
    const Execution bomb = run("fork_bomb", limits);
    EXPECT_EQ(bomb.ending, Ending::exited) << bomb.console;
    EXPECT_TRUE(running("fork_bomb").empty());  // gone when the run returns

    const Execution hog = run("memory_hog");
    if (active("cgroup")) {
        EXPECT_EQ(ending_name(hog.ending), std::string("memory_exceeded"));
        EXPECT_LE(*hog.memory_bytes, small_limits().memory_bytes);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized build runs with no address-space limit: without a cgroup nothing bounds it.
    const bool bounded = active("cgroup");
#else
    const bool bounded = true;
#endif
    if (bounded) {
        EXPECT_FALSE(hog.ending == Ending::exited && hog.code == 0);
    }

    // Everything it may signal is inside, the first process of its namespace ignoring it: this
    // test survives to look.
    EXPECT_EQ(run("kill_all").ending, Ending::exited);

    // Its directory, taken from the tool, is given back.
    EXPECT_EQ(run("chmod_dir").ending, Ending::exited);
    sandbox.empty_box();
    tavo::proc::write_file(scratch.path("after"), "still writable\n");
}

// A keeper killed in the middle of a run ends that run as not started, saying so; the next run
// gets a keeper anew and goes as usual.
TEST_F(ConfinedTest, AKeeperKilledDuringARunIsMadeAgain) {
    if (!active("pid")) GTEST_SKIP() << "no PID namespace here, and so no keeper";
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // The keeper of the run is the parent of its program.
        for (; !done; std::this_thread::sleep_for(20ms))
            for (const pid_t program : running("sleep"))
                if (const auto info = process_info(program); info && process_info(info->parent)->name == "tavo-keeper")
                    ::kill(info->parent, SIGKILL), done = true;
    });
    const Execution cut = run("sleep");
    done = true;
    killer.join();
    EXPECT_EQ(ending_name(cut.ending), std::string("not_started"));
    EXPECT_NE(cut.console.find("keeper"), std::string::npos) << cut.console;
    const Execution next = run("exit3");
    EXPECT_EQ(next.ending, Ending::exited) << next.console;
    EXPECT_EQ(next.code, 3);
}

// The tool killed with SIGKILL in the middle of a run: the run goes with it.
TEST_F(ConfinedTest, ARunDiesWithItsTool) {
    const pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        Sandbox inner{Mode::automatic};
        Limits limits = small_limits();
        limits.wall = 60s;
        inner.execute(hostile("ignore_term"), *inner.box_for(hostile("ignore_term")), limits);
        _exit(0);
    }
    std::vector<pid_t> program;
    for (int i = 0; i < 500 && program.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        program = running("ignore_term");
    }
    ASSERT_FALSE(program.empty());
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    EXPECT_TRUE(all_gone(program));
    // What the killed tool could not remove: its view in TMPDIR, its cgroup.
    const char* tmp = std::getenv("TMPDIR");
    tavo::proc::remove_abandoned_scratch_dirs(tmp && *tmp ? tmp : "/tmp");
    tavo::test::remove_cgroups_of({tool});
}

// Two sandboxes in one process, as shrinking makes one for each of its threads: the
// first one's keeper ends as soon as its sandbox does, though the second's was started since. (A
// keeper holding a copy of another's socket kept it up until the sandbox gave up waiting, 2 s.)
TEST_F(ConfinedTest, EachKeeperEndsWithItsOwnSandbox) {
    auto first = std::make_unique<Sandbox>(Mode::automatic);
    Sandbox second{Mode::automatic};
    for (Sandbox* s : {first.get(), &second})
        ASSERT_EQ(s->execute(hostile("exit3"), *s->box_for(hostile("exit3")), small_limits()).code, 3);
    const auto before = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// Nothing of a worker's confinement outlives it: its cgroups, and no mount in the tool's view.
TEST(ConfinementTest, NothingIsLeftBehind) {
    const std::string mounts_before = tavo::proc::read_file("/proc/self/mountinfo");
    const auto groups = [] {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator("/sys/fs/cgroup", fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename();
            if (name.rfind("tavo-" + std::to_string(::getpid()) + "-", 0) == 0) found.push_back(it->path());
            if (it.depth() > 4) it.disable_recursion_pending();
        }
        return found;
    };
    const AdoptingOrphans adopting;
    bool held = false;  // by a PID namespace
    {
        Sandbox sandbox{Mode::automatic};
        for (const auto& l : sandbox.layers()) held = held || (l.name == "pid" && l.active);
        tavo::proc::ScratchDir scratch{"tavo-sandbox-test-"};
        sandbox.execute(hostile("setsid_child"), scratch.dir(), small_limits());
    }
    EXPECT_EQ(groups(), std::vector<std::string>{});
    EXPECT_EQ(tavo::proc::read_file("/proc/self/mountinfo"), mounts_before);
    const std::vector<pid_t> left = running("setsid_child");
    if (held) {
        EXPECT_TRUE(all_gone(left)) << left.size() << " left";
    }
    end_all(running("setsid_child"));
}

// The cgroup v2 path, against a directory laid out as the kernel lays out cgroup2: the limits
// it writes and the counters it reads.
TEST(CgroupV2Test, WritesLimitsAndReadsWhatTheRunUsed) {
    tavo::proc::ScratchDir root{"tavo-fake-cgroup2-"};
    const std::string parent = root.dir() + "/tool.slice";
    fs::create_directories(parent);
    tavo::proc::write_file(root.path("cgroup.controllers"), "cpu memory pids\n");
    tavo::proc::write_file(parent + "/cgroup.controllers", "cpu memory pids\n");
    tavo::proc::write_file(parent + "/cgroup.subtree_control", "memory pids\n");
    // What a worker killed before it could clean up left, an hour ago: removed by the next one
    // made. Beside it, the group of a live tool whose process number is no process here (as
    // a tool in another PID namespace has), which holds its group locked: kept.
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = parent + "/tavo-" + std::to_string(gone) + "-0";
    const std::string elsewhere = parent + "/tavo-" + std::to_string(gone) + "-1-0badcafe";
    for (const std::string& d : {stale, elsewhere}) {
        fs::create_directory(d);
        fs::last_write_time(d, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const int held = ::open(elsewhere.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::string why;
    const auto group = tavo::sandbox::Cgroup::make(root.dir(), "0::/tool.slice\n", why);
    ASSERT_TRUE(group) << why;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(elsewhere));
    ::close(held);
    fs::remove(elsewhere);
    EXPECT_STREQ(group->version(), "v2");
    std::string dir;
    for (const auto& entry : fs::directory_iterator(parent))
        if (entry.is_directory()) dir = entry.path();
    ASSERT_FALSE(dir.empty());
    // The files the kernel gives a new group.
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{"memory.max", "max\n"},
                                                          {"memory.swap.max", "max\n"},
                                                          {"memory.peak", "0\n"},
                                                          {"pids.max", "max\n"},
                                                          {"memory.events", "low 0\nhigh 0\nmax 0\noom 0\noom_kill 0\n"},
                                                          {"cpu.stat", "usage_usec 1000000\n"}})
        tavo::proc::write_file(dir + "/" + name, text);

    ASSERT_TRUE(group->prepare(64ull << 20, 10));
    EXPECT_EQ(tavo::proc::read_file(dir + "/memory.max"), std::to_string(64ull << 20));
    EXPECT_EQ(tavo::proc::read_file(dir + "/memory.swap.max"), "0");
    EXPECT_EQ(tavo::proc::read_file(dir + "/pids.max"), "10");
    EXPECT_EQ(group->join_files().size(), 1u);  // its cgroup.procs

    // What the kernel would count during a run that met its limit.
    tavo::proc::write_file(dir + "/memory.peak", std::to_string(64ull << 20) + "\n");
    tavo::proc::write_file(dir + "/memory.events", "low 0\nhigh 0\nmax 3\noom 1\noom_kill 1\n");
    tavo::proc::write_file(dir + "/cpu.stat", "usage_usec 1250000\nuser_usec 1000000\n");
    const tavo::sandbox::CgroupUsage used = group->collect();
    EXPECT_EQ(used.peak_bytes, std::optional<std::uint64_t>(64ull << 20));
    ASSERT_TRUE(used.cpu_seconds);
    EXPECT_NEAR(*used.cpu_seconds, 0.25, 1e-9);
    EXPECT_TRUE(used.memory_exceeded);

    // The next run starts from the counters as they are: no kill is counted twice.
    ASSERT_TRUE(group->prepare(64ull << 20, 10));
    EXPECT_FALSE(group->collect().memory_exceeded);
}

TEST(CgroupV2Test, SaysWhyWhenTheControllersAreNotHanded) {
    tavo::proc::ScratchDir root{"tavo-fake-cgroup2-"};
    fs::create_directories(root.dir() + "/tool.slice");
    tavo::proc::write_file(root.path("cgroup.controllers"), "cpu memory pids\n");
    tavo::proc::write_file(root.dir() + "/tool.slice/cgroup.controllers", "cpu io\n");
    std::string why;
    EXPECT_FALSE(tavo::sandbox::Cgroup::make(root.dir(), "0::/tool.slice\n", why));
    EXPECT_NE(why.find("no memory and pids controllers"), std::string::npos) << why;
}

// What fn finds wrong, run in a child process that then exits as a tool does (its static objects
// destroyed): a tool's leaf belongs to its process, and is left at its exit.
std::string in_exiting_child(const std::function<std::string()>& fn, pid_t& child) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string problems = fn();
        (void)!::write(fds[1], problems.data(), problems.size());
        std::exit(0);
    }
    ::close(fds[1]);
    std::string problems;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) problems.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problems += " the child did not exit normally";
    return problems;
}

// The directories in dir whose names start with prefix.
std::vector<std::string> named(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().filename());
    return found;
}

// A group of cgroup v2 that holds the tool and hands nothing down: the tool moves itself into a
// leaf of its own there (the kernel would refuse the controllers otherwise), has the group hand
// memory, pids and cpu down, and makes the workers' groups beside the leaf, also when it starts
// from inside the leaf (a worker, or a tool started by the tool); at exit it takes the
// controllers back and returns to the group, removing first what killed tools left beside it,
// unless another tool's leaf is there. The root group may hold processes: no leaf there.
TEST(CgroupV2Test, LeavesAGroupThatHoldsItForALeafOfItsOwn) {
    enum Beside { nothing, stale_group, live_tool };
    struct Case {
        const char* own;  // the group in /proc/self/cgroup
        const char* procs;
        bool leaf;
        Beside beside = nothing;  // at the tool's exit
    };
    for (const Case& c :
         {Case{"/user/deleg", "4242\n", true}, Case{"/user/deleg", "4242\n", true, stale_group},
          Case{"/user/deleg", "4242\n", true, live_tool}, Case{"/user/deleg", "", false}, Case{"/", "1\n4242\n", false}}) {
        SCOPED_TRACE(c.own + std::string(" holding '") + c.procs + "', beside: " + std::to_string(c.beside));
        tavo::proc::ScratchDir root{"tavo-fake-cgroup2-"};
        const std::string group = root.dir() + (std::string(c.own) == "/" ? "" : c.own);
        fs::create_directories(group);
        for (const std::string& dir : {root.dir(), group}) {
            tavo::proc::write_file(dir + "/cgroup.controllers", "cpu memory pids\n");
            tavo::proc::write_file(dir + "/cgroup.subtree_control", "");
        }
        tavo::proc::write_file(group + "/cgroup.procs", c.procs);
        // Made now, found at the child's exit: a killed worker's group (just made: a tool at its
        // exit need not wait), or the leaf of another tool, which this process holds locked.
        const std::string beside = group + (c.beside == stale_group ? "/tavo-4243-0-0badcafe" : "/tavo-tool-4244-0badcafe");
        if (c.beside != nothing) fs::create_directory(beside);
        const int held = c.beside == live_tool ? ::open(beside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (held >= 0) {
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        pid_t child = 0;
        const std::string problems = in_exiting_child(
            [&]() -> std::string {
                std::string why, wrong;
                auto first = tavo::sandbox::Cgroup::make(root.dir(), std::string("0::") + c.own + "\n", why);
                if (!first) return "no group: " + why;
                const std::string workers = "tavo-" + std::to_string(::getpid()) + "-";
                const auto leaves = named(group, "tavo-tool-" + std::to_string(::getpid()) + "-");
                if (leaves.size() != (c.leaf ? 1u : 0u)) wrong += " leaves: " + std::to_string(leaves.size());
                if (!tavo::proc::read_file(group + "/cgroup.subtree_control").starts_with("+memory +pids"))
                    wrong += " subtree_control: " + tavo::proc::read_file(group + "/cgroup.subtree_control");
                std::vector<std::unique_ptr<tavo::sandbox::Cgroup>> groups;
                groups.push_back(std::move(first));
                if (c.leaf && leaves.size() == 1) {
                    const std::string leaf = group + "/" + leaves[0];
                    if (tavo::proc::read_file(leaf + "/cgroup.procs") != std::to_string(::getpid()))
                        wrong += " not moved into the leaf";
                    groups.push_back(
                        tavo::sandbox::Cgroup::make(root.dir(), std::string("0::") + c.own + "/" + leaves[0] + "\n", why));
                    if (!groups.back()) return wrong + " no group from the leaf: " + why;
                    if (!named(leaf, "tavo-").empty()) wrong += " a group inside the leaf";
                }
                if (named(group, workers).size() != groups.size())
                    wrong += " workers' groups beside the leaf: " + std::to_string(named(group, workers).size());
                groups.clear();
                for (const std::string& w : named(group, workers)) fs::remove_all(group + "/" + w);  // the kernel's rmdir
                return wrong;
            },
            child);
        EXPECT_EQ(problems, "");
        if (held >= 0) ::close(held);
        if (c.leaf && c.beside != live_tool) {
            EXPECT_EQ(tavo::proc::read_file(group + "/cgroup.subtree_control"), "-memory -pids -cpu");
            EXPECT_TRUE(tavo::proc::read_file(group + "/cgroup.procs").starts_with(std::to_string(child)));  // back in the group
            EXPECT_FALSE(fs::exists(beside));
        }
        if (c.beside == live_tool) {
            // Still needed by the other tool's workers.
            EXPECT_TRUE(tavo::proc::read_file(group + "/cgroup.subtree_control").starts_with("+memory +pids"));
            EXPECT_TRUE(fs::exists(beside));
        }
    }
}

// A group of cgroup v2 the user may not write, that hands nothing down: no group, the reason
// said, nothing made in it. (Root may write any file; this runs as the ordinary user.)
TEST(CgroupV2Test, SaysWhyWhenTheGroupIsNotDelegated) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any group";
    tavo::proc::ScratchDir root{"tavo-fake-cgroup2-"};
    const std::string group = root.dir() + "/system";
    fs::create_directories(group);
    for (const std::string& dir : {root.dir(), group}) {
        tavo::proc::write_file(dir + "/cgroup.controllers", "cpu memory pids\n");
        tavo::proc::write_file(dir + "/cgroup.subtree_control", "");
    }
    tavo::proc::write_file(group + "/cgroup.procs", std::to_string(::getpid()) + "\n");
    fs::permissions(group + "/cgroup.subtree_control", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(group, fs::perms::owner_read | fs::perms::owner_exec);
    pid_t child = 0;
    // In a process of its own: this one may be in a leaf of its own already, in a real group.
    const std::string problems = in_exiting_child(
        [&]() -> std::string {
            std::string why;
            if (tavo::sandbox::Cgroup::make(root.dir(), "0::/system\n", why)) return "a group made";
            if (why.find("does not hand memory and pids to its children") == std::string::npos ||
                why.find(std::strerror(EACCES)) == std::string::npos)
                return "the reason: " + why;
            return "";
        },
        child);
    EXPECT_EQ(problems, "");
    fs::permissions(group, fs::perms::owner_all);
    EXPECT_EQ(named(group, "tavo-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, SandboxTest, ::testing::Values(Mode::off, Mode::automatic),
                         [](const auto& param) { return param.param == Mode::off ? "off" : "automatic"; });

}  // namespace
