#include "common/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "common/cgroup.hpp"
#include "common/fd.hpp"
#include "common/process.hpp"
#include "common/seccomp.hpp"

// The functions that run in a run's children, on stacks of the sandbox's own, are not
// instrumented by AddressSanitizer, which knows nothing of those stacks; the stacks are cleared
// of its marks before each run.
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
namespace {

constexpr std::size_t console_cap = std::size_t{64} * 1024;
constexpr std::chrono::milliseconds poll_period{100};
// Where an unprivileged program runs when the tool is root: the customary "nobody".
constexpr uid_t nobody = 65534;
// The processes of ours in a confined run's cgroup and user: the one that enters the namespaces
// and the first process of the PID namespace, which starts the program and watches it.
constexpr unsigned own_tasks = 2;

struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = Fd{fds[0]};
        write = Fd{fds[1]};
        return true;
    }
};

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

// The steps of a start, each failure told to the worker with its errno.
enum Step : int {
    join_cgroup, enter_user, enter_network, enter_ipc, enter_uts, enter_view, new_pid, new_mount, start_init, attach_view,
    build_root, mount_proc, change_root, drop_ids, set_limits, no_new_privs_step, load_seccomp, open_stdio,
    enter_dir, exec_program, step_count
};
constexpr const char* step_names[step_count] = {
    "joining the cgroup", "entering the user namespace", "entering the network namespace",
    "entering the IPC namespace", "entering the UTS namespace", "entering the worker's file system view",
    "making a PID namespace", "making a mount namespace", "starting the PID namespace's first process",
    "mounting the directory and the program in the view", "building the file system view",
    "mounting /proc", "changing the root", "giving up the user's identity", "setting the limits",
    "setting no_new_privs", "loading the seccomp filter", "opening standard input and output",
    "entering the directory", "starting the program",
};

struct StartError {
    int step = -1, err = 0;  // step -1: none
};

// What the watcher of a run leaves for the worker. Every process of a run shares the worker's
// memory until the program's exec, each of them started as vfork starts a child (the starter
// waits until the child has exec'd or ended): nothing of the worker's address space is copied,
// however large it is, and what they find is written here, read once they have all ended.
struct Watch {
    StartError error;
    bool ended = false;  // the program was waited for
    int status = 0;
    rusage usage{};
    Console console;
    bool pipe_open = true;
    enum State { running, out_of_time, out_of_cpu, too_much_output, stopped } state = running;
};

// The signals ignored when the sandbox was made (the tool's, or those it was started with):
// an exec keeps them ignored, while handlers it resets itself. Until the exec the children hold
// every signal back, so that no handler of the tool's runs in them.
struct Ignored {
    int signals[NSIG]{};
    int count = 0;
};

// One mount of the program's view, relative to the new root; made before the run starts.
struct Mount {
    std::string source, target;  // the target as the program sees it
    bool file = false, read_only = true;
    unsigned long locked = 0;  // flags of the source's mount that a bind must keep
    // The run's own directory and program: a single mount each, opened before the new root
    // covers them, and bound from that descriptor.
    bool run_own = false;
};

// Everything the children need, made before they start: they run in the worker's memory,
// which must not change under the worker's feet, so they only make system calls, but for the
// watcher, which runs while the worker waits.
struct Plan {
    std::string program, dir;  // as the program sees them
    char* argv[2]{};
    char* envp[1]{};  // no variable of the tool's passes
    // Points argv at the program, once the plan is where it will stay.
    void seal() { argv[0] = program.data(); }
    // The watch written to w, the console through the pipe, the wall time counted from now.
    void watch_into(Watch& w, const Pipe& console, std::chrono::milliseconds wall) {
        watch = &w;
        console_fd = console.write.get();
        console_read = console.read.get();
        deadline = std::chrono::steady_clock::now() + wall;
    }
    int console_fd = -1, console_read = -1, error_fd = -1;
    struct Rlimit {
        int resource;
        rlim_t soft, hard;
    };
    Rlimit rlimits[8]{};
    int rlimit_count = 0;
    bool probe = false;  // stop just before the exec: the worker tries what the machine allows

    const Ignored* ignored = nullptr;
    // The watch: where it is written, what bounds it.
    Watch* watch = nullptr;
    std::chrono::steady_clock::time_point deadline{};
    std::uint64_t output_bytes = 0;
    double cpu_limit = 0;
    Cgroup* cgroup = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // The stacks of the children, each its own, since each starter's frame lives on.
    char *enter_stack = nullptr, *init_stack = nullptr, *program_stack = nullptr;

    // Confinement; all off in Mode::off.
    bool confined = false;
    std::vector<int> cgroup_joins;
    int ns_user = -1, ns_network = -1, ns_ipc = -1, ns_uts = -1;
    bool pid = false, mount = false, no_new_privs = false, drop_to_nobody = false;
    const sock_fprog* seccomp = nullptr;  // loaded by the program, unless inherited
    std::uint64_t gate = 0;                // the sixth argument of the calls that build the view
    const char* root = nullptr;  // where the new root is built, in the private mount namespace
    // Below the new root, their paths whole: the children allocate nothing.
    std::vector<std::string> directories, links_from, links_to;
    std::vector<Mount> mounts;
    std::string proc;
    // Or the worker's view, made once (as root): its mount namespace, entered and copied, and the
    // run's directory and program as mounts cloned by the worker, attached to /box and the file.
    int view_ns = -1, box_tree = -1, program_tree = -1;
    std::string program_file;
    unsigned long box_locked = 0, program_locked = 0;
};

[[noreturn]] TAVO_CHILD void fail(const Plan& plan, Step step) {
    const StartError e{step, errno};
    if (plan.watch) plan.watch->error = e;
    else (void)!::write(plan.error_fd, &e, sizeof e);
    _exit(127);
}

// The calls that build a run's view, each with the gate as its sixth argument, which the kernel
// ignores and a gated filter checks (common/seccomp.hpp).
TAVO_CHILD long gated(const Plan& plan, long call, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0,
           unsigned long e = 0) {
    return ::syscall(call, a, b, c, d, e, plan.gate);
}
template <class T>
TAVO_CHILD unsigned long arg(T* p) {
    return reinterpret_cast<unsigned long>(p);
}
TAVO_CHILD int mount_gated(const Plan& plan, const char* source, const char* target, const char* type, unsigned long flags,
                const char* data) {
    return static_cast<int>(gated(plan, SYS_mount, arg(source), arg(target), arg(type), flags, arg(data)));
}

TAVO_CHILD void reset_signals(const Ignored& ignored) {
    for (int i = 0; i < ignored.count; ++i) ::signal(ignored.signals[i], SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// "/proc/self/fd/N", written without allocating.
TAVO_CHILD void descriptor_path(char (&buf)[32], int fd) {
    const char prefix[] = "/proc/self/fd/";
    std::memcpy(buf, prefix, sizeof prefix);
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + fd % 10);
    while ((fd /= 10) > 0);
    char* out = buf + sizeof prefix - 1;
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

TAVO_CHILD bool bind(const Plan& plan, const Mount& m, int descriptor) {
    char through[32];
    if (m.run_own) descriptor_path(through, descriptor);
    const char* source = m.run_own ? through : m.source.c_str();
    if (mount_gated(plan, source, m.target.c_str(), nullptr, MS_BIND | (m.run_own ? 0 : MS_REC), nullptr) != 0) return false;
    const unsigned long flags = MS_BIND | MS_REMOUNT | MS_NOSUID | (m.read_only ? MS_RDONLY : 0) | m.locked;
    return mount_gated(plan, nullptr, m.target.c_str(), nullptr, flags, nullptr) == 0;
}

// In the first process of the new PID and mount namespaces: a root holding only the system's
// directories, the program, its own directory and a fresh /proc, read-only but for that directory.
TAVO_CHILD void build_view(const Plan& plan) {
    if (mount_gated(plan, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(plan, build_root);
    // Opened in this mount namespace, which a bind's source must be in.
    int descriptors[4] = {-1, -1, -1, -1};
    for (std::size_t i = 0, own = 0; i < plan.mounts.size() && own < 4; ++i)
        if (plan.mounts[i].run_own && (descriptors[own++] = ::open(plan.mounts[i].source.c_str(), O_PATH | O_CLOEXEC)) < 0)
            fail(plan, build_root);
    if (mount_gated(plan, "tavo", plan.root, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=256,mode=0755") != 0)
        fail(plan, build_root);
    for (const std::string& d : plan.directories)
        if (::mkdir(d.c_str(), 0755) != 0) fail(plan, build_root);
    for (std::size_t i = 0; i < plan.links_from.size(); ++i)
        if (::symlink(plan.links_to[i].c_str(), plan.links_from[i].c_str()) != 0) fail(plan, build_root);
    std::size_t own = 0;
    for (const Mount& m : plan.mounts) {
        if (m.file) {
            const int fd = ::open(m.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) fail(plan, build_root);
            ::close(fd);
        }
        if (!bind(plan, m, m.run_own ? descriptors[own++ % 4] : -1)) fail(plan, build_root);
    }
    for (const int fd : descriptors)
        if (fd >= 0) ::close(fd);
    if (!plan.proc.empty() && mount_gated(plan, "proc", plan.proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail(plan, mount_proc);
    if (mount_gated(plan, nullptr, plan.root, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        fail(plan, build_root);
    // The old root goes under the new one and is then let go of.
    if (::chdir(plan.root) != 0 || gated(plan, SYS_pivot_root, arg("."), arg(".")) != 0 ||
        gated(plan, SYS_umount2, arg("."), MNT_DETACH) != 0 ||
        ::chdir("/") != 0)
        fail(plan, change_root);
}

// In the first process of the new PID namespace, in its copy of the worker's view: the run's
// directory, its program and a fresh /proc, where the view holds their places.
TAVO_CHILD void attach_to_view(const Plan& plan) {
    const auto attach = [&](int tree, const char* target) {
        return gated(plan, SYS_move_mount, static_cast<unsigned long>(tree), arg(""), static_cast<unsigned long>(AT_FDCWD),
                     arg(target), 0x00000004 /* MOVE_MOUNT_F_EMPTY_PATH */) == 0;
    };
    if (!attach(plan.box_tree, "/box") ||
        mount_gated(plan, nullptr, "/box", nullptr, MS_BIND | MS_REMOUNT | MS_NOSUID | MS_NODEV | plan.box_locked, nullptr) != 0)
        fail(plan, attach_view);
    if (mount_gated(plan, "tavo", "/program", "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,nr_inodes=8,mode=0755") != 0) fail(plan, attach_view);
    const int fd = ::open(plan.program_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail(plan, attach_view);
    ::close(fd);
    if (!attach(plan.program_tree, plan.program_file.c_str()) ||
        mount_gated(plan, nullptr, plan.program_file.c_str(), nullptr,
                MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | plan.program_locked, nullptr) != 0)
        fail(plan, attach_view);
    if (mount_gated(plan, "proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) fail(plan, mount_proc);
}

TAVO_CHILD bool load_filter(const sock_fprog& filter) { return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0; }

// The program itself, in its directory, under its limits, with nothing open but its console.
// Its identity is given up by system call, not through the C library, which in a process of
// several threads would signal them all to follow, and these are the worker's threads.
[[noreturn]] TAVO_CHILD void exec_program_now(const Plan& plan) {
    reset_signals(*plan.ignored);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!plan.pid) ::setpgid(0, 0);  // with a PID namespace of its own, that holds everything it starts
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(plan.console_fd, 1) < 0 || ::dup2(plan.console_fd, 2) < 0)
        fail(plan, open_stdio);
    if (::chdir(plan.dir.c_str()) != 0) fail(plan, enter_dir);
    for (int i = 0; i < plan.rlimit_count; ++i) {
        const rlimit rl{plan.rlimits[i].soft, plan.rlimits[i].hard};
        if (::setrlimit(plan.rlimits[i].resource, &rl) != 0) fail(plan, set_limits);
    }
    if (plan.drop_to_nobody && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                                ::syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
                                ::syscall(SYS_setresuid, nobody, nobody, nobody) != 0))
        fail(plan, drop_ids);
    if (plan.no_new_privs && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(plan, no_new_privs_step);
    if (plan.seccomp && !load_filter(*plan.seccomp)) fail(plan, load_seccomp);
    if (plan.probe) _exit(0);
    // Only its console stays open.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execve(plan.program.c_str(), plan.argv, plan.envp);
    fail(plan, exec_program);
}

// Starts fn(plan) as a child sharing this process's memory; returns once it has exec'd or ended.
TAVO_CHILD pid_t start_sharing(int (*fn)(void*), const Plan& plan, char* stack) {
    return ::clone(fn, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<Plan*>(&plan));
}

// Watches the program until it ends or meets a limit, then ends it and everything it started
// (with a PID namespace of its own, all in it but the watcher; else its process group) and
// waits for it. The watcher is the program's parent: the worker unconfined, the first process
// of the PID namespace confined.
TAVO_CHILD void watch_program(const Plan& plan, pid_t program) {
    Watch& w = *plan.watch;
    const Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, program, 0))};
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == program)
            break;
        const auto now = std::chrono::steady_clock::now();
        if (plan.cancel && plan.cancel->load()) w.state = Watch::stopped;
        else if (now >= plan.deadline) w.state = Watch::out_of_time;
        else if (w.console.bytes > plan.output_bytes) w.state = Watch::too_much_output;
        else if (plan.cgroup) {
            // Every process of the run together, which no per-process limit bounds.
            if (const auto used = plan.cgroup->cpu_seconds(); used && *used >= plan.cpu_limit) w.state = Watch::out_of_cpu;
        }
        if (w.state != Watch::running) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(plan.deadline - now) + std::chrono::milliseconds{1};
        // poll passes over a negative descriptor: a closed pipe, or no pidfd on this kernel, in
        // which case the child is looked at again soon.
        pollfd pfds[2] = {{w.pipe_open ? plan.console_read : -1, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        const auto longest = pidfd.get() < 0 ? std::chrono::milliseconds{2} : poll_period;
        if (::poll(pfds, 2, static_cast<int>(std::min(left, longest).count())) > 0 && pfds[0].revents != 0)
            w.pipe_open = w.console.drain(plan.console_read);
    }
    // Everything in the namespace but the watcher, only where the watcher is its first process;
    // else the group, while its leader, not yet reaped, still holds the group's number, so that
    // no other process can have taken it.
    if (plan.pid && ::getpid() == 1) ::kill(-1, SIGKILL);
    else ::kill(-program, SIGKILL);
    while (::wait4(program, &w.status, 0, &w.usage) < 0 && errno == EINTR) {
    }
    w.ended = true;
    if (w.pipe_open) w.pipe_open = w.console.drain(plan.console_read);
}

TAVO_CHILD int program_main(void* plan) { exec_program_now(*static_cast<const Plan*>(plan)); }

// Confined: starts the program and watches it, when it started. The console's end is the
// program's alone from then on, so that the watcher sees the pipe end with it.
TAVO_CHILD void start_and_watch(const Plan& plan) {
    const pid_t program = start_sharing(program_main, plan, plan.program_stack);
    if (program < 0) fail(plan, start_init);
    ::close(plan.console_fd);
    if (plan.watch->error.step < 0) return watch_program(plan, program);
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The first process of the PID namespace: builds the view, starts the program and watches it.
// When it ends, the kernel ends everything left inside.
[[noreturn]] TAVO_CHILD void init_process(const Plan& plan) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (plan.view_ns >= 0) attach_to_view(plan);
    else if (plan.mount) build_view(plan);
    start_and_watch(plan);
    _exit(0);
}

TAVO_CHILD int init_main(void* plan) { init_process(*static_cast<const Plan*>(plan)); }

// Into the cgroup and the worker's shared namespaces (its view's mount namespace among them).
TAVO_CHILD void join_shared(const Plan& plan) {
    for (const int fd : plan.cgroup_joins)
        if (::write(fd, "0", 1) != 1) fail(plan, join_cgroup);
    const std::pair<int, Step> shared[] = {
        {plan.ns_user, enter_user}, {plan.ns_network, enter_network}, {plan.ns_ipc, enter_ipc}, {plan.ns_uts, enter_uts}};
    for (const auto& [fd, step] : shared)
        if (fd >= 0 && gated(plan, SYS_setns, static_cast<unsigned long>(fd), 0) != 0) fail(plan, step);
    if (plan.view_ns >= 0 && gated(plan, SYS_setns, static_cast<unsigned long>(plan.view_ns), CLONE_NEWNS) != 0)
        fail(plan, enter_view);
}

// A child of the worker joins what is shared, makes the PID and mount namespaces for its own
// child and waits for it. (In a user namespace, it must be entered before a PID namespace
// can be made; and one child of the worker's making the namespaces, rather than a clone
// into them, lets every call that builds them carry the gate.)
TAVO_CHILD int enter_confinement(void* arg) {
    const Plan& plan = *static_cast<const Plan*>(arg);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    join_shared(plan);
    if (plan.pid && gated(plan, SYS_unshare, CLONE_NEWPID) != 0) fail(plan, new_pid);
    if (plan.mount && gated(plan, SYS_unshare, CLONE_NEWNS) != 0) fail(plan, new_mount);
    if (!plan.pid) {  // no namespace to hold the program: it watches the program itself
        start_and_watch(plan);
        _exit(0);
    }
    const pid_t init = start_sharing(init_main, plan, plan.init_stack);
    if (init < 0) fail(plan, start_init);
    while (::waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
}

// Whether the file is a build whose sanitizer reserves its shadow memory up front, a reservation
// that no address-space limit leaves room for, and whose leak checker stops its threads with ptrace.
bool is_sanitized(const std::string& program) {
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static constexpr const char* marks[] = {"__asan_init", "__tsan_init", "__msan_init", "__hwasan_init", "__lsan_init"};
    std::string window;
    std::vector<char> buf(std::size_t{1} << 16);  // read once per program file: the answer is kept
    bool found = false;
    for (ssize_t n; !found && (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        // Keep the last few bytes of the previous block, so that a mark across blocks is found.
        window.erase(0, window.size() > 16 ? window.size() - 16 : 0);
        window.append(buf.data(), static_cast<std::size_t>(n));
        for (const char* m : marks) found = found || window.find(m) != std::string::npos;
    }
    ::close(fd);
    return found;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

unsigned long locked_flags(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    unsigned long flags = 0;
    if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (st.f_flag & ST_RDONLY) flags |= MS_RDONLY;
    if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_all(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

// A thread of the worker's carrying a gated filter (common/seccomp.hpp), loaded once: every run
// it starts inherits it, the program included, in place of a filter made anew for each program.
// It has its own errno and stack, on which the run's processes go (they share its memory), and
// starts one run at a time, the worker waiting meanwhile.
class Spawner {
public:
    explicit Spawner(std::vector<sock_filter> filter) : filter_{std::move(filter)}, thread_{[this] { serve(); }} {
        std::unique_lock lock{mutex_};
        changed_.wait(lock, [&] { return state_ != starting; });
    }
    ~Spawner() {
        {
            const std::lock_guard lock{mutex_};
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // False when the thread could not load the filter.
    bool ready() const { return state_ == serving; }

    // Calls start on the thread and returns what it returned, its errno too.
    pid_t call(const std::function<pid_t()>& start) {
        std::unique_lock lock{mutex_};
        job_ = &start;
        changed_.notify_all();
        changed_.wait(lock, [&] { return job_ == nullptr; });
        errno = err_;
        return result_;
    }

private:
    void serve() {
        const sock_fprog program{static_cast<unsigned short>(filter_.size()), filter_.data()};
        const bool loaded = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && load_filter(program);
        std::unique_lock lock{mutex_};
        state_ = loaded ? serving : failed;
        changed_.notify_all();
        while (loaded) {
            changed_.wait(lock, [&] { return job_ != nullptr || stopping_; });
            if (stopping_) return;
            result_ = (*job_)();
            err_ = errno;
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::vector<sock_filter> filter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    enum { starting, serving, failed } state_ = starting;
    bool stopping_ = false;
    const std::function<pid_t()>* job_ = nullptr;
    pid_t result_ = -1;
    int err_ = 0;
    std::thread thread_;  // last: it starts once the rest is made
};

// This process's own hard limits, which only privilege could raise: read once.
struct HardLimits {
    rlim_t of[RLIM_NLIMITS]{};
    HardLimits() {
        for (int r = 0; r < RLIM_NLIMITS; ++r) {
            rlimit own{};
            of[r] = ::getrlimit(r, &own) == 0 ? own.rlim_max : RLIM_INFINITY;
        }
    }
};

Ignored ignored_now() {
    Ignored out;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) out.signals[out.count++] = sig;
    }
    return out;
}

struct Sandbox::State {
    explicit State(Mode m) : mode{m} {}
    Mode mode;
    std::vector<Layer> layers;
    const HardLimits own_hard;
    const Ignored ignored = ignored_now();
    // Per program file, by its identity: whether it is a sanitized build.
    std::map<std::tuple<dev_t, ino_t, std::int64_t>, bool> sanitized;

    // What is in force; each a layer of the list.
    Fd ns_user, ns_network, ns_ipc, ns_uts;
    bool own_pid = false, own_mounts = false, no_new_privs = false, drop_to_nobody = false, process_rlimit = false;
    std::vector<sock_filter> filter, sanitized_filter;
    sock_fprog filter_program{}, sanitized_filter_program{};
    std::unique_ptr<Cgroup> cgroup;
    // Made at the first run that can use it: confined, seccomp in force, not a sanitized build.
    std::unique_ptr<Spawner> spawner;
    bool spawner_tried = false;
    std::uint64_t gate = 0;
    Spawner* spawner_for_runs();
    // The program's view, but for its directory and file.
    std::string view_root;
    std::vector<std::string> directories, links_from, links_to;
    std::vector<Mount> system_mounts;
    // As root, that view made once in a mount namespace of the worker's, which each run copies.
    Fd view_ns;

    Layer& layer(const std::string& name) {
        for (Layer& l : layers)
            if (l.name == name) return l;
        throw std::logic_error("no layer " + name);
    }
    void set(const std::string& name, bool active, std::string why_not_or_how) {
        Layer& l = layer(name);
        l.active = active;
        (active ? l.how : l.why_not) = std::move(why_not_or_how);
        (active ? l.why_not : l.how).clear();
    }

    bool is_sanitized_build(const std::string& program) {
        struct stat st {};
        if (::stat(program.c_str(), &st) != 0) return false;
        const auto key = std::make_tuple(st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec));
        const auto it = sanitized.find(key);
        if (it != sanitized.end()) return it->second;
        return sanitized[key] = tavo::sandbox::is_sanitized(program);
    }

    void make_shared_namespaces();
    void plan_view();
    void make_view();
    bool clone_trees(Plan& plan, const std::string& dir, const std::string& program, Fd& box, Fd& file) const;
    void probe();
    Plan plan_for(const std::string& program, const std::string& dir, const Limits& limits, bool sanitized_build);
    pid_t launch(Plan& plan);
    // The stacks of a run's children (see Plan), one block: the program's at its top.
    static constexpr std::size_t enter_stack_top = 64 * 1024, init_stack_top = 320 * 1024;
    std::vector<char> stacks = std::vector<char>(384 * 1024);
};

// The user, network, IPC and UTS namespaces every run of this worker enters: made by a child
// that exits once the worker holds them by descriptor.
void Sandbox::State::make_shared_namespaces() {
    const bool as_root = ::geteuid() == 0;
    Pipe up, down;
    if (!up.open() || !down.open()) return;
    const pid_t holder = ::fork();
    if (holder < 0) return;
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        up.read.reset();
        down.write.reset();
        int made = 0;
        // As root the program gives up root itself, so no user namespace is needed.
        if (!as_root && ::unshare(CLONE_NEWUSER) == 0) made |= CLONE_NEWUSER;
        (void)!::write(up.write.get(), &made, sizeof made);
        char go = 0;
        if (::read(down.read.get(), &go, 1) != 1) _exit(1);
        for (const int flag : {CLONE_NEWNET, CLONE_NEWIPC, CLONE_NEWUTS})
            if (::unshare(flag) == 0) made |= flag;
        (void)!::write(up.write.get(), &made, sizeof made);
        (void)!::read(down.read.get(), &go, 1);  // until the worker holds the namespaces
        _exit(0);
    }
    up.write.reset();
    down.read.reset();
    const std::string proc = "/proc/" + std::to_string(holder);
    int made = 0;
    bool user = false;
    if (::read(up.read.get(), &made, sizeof made) == sizeof made && (made & CLONE_NEWUSER)) {
        // The tool's own user and group, and no others, inside as outside.
        const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
        user = write_all(proc + "/setgroups", "deny") && write_all(proc + "/uid_map", uid + " " + uid + " 1\n") &&
               write_all(proc + "/gid_map", gid + " " + gid + " 1\n");
    }
    (void)!::write(down.write.get(), "g", 1);
    if (::read(up.read.get(), &made, sizeof made) != sizeof made) made = 0;
    const auto hold = [&](const char* name) { return Fd{::open((proc + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC)}; };
    if (user) ns_user = hold("user");
    if (made & CLONE_NEWNET) ns_network = hold("net");
    if (made & CLONE_NEWIPC) ns_ipc = hold("ipc");
    if (made & CLONE_NEWUTS) ns_uts = hold("uts");
    down.write.reset();
    ::waitpid(holder, nullptr, 0);


    if (as_root) {
        set("user", true, "runs as uid 65534 with no capabilities");
        drop_to_nobody = true;
    } else {
        set("user", ns_user.get() >= 0, ns_user.get() >= 0 ? "user namespace" : "no user namespace for this user");
    }
    const auto shared = [&](const char* name, const Fd& fd) {
        set(name, fd.get() >= 0, fd.get() >= 0 ? std::string("its own, shared by the worker's runs") : "the kernel refused it");
    };
    shared("network", ns_network);
    shared("ipc", ns_ipc);
    shared("uts", ns_uts);
}

// The directories of the system a program needs to start, read-only; the devices it may use.
void Sandbox::State::plan_view() {
    for (const char* candidate : {"/tmp", "/mnt", "/media", "/srv", "/opt"}) {
        struct stat st {};
        if (::lstat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
            view_root = candidate;
            break;
        }
    }
    for (const char* d : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat st {};
        if (::lstat(d, &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(d, target, sizeof target - 1);
            if (n <= 0) continue;
            links_from.push_back(d);
            links_to.emplace_back(target, static_cast<std::size_t>(n));
        } else if (S_ISDIR(st.st_mode)) {
            directories.push_back(d);
            system_mounts.push_back({d, d, false, true, locked_flags(d)});
        }
    }
    directories.push_back("/etc");
    for (const char* f : {"/etc/ld.so.cache"})
        if (::access(f, R_OK) == 0) system_mounts.push_back({f, f, true, true, locked_flags(f)});
    directories.push_back("/dev");
    for (const char* f : {"/dev/null", "/dev/zero", "/dev/urandom"})
        system_mounts.push_back({f, f, true, false, locked_flags(f) & ~static_cast<unsigned long>(MS_RDONLY)});
    directories.push_back("/proc");
    directories.push_back("/box");
    directories.push_back("/program");
}

Plan Sandbox::State::plan_for(const std::string& program, const std::string& dir, const Limits& limits,
                              bool sanitized_build) {
    Plan plan{};
    plan.dir = dir;
    plan.program = program;
    plan.ignored = &ignored;
    plan.output_bytes = limits.output_bytes;
    plan.cpu_limit = std::chrono::duration<double>(limits.cpu).count();
    plan.cgroup = cgroup.get();
    const auto whole_seconds = [](std::chrono::milliseconds t) { return static_cast<rlim_t>((t.count() + 999) / 1000); };
    // No limit above this process's own hard limit, which only privilege could raise: a tool run
    // under `ulimit -n 48` gives its programs 48 open files, not a failed start.
    const auto within = [&](int resource, rlim_t value) {
        const rlim_t own = own_hard.of[resource];
        return own == RLIM_INFINITY ? value : std::min(value, own);
    };
    auto add = [&](int resource, rlim_t soft, rlim_t hard) {
        plan.rlimits[plan.rlimit_count++] = {resource, within(resource, soft), within(resource, hard)};
    };
    // The CPU limit in whole seconds, rounded up: the exact limit is checked on what it used.
    // SIGXCPU comes at the soft limit, SIGKILL a second later for a program that catches it.
    const rlim_t cpu_seconds = std::max<rlim_t>(1, whole_seconds(limits.cpu));
    add(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
    add(RLIMIT_FSIZE, limits.output_bytes, limits.output_bytes);
    add(RLIMIT_CORE, 0, 0);
    add(RLIMIT_NOFILE, 64, 64);
    // Without a cgroup, memory is bounded by address space; a sanitized build reserves terabytes
    // of it for its shadow and could not start under any such limit, so it runs without.
    if (!cgroup && !sanitized_build) add(RLIMIT_AS, limits.memory_bytes, limits.memory_bytes);
    // Counted per user in each user namespace: in the worker's own, only this run's processes
    // (and our two) are its user's.
    if (process_rlimit) add(RLIMIT_NPROC, limits.processes + own_tasks, limits.processes + own_tasks);
    if (mode == Mode::off) return plan;

    plan.confined = true;
    if (cgroup) plan.cgroup_joins = cgroup->join_files();
    plan.ns_user = ns_user.get();
    plan.ns_network = ns_network.get();
    plan.ns_ipc = ns_ipc.get();
    plan.ns_uts = ns_uts.get();
    plan.pid = own_pid;
    plan.mount = own_mounts;
    plan.no_new_privs = no_new_privs;
    plan.drop_to_nobody = drop_to_nobody;
    const sock_fprog& filter_of_build = sanitized_build ? sanitized_filter_program : filter_program;
    plan.seccomp = filter_of_build.len > 0 ? &filter_of_build : nullptr;
    if (own_mounts && view_ns.get() >= 0) {
        const std::string name = program.substr(program.find_last_of('/') + 1);
        plan.view_ns = view_ns.get();
        plan.program_file = plan.program = "/program/" + name;
        plan.dir = "/box";
        plan.box_locked = locked_flags(dir);
        plan.program_locked = locked_flags(program) & ~static_cast<unsigned long>(MS_NOEXEC | MS_RDONLY);
    } else if (own_mounts) {
        plan.root = view_root.c_str();
        for (const std::string& d : directories) plan.directories.push_back(view_root + d);
        for (const std::string& l : links_from) plan.links_from.push_back(view_root + l);
        plan.links_to = links_to;
        plan.mounts = system_mounts;
        plan.mounts.push_back({dir, "/box", false, false, locked_flags(dir), true});
        const std::string name = program.substr(program.find_last_of('/') + 1);
        plan.mounts.push_back({program, "/program/" + name, true, true,
                               locked_flags(program) & ~static_cast<unsigned long>(MS_NOEXEC), true});
        for (Mount& m : plan.mounts) m.target = view_root + m.target;
        // Inside its view the program is /program/NAME and its directory /box.
        plan.program = "/program/" + name;
        plan.dir = "/box";
        plan.proc = view_root + "/proc";
    }
    return plan;
}

// The system's part of the view, built once by a child in a mount namespace of its own, which
// the worker then holds by descriptor.
void Sandbox::State::make_view() {
    Plan plan{};
    plan.root = view_root.c_str();
    for (const std::string& d : directories) plan.directories.push_back(view_root + d);
    for (const std::string& l : links_from) plan.links_from.push_back(view_root + l);
    plan.links_to = links_to;
    plan.mounts = system_mounts;
    for (Mount& m : plan.mounts) m.target = view_root + m.target;
    Pipe up, down;
    if (!up.open() || !down.open()) return;
    plan.error_fd = up.write.get();
    const pid_t maker = ::fork();
    if (maker < 0) return;
    if (maker == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        up.read.reset();
        down.write.reset();
        if (::unshare(CLONE_NEWNS) != 0) _exit(1);
        build_view(plan);
        const StartError done{step_count, 0};
        (void)!::write(up.write.get(), &done, sizeof done);
        char wait = 0;
        (void)!::read(down.read.get(), &wait, 1);  // until the worker holds the namespace
        _exit(0);
    }
    up.write.reset();
    down.read.reset();
    StartError e{};
    if (::read(up.read.get(), &e, sizeof e) == sizeof e && e.step == step_count)
        view_ns = Fd{::open(("/proc/" + std::to_string(maker) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC)};
    down.write.reset();
    ::waitpid(maker, nullptr, 0);
}

// The run's directory and program as detached mounts, for a run in the worker's view.
bool Sandbox::State::clone_trees(Plan& plan, const std::string& dir, const std::string& program, Fd& box, Fd& file) const {
    if (plan.view_ns < 0) return true;
    constexpr unsigned clone_flags = 1 /* OPEN_TREE_CLONE */ | O_CLOEXEC;
    box = Fd{static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, dir.c_str(), clone_flags))};
    file = Fd{static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, program.c_str(), clone_flags))};
    plan.box_tree = box.get();
    plan.program_tree = file.get();
    return box.get() >= 0 && file.get() >= 0;
}

// While a confined run goes on, this process's memory, which the first process of the run's PID
// namespace shares, is not dumpable: no program of the same user may read it through /proc/1.
// The flag belongs to the memory, so it is set back once no run is under way, for the processes
// forked later; runs of several sandboxes of one process may overlap (the shrinking's threads).
namespace {
class NotDumpable {
public:
    NotDumpable() {
        const std::lock_guard lock{mutex_};
        if (under_way_++ == 0) {
            before_ = ::prctl(PR_GET_DUMPABLE);
            ::prctl(PR_SET_DUMPABLE, 0);
        }
    }
    ~NotDumpable() {
        const std::lock_guard lock{mutex_};
        if (--under_way_ == 0 && before_ > 0) ::prctl(PR_SET_DUMPABLE, before_);
    }
    NotDumpable(const NotDumpable&) = delete;
    NotDumpable& operator=(const NotDumpable&) = delete;

private:
    static inline std::mutex mutex_;
    static inline int under_way_ = 0, before_ = 0;
};
}  // namespace

// Starts the run's first child with every signal held back here meanwhile: a child sharing this
// process's memory must not run the tool's handlers (it sets its own to the defaults first).
// Confined, it returns once the run is over.
pid_t Sandbox::State::launch(Plan& plan) {
    std::optional<NotDumpable> not_dumpable;
    if (plan.confined) not_dumpable.emplace();
    plan.enter_stack = stacks.data() + enter_stack_top;
    plan.init_stack = stacks.data() + init_stack_top;
    plan.program_stack = stacks.data() + stacks.size();
#ifdef TAVO_ASAN
    ASAN_UNPOISON_MEMORY_REGION(stacks.data(), stacks.size());
#endif
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = plan.confined ? start_sharing(enter_confinement, plan, plan.enter_stack)
                                      : start_sharing(program_main, plan, plan.program_stack);
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return child;
}

Spawner* Sandbox::State::spawner_for_runs() {
    if (spawner_tried) return spawner.get();
    spawner_tried = true;
    if (filter_program.len == 0 || ::getrandom(&gate, sizeof gate, 0) != sizeof gate) return nullptr;
    std::string why_not;
    std::vector<sock_filter> gated = refusing_filter(false, why_not, gate);
    if (gated.empty()) return nullptr;
    spawner = std::make_unique<Spawner>(std::move(gated));
    if (!spawner->ready()) spawner.reset();
    return spawner.get();
}

// Tries each layer in a run that stops before its exec, giving up one layer after another
// until the start succeeds.
void Sandbox::State::probe() {
    const Limits limits;
    std::string dir;
    try {
        dir = proc::make_scratch_dir("tavo-probe-");
    } catch (const std::exception&) {
        return;
    }
    struct Removed {
        const std::string& dir;
        ~Removed() { proc::remove_tree(dir); }
    } removed{dir};
    for (int attempt = 0; attempt < step_count; ++attempt) {
        Pipe console;
        if (!console.open()) return;
        ::fcntl(console.read.get(), F_SETFL, O_NONBLOCK);
        if (cgroup && !cgroup->prepare(limits.memory_bytes, limits.processes + own_tasks)) {
            set("cgroup", false, std::string("cannot set its limits: ") + std::strerror(errno));
            cgroup.reset();
        }
        // By its path: the link in /proc leads to the file in the worker's mount namespace.
        char exe[4096];
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (length <= 0) return;
        const std::string program(exe, static_cast<std::size_t>(length));
        Plan plan = plan_for(program, dir, limits, false);
        plan.probe = true;
        plan.seal();
        Fd box, file;
        if (!clone_trees(plan, dir, program, box, file)) {
            view_ns.reset();  // the runs build their view each
            continue;
        }
        Watch watch;
        plan.watch_into(watch, console, limits.wall);
        const pid_t child = launch(plan);
        if (child < 0) return;
        ::waitpid(child, nullptr, 0);
        const StartError e = watch.error;
        if (e.step < 0) return;  // every layer left started
        const std::string why = std::string(step_names[e.step]) + ": " + std::strerror(e.err);
        switch (e.step) {
        case join_cgroup: set("cgroup", false, why), cgroup.reset(); break;
        case enter_user: set("user", false, why), ns_user.reset(); break;
        case enter_network: set("network", false, why), ns_network.reset(); break;
        case enter_ipc: set("ipc", false, why), ns_ipc.reset(); break;
        case enter_uts: set("uts", false, why), ns_uts.reset(); break;
        case new_pid: set("pid", false, why), own_pid = false; break;
        case enter_view: case attach_view: view_ns.reset(); break;  // the runs build their view each
        case new_mount: case build_root: case mount_proc: case change_root:
            if (view_ns.get() >= 0) {
                view_ns.reset();
                break;
            }
            set("mount", false, why), own_mounts = false;
            break;
        case drop_ids: set("user", false, why), drop_to_nobody = false; break;
        case no_new_privs_step: set("no_new_privs", false, why), no_new_privs = false; break;
        case load_seccomp:
            set("seccomp", false, why);
            filter_program.len = sanitized_filter_program.len = 0;
            break;
        case set_limits:
            if (process_rlimit) {
                process_rlimit = false;
                break;
            }
            [[fallthrough]];
        default: return;  // not a layer: the runs will say so
        }
    }
}

Sandbox::Sandbox(Mode mode) : state_{new State{mode}} {
    State& s = *state_;
    for (const char* name : {"user", "pid", "mount", "network", "ipc", "uts", "no_new_privs", "seccomp", "cgroup", "rlimits"})
        s.layers.push_back({name, false, mode == Mode::off ? "--confine off" : "", {}});
    s.set("rlimits", true, "CPU, file size, open files, no core files");
    if (mode == Mode::off) return;

    s.make_shared_namespaces();
    s.own_pid = s.own_mounts = s.no_new_privs = true;
    s.set("pid", true, "its own per run");
    s.set("mount", true, "its own per run: its directory, the program and the system, read-only but for its directory");
    s.set("no_new_privs", true, "set");
    std::string why_not;
    s.filter = refusing_filter(false, why_not);
    s.sanitized_filter = refusing_filter(true, why_not);
    if (s.filter.empty() || s.sanitized_filter.empty()) {
        s.set("seccomp", false, why_not);
    } else {
        s.filter_program = {static_cast<unsigned short>(s.filter.size()), s.filter.data()};
        s.sanitized_filter_program = {static_cast<unsigned short>(s.sanitized_filter.size()), s.sanitized_filter.data()};
        s.set("seccomp", true, "refuses ptrace, mounts, namespaces, keys, bpf, io_uring, modules, reboot, System V IPC, network sockets");
    }
    s.cgroup = Cgroup::make("/sys/fs/cgroup", read_all("/proc/self/cgroup"), why_not);
    s.set("cgroup", s.cgroup != nullptr, s.cgroup ? std::string("cgroup ") + s.cgroup->version() + ": memory, processes, CPU" : why_not);
    // Without a cgroup, processes are counted per user: in a user namespace of the worker's own.
    s.process_rlimit = s.ns_user.get() >= 0;
    s.plan_view();
    if (s.view_root.empty()) s.set("mount", false, "no directory to build the view on"), s.own_mounts = false;
    // As root the system's part of the view is made once; each run copies it (and, failing that,
    // builds its own).
    if (s.own_mounts && s.drop_to_nobody) s.make_view();
    s.probe();
    if (!s.cgroup) {
        Layer& r = s.layer("rlimits");
        r.how += s.process_rlimit ? ", processes, address space for memory" : ", address space for memory";
    }

    if (mode == Mode::required) {
        if (const std::string absent = missing(s.layers); !absent.empty()) {
            delete state_;
            throw Missing("--confine required, but this machine does not allow: " + absent);
        }
    }
}

Sandbox::~Sandbox() { delete state_; }

const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::automatic: return "auto";
    case Mode::required: return "required";
    case Mode::off: return "off";
    }
    return "auto";
}

std::optional<Mode> mode_named(std::string_view name) {
    for (const Mode m : {Mode::automatic, Mode::required, Mode::off})
        if (name == mode_name(m)) return m;
    return std::nullopt;
}

std::vector<Layer> layers_in_force(Mode mode) { return Sandbox{mode}.layers(); }

std::vector<Layer> announce_layers(Mode mode, const std::string& tool, std::ostream& err) {
    std::vector<Layer> layers = layers_in_force(mode);
    if (mode == Mode::automatic) {
        if (const std::string absent = missing(layers); !absent.empty())
            err << tool << ": confinement: running without " << absent << '\n';
    }
    return layers;
}

std::string missing(const std::vector<Layer>& layers) {
    std::string out;
    for (const Layer& l : layers)
        if (!l.active) out += (out.empty() ? "" : "; ") + l.name + " (" + l.why_not + ")";
    return out;
}

std::string describe(Mode mode, const std::vector<Layer>& layers) {
    if (mode == Mode::off) return "off: the programs ran unconfined, under their limits only";
    std::string in_force;
    for (const Layer& l : layers)
        if (l.active) in_force += (in_force.empty() ? "" : ", ") + l.name;
    const std::string absent = missing(layers);
    return std::string(mode_name(mode)) + ": " + (in_force.empty() ? "nothing" : in_force) + " in force" +
           (absent.empty() ? "" : "; missing: " + absent);
}

const std::vector<Layer>& Sandbox::layers() const noexcept { return state_->layers; }

Execution Sandbox::run(const std::string& program, const std::string& dir, const Limits& limits,
                       const std::atomic<bool>* cancel) {
    State& s = *state_;
    Execution result;
    Pipe console_pipe;
    if (!console_pipe.open()) return result.code = errno, result;
    ::fcntl(console_pipe.read.get(), F_SETFL, O_NONBLOCK);

    const bool confined = s.mode != Mode::off;
    const Fd program_fd{confined ? ::open(program.c_str(), O_PATH | O_CLOEXEC) : -1};
    const Fd dir_fd{confined ? ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1};
    if (confined && (program_fd.get() < 0 || dir_fd.get() < 0)) return result.code = errno, result;
    const bool sanitized = s.is_sanitized_build(program);
    Plan plan = s.plan_for(program, dir, limits, sanitized);
    plan.seal();
    // The filter inherited from the spawner's thread, where there is one.
    Spawner* const spawner = confined && !sanitized && plan.seccomp ? s.spawner_for_runs() : nullptr;
    if (spawner) plan.seccomp = nullptr, plan.gate = s.gate;
    Fd box_tree, program_tree;
    if (!s.clone_trees(plan, dir, program, box_tree, program_tree)) return result.code = errno, result;

    // As root the program runs as nobody: its directory and what is in it become nobody's.
    const uid_t own_uid = ::geteuid();
    const gid_t own_gid = ::getegid();
    const auto give_directory = [&](uid_t uid, gid_t gid) {
        ::fchownat(dir_fd.get(), "", uid, gid, AT_EMPTY_PATH);
        const int listing = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (listing < 0) return;
        DIR* d = ::fdopendir(listing);
        if (d == nullptr) return (void)::close(listing);
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::fchownat(listing, e->d_name, uid, gid, AT_SYMLINK_NOFOLLOW);
        ::closedir(d);
    };
    if (confined && plan.drop_to_nobody) give_directory(nobody, nobody);
    // The program may change its directory's permissions; the tool gets them back as they were.
    struct stat dir_before {};
    const bool dir_known = ::stat(dir.c_str(), &dir_before) == 0;
    if (s.cgroup && !s.cgroup->prepare(limits.memory_bytes, limits.processes + own_tasks)) {
        result.code = errno;
        result.console = "sandbox: cannot set the cgroup's limits";
        return result;
    }

    Watch watch;
    plan.cancel = cancel;
    const auto started = std::chrono::steady_clock::now();
    plan.watch_into(watch, console_pipe, limits.wall);
    // Unconfined the worker watches the program, its child; confined the child returns here
    // once the run is over, the first process of its PID namespace having watched it.
    const pid_t pid = spawner ? spawner->call([&] { return s.launch(plan); }) : s.launch(plan);
    if (pid < 0) return result.code = errno, result;
    console_pipe.write.reset();
    if (!confined && watch.error.step < 0) watch_program(plan, pid);  // which reaps it
    const bool reaped = !confined && watch.ended;
    while (!reaped && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Console& console = watch.console;
    result.console = std::move(console.text);
    result.console_cut = console.bytes > console_cap;
    const CgroupUsage group = s.cgroup ? s.cgroup->collect() : CgroupUsage{};
    if (confined && plan.drop_to_nobody) give_directory(own_uid, own_gid);
    if (dir_known) ::chmod(dir.c_str(), dir_before.st_mode & 07777);

    if (const StartError start_error = watch.error; start_error.step >= 0) {
        result.kind = Execution::not_started;
        result.code = start_error.err;
        if (start_error.step != exec_program)
            result.console = std::string("sandbox: ") + step_names[start_error.step] + ": " + std::strerror(start_error.err);
        return result;
    }
    // Without a word from the watcher, it was killed before the program ended.
    const int wait_status = watch.ended ? watch.status : W_EXITCODE(0, SIGKILL);
    const rusage& usage = watch.usage;
    result.cpu_seconds = group.cpu_seconds ? *group.cpu_seconds : seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.memory_bytes = group.peak_bytes ? *group.peak_bytes : static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;

    const bool signaled = WIFSIGNALED(wait_status);
    const int signal = signaled ? WTERMSIG(wait_status) : 0;
    const Watch::State state = watch.state;
    if (state == Watch::stopped) result.kind = Execution::cancelled;
    else if (state == Watch::out_of_time) result.kind = Execution::wall_timeout;
    else if (state == Watch::too_much_output || signal == SIGXFSZ || console.bytes > limits.output_bytes)
        result.kind = Execution::output_exceeded;
    else if (group.memory_exceeded) result.kind = Execution::memory_exceeded;
    else if (state == Watch::out_of_cpu || signal == SIGXCPU || *result.cpu_seconds >= plan.cpu_limit)
        result.kind = Execution::cpu_timeout;
    else if (signaled) result.kind = Execution::signaled, result.code = signal;
    else result.kind = Execution::exited, result.code = WEXITSTATUS(wait_status);
    return result;
}

}  // namespace tavo::sandbox
