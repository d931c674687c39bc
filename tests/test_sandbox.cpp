// One program run under limits, confined or not: what ends it, what it used, and that nothing
// it started is left. The programs are tests/hostile/hostile.cpp, each built to misbehave in one way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/process.hpp"
#include "common/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::sandbox::Execution;
using tavo::sandbox::Limits;
using tavo::sandbox::Mode;
using tavo::sandbox::Sandbox;

std::string hostile(const std::string& act) { return std::string(TAVO_HOSTILE_DIR) + "/hostile_" + act; }

Limits small_limits() {
    Limits l;
    l.wall = 20s;
    l.cpu = 10s;
    l.memory_bytes = 128ull << 20;
    l.output_bytes = 1ull << 20;
    return l;
}

// The live processes running the program built for that act (by the name the kernel keeps, its
// file's first 15 characters).
std::vector<pid_t> running(const std::string& act) {
    const std::string comm = ("hostile_" + act).substr(0, 15);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
        if (line.substr(open + 1, close - open - 1) == comm && line[close + 2] != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

const char* kind_name(Execution::Kind k) {
    static const char* names[] = {"exited", "signaled", "wall_timeout", "cpu_timeout", "memory_exceeded",
                                  "output_exceeded", "cancelled", "not_started"};
    return names[k];
}

class SandboxTest : public ::testing::TestWithParam<Mode> {
protected:
    Sandbox sandbox{GetParam()};
    tavo::proc::ScratchDir scratch{"tavo-sandbox-test-"};

    Execution run(const std::string& act, const Limits& limits = small_limits()) {
        return sandbox.run(hostile(act), scratch.dir(), limits);
    }
};

TEST_P(SandboxTest, ExitStatusAndConsoleComeBack) {
    const Execution e = run("exit3");
    EXPECT_EQ(e.kind, Execution::exited);
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.console, "hello from the program\n");
    EXPECT_FALSE(e.console_cut);
    ASSERT_TRUE(e.wall_seconds && e.cpu_seconds && e.memory_bytes);
    EXPECT_GT(*e.memory_bytes, 0u);
}

TEST_P(SandboxTest, AMissingProgramDoesNotStart) {
    const Execution e = sandbox.run(hostile("no_such_act"), scratch.dir(), small_limits());
    EXPECT_EQ(e.kind, Execution::not_started);
    EXPECT_EQ(e.code, ENOENT);
}

TEST_P(SandboxTest, TheProgramSeesNoEnvironment) {
    ::setenv("TAVO_SECRET_FOR_THE_TEST", "hunter2", 1);
    const Execution e = run("env");
    EXPECT_EQ(e.kind, Execution::exited);
    EXPECT_EQ(e.console, "0 variables\n");
}

// Each limit ends the run it is set for, however the program meets it.
TEST_P(SandboxTest, EachLimitEndsTheRunAsItsKind) {
    struct Case {
        const char* act;
        void (*tighten)(Limits&);
        Execution::Kind expected;
    };
    const Case cases[] = {
        {"sleep", [](Limits& l) { l.wall = 300ms; }, Execution::wall_timeout},
        {"ignore_term", [](Limits& l) { l.wall = 300ms; }, Execution::wall_timeout},
        {"spin", [](Limits& l) { l.cpu = 1s; }, Execution::cpu_timeout},
        {"cpu_half_second", [](Limits& l) { l.cpu = 200ms; }, Execution::cpu_timeout},
        {"flood", [](Limits& l) { l.output_bytes = 100000; }, Execution::output_exceeded},
        {"disk_filler", [](Limits& l) { l.output_bytes = 1 << 20; }, Execution::output_exceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        Limits limits = small_limits();
        c.tighten(limits);
        const auto before = std::chrono::steady_clock::now();
        const Execution e = run(c.act, limits);
        EXPECT_EQ(kind_name(e.kind), std::string(kind_name(c.expected)));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
    }
    std::error_code ec;
    EXPECT_LE(fs::file_size(scratch.path("filler"), ec), 1u << 20);
}

TEST_P(SandboxTest, AMemoryHogDoesNotGetItsGibibyte) {
    const Execution e = run("memory_hog");
    // Without a cgroup its allocation fails (an address-space limit); with one it is killed.
    EXPECT_FALSE(e.kind == Execution::exited && e.code == 0) << e.console;
    if (e.memory_bytes) {
        EXPECT_LT(*e.memory_bytes, 256ull << 20);
    }
}

TEST_P(SandboxTest, WhatItUsedIsMeasured) {
    const Execution cpu = run("cpu_half_second");
    EXPECT_EQ(cpu.kind, Execution::exited);
    EXPECT_GE(*cpu.cpu_seconds, 0.45);
    EXPECT_GE(*cpu.wall_seconds, 0.45);
    const Execution memory = run("touch_64m");
    EXPECT_EQ(memory.kind, Execution::exited);
    EXPECT_GE(*memory.memory_bytes, 64ull << 20);
    EXPECT_LT(*memory.memory_bytes, 128ull << 20);
}

TEST_P(SandboxTest, ACancelledRunEndsSoon) {
    std::atomic<bool> cancel{false};
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto before = std::chrono::steady_clock::now();
    const Execution e = sandbox.run(hostile("ignore_term"), scratch.dir(), small_limits(), &cancel);
    const auto took = std::chrono::steady_clock::now() - before;
    later.join();
    EXPECT_EQ(e.kind, Execution::cancelled);
    EXPECT_LT(took, 5s);
}

TEST_P(SandboxTest, NothingItStartedOutlivesTheRun) {
    for (const char* act : {"group_child", "setsid_child"}) {
        SCOPED_TRACE(act);
        const Execution e = run(act);
        EXPECT_EQ(e.kind, Execution::exited);
        // A process sent SIGKILL may take a moment to go.
        std::vector<pid_t> left = running(act);
        for (int i = 0; i < 100 && !left.empty() && !(GetParam() == Mode::off && std::string(act) == "setsid_child"); ++i) {
            std::this_thread::sleep_for(20ms);
            left = running(act);
        }
        // Unconfined, a child in a session of its own escapes the run's process group.
        if (GetParam() == Mode::off && std::string(act) == "setsid_child") {
            for (const pid_t pid : left) ::kill(pid, SIGKILL);
            continue;
        }
        EXPECT_TRUE(left.empty()) << left.size() << " left";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SandboxTest, ::testing::Values(Mode::off),
                         [](const auto& param) { return param.param == Mode::off ? "off" : "automatic"; });

}  // namespace
