#include "common/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "common/fd.hpp"

namespace tavo::sandbox {
namespace {

constexpr std::size_t console_cap = std::size_t{64} * 1024;
constexpr std::chrono::milliseconds cancel_poll{100};

// What the console pipe brought: the first 64 KiB kept, every byte counted.
struct Console {
    std::string text;
    std::uint64_t bytes = 0;

    // Reads what the pipe holds now; false at its end.
    bool drain(int fd) {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                const std::size_t room = console_cap - std::min(console_cap, text.size());
                text.append(buf, std::min(room, static_cast<std::size_t>(n)));
                bytes += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN;
        }
    }
};

// Everything the child needs, made before the fork: after it, in a process that may have had
// threads, only system calls are safe.
struct Plan {
    const char* program;
    const char* dir;
    char* const* argv;
    char* const* envp;
    int console_fd;
    int error_fd;
    struct Rlimit {
        int resource;
        rlim_t soft, hard;
    };
    Rlimit rlimits[8];
    int rlimit_count = 0;
};

// Reports why the start failed to the parent, through the pipe that exec closes.
[[noreturn]] void fail_start(int error_fd, int err) {
    (void)!::write(error_fd, &err, sizeof err);
    _exit(127);
}

[[noreturn]] void start_program(const Plan& plan) {
    // Its own process group, so that everything it starts can be ended with it; and it dies
    // with the worker, even one killed with SIGKILL.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);

    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(plan.console_fd, 1) < 0 || ::dup2(plan.console_fd, 2) < 0)
        fail_start(plan.error_fd, errno);
    if (::chdir(plan.dir) != 0) fail_start(plan.error_fd, errno);
    for (int i = 0; i < plan.rlimit_count; ++i) {
        const rlimit rl{plan.rlimits[i].soft, plan.rlimits[i].hard};
        if (::setrlimit(plan.rlimits[i].resource, &rl) != 0) fail_start(plan.error_fd, errno);
    }
    // Only its console and the error pipe (closed by exec) stay open.
    const int keep = plan.error_fd;
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
    ::execve(plan.program, plan.argv, plan.envp);
    fail_start(plan.error_fd, errno);
}

// Whether the file is a build whose sanitizer reserves its shadow memory up front, a reservation
// that no address-space limit leaves room for.
bool reserves_shadow_memory(const std::string& program) {
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static constexpr const char* marks[] = {"__asan_init", "__tsan_init", "__msan_init", "__hwasan_init"};
    std::string window;
    char buf[1 << 16];
    bool found = false;
    for (ssize_t n; !found && (n = ::read(fd, buf, sizeof buf)) > 0;) {
        // Keep the last few bytes of the previous block, so that a mark across blocks is found.
        window.erase(0, window.size() > 16 ? window.size() - 16 : 0);
        window.append(buf, static_cast<std::size_t>(n));
        for (const char* m : marks) found = found || window.find(m) != std::string::npos;
    }
    ::close(fd);
    return found;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

struct Sandbox::State {
    Mode mode;
    std::vector<Layer> layers;
    // Per program file, by its identity: whether an address-space limit would break it.
    std::map<std::tuple<dev_t, ino_t, std::int64_t>, bool> shadow_memory;

    bool address_space_breaks(const std::string& program) {
        struct stat st {};
        if (::stat(program.c_str(), &st) != 0) return false;
        const auto key = std::make_tuple(st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec));
        const auto it = shadow_memory.find(key);
        if (it != shadow_memory.end()) return it->second;
        return shadow_memory[key] = reserves_shadow_memory(program);
    }
};

Sandbox::Sandbox(Mode mode) : state_{new State{mode, {}, {}}} {
    const char* off = "--confine off";
    for (const char* name : {"user", "pid", "mount", "network", "ipc", "uts", "no_new_privs", "seccomp", "cgroup"})
        state_->layers.push_back({name, false, mode == Mode::off ? off : "not built yet"});
    state_->layers.push_back({"rlimits", true, {}});
    if (mode == Mode::required) {
        std::string missing;
        for (const Layer& l : state_->layers)
            if (!l.active) missing += (missing.empty() ? "" : ", ") + l.name + " (" + l.why_not + ")";
        delete state_;
        throw std::runtime_error("confinement required, but the machine does not allow: " + missing);
    }
}

Sandbox::~Sandbox() { delete state_; }

const std::vector<Layer>& Sandbox::layers() const noexcept { return state_->layers; }

Execution Sandbox::run(const std::string& program, const std::string& dir, const Limits& limits,
                       const std::atomic<bool>* cancel) {
    Execution result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result.code = errno, result;
    Fd console_r{fds[0]}, console_w{fds[1]};
    if (::pipe2(fds, O_CLOEXEC) != 0) return result.code = errno, result;
    Fd error_r{fds[0]}, error_w{fds[1]};
    ::fcntl(console_r.get(), F_SETFL, O_NONBLOCK);

    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {nullptr};
    Plan plan{program.c_str(), dir.c_str(), argv, envp, console_w.get(), error_w.get(), {}, 0};
    const auto whole_seconds = [](std::chrono::milliseconds t) { return static_cast<rlim_t>((t.count() + 999) / 1000); };
    // No limit above this process's own hard limit, which only privilege could raise: a tool run
    // under `ulimit -n 48` gives its programs 48 open files, not a failed start.
    const auto within = [](int resource, rlim_t value) {
        rlimit own{};
        if (::getrlimit(resource, &own) == 0 && own.rlim_max != RLIM_INFINITY) value = std::min(value, own.rlim_max);
        return value;
    };
    auto add = [&](int resource, rlim_t value) {
        value = within(resource, value);
        plan.rlimits[plan.rlimit_count++] = {resource, value, value};
    };
    // The CPU limit in whole seconds, rounded up: the exact limit is checked on what it used.
    // SIGXCPU comes at the soft limit, SIGKILL a second later for a program that catches it.
    const rlim_t cpu_seconds = std::max<rlim_t>(1, whole_seconds(limits.cpu));
    plan.rlimits[plan.rlimit_count++] = {RLIMIT_CPU, within(RLIMIT_CPU, cpu_seconds), within(RLIMIT_CPU, cpu_seconds + 1)};
    add(RLIMIT_FSIZE, limits.output_bytes);
    add(RLIMIT_CORE, 0);
    add(RLIMIT_NOFILE, 64);
    // Without a cgroup, memory is bounded by address space; a sanitized build reserves terabytes
    // of it for its shadow and could not start under any such limit, so it runs without.
    if (!state_->address_space_breaks(program)) add(RLIMIT_AS, limits.memory_bytes);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return result.code = errno, result;
    if (pid == 0) start_program(plan);
    console_w.reset();
    error_w.reset();

    const Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    const auto deadline = started + limits.wall;
    Console console;
    bool pipe_open = true;
    enum { running, ended, out_of_time, too_much_output, stopped } state = running;
    while (state == running) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            state = ended;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (cancel && cancel->load()) state = stopped;
        else if (now >= deadline) state = out_of_time;
        else if (console.bytes > limits.output_bytes) state = too_much_output;
        if (state != running) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds{1};
        // poll passes over a negative descriptor: a closed pipe, or no pidfd on this kernel, in
        // which case the child is looked at again soon.
        pollfd pfds[2] = {{pipe_open ? console_r.get() : -1, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        const auto longest = pidfd.get() < 0 ? std::chrono::milliseconds{2} : cancel_poll;
        if (::poll(pfds, 2, static_cast<int>(std::min(left, longest).count())) > 0 && pfds[0].revents != 0)
            pipe_open = console.drain(console_r.get());
    }
    // Its group is ended while the program, not yet reaped, still holds the group's number, so
    // that no other process can have taken it.
    ::kill(-pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (pipe_open) console.drain(console_r.get());
    result.console = std::move(console.text);
    result.console_cut = console.bytes > console_cap;

    int start_error = 0;
    if (::read(error_r.get(), &start_error, sizeof start_error) == sizeof start_error) {
        result.kind = Execution::not_started;
        result.code = start_error;
        return result;
    }
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.memory_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;

    const bool signaled = WIFSIGNALED(status);
    const int signal = signaled ? WTERMSIG(status) : 0;
    const double cpu_limit = std::chrono::duration<double>(limits.cpu).count();
    if (state == stopped) result.kind = Execution::cancelled;
    else if (state == out_of_time) result.kind = Execution::wall_timeout;
    else if (state == too_much_output || signal == SIGXFSZ || console.bytes > limits.output_bytes)
        result.kind = Execution::output_exceeded;
    else if (signal == SIGXCPU || *result.cpu_seconds >= cpu_limit) result.kind = Execution::cpu_timeout;
    else if (signaled) result.kind = Execution::signaled, result.code = signal;
    else result.kind = Execution::exited, result.code = WEXITSTATUS(status);
    return result;
}

}  // namespace tavo::sandbox
