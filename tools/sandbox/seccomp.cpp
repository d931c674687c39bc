#include "sandbox/seccomp.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <cstring>

#ifdef TAVO_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace tavo::sandbox {

#ifdef TAVO_HAVE_SECCOMP
namespace {

// Refused with EPERM: what touches other processes, the mounts, namespaces, the kernel's keys,
// its programs, modules and power, asynchronous I/O rings, System V and message-queue IPC, and
// the network. docs/confinement.md
// lists the same.
// A table, laid out by hand:
// clang-format off
constexpr const char* refused[] = {
    "ptrace", "process_vm_readv", "process_vm_writev", "mount", "umount2", "pivot_root", "chroot",
    "move_mount", "open_tree", "fsopen", "fsmount", "fsconfig", "fspick", "mount_setattr",
    "unshare", "setns", "keyctl", "add_key", "request_key", "bpf", "perf_event_open", "userfaultfd",
    "io_uring_setup", "io_uring_enter", "io_uring_register", "init_module", "finit_module",
    "delete_module", "kexec_load", "kexec_file_load", "reboot", "swapon", "swapoff",
    "open_by_handle_at", "name_to_handle_at",
    // Calls that reach into another process by its descriptor: its memory, its files, its state.
    "process_madvise", "process_mrelease", "pidfd_getfd", "kcmp",
    // The IPC namespace is the worker's, entered by each of its runs: what one run left there,
    // the next would find.
    "shmget", "msgget", "semget", "mq_open",
};
// clang-format on

// What the keeper calls for each run, each with a sixth argument that the kernel ignores and a
// gated filter checks (kcmp: which processes of a run share their memory, counted once).
constexpr std::string_view gated_calls[] = {"mount", "umount2", "chroot", "kcmp"};

constexpr unsigned long namespace_flags[] = {CLONE_NEWNS,  CLONE_NEWUTS, CLONE_NEWIPC,    CLONE_NEWUSER,
                                             CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWCGROUP, 0x00000080 /* CLONE_NEWTIME */};

// Calls that change another process when their first argument names one: the kernel lets a
// process of the same user change the keeper, whose limits, CPUs and priority every later run
// would inherit. Each is let through for the caller itself only (0), as the C library makes them.
// A table, laid out by hand:
// clang-format off
constexpr const char* self_only[] = {
    "prlimit64", "sched_setaffinity", "sched_setscheduler", "sched_setparam", "sched_setattr",
    "migrate_pages", "move_pages",
};
// clang-format on
// These take (which, who): only which = a process (PRIO_PROCESS, IOPRIO_WHO_PROCESS) with who = 0.
struct ByWhich {
    const char* name;
    unsigned long a_process;
};
constexpr ByWhich self_only_by_which[] = {{"setpriority", PRIO_PROCESS}, {"ioprio_set", 1}};

// A comparison of a call's argument `arg`, as SCMP_A0 to SCMP_A5 make it but without their
// compound literals, which are C's and not C++'s.
constexpr scmp_arg_cmp compared(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) { return {arg, op, a, b}; }

struct Context {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    ~Context() {
        if (ctx) seccomp_release(ctx);
    }
};

}  // namespace

std::vector<sock_filter> refusing_filter(bool allow_ptrace, std::string& why_not, std::optional<std::uint64_t> gate) {
    Context c;
    if (!c.ctx) return why_not = "libseccomp could not start a filter", std::vector<sock_filter>{};
    int err = 0;
    const auto refuse = [&](int call, unsigned count, const scmp_arg_cmp* args, int errno_value = EPERM) {
        if (call < 0) return;  // not a call of this architecture
        if (err == 0) err = seccomp_rule_add_array(c.ctx, SCMP_ACT_ERRNO(static_cast<unsigned>(errno_value)), call, count, args);
    };
    const scmp_arg_cmp without_gate = compared(5, SCMP_CMP_NE, gate.value_or(0));
    for (const char* name : refused) {
        if (allow_ptrace && std::strcmp(name, "ptrace") == 0) continue;
        const bool gated =
            gate && std::find(std::begin(gated_calls), std::end(gated_calls), std::string_view{name}) != std::end(gated_calls);
        refuse(seccomp_syscall_resolve_name(name), gated ? 1 : 0, gated ? &without_gate : nullptr);
    }
    const scmp_arg_cmp not_self = compared(0, SCMP_CMP_NE, 0);
    for (const char* name : self_only) {
        // The keeper gives a program its CPUs back once it runs (sandbox/exec.cpp), by the gate.
        const bool gated = gate && std::string_view{name} == "sched_setaffinity";
        const scmp_arg_cmp not_self_nor_gated[] = {not_self, without_gate};
        refuse(seccomp_syscall_resolve_name(name), gated ? 2 : 1, gated ? not_self_nor_gated : &not_self);
    }
    const scmp_arg_cmp not_self_who = compared(1, SCMP_CMP_NE, 0);
    for (const ByWhich& call : self_only_by_which) {
        const scmp_arg_cmp not_a_process = compared(0, SCMP_CMP_NE, call.a_process);
        refuse(seccomp_syscall_resolve_name(call.name), 1, &not_a_process);
        refuse(seccomp_syscall_resolve_name(call.name), 1, &not_self_who);
    }
    // clone with a namespace flag; clone3, whose flags a filter cannot read, as if the kernel
    // had none, so that the C library falls back to clone.
    for (const unsigned long flag : namespace_flags) {
        const scmp_arg_cmp has_flag = compared(0, SCMP_CMP_MASKED_EQ, flag, flag);
        refuse(SCMP_SYS(clone), 1, &has_flag);
    }
    refuse(seccomp_syscall_resolve_name("clone3"), 0, nullptr, ENOSYS);
    // Sockets of every family but the local one; a pair of local sockets stays possible.
    const scmp_arg_cmp not_local = compared(0, SCMP_CMP_NE, AF_UNIX);
    refuse(SCMP_SYS(socket), 1, &not_local);
    if (err != 0) return why_not = std::string("libseccomp: ") + std::strerror(-err), std::vector<sock_filter>{};

    const int fd = ::memfd_create("tavo-seccomp", MFD_CLOEXEC);
    if (fd < 0) return why_not = std::string("memfd_create: ") + std::strerror(errno), std::vector<sock_filter>{};
    std::vector<sock_filter> program;
    if (seccomp_export_bpf(c.ctx, fd) == 0) {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
        if (::pread(fd, program.data(), program.size() * sizeof(sock_filter), 0) !=
            static_cast<ssize_t>(program.size() * sizeof(sock_filter)))
            program.clear();
    }
    ::close(fd);
    if (program.empty()) why_not = "libseccomp could not export its filter";
    return program;
}
#else
std::vector<sock_filter> refusing_filter(bool, std::string& why_not, std::optional<std::uint64_t>) {
    why_not = "built without libseccomp";
    return {};
}
#endif

}  // namespace tavo::sandbox
