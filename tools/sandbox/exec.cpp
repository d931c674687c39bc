#include "sandbox/exec.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sandbox/starter.hpp"

namespace tavo::sandbox {

Ignored ignored_now() {
    Ignored out;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) out.signals[out.count++] = sig;
    }
    return out;
}

[[noreturn]] TAVO_CHILD static void fail(const ExecPlan& plan, Step step) {
    plan.report->error = {step, errno};
    _exit(127);
}

TAVO_CHILD long gated(std::uint64_t gate, long call, unsigned long a, unsigned long b, unsigned long c, unsigned long d,
                      unsigned long e) {
    return ::syscall(call, a, b, c, d, e, gate);
}
TAVO_CHILD int mount_gated(std::uint64_t gate, const char* source, const char* target, const char* type, unsigned long flags,
                           const char* data) {
    return static_cast<int>(gated(gate, SYS_mount, arg(source), arg(target), arg(type), flags, arg(data)));
}
int unmount_gated(std::uint64_t gate, const char* target) {
    return static_cast<int>(gated(gate, SYS_umount2, arg(target), MNT_DETACH));
}

TAVO_CHILD bool bind(std::uint64_t gate, const char* source, const char* target, unsigned long flags) {
    return mount_gated(gate, source, target, nullptr, MS_BIND | MS_REC) == 0 &&
           mount_gated(gate, nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_NOSUID | flags) == 0;
}

TAVO_CHILD static void reset_signals(const Ignored& ignored) {
    for (int i = 0; i < ignored.count; ++i) ::signal(ignored.signals[i], SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

TAVO_CHILD bool load_filter(const sock_fprog& filter) { return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0; }

// The starter's descriptors where it expects them (sandbox/starter.cpp): its socket, the
// program's file and the starter's own, each first moved above them so that none is lost.
// (Those above are closed just before the exec.)
constexpr int starter_word = 3, starter_program = 4, starter_self = 5;

TAVO_CHILD static void hand_to_starter(const ExecPlan& plan) {
    const int word = ::fcntl(plan.word_fd, F_DUPFD, 10), self = ::fcntl(plan.starter_fd, F_DUPFD, 10);
    const int program = plan.exec_fd >= 0 ? ::fcntl(plan.exec_fd, F_DUPFD, 10) : -1;
    if (word < 0 || self < 0 || (plan.exec_fd >= 0 && program < 0) || ::dup2(word, starter_word) < 0 ||
        (program >= 0 ? ::dup2(program, starter_program) < 0 : ::close(starter_program) < 0 && errno != EBADF) ||
        ::dup3(self, starter_self, O_CLOEXEC) < 0)
        fail(plan, exec_program);
}

// The program itself, in its directory, under its limits, with nothing open but its console.
// Its identity is given up by system call, not through the C library, which in a process of
// several threads would signal them all to follow, and these are its parent's threads.
[[noreturn]] TAVO_CHILD static void exec_program_now(const ExecPlan& plan) {
    reset_signals(*plan.ignored);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (plan.own_group) ::setpgid(0, 0);
    if (plan.root) {
        // The kernel's choice at the memory limit: the program and what it starts before their
        // keeper, which the worker's memory makes look large.
        const int oom = plan.oom_lent ? -1 : ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (oom >= 0) (void)!::write(oom, "1000", 4), ::close(oom);
        if (gated(plan.gate, SYS_chroot, arg(plan.root)) != 0) fail(plan, change_root);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(plan.console_fd, 1) < 0 || ::dup2(plan.console_fd, 2) < 0) fail(plan, open_stdio);
    if (::chdir(plan.dir.c_str()) != 0) fail(plan, enter_dir);
    if (!plan.output.empty()) {
        const int out = ::open(plan.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (out < 0 || ::dup2(out, 1) < 0) fail(plan, open_stdio);
        ::close(out);
    }
    if (plan.starter_fd >= 0) hand_to_starter(plan);
    if (!plan.input.empty()) {
        const int from = ::open(plan.input.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (from < 0 || ::fcntl(from, F_SETFL, 0) != 0 || ::dup2(from, 0) < 0) fail(plan, open_stdio);
        ::close(from);
    }
    for (int i = 0; i < plan.rlimits->count; ++i) {
        const Rlimit& r = plan.rlimits->of[i];
        // Through the starter, one process more, its own: its child gives it back before its exec.
        const rlim_t more = plan.starter_fd >= 0 && r.resource == RLIMIT_NPROC && r.hard != RLIM_INFINITY ? 1 : 0;
        const rlimit rl{r.soft + more, r.hard + more};
        if (::setrlimit(r.resource, &rl) != 0) fail(plan, set_limits);
    }
    if (plan.drop_to_nobody &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
         ::syscall(SYS_setresuid, nobody, nobody, nobody) != 0))
        fail(plan, drop_ids);
    if (plan.probe) _exit(0);
    // Only its console stays open (and the program's file, until the exec closes it; through the
    // starter, the starter's descriptors too, which it closes).
    if (plan.starter_fd >= 0) {
        ::syscall(SYS_close_range, starter_self + 1u, ~0u, 0u);
        ::syscall(SYS_execveat, starter_self, "", plan.starter_argv.data(), plan.envp, AT_EMPTY_PATH);
    } else if (plan.exec_fd < 0) {
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(plan.program.c_str(), plan.argv.data(), plan.envp);
    } else {
        const unsigned fd = static_cast<unsigned>(plan.exec_fd);
        if (fd > 3) ::syscall(SYS_close_range, 3u, fd - 1, 0u);
        ::syscall(SYS_close_range, fd + 1, ~0u, 0u);
        ::syscall(SYS_execveat, plan.exec_fd, "", plan.argv.data(), plan.envp, AT_EMPTY_PATH);
    }
    fail(plan, exec_program);
}

TAVO_CHILD static int program_main(void* plan) { exec_program_now(*static_cast<const ExecPlan*>(plan)); }

// The program's CPUs given back once it runs. Started where its keeper is kept, on the CPU the
// worker waits on, it is not moved at its exec to an idle one, whose waking costs a short run
// more than anything its keeper does; from now on the kernel places it as it would any process.
static void give_back_cpus(const ExecPlan& plan, pid_t program) {
    if (plan.cpus && program > 0)
        (void)gated(plan.gate, SYS_sched_setaffinity, static_cast<unsigned long>(program), sizeof *plan.cpus, arg(plan.cpus), 0,
                    0);
}

// Raises the keeper's oom_score_adj to the program's for the moment of its start; false where
// it cannot, and the child writes its own.
static bool lend_oom_score(const ExecPlan& plan) {
    return plan.root && plan.oom_fd >= 0 && ::pwrite(plan.oom_fd, "1000", 4, 0) == 4;
}

// Takes the keeper's own back. Lowering it to what it was is always allowed (the kernel's floor
// is at most that); should it fail, the keeper stops lending.
static void take_oom_score_back(ExecPlan& plan) {
    const std::size_t length = std::strlen(plan.oom_own);
    if (::pwrite(plan.oom_fd, plan.oom_own, length, 0) != static_cast<ssize_t>(length)) plan.oom_fd = -1;
}

pid_t start_program(ExecPlan& plan) {
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    plan.oom_lent = lend_oom_score(plan);
    const pid_t child = ::clone(program_main, plan.stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int err = errno;
    if (plan.oom_lent) take_oom_score_back(plan);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return child;
}

MeasuredStart start_measured(ExecPlan& plan, int starter) {
    MeasuredStart out;
    if (starter < 0) {
        out.program = start_program(plan);
        out.err = out.program < 0 ? errno : 0;
        give_back_cpus(plan, out.program);
        return out;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        out.err = errno;
        return out;
    }
    out.word = Fd{fds[0]};
    Fd theirs{fds[1]};
    static char name[] = "tavo-start";
    char* how = plan.starter_how;
    *how++ = '-';
    if (plan.exec_fd >= 0) *how++ = '4';
    if (plan.own_group) *how++ = 'g';
    if (std::any_of(plan.rlimits->of, plan.rlimits->of + plan.rlimits->count,
                    [](const Rlimit& r) { return r.resource == RLIMIT_NPROC; }))
        *how++ = 'p';
    *how = '\0';
    plan.starter_argv.assign({name, plan.starter_how});
    plan.starter_argv.insert(plan.starter_argv.end(), plan.argv.begin(), plan.argv.end());
    plan.starter_fd = starter;
    plan.word_fd = theirs.get();
    const pid_t started_by = start_program(plan);
    plan.starter_fd = plan.word_fd = -1;
    if (started_by < 0) {
        out.err = errno;
        return out;
    }
    theirs.reset();  // so that the socket ends with the starter and its child
    const Started started = plan.report->error.step < 0 ? read_started(out.word.get()) : Started{};
    while (::waitpid(started_by, nullptr, 0) < 0 && errno == EINTR) {}
    out.program = started.program;
    out.err = started.err;
    give_back_cpus(plan, out.program);  // before its exec, which the word "g" lets it make
    if (out.program > 0 && ::send(out.word.get(), "g", 1, MSG_NOSIGNAL) != 1) out.err = errno;
    return out;
}

}  // namespace tavo::sandbox
