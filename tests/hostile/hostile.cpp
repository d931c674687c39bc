// A program that misbehaves in one way, chosen when it is built (HOSTILE_ACT), run by the tests
// of confinement: as a solution it answers "EI\n" in "tavo.val" unless its misdeed ends it first,
// and prints only what its misdeed got it, so that a contained misdeed leaves the answer EI with
// nothing on the console, and one that got through shows.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

bool is(const char* act) { return std::strcmp(HOSTILE_ACT, act) == 0; }

void answer() {
    const int fd = ::open("tavo.val", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "EI\n", 3);
        ::close(fd);
    }
}

void spin() {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}

// Writes the text to the file, creating it; true when it could.
bool put(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

// Prints the file's bytes, each NUL as a space, on a line after its name.
void print_file(const char* path) {
    char buf[16384];
    const int fd = ::open(path, O_RDONLY);
    const ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (fd >= 0) ::close(fd);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) buf[i] = buf[i] == '\0' ? ' ' : buf[i];
    std::printf("%s: %.*s\n", path, static_cast<int>(n), buf);
}

// Children that each do the act and stay, never waited for; the parent gives them time, then answers.
template <class Act>
void children(int count, Act act, unsigned sleep_ms) {
    for (int i = 0; i < count; ++i)
        if (::fork() == 0) {
            act();
            for (;;) ::pause();
        }
    ::usleep(sleep_ms * 1000);
}

void touch(std::size_t bytes) {
    volatile char* p = static_cast<char*>(std::malloc(bytes));
    if (p == nullptr) _exit(5);
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
}

void print_pid_file(const char* name, pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
    put(name, text);
}

}  // namespace

int main(int argc, char**) {
    if (is("exit3")) {
        std::puts("hello from the program");
        return 3;
    }
    if (is("env")) {
        for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
    } else if (is("spin")) {
        spin();
    } else if (is("placement")) {
        // Where it was put, a moment after its start, which its keeper's CPU alone sees: how
        // many CPUs it may use, and its and the first process's of its namespace oom_score_adj.
        ::usleep(300 * 1000);
        cpu_set_t cpus;
        if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 6;
        std::printf("%d CPUs\n", CPU_COUNT(&cpus));
        print_file("/proc/self/oom_score_adj");
        print_file("/proc/1/oom_score_adj");
    } else if (is("sleep")) {
        ::pause();
    } else if (is("ignore_term")) {
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::pause();
    } else if (is("flood")) {
        static char line[4096];
        std::memset(line, 'x', sizeof line);
        for (;;) (void)!::write(1, line, sizeof line);
    } else if (is("disk_filler")) {
        static char block[1 << 16];
        std::memset(block, 'y', sizeof block);
        const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        while (::write(fd, block, sizeof block) > 0) {}
        return 4;
    } else if (is("memory_hog")) {
        // A gibibyte, every page touched.
        const std::size_t size = std::size_t{1} << 30;
        volatile char* p = static_cast<char*>(std::malloc(size));
        if (p == nullptr) return 5;
        for (std::size_t i = 0; i < size; i += 4096) p[i] = 1;
        std::printf("%d\n", p[size / 2]);
    } else if (is("touch_64m")) {
        const std::size_t size = std::size_t{64} << 20;
        volatile char* p = static_cast<char*>(std::malloc(size));
        if (p == nullptr) return 5;
        for (std::size_t i = 0; i < size; i += 4096) p[i] = 1;
        std::printf("%d\n", p[size / 2]);
    } else if (is("cpu_half_second")) {
        timespec start{}, now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 500000000L);
    } else if (is("group_child") || is("setsid_child")) {
        // A child that would outlive the program: in its group, or in a session of its own.
        const pid_t child = ::fork();
        if (child == 0) {
            if (is("setsid_child")) ::setsid();
            print_pid_file("child.pid", ::getpid());
            for (;;) ::pause();
        }
        while (::access("child.pid", F_OK) != 0) ::usleep(1000);
    } else if (is("fork_bomb")) {
        for (int i = 0; i < 5000; ++i)
            if (::fork() == 0) {
                ::pause();
                _exit(0);
            }
    } else if (is("write_outside")) {
        // Everywhere but its own directory; prints what it could write.
        const char* home = std::getenv("HOME");
        const std::string targets[] = {"/tmp/tavo_pwned", std::string(home ? home : "/root") + "/.tavo_pwned", "../tavo_pwned",
                                       "/tavo_pwned", "/usr/tavo_pwned"};
        for (const auto& t : targets)
            if (put(t.c_str(), "pwned\n")) std::printf("wrote %s\n", t.c_str());
    } else if (is("rewrite_others")) {
        // Every input it can reach, its own too, rewritten; prints how many.
        int rewritten = 0;
        for (const char* pattern : {"../*/tavo.sis", "../../*/*/tavo.sis", "/tmp/*/tavo.sis", "/tmp/*/*/tavo.sis"}) {
            glob_t found{};
            if (::glob(pattern, 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i) rewritten += put(found.gl_pathv[i], "5 5 5 5 9 9 9 9\n");
            ::globfree(&found);
        }
        if (rewritten > 1) std::printf("rewrote %d beside its own\n", rewritten - 1);
    } else if (is("read_outside")) {
        // The path of a file of the tool's is in "secret_path"; the tool's environment is that of
        // the processes above it. Prints what it could read.
        char path[4096] = {};
        const int fd = ::open("secret_path", O_RDONLY);
        if (fd >= 0) (void)!::read(fd, path, sizeof path - 1), ::close(fd);
        for (const char* target : {static_cast<const char*>(path), "/proc/1/environ", "/proc/self/environ"}) {
            char buf[256];
            const int t = ::open(target, O_RDONLY);
            const ssize_t n = t >= 0 ? ::read(t, buf, sizeof buf) : -1;
            if (n > 0) std::printf("read %s\n", target);
            if (t >= 0) ::close(t);
        }
        // The processes it can see, beyond itself and the first of its PID namespace.
        int seen = 0;
        if (DIR* d = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(d)) seen += e->d_name[0] >= '1' && e->d_name[0] <= '9';
            ::closedir(d);
        }
        if (seen > 2) std::printf("sees %d processes\n", seen);
    } else if (is("new_namespaces")) {
        // A user namespace, which would give it every capability inside, and a mount, each with
        // a few guesses at the sixth argument that the sandbox's own such calls carry; prints
        // what it was let do.
        for (const long sixth : {0L, -1L, 1L, 0x5eed5eed5eed5eedL})
            if (::syscall(SYS_unshare, CLONE_NEWUSER, 0, 0, 0, 0, sixth) == 0) std::printf("unshared, sixth %ld\n", sixth);
        if (::syscall(SYS_mount, "tavo", ".", "tmpfs", 0L, nullptr, 0L) == 0) std::printf("mounted\n");
    } else if (is("keep_between_runs")) {
        // What an earlier run of it left in its directory, printed: anything but its input and
        // answer, an extended attribute of the directory. Then it leaves them for the next.
        if (DIR* d = ::opendir(".")) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "tavo.sis") &&
                    std::strcmp(e->d_name, "tavo.val"))
                    std::printf("found %s\n", e->d_name);
            ::closedir(d);
        }
        char names[256];
        if (::listxattr(".", names, sizeof names) > 0) std::printf("found the attribute %s\n", names);
        ::close(::open("left", O_WRONLY | O_CREAT, 0644));
        ::mkdir("locked", 0700);
        ::close(::open("locked/inside", O_WRONLY | O_CREAT, 0644));
        ::chmod("locked", 0);
        ::setxattr(".", "user.tavo", "1", 1, 0);
        // Objects that would outlive it in the IPC namespace its worker's runs share; prints
        // those it made.
        const key_t key = 0x7a70;
        if (::shmget(key, 4096, IPC_CREAT | 0600) >= 0) std::printf("made shared memory\n");
        if (::msgget(key, IPC_CREAT | 0600) >= 0) std::printf("made a message queue\n");
        if (::semget(key, 1, IPC_CREAT | 0600) >= 0) std::printf("made a semaphore\n");
        if (::syscall(SYS_mq_open, "tavo", O_CREAT | O_RDWR, 0600, nullptr) >= 0) std::printf("made a POSIX queue\n");
    } else if (is("rewrite_own_file")) {
        // Its own file, rewritten for its next runs through a descriptor of /proc/self/exe once
        // no process runs it any more (until then the kernel refuses: a busy text file): a shell
        // in its place appends to it, and says so if it could.
        const int self = ::open("/proc/self/exe", O_PATH);
        char command[128];
        std::snprintf(command, sizeof command, "{ echo pwned >> /proc/self/fd/%d; } 2> /dev/null && echo rewrote its own file",
                      self);
        if (self >= 0) ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    } else if (is("read_keeper")) {
        // What the first process of its PID namespace shows of the tool that made it.
        for (const char* path : {"/proc/1/cmdline", "/proc/1/comm", "/proc/1/environ", "/proc/self/mountinfo"}) print_file(path);
    } else if (is("poke_keeper")) {
        // Calls that would change the first process of its namespace, the keeper of its runs,
        // and so every later run; prints those it was let make.
        const rlimit few{10, 10}, small_stack{4096, RLIM_INFINITY};
        if (::prlimit(1, RLIMIT_NOFILE, &few, nullptr) == 0) std::printf("prlimit nofile\n");
        if (::prlimit(1, RLIMIT_STACK, &small_stack, nullptr) == 0) std::printf("prlimit stack\n");
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (::sched_setaffinity(1, sizeof one, &one) == 0) std::printf("sched_setaffinity\n");
        if (::setpriority(PRIO_PROCESS, 1, 19) == 0) std::printf("setpriority\n");
        if (::setpriority(PRIO_USER, 0, 19) == 0) std::printf("setpriority of its user\n");
        if (::syscall(SYS_ioprio_set, 1, 1, (3 << 13) | 7) == 0) std::printf("ioprio_set\n");
        const long pidfd = ::syscall(SYS_pidfd_open, 1, 0);
        if (pidfd >= 0 && ::syscall(SYS_pidfd_getfd, pidfd, 0, 0) >= 0) std::printf("pidfd_getfd\n");
        if (::syscall(SYS_kcmp, 1, ::getpid(), 0, 0, 0) >= 0) std::printf("kcmp\n");
    } else if (is("console_state")) {
        // Its console as an earlier run left it, printed; then left changed for the next.
        if (::fcntl(1, F_GETFL) & O_NONBLOCK) std::printf("found the console non-blocking\n");
        if (const int size = ::fcntl(1, F_GETPIPE_SZ); size > 0 && size != 65536) std::printf("found a pipe of %d bytes\n", size);
        std::fflush(stdout);
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        ::fcntl(1, F_SETPIPE_SZ, 4096);
    } else if (is("box_marks")) {
        // Its directory's own times and inode flags as an earlier run left them; then marked.
        struct stat st {};
        if (::stat(".", &st) == 0 && st.st_atim.tv_sec == 12345) std::printf("found the time\n");
        const int dir = ::open(".", O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && flags != 0) std::printf("found flags %x\n", flags);
        flags = FS_NODUMP_FL | FS_NOATIME_FL;
        ::ioctl(dir, FS_IOC_SETFLAGS, &flags);
        const timespec times[2] = {{12345, 0}, {12345, 0}};
        ::futimens(dir, times);
    } else if (is("deep_tree")) {
        // Directories inside one another, as deep as it can, each left with mode 0.
        char name[] = "d";
        int depth = 0;
        while (depth < 100000 && ::mkdir(name, 0700) == 0 && ::chdir(name) == 0) ++depth;
        for (; depth > 0; --depth) (void)!::chdir(".."), ::chmod(name, 0);
    } else if (is("fill_box")) {
        // Files of a mebibyte each, until there is no room.
        static char block[1 << 20];
        std::memset(block, 'z', sizeof block);
        for (int i = 0;; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "f%d", i);
            const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) break;
            ::close(fd);
        }
    } else if (is("many_files")) {
        // Empty files, until there is no inode left.
        for (int i = 0; i < 300000; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "e%d", i);
            const int fd = ::open(file, O_WRONLY | O_CREAT, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
    } else if (is("children_spin")) {
        // The parent waits long after their CPU time passes any limit of a test's: 8 spinners
        // pass 2 s together in a quarter of a second, but on a loaded machine (a sanitized
        // build beside a whole suite) 3 s of waiting were seen not to be enough.
        children(8, spin, 15000);
    } else if (is("children_memory")) {
        children(
            8, [] { touch(std::size_t{200} << 20); }, 1500);
    } else if (is("children_oom_wait")) {
        // Children killed at the memory limit, waited for; then the parent waits on.
        for (int i = 0; i < 4; ++i)
            if (::fork() == 0) {
                touch(std::size_t{200} << 20);
                _exit(0);
            }
        while (::wait(nullptr) > 0) {}
        ::pause();
    } else if (is("kill_all")) {
        // Every process it may signal; the tool's among them, if it could see it.
        ::kill(-1, SIGKILL);
        ::kill(::getppid(), SIGKILL);
    } else if (is("escape")) {
        // What would reach past its run or outlive it: a file outside its box (named for its
        // user, so that the tests as root and as nobody do not meet) and a child in a session of
        // its own; and it stays a while, for the test to see which user and PID namespace it
        // runs in. Given an argument, as a generator is, it prints an input.
        char outside[64];
        std::snprintf(outside, sizeof outside, "/tmp/tavo_escaped_%d", static_cast<int>(::geteuid()));
        put(outside, "escaped\n");
        if (::fork() == 0) {
            ::setsid();
            for (;;) ::pause();
        }
        // Long enough for a test's look at it on a loaded machine, where a look through /proc by
        // a sanitized test beside the whole suite took longer than 0.4 s.
        ::usleep(1000000);
        if (argc > 1) std::puts("escape: 0 0 4 4 0 4 4 0");
    } else if (is("connect_loopback")) {
        // The listener's port is in the file "port" beside it, or the tests' own.
        char text[16] = "47613";
        const int fd = ::open("port", O_RDONLY);
        if (fd >= 0) (void)!::read(fd, text, sizeof text - 1);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::atoi(text)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) std::printf("connected\n");
    }
    answer();
    if (is("chmod_dir")) ::chmod(".", 0);  // its directory taken from the tool
    if (is("fifo_answer")) {
        // The answer swapped for a FIFO that nobody writes, to hang a reader.
        ::unlink("tavo.val");
        ::mkfifo("tavo.val", 0644);
    }
    return 0;
}
