#pragma once
// The exec plan: what a program's child is given, and everything it does between its start and
// its exec (signals, root, directory, standard input and output, limits, identity). The child
// runs in its starter's memory, started as vfork starts one, so it only makes system calls; its
// functions are not instrumented by AddressSanitizer, which knows nothing of its stack (cleared
// of its marks before each start).

#include <linux/filter.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/fd.hpp"
#include "sandbox/steps.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TAVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_ASAN 1
#endif
#endif
#ifdef TAVO_ASAN
#include <sanitizer/asan_interface.h>
#define TAVO_CHILD __attribute__((no_sanitize("address")))
#else
#define TAVO_CHILD
#endif

namespace tavo::sandbox {

// Where an unprivileged program runs when the tool is root: the customary "nobody".
inline constexpr uid_t nobody = 65534;

struct StartError {
    int step = -1, err = 0;  // step -1: none
};

// How a run's program ended, as the process that started it leaves it. Plain data: confined,
// the keeper writes it in memory it shares with the worker.
struct Report {
    StartError error;
    bool ended = false;  // the program was waited for
    int status = 0;
    rusage usage{};
    // Without a cgroup, every process of the run counted together by the keeper (counted set).
    bool counted = false;
    double cpu_seconds = 0;                              // the program's own, its children's and every orphan's
    std::uint64_t peak_bytes = 0;                        // the most they held at once, as sampled, or the program's own peak
    bool cpu_exceeded = false, memory_exceeded = false;  // their total met a limit: the keeper ended them
};

// The signals ignored where a program is started from: an exec keeps them ignored, while
// handlers it resets itself. Until the exec the child holds every signal back, so that no
// handler of its parent's runs in it.
struct Ignored {
    int signals[NSIG]{};
    int count = 0;
};

struct Rlimit {
    int resource;
    rlim_t soft, hard;
};
struct Rlimits {
    Rlimit of[8]{};
    int count = 0;
};

// What the program's child needs, made before it starts: it runs in its parent's memory until
// its exec, started as vfork starts a child (the parent waits meanwhile), so it only makes
// system calls.
struct ExecPlan {
    std::string program, dir;       // as the program sees them
    std::vector<std::string> args;  // after the program's name
    std::string output;             // the file of dir its standard output goes to; empty: the console
    std::string input;              // the file of dir its standard input comes from; empty: /dev/null
    std::vector<char*> argv;
    char* envp[1]{};  // no variable of the tool's passes
    // Points argv at the program and its arguments, once the plan is where it will stay.
    void seal() {
        argv.assign(1, program.data());
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    int console_fd = -1;
    const Rlimits* rlimits = nullptr;
    bool probe = false;  // stop just before the exec: the sandbox tries what the machine allows
    const Ignored* ignored = nullptr;
    Report* report = nullptr;
    char* stack = nullptr;  // the top of the child's stack

    // Confinement, set by the keeper.
    bool own_group = true;            // no PID namespace holds what it starts: a process group does
    const char* root = nullptr;       // the view to change root to
    std::uint64_t gate = 0;           // the sixth argument of the calls a gated filter lets through
    bool drop_to_nobody = false;      // as root
    const cpu_set_t* cpus = nullptr;  // the CPUs it may use, given back once it runs (it starts on its keeper's one)
    int exec_fd = -1;                 // the program's file, started from this descriptor rather than by its path
    // The keeper's own oom_score_adj, open, and its value: a child's is its parent's at the
    // fork, so the keeper's is raised for the moment of the start rather than the program's
    // written through a /proc it would have to look up.
    int oom_fd = -1;
    char oom_own[16]{};
    bool oom_lent = false;  // the keeper's raised for this start: the child's is already 1000

    // Started through the starter (sandbox/starter.hpp), set by start_measured.
    int starter_fd = -1, word_fd = -1;  // the starter's file, and its end of the socket to it
    char starter_how[8]{};              // what the starter is told (sandbox/starter.cpp)
    std::vector<char*> starter_argv;
};

// The signals ignored here now.
Ignored ignored_now();

// The calls that a gated filter lets through (sandbox/seccomp.hpp) with the gate as their sixth
// argument, which the kernel ignores.
long gated(std::uint64_t gate, long call, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0,
           unsigned long e = 0);
template <class T>
unsigned long arg(T* p) {
    return reinterpret_cast<unsigned long>(p);
}
int mount_gated(std::uint64_t gate, const char* source, const char* target, const char* type, unsigned long flags,
                const char* data = nullptr);
int unmount_gated(std::uint64_t gate, const char* target);
// A bind of source on target, with the flags that it must keep and the ones it is given.
bool bind(std::uint64_t gate, const char* source, const char* target, unsigned long flags);
bool load_filter(const sock_fprog& filter);

// Starts the program as a child sharing this process's memory, every signal held back here
// meanwhile (a child in this memory must not run its handlers); returns once it has exec'd or
// ended.
pid_t start_program(ExecPlan& plan);

// A program started: its process, a child of this one, and for one started through the starter
// the socket that says why its exec failed, if it did (read_exec_error).
struct MeasuredStart {
    pid_t program = -1;
    int err = 0;  // why it did not start; the program is -1 then
    Fd word;
};

// Starts the program through the starter exec'd from the descriptor `starter` (sandbox/starter.cpp),
// so that its peak memory as the kernel keeps it is its own, the starter reaped before the
// program's exec; with no starter (-1), directly (start_program).
MeasuredStart start_measured(ExecPlan& plan, int starter);

// A stack for the program's child, of its starter's own.
struct ChildStack {
    std::vector<char> bytes = std::vector<char>(std::size_t{128} * 1024);
    char* top() {
#ifdef TAVO_ASAN
        ASAN_UNPOISON_MEMORY_REGION(bytes.data(), bytes.size());
#endif
        return bytes.data() + bytes.size();
    }
};

}  // namespace tavo::sandbox
