#include "sandbox/cgroup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

namespace tavo::sandbox {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool write_text(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::optional<std::string> read_text(int fd) {
    char buf[4096];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> read_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto text = read_text(fd);
    ::close(fd);
    return text;
}

std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::uint64_t n = 0;
    if (!(in >> n)) return std::nullopt;
    return n;
}

// The value of "key N" among the lines of a flat-keyed file (memory.events, cpu.stat).
std::optional<std::uint64_t> keyed(const std::optional<std::string>& text, const std::string& key) {
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string k;
    std::uint64_t v = 0;
    while (in >> k >> v)
        if (k == key) return v;
    return std::nullopt;
}

// The path of the process's group in a hierarchy, from /proc/self/cgroup: the v2 line
// ("0::/path") when controller is empty, else the v1 line that lists it; with the name under
// which that hierarchy is mounted ("memory", "cpu,cpuacct").
std::optional<std::pair<std::string, std::string>> own_group(const std::string& self, const std::string& controller) {
    std::istringstream in(self);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string list = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (controller.empty()) {
            if (line.compare(0, first, "0") == 0 && list.empty()) return std::make_pair(list, path);
            continue;
        }
        std::istringstream names(list);
        for (std::string name; std::getline(names, name, ',');)
            if (name == controller) return std::make_pair(list, path);
    }
    return std::nullopt;
}

// "-RANDOM": keeps apart tools that have the same process number in different PID namespaces.
std::string random_suffix() {
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<std::uint32_t>(::time(nullptr));
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", random);
    return suffix;
}

// "tavo-PID-N-RANDOM": PID and N tell a person whose group it is.
std::string unique_name() {
    static std::atomic<unsigned> made{0};
    return "tavo-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + random_suffix();
}

// A group's directory stays locked (flock) by the process that made it for as long as that
// process lives: a group whose lock can be taken belongs to no live tool, whatever PID namespace
// it was made in (a process number would not tell: a tool in another PID namespace sees others).
// A group younger than this may be between its mkdir and its lock.
constexpr long stale_after_seconds = 60;

// Removes the groups that tools killed before they could remove their own left in parent: those
// no one holds locked, made a while ago, holding no task (rmdir refuses those that do).
void remove_stale(const std::string& parent) {
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "tavo-", 5) != 0) continue;
        const std::string path = parent + "/" + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || now - st.st_mtime < stale_after_seconds) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::rmdir(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

// Removes a group of this process's own once its tasks have left it: the last of a run's
// processes, killed with their keeper's PID namespace, may keep it busy a while longer (rmdir
// refuses with EBUSY), more so on a loaded machine, where two seconds were seen not to be
// enough. Ten seconds at most; only a tool that ends while a run is dying waits at all.
void remove_own(const std::string& dir) {
    for (int i = 0; i < 1000 && ::rmdir(dir.c_str()) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// O_CREAT only lets a directory laid out as the kernel's stand in for it: a new group always has the file.
int open_join(const std::string& dir) { return ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); }

// Moves the whole process, every thread of it, into the group at dir.
bool move_into(const std::string& dir) {
    const int fd = open_join(dir);
    if (fd < 0) return false;
    const std::string pid = std::to_string(::getpid());
    const bool moved = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Whether a v2 group hands the memory and pids controllers to the groups below it.
bool hands_down(const std::string& group) {
    const auto control = read_text(group + "/cgroup.subtree_control");
    return control && control->find("memory") != std::string::npos && control->find("pids") != std::string::npos;
}

bool holds_processes(const std::string& group) {
    const auto procs = read_text(group + "/cgroup.procs");
    return procs && procs->find_first_not_of(" \n") != std::string::npos;
}

// The names of the directories in dir.
std::vector<std::string> subdirectories(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        const std::string name = e->d_name;
        if (name != "." && name != ".." && ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// The group a tool in a group of cgroup v2 delegated to it (one it may write) moves itself into,
// so that the group can hand the memory and pids controllers to the workers' groups: the kernel
// lets no process stay in a group that hands controllers down (the root group apart). Its workers
// are forked into it, and tools they start are born in it; all of them make their groups beside it.
// The process that made it leaves it at exit: it takes the controllers back, returns to the group
// and removes it, where nothing else is below the group by then. A leaf its tool could not remove
// (killed, or other groups beside it) is swept as a stale group of a worker is.
constexpr const char* leaf_prefix = "tavo-tool-";

class Leaf {
public:
    static Leaf& of_this_process() {
        static Leaf leaf;
        return leaf;
    }
    Leaf(const Leaf&) = delete;
    Leaf& operator=(const Leaf&) = delete;

    // Moves the process out of group into a leaf of its own and has group hand memory and pids
    // (and cpu, where it has it) down; false, with the reason, when that cannot be done, leaving
    // the process where it was.
    bool enter(const std::string& group, std::string& why_not) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (hands_down(group)) return true;  // another thread of this process got here first
        if (!dir_.empty() && maker_ == ::getpid())
            return why_not = "cgroup v2: " + group + " does not hand memory and pids to its children", false;
        forget_inherited();
        const std::string dir = group + "/" + leaf_prefix + std::to_string(::getpid()) + random_suffix();
        const auto failed = [&](const std::string& what) {
            why_not = "cgroup v2: " + group + " does not hand memory and pids to its children, and the tool " + what + " (" +
                      std::strerror(errno) + ")";
            return false;
        };
        if (::mkdir(dir.c_str(), 0755) != 0) return failed("cannot make a group of its own in it to leave it for");
        lock_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || !move_into(dir)) {
            failed("cannot move itself into " + dir);
            abandon(dir);
            return false;
        }
        if (!enable(group)) {
            failed("in " + dir + " still cannot have it hand them (other processes stay in it)");
            (void)move_into(group);
            abandon(dir);
            return false;
        }
        group_ = group;
        dir_ = dir;
        maker_ = ::getpid();
        return true;
    }

    ~Leaf() {
        // A forked worker that exits normally runs this too: only the tool leaves the leaf.
        if (dir_.empty() || ::getpid() != maker_) return;
        const std::string own = dir_.substr(dir_.rfind('/') + 1);
        remove_stale_beside(own);
        if (subdirectories(group_) == std::vector<std::string>{own} &&
            write_text(group_ + "/cgroup.subtree_control", taken_back()) && move_into(group_))
            ::rmdir(dir_.c_str());
        ::close(lock_);
    }

private:
    Leaf() = default;

    // Writes "+memory +pids" (with "+cpu" where the group has it) to the group's subtree_control,
    // remembering which it enabled.
    bool enable(const std::string& group) {
        const auto before = read_text(group + "/cgroup.subtree_control").value_or("");
        const auto available = read_text(group + "/cgroup.controllers").value_or("");
        std::vector<std::string> wanted{"memory", "pids"};
        if (available.find("cpu") != std::string::npos) wanted.push_back("cpu");
        for (; wanted.size() >= 2; wanted.pop_back()) {  // cpu is welcome, memory and pids needed
            std::string text;
            for (const std::string& c : wanted) text += (text.empty() ? "+" : " +") + c;
            if (write_text(group + "/cgroup.subtree_control", text)) {
                for (const std::string& c : wanted)
                    if (before.find(c) == std::string::npos) enabled_.push_back(c);
                return true;
            }
        }
        return false;
    }

    std::string taken_back() const {
        std::string text;
        for (const std::string& c : enabled_) text += (text.empty() ? "-" : " -") + c;
        return text;
    }

    // The groups beside the leaf that tools killed before they could remove them left (those of
    // this tool's workers among them), however young, where no other tool is there: every live
    // tool in the group is in a leaf it holds locked, and only such a tool makes groups here.
    void remove_stale_beside(const std::string& own) const {
        std::vector<std::pair<std::string, int>> stale;
        bool another_tool = false;
        for (const std::string& name : subdirectories(group_)) {
            if (name == own || name.rfind("tavo-", 0) != 0) continue;
            const std::string path = group_ + "/" + name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                stale.emplace_back(path, fd);
                continue;
            }
            if (fd >= 0) ::close(fd);
            another_tool = another_tool || name.rfind(leaf_prefix, 0) == 0;
        }
        for (const auto& [path, fd] : stale) {
            if (!another_tool) ::rmdir(path.c_str());  // refused where a task is left
            ::close(fd);
        }
    }

    // A process forked from a tool in its leaf holds a copy of the tool's: not its to leave.
    void forget_inherited() {
        if (dir_.empty()) return;
        ::close(lock_);
        lock_ = -1;
        group_.clear(), dir_.clear(), enabled_.clear();
    }

    void abandon(const std::string& dir) {
        ::rmdir(dir.c_str());
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    std::mutex mutex_;
    std::string group_, dir_;
    std::vector<std::string> enabled_;
    pid_t maker_ = 0;
    int lock_ = -1;
};

// The group whose children the workers' groups are: the process's own, or the one above it
// where the process is in a tool's leaf there.
std::string parent_for_workers(const std::string& mount, const std::string& own) {
    const auto slash = own.rfind('/');
    if (slash != std::string::npos && own.compare(slash + 1, std::strlen(leaf_prefix), leaf_prefix) == 0) {
        std::string above = mount + own.substr(0, slash);
        if (hands_down(above)) return above;
    }
    return mount + own;
}

class Groups : public Cgroup {
public:
    ~Groups() override {
        for (const int fd : joins_) ::close(fd);
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) remove_own(*it);
        for (const int fd : locks_) ::close(fd);
    }
    const std::vector<int>& join_files() const noexcept override { return joins_; }

protected:
    // Makes dir, locks it and opens its cgroup.procs; false when any of it fails. (Two
    // controllers in one hierarchy make the same directory twice.)
    bool adopt(const std::string& dir) {
        remove_stale(dir.substr(0, dir.rfind('/')));
        const bool ours = std::find(dirs_.begin(), dirs_.end(), dir) != dirs_.end();
        if (!ours) {
            if (::mkdir(dir.c_str(), 0755) != 0) return false;
            dirs_.push_back(dir);
            const int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (lock < 0) return false;
            locks_.push_back(lock);
            if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return false;
        }
        const int fd = open_join(dir);
        if (fd < 0) return false;
        joins_.push_back(fd);
        return true;
    }

private:
    std::vector<std::string> dirs_;
    std::vector<int> joins_, locks_;
};

// One file of the group, opened at its first use and kept open, so that a run's reads and writes
// of it cost no open: read and written at its start, all by the worker: prepare before each run,
// the watch of the run's CPU time while it goes on (Watch::until), collect after it.
class File {
public:
    File() = default;
    void at(std::string path) { path_ = std::move(path); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::optional<std::string> read() { return open() ? read_text(fd_) : std::nullopt; }
    bool write(const std::string& text) {
        if (!open() || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
        if (plain_) (void)::ftruncate(fd_, static_cast<off_t>(text.size()));
        return true;
    }

private:
    bool open() {
        if (fd_ < 0 && !path_.empty()) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            struct statfs fs {};
            plain_ = fd_ >= 0 && ::fstatfs(fd_, &fs) == 0 && fs.f_type != CGROUP_SUPER_MAGIC && fs.f_type != CGROUP2_SUPER_MAGIC;
        }
        return fd_ >= 0;
    }
    std::string path_;
    int fd_ = -1;
    bool plain_ = false;  // a stand-in directory's plain file, which a shorter text does not end
};

// Writes a limit only when it changes: most runs of a worker share their limits.
class CachedWrite {
public:
    bool set(const std::string& path, std::uint64_t value) {
        if (last_ == value) return true;
        if (!write_text(path, std::to_string(value))) return false;
        last_ = value;
        return true;
    }
    void forget() { last_.reset(); }
    const std::optional<std::uint64_t>& value() const noexcept { return last_; }

private:
    std::optional<std::uint64_t> last_;
};

class V2 final : public Groups {
public:
    static std::unique_ptr<Cgroup> make(const std::string& mount, const std::string& self, std::string& why_not) {
        const auto own = own_group(self, "");
        if (!own) return why_not = "cgroup v2: the process is in no v2 group", nullptr;
        const std::string parent = parent_for_workers(mount, own->second);
        const auto controllers = read_text(parent + "/cgroup.controllers");
        if (!controllers || controllers->find("memory") == std::string::npos || controllers->find("pids") == std::string::npos)
            return why_not = "cgroup v2: no memory and pids controllers at " + parent, nullptr;
        if (!hands_down(parent)) {
            // The root group may hold processes and hand controllers down; any other first needs
            // the tool out of it.
            if (own->second != "/" && holds_processes(parent)) {
                if (!Leaf::of_this_process().enter(parent, why_not)) return nullptr;
            } else if (!write_text(parent + "/cgroup.subtree_control", "+memory +pids")) {
                return why_not = "cgroup v2: " + parent + " does not hand memory and pids to its children (" +
                                 std::strerror(errno) + ")",
                       nullptr;
            }
        }
        auto group = std::unique_ptr<V2>(new V2);
        group->dir_ = parent + "/" + unique_name();
        group->events_.at(group->dir_ + "/memory.events");
        group->cpu_stat_.at(group->dir_ + "/cpu.stat");
        group->peak_.at(group->dir_ + "/memory.peak");
        if (!group->adopt(group->dir_))
            return why_not = "cgroup v2: cannot make a group below " + parent + " (" + std::strerror(errno) + ")", nullptr;
        return group;
    }
    const char* version() const noexcept override { return "v2"; }
    bool measures_peak() const noexcept override { return peak_reset_; }

    bool prepare(std::uint64_t memory_bytes, unsigned tasks) override {
        if (!memory_.set(dir_ + "/memory.max", memory_bytes) || !tasks_.set(dir_ + "/pids.max", tasks)) return false;
        if (!swap_set_ && exists(dir_ + "/memory.swap.max")) swap_set_ = write_text(dir_ + "/memory.swap.max", "0");
        // The peak, reset for what is read through this descriptor (kernels from 6.12); where the
        // reset fails it is the group's lifetime peak, of no use for one run.
        peak_reset_ = peak_.write("reset\n");
        oom_kills_ = keyed(events_.read(), "oom_kill").value_or(0);
        cpu_usec_ = keyed(cpu_stat_.read(), "usage_usec");
        return true;
    }
    std::optional<double> cpu_seconds() override {
        const auto now = keyed(cpu_stat_.read(), "usage_usec");
        if (!now || !cpu_usec_ || *now < *cpu_usec_) return std::nullopt;
        return static_cast<double>(*now - *cpu_usec_) / 1e6;
    }
    CgroupUsage collect() override {
        CgroupUsage u;
        if (peak_reset_) u.peak_bytes = number(peak_.read());
        u.cpu_seconds = cpu_seconds();
        u.memory_exceeded = keyed(events_.read(), "oom_kill").value_or(0) > oom_kills_;
        // Killed at the limit, the run's peak was the limit; the kernel's rusage, left to stand in
        // where the peak cannot be reset, counts pages charged to other groups too (the program's
        // file, read first by another) and may tell more.
        if (!u.peak_bytes && u.memory_exceeded) u.peak_bytes = memory_.value();
        return u;
    }

private:
    V2() = default;
    std::string dir_;
    File events_, cpu_stat_, peak_;
    bool peak_reset_ = false, swap_set_ = false;
    CachedWrite memory_, tasks_;
    std::uint64_t oom_kills_ = 0;
    std::optional<std::uint64_t> cpu_usec_;
};

class V1 final : public Groups {
public:
    static std::unique_ptr<Cgroup> make(const std::string& root, const std::string& self, std::string& why_not) {
        auto group = std::unique_ptr<V1>(new V1);
        const std::string name = unique_name();
        // The directory of this worker's group in the hierarchy holding controller.
        const auto place = [&](const char* controller) -> std::string {
            const auto own = own_group(self, controller);
            if (!own) return {};
            for (const std::string& mount : {root + "/" + own->first, root + "/" + controller})
                if (exists(mount + own->second)) return mount + (own->second == "/" ? "" : own->second) + "/" + name;
            return {};
        };
        group->memory_dir_ = place("memory");
        if (group->memory_dir_.empty()) return why_not = "cgroup v1: no memory hierarchy under " + root, nullptr;
        if (!group->adopt(group->memory_dir_) || !exists(group->memory_dir_ + "/memory.limit_in_bytes")) {
            const std::string parent = group->memory_dir_.substr(0, group->memory_dir_.rfind('/'));
            return why_not = "cgroup v1: cannot make a group in " + parent + " (" + std::strerror(errno) + ")", nullptr;
        }
        group->swap_ = exists(group->memory_dir_ + "/memory.memsw.limit_in_bytes");
        // Processes and CPU from their own hierarchies, where they can be had.
        if (const std::string d = place("pids"); !d.empty() && group->adopt(d)) group->pids_dir_ = d;
        if (const std::string d = place("cpuacct"); !d.empty() && group->adopt(d)) group->cpuacct_dir_ = d;
        group->max_usage_.at(group->memory_dir_ + "/memory.max_usage_in_bytes");
        group->failcnt_.at(group->memory_dir_ + "/memory.failcnt");
        group->oom_control_.at(group->memory_dir_ + "/memory.oom_control");
        if (!group->cpuacct_dir_.empty()) group->cpu_usage_.at(group->cpuacct_dir_ + "/cpuacct.usage");
        return group;
    }
    const char* version() const noexcept override { return "v1"; }
    bool measures_peak() const noexcept override { return true; }

    bool prepare(std::uint64_t memory_bytes, unsigned tasks) override {
        if (!set_memory(memory_bytes)) return false;
        if (!pids_dir_.empty() && !tasks_.set(pids_dir_ + "/pids.max", tasks)) return false;
        max_usage_.write("0");
        failcnt_.write("0");
        oom_kills_ = keyed(oom_control_.read(), "oom_kill");
        if (!cpuacct_dir_.empty()) cpu_usage_.write("0");
        return true;
    }
    std::optional<double> cpu_seconds() override {
        if (cpuacct_dir_.empty()) return std::nullopt;
        const auto ns = number(cpu_usage_.read());
        if (!ns) return std::nullopt;
        return static_cast<double>(*ns) / 1e9;
    }
    CgroupUsage collect() override {
        CgroupUsage u;
        u.peak_bytes = number(max_usage_.read());
        u.cpu_seconds = cpu_seconds();
        // Kernels before 4.13 count no kills: a failed charge is the sign left.
        const auto kills = keyed(oom_control_.read(), "oom_kill");
        u.memory_exceeded = kills && oom_kills_ ? *kills > *oom_kills_ : number(failcnt_.read()).value_or(0) > 0;
        return u;
    }

private:
    V1() = default;

    // Memory and memory with swap at the same value, so that the limit is not met by swapping.
    // The memory limit may never be above the other: which is written first depends on the way.
    bool set_memory(std::uint64_t bytes) {
        const std::string mem = memory_dir_ + "/memory.limit_in_bytes", memsw = memory_dir_ + "/memory.memsw.limit_in_bytes";
        if (!swap_) return memory_.set(mem, bytes);
        if (memory_.set(mem, bytes) && swap_limit_.set(memsw, bytes)) return true;
        memory_.forget();
        swap_limit_.forget();
        return swap_limit_.set(memsw, bytes) && memory_.set(mem, bytes);
    }

    std::string memory_dir_, pids_dir_, cpuacct_dir_;
    File max_usage_, failcnt_, oom_control_, cpu_usage_;
    bool swap_ = false;
    CachedWrite memory_, swap_limit_, tasks_;
    std::optional<std::uint64_t> oom_kills_;
};

}  // namespace

std::unique_ptr<Cgroup> Cgroup::make(const std::string& root, const std::string& self, std::string& why_not) {
    // The unified hierarchy at the root, or beside the v1 ones in a hybrid layout.
    std::string v2_why;
    for (const std::string& mount : {root, root + "/unified"})
        if (exists(mount + "/cgroup.controllers"))
            if (auto group = V2::make(mount, self, v2_why)) return group;
    std::string v1_why;
    if (auto group = V1::make(root, self, v1_why)) return group;
    why_not = v2_why.empty() ? v1_why : v1_why + "; " + v2_why;
    return nullptr;
}

}  // namespace tavo::sandbox
