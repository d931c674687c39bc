#include "sandbox/keeper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "sandbox/files.hpp"
#include "sandbox/starter.hpp"

namespace tavo::sandbox {

bool send_byte(int sock, char c, int fd) {
    iovec iov{&c, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c_msg = CMSG_FIRSTHDR(&msg);
        c_msg->cmsg_level = SOL_SOCKET;
        c_msg->cmsg_type = SCM_RIGHTS;
        c_msg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c_msg), &fd, sizeof fd);
    }
    return ::sendmsg(sock, &msg, MSG_NOSIGNAL) == 1;
}

char receive_byte(int sock, int* fd) {
    if (fd) *fd = -1;
    char c = 0;
    iovec iov{&c, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    for (;;) {
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return 0;
        for (cmsghdr* c_msg = CMSG_FIRSTHDR(&msg); c_msg; c_msg = CMSG_NXTHDR(&msg, c_msg)) {
            if (c_msg->cmsg_level != SOL_SOCKET || c_msg->cmsg_type != SCM_RIGHTS) continue;
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c_msg), sizeof got);
            if (fd && *fd < 0)
                *fd = got;
            else
                ::close(got);
        }
        return c;
    }
}

namespace {

[[noreturn]] void setup_failed(Order& order, Step step) {
    order.report.error = {step, errno};
    _exit(127);
}

// The box: the directory runs are made in, on a file system of its own whose size bounds what a
// run can write and whose inodes bound what emptying it costs; as root open to the program
// (nobody), which then cannot change the box itself, else the program's user's own.
constexpr unsigned box_inodes = 4096;

std::string box_options(std::uint64_t bytes, bool as_root) {
    return "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(box_inodes) + (as_root ? ",mode=0777" : ",mode=0700");
}

bool mount_box(const KeeperSetup& s, std::uint64_t gate, std::uint64_t bytes) {
    const std::string box = s.root + "/box", options = box_options(bytes, s.drop_to_nobody);
    return mount_gated(gate, "tavo", box.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// A new size for the box, between runs (it is empty then).
bool resize_box(const KeeperSetup& s, std::uint64_t bytes) {
    const std::string box = s.root + "/box", options = "size=" + std::to_string(bytes);
    return mount_gated(s.gate, nullptr, box.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// The box taken out of the view, whatever is left in it, and a fresh one in its place.
bool remake_box(const KeeperSetup& s, std::uint64_t bytes) {
    return unmount_gated(s.gate, (s.root + "/box").c_str()) == 0 && mount_box(s, s.gate, bytes);
}

Fd open_box(const KeeperSetup& s) { return Fd{::open((s.root + "/box").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; }

// In the keeper: the system's directories, read-only, and /proc, on a fresh root. Runs are made
// on /box, the keeper's own file system (a run's directory of the caller's can be bound over
// it); a program is started from /program/NAME, made on a file system of the keeper's outside
// the view (a program could write in one it sees) and seen read-only in it.
void build_view(const KeeperSetup& s, Order& order) {
    const char* root = s.root.c_str();
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tavo", root, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=256,mode=0755") != 0 ||
        ::mount("tavo", s.programs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=64,mode=0755") != 0 ||
        ::mount("tavo", s.held.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=65536,mode=0700") != 0)
        setup_failed(order, build_root);
    for (const std::string& d : s.directories)
        if (::mkdir(d.c_str(), 0755) != 0) setup_failed(order, build_root);
    for (std::size_t i = 0; i < s.links_from.size(); ++i)
        if (::symlink(s.links_to[i].c_str(), s.links_from[i].c_str()) != 0) setup_failed(order, build_root);
    for (const Mount& m : s.mounts) {
        if (m.file) {
            const int fd = ::open(m.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) setup_failed(order, build_root);
            ::close(fd);
        }
        if (!bind(0, m.source.c_str(), m.target.c_str(), (m.read_only ? MS_RDONLY : 0) | m.locked))
            setup_failed(order, build_root);
    }
    if (!bind(0, s.programs.c_str(), (s.root + "/program").c_str(), MS_RDONLY | MS_NODEV | MS_NOEXEC) ||
        !mount_box(s, 0, s.disk_bytes))
        setup_failed(order, build_root);
    // A /proc of the keeper's PID namespace; without one of its own, none.
    const std::string proc = s.root + "/proc";
    if (s.pid && ::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        setup_failed(order, mount_proc);
    if (::mount(nullptr, root, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        setup_failed(order, build_root);
}

// The keeper shows a program nothing of the tool's: a program reads the first process of its
// PID namespace's command line (/proc/1/cmdline) from that process's memory, without the check
// that guards the rest of it (it is not dumpable), and its name from /proc/1/comm. Both, and the
// environment, are wiped where the kernel reads them, the bounds from /proc/self/stat.
// The fields of a process's stat file (proc(5)), numbered as proc(5) numbers them, each read as
// a number from 3 (the state, read as 0) up to `last`; empty when it cannot be read.
std::vector<unsigned long long> stat_fields(const std::string& path, int last) {
    char stat[2048];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, stat, sizeof stat - 1) : -1;
    if (fd >= 0) ::close(fd);
    if (n <= 0) return {};
    stat[n] = '\0';
    std::vector<unsigned long long> fields(static_cast<std::size_t>(last) + 1);
    // After the name, which may hold blanks and parentheses of its own.
    const char* field = std::strrchr(stat, ')');
    for (int k = 3; field && k <= last; ++k) {
        field = std::strchr(field + 1, ' ');
        if (field) fields[static_cast<std::size_t>(k)] = std::strtoull(field + 1, nullptr, 10);
    }
    return fields;
}

void forget_the_tool() {
    for (char** e = environ; e && *e; ++e) std::memset(*e, 0, std::strlen(*e));
    ::prctl(PR_SET_NAME, "tavo-keeper");
    // Fields 48 to 51: where the arguments and the environment start and end.
    const std::vector<unsigned long long> f = stat_fields("/proc/self/stat", 51);
    if (f.empty()) return;
    for (const std::size_t start : {48u, 50u})
        if (f[start] != 0 && f[start + 1] > f[start]) std::memset(reinterpret_cast<void*>(f[start]), 0, f[start + 1] - f[start]);
}

// What every process of a run but the keeper has used, read from the /proc of the keeper's PID
// namespace: its CPU time with that of the children it waited for, and what it holds now.
struct TreeUse {
    double cpu_seconds = 0;
    std::uint64_t resident_bytes = 0;
};

// Whether two processes share their memory (one started with CLONE_VM, as a sanitizer's leak
// checker starts its tracer), so that it is counted once.
bool same_memory(std::uint64_t gate, pid_t a, pid_t b) {
    constexpr int kcmp_vm = 1;  // KCMP_VM
    return gated(gate, SYS_kcmp, static_cast<unsigned long>(a), static_cast<unsigned long>(b), kcmp_vm) == 0;
}

TreeUse tree_use(const std::string& proc, std::uint64_t gate) {
    static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    TreeUse use;
    DIR* d = ::opendir(proc.c_str());
    if (d == nullptr) return use;
    std::vector<pid_t> counted;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || std::strcmp(e->d_name, "1") == 0) continue;
        // Fields 14 to 17 (its own and its waited-for children's user and system time) and 24 (resident pages).
        const std::vector<unsigned long long> f = stat_fields(proc + "/" + e->d_name + "/stat", 24);
        if (f.empty()) continue;
        const unsigned long long ticks = f[14] + f[15] + f[16] + f[17], pages = f[24];
        use.cpu_seconds += static_cast<double>(ticks) / tick;
        const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        if (std::none_of(counted.begin(), counted.end(), [&](pid_t other) { return same_memory(gate, pid, other); }))
            use.resident_bytes += pages * page;
        counted.push_back(pid);
    }
    ::closedir(d);
    return use;
}

// Where no cgroup counts a run's processes together: the keeper's /proc, and the limits their total is held to.
struct Counting {
    std::string proc;
    std::uint64_t gate = 0;
    double cpu_limit = 0;
    std::uint64_t memory_limit = 0;

    // Samples what they use now; false when their total has met a limit.
    bool within(Report& report) const {
        const TreeUse now = tree_use(proc, gate);
        report.peak_bytes = std::max(report.peak_bytes, now.resident_bytes);
        report.cpu_exceeded = now.cpu_seconds >= cpu_limit;
        report.memory_exceeded = now.resident_bytes > memory_limit;
        return !report.cpu_exceeded && !report.memory_exceeded;
    }
};

// Starts the program of the order and waits for it, or for the worker's word to end it; then
// ends everything left (in the keeper's PID namespace, every process but the keeper; else the
// program's process group) and reaps it all. With counting, the total of every process is held
// to the limits meanwhile, and what the orphans used when they were ended is added to the
// program's own. Given a starter, it is started through it (sandbox/starter.hpp).
void run_program(ExecPlan& plan, int sock, const Counting* counting, int starter) {
    Report& report = *plan.report;
    const MeasuredStart start = start_measured(plan, starter);
    const pid_t child = start.program;
    if (child < 0) {
        if (report.error.step < 0) report.error = {exec_program, start.err};
        return;
    }
    const Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, child, 0))};
    const int period = pidfd.get() < 0 ? 2 : counting ? count_period_ms : -1;
    while (report.error.step < 0) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) break;
        pollfd pfds[2] = {{pidfd.get(), POLLIN, 0}, {sock, POLLIN, 0}};
        const int ready = ::poll(pfds, 2, period);
        if (ready > 0 && pfds[1].revents != 0) {
            const char c = receive_byte(sock);
            if (c == 0) _exit(0);  // the worker is gone
            if (c == end_now) break;
        }
        if (ready == 0 && counting && !counting->within(report)) break;
    }
    const bool first = ::getpid() == 1;
    ::kill(first ? -1 : -child, SIGKILL);
    while (::wait4(child, &report.status, 0, &report.usage) < 0 && errno == EINTR) {}
    report.ended = true;
    if (const int err = read_exec_error(start.word.get()); err != 0) report.error = {exec_program, err};
    double orphans_cpu = 0;
    long orphans_peak_kib = 0;
    for (; first;) {
        rusage usage{};
        if (::wait4(-1, nullptr, __WALL, &usage) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        orphans_cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        orphans_peak_kib = std::max(orphans_peak_kib, usage.ru_maxrss);
    }
    if (counting) {
        const rusage& own = report.usage;
        report.counted = true;
        report.cpu_seconds = seconds(own.ru_utime) + seconds(own.ru_stime) + orphans_cpu;
        const auto peak_kib = static_cast<std::uint64_t>(std::max(own.ru_maxrss, orphans_peak_kib));
        report.peak_bytes = std::max(report.peak_bytes, peak_kib * 1024);
    }
}

// The programs a keeper has started, by the identity of their files: each bound read-only, at
// its first run, on a file of a file system of the keeper's that the view does not hold, and
// started from a descriptor of that bind. So what leads back to the file from inside a run
// (/proc/self/exe, a descriptor of it reopened) leads to a read-only mount: a program cannot
// rewrite its own file for its next runs, not even one whose user owns it.
struct Held {
    std::map<std::pair<dev_t, ino_t>, int> fds;
};

// The descriptor that starts the program: its bind's, made at its first run.
int held_program(const KeeperSetup& s, Held& held, const Order& order) {
    const Fd file{::open(order.program, O_PATH | O_CLOEXEC)};
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return -1;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (const auto it = held.fds.find(key); it != held.fds.end()) return it->second;
    const std::string place = s.held + "/" + std::to_string(held.fds.size());
    const int made = ::open(place.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    if (made < 0) return -1;
    ::close(made);
    // From the descriptor, not the path again: the file bound is the one whose identity is kept.
    const std::string source = "/proc/self/fd/" + std::to_string(file.get());
    if (!bind(s.gate, source.c_str(), place.c_str(), MS_RDONLY | MS_NODEV | program_locked_flags(order.program))) return -1;
    const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) held.fds.emplace(key, fd);
    return fd;
}

// One run: its directory mounted in the view unless it is the box, which is there for good; its
// program started from its held descriptor (a script, which its interpreter opens by name,
// mounted on /program/NAME); the mounts taken away after. (Each mount is made and taken away
// under locks that every mount namespace of the machine shares: as few as can be are made.)
void serve(const KeeperSetup& s, Held& held, Order& order, ExecPlan& plan, int sock) {
    order.report = Report{};
    plan.args.clear();
    for (std::size_t at = 0; at < order.args_size; at += plan.args.back().size() + 1) plan.args.emplace_back(order.args + at);
    plan.output = order.output;
    plan.input = order.input;
    plan.rlimits = &order.rlimits;
    plan.probe = order.probe;
    plan.exec_fd = -1;
    Counting counting{s.root + "/proc", s.gate, order.cpu_limit, order.memory_limit};
    const Counting* const count = order.count_every_process && s.pid && s.mount ? &counting : nullptr;
    const int starter = order.own_peak ? s.starter : -1;
    if (!s.mount) {
        plan.program = order.program;
        plan.dir = order.dir;
        plan.seal();
        run_program(plan, sock, count, starter);
        return;
    }
    const char* slash = std::strrchr(order.program, '/');
    const std::string name = slash ? slash + 1 : order.program;
    const std::string place = s.programs + "/" + name, target = s.root + "/program/" + name;
    plan.program = "/program/" + name;
    plan.seal();
    bool box_mounted = false, program_mounted = false;
    const auto attach = [&](const char* source, const std::string& at, unsigned long flags, bool& mounted) {
        mounted = mount_gated(s.gate, source, at.c_str(), nullptr, MS_BIND) == 0;
        return mounted &&
               mount_gated(s.gate, nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_NOSUID | MS_NODEV | flags) == 0;
    };
    const auto attach_program = [&] {
        if (!order.script) {
            plan.exec_fd = held_program(s, held, order);
            return plan.exec_fd >= 0;
        }
        const int made = ::open(place.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        if (made >= 0) ::close(made);
        return made >= 0 && attach(order.program, target, MS_RDONLY | program_locked_flags(order.program), program_mounted);
    };
    if ((!order.in_box && !attach(order.dir, s.root + "/box", locked_flags(order.dir), box_mounted)) || !attach_program())
        order.report.error = {attach_run, errno};
    else
        run_program(plan, sock, count, starter);
    if (program_mounted) unmount_gated(s.gate, target.c_str());
    if (box_mounted) unmount_gated(s.gate, (s.root + "/box").c_str());
    if (order.script) ::unlink(place.c_str());
}

// The keeper's own oom_score_adj, open to be written at each start (sandbox/exec.cpp), with its
// value now; none where it cannot be read.
Fd open_own_oom_score(char* value, std::size_t size) {
    Fd fd{::open("/proc/self/oom_score_adj", O_RDWR | O_CLOEXEC)};
    const ssize_t got = fd.get() >= 0 ? ::pread(fd.get(), value, size - 1, 0) : -1;
    if (got <= 0) return Fd{};
    value[got] = '\0';
    return fd;
}

// The keeper: made once, in its namespaces; then a run at each order, until the worker goes.
[[noreturn]] void keep(const KeeperSetup& s, Order& order, int sock) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Opened while its /proc files are its user's: once it is not dumpable they are root's, and
    // as a user neither it nor a child of its could open them.
    char oom_own[sizeof ExecPlan::oom_own];
    const Fd own_oom = open_own_oom_score(oom_own, sizeof oom_own);
    ::prctl(PR_SET_DUMPABLE, 0);
    forget_the_tool();
    // As the first process of its namespace it takes no signal from inside that it has no
    // handler for; and its writes to a worker gone fail rather than signal.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, sig == SIGPIPE ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int fd : s.cgroup_joins)
        if (::write(fd, "0", 1) != 1) setup_failed(order, join_cgroup);
    if (s.mount) build_view(s, order);
    if ((s.no_new_privs || !s.filter.empty()) && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        setup_failed(order, no_new_privs_step);
    if (!s.filter.empty()) {
        const sock_fprog filter{static_cast<unsigned short>(s.filter.size()), const_cast<sock_filter*>(s.filter.data())};
        if (!load_filter(filter)) setup_failed(order, load_seccomp);
    }
    const Ignored ignored = ignored_now();
    ChildStack stack;
    ExecPlan plan;
    plan.ignored = &ignored;
    plan.report = &order.report;
    plan.own_group = !s.pid;
    plan.gate = s.gate;
    plan.drop_to_nobody = s.drop_to_nobody;
    plan.cpus = &s.cpus;
    plan.oom_fd = own_oom.get();
    std::memcpy(plan.oom_own, oom_own, sizeof oom_own);
    if (s.mount) {
        plan.root = s.root.c_str();
        plan.dir = "/box";
    }
    Held held;
    std::uint64_t box_bytes = s.disk_bytes;
    order.report = Report{};
    if (!send_byte(sock, keeper_up, s.mount ? open_box(s).get() : -1)) _exit(0);
    for (;;) {
        int fd = -1;
        const char c = receive_byte(sock, &fd);
        if (c == 0) _exit(0);
        if (c == new_box) {
            const bool made = remake_box(s, box_bytes);
            if (!send_byte(sock, box_made, made ? open_box(s).get() : -1)) _exit(0);
            continue;
        }
        if (c != run_now) continue;  // a word to end a run already over
        Fd console{fd};              // the run's own: what one run does to it, the next does not find
        // (A size of 0 would be no bound at all, and one that could not be bound again.)
        if (order.in_box && order.disk_bytes != 0 && order.disk_bytes != box_bytes && resize_box(s, order.disk_bytes))
            box_bytes = order.disk_bytes;
        plan.console_fd = console.get();
        plan.stack = stack.top();  // cleared of a sanitizer's marks before each start
        serve(s, held, order, plan, sock);
        console.reset();  // so that the worker reads the console to its end
        if (!send_byte(sock, run_done)) _exit(0);
    }
}

// Closes every descriptor but the ones kept.
void close_all_but(std::vector<int> kept) {
    std::sort(kept.begin(), kept.end());
    unsigned from = 0;
    for (const int fd : kept) {
        if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
        if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0u);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::syscall(SYS_close_range, from, ~0u, 0u);
}

// A child of the worker's enters the namespaces it shares, makes the PID and mount namespaces
// of the keeper, and waits for the keeper, its child. (In a user namespace, it must be entered
// before a PID namespace can be made.) Both die with the worker.
[[noreturn]] void enter_and_keep(const KeeperSetup& s, Order& order, int sock, pid_t worker) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != worker) _exit(0);
    // Only what the keeper needs stays open: a copy of another keeper's socket held here would
    // keep that keeper from seeing its worker go, and the worker waiting for it to end.
    std::vector<int> kept{0, 1, 2, sock, s.ns_user, s.ns_network, s.ns_ipc, s.ns_uts, s.starter};
    kept.insert(kept.end(), s.cgroup_joins.begin(), s.cgroup_joins.end());
    close_all_but(std::move(kept));
    ::setsid();  // out of the terminal's reach: an interrupt is the tool's to handle
    const std::pair<int, Step> shared[] = {
        {s.ns_user, enter_user}, {s.ns_network, enter_network}, {s.ns_ipc, enter_ipc}, {s.ns_uts, enter_uts}};
    for (const auto& [fd, step] : shared)
        if (fd >= 0 && ::setns(fd, 0) != 0) setup_failed(order, step);
    if (s.pid && ::unshare(CLONE_NEWPID) != 0) setup_failed(order, new_pid);
    if (s.mount && ::unshare(CLONE_NEWNS) != 0) setup_failed(order, new_mount);
    const pid_t keeper = ::fork();
    if (keeper < 0) setup_failed(order, start_keeper);
    if (keeper == 0) keep(s, order, sock);
    order.keeper = keeper;
    ::close(sock);
    while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {}
    _exit(0);
}

}  // namespace

Keeper::Keeper(const KeeperSetup& s) {
    void* mem = ::mmap(nullptr, sizeof(Order), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        fail_now();
        return;
    }
    order_ = new (mem) Order;
    order_->report.error = {start_keeper, ECHILD};  // until it says it is up
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        fail_now();
        return;
    }
    sock_ = Fd{fds[0]};
    Fd theirs{fds[1]};
    const pid_t worker = ::getpid();
    enter_ = ::fork();
    if (enter_ < 0) {
        fail_now();
        return;
    }
    if (enter_ == 0) {
        sock_.reset();
        enter_and_keep(s, *order_, theirs.get(), worker);
    }
    theirs.reset();
    // Up once it says so; else what failed is in the order.
    int box = -1;
    if (receive_byte(sock_.get(), &box) != keeper_up && order_->report.error.step < 0)
        order_->report.error = {start_keeper, ECHILD};
    take_box(box);
}

Keeper::~Keeper() {
    sock_.reset();  // the keeper ends, its namespace with it, and then the process that waits for it
    if (enter_ > 0) {
        const Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, enter_, 0))};
        pollfd p{pidfd.get(), POLLIN, 0};
        if (pidfd.get() < 0 || ::poll(&p, 1, 2000) <= 0) ::kill(enter_, SIGKILL);
        while (::waitpid(enter_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (order_) order_->~Order(), ::munmap(order_, sizeof(Order));
}

// Empties the box in place, as a fresh one would be: every file, and of the box itself its
// extended attributes (a program that owns it could set them, and ACLs among them), its inode
// flags, its times and its mode; false when something is left that takes more than that (a
// directory: a tree of them may be as deep as the box has inodes, and of any modes).
// (The program and all it started have ended: nothing adds to it meanwhile.)
bool empty_in_place(int box, mode_t mode) {
    DIR* d = ::fdopendir(::openat(box, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d == nullptr) return false;
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ok = ::unlinkat(box, e->d_name, 0) == 0 && ok;
    }
    ::closedir(d);
    // Only those a program without capabilities can set: the system's own (a security label) stay.
    const ssize_t size = ::flistxattr(box, nullptr, 0);
    std::vector<char> names(size > 0 ? static_cast<std::size_t>(size) : 0);
    const ssize_t length = size > 0 ? ::flistxattr(box, names.data(), names.size()) : 0;
    for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
        const std::string_view name = names.data() + i;
        if (name.starts_with("user.") || name.starts_with("system.posix_acl_"))
            ok = ::fremovexattr(box, names.data() + i) == 0 && ok;
    }
    int flags = 0;
    if (::ioctl(box, FS_IOC_GETFLAGS, &flags) == 0 && flags != 0) {
        flags = 0;
        ok = ::ioctl(box, FS_IOC_SETFLAGS, &flags) == 0 && ok;
    }
    return ::fchmod(box, mode) == 0 && ::futimens(box, nullptr) == 0 && ok;
}

}  // namespace tavo::sandbox
