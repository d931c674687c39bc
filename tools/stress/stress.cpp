#include "stress/stress.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <vector>

#include "common/judge.hpp"
#include "common/process.hpp"
#include "stress/shrink.hpp"
#include "tavo/family.hpp"
#include "common/truth.hpp"

// As in tavo-matrix, the runs are made by single-threaded worker processes forked before
// anything else runs (process start-up scales across cores far better from separate processes
// than from the threads of one), each with a scratch directory of its own. They take the next
// input's number from a counter in shared memory, and the smallest number on which the
// program was seen to differ is kept there too: no worker starts an input beyond it, and each
// finishes those below it, so the search stops at the first difference of the sequence, the
// same one for any number of workers.

namespace tavo::stress {
namespace {

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

struct Shared {
    std::atomic<std::uint64_t> next{0};   // the next number to hand out (counted within the shard)
    std::atomic<std::uint64_t> best{none};  // the smallest input number found to differ
    std::atomic<std::uint64_t> runs{0}, exhaustive_runs{0};
    std::atomic<bool> stop{false};          // time is up or interrupted: runs under way are killed
};

// What a worker tells the tool, in one write no longer than PIPE_BUF, so that the workers can
// share one pipe.
struct Record {
    enum Kind : std::uint8_t { differs, cancelled, failed } kind;
    std::uint64_t k;
    char text[48];
};
static_assert(sizeof(Record) <= PIPE_BUF);

void put_text(Record& r, const std::string& s) {
    const std::size_t n = std::min(s.size(), sizeof r.text - 1);
    std::memcpy(r.text, s.data(), n);
    r.text[n] = '\0';
}

void send(int fd, Record::Kind kind, std::uint64_t k, const std::string& text) {
    Record r{};
    r.kind = kind;
    r.k = k;
    put_text(r, text);
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

void lower_to(std::atomic<std::uint64_t>& a, std::uint64_t v) {
    std::uint64_t cur = a.load();
    while (v < cur && !a.compare_exchange_weak(cur, v)) {
    }
}

std::string reference_code(const Task& t) { return judge::code_of(answers[index_of(reference)](t)); }

[[noreturn]] void work(const Plan& plan, const Candidates& candidates, const std::string& own_dir, Shared& shared,
                       int out) {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::mkdir(own_dir.c_str(), 0700) != 0) {
        send(out, Record::failed, 0, "cannot make a scratch directory");
        ::_exit(0);
    }
    while (!shared.stop) {
        const std::uint64_t c = shared.next++;
        if (plan.runs && c >= *plan.runs) break;
        const std::uint64_t k = c * plan.shards + plan.shard;
        if (k > shared.best) break;
        const Task t = candidates.at(k);
        judge::Run r;
        try {
            r = judge::run_on(plan.program, judge::sis_line(t), own_dir + "/" + std::to_string(c), plan.timeout, &shared.stop);
        } catch (const std::exception& e) {
            send(out, Record::failed, k, e.what());
            break;
        }
        if (r.outcome.kind == proc::Outcome::not_started) {
            send(out, Record::failed, k, std::strerror(r.outcome.code));
            break;
        }
        if (r.outcome.kind == proc::Outcome::cancelled) {
            send(out, Record::cancelled, k, "");
            break;
        }
        ++shared.runs;
        if (k < candidates.exhaustive_count()) ++shared.exhaustive_runs;
        if (r.code != reference_code(t)) {
            lower_to(shared.best, k);
            send(out, Record::differs, k, r.code);
        }
    }
    proc::remove_tree(own_dir);
    ::_exit(0);
}

class SharedMemory {
public:
    SharedMemory() {
        void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) throw StartError(std::string("cannot share memory with the workers: ") + std::strerror(errno));
        shared_ = new (mem) Shared;
    }
    ~SharedMemory() {
        shared_->~Shared();
        ::munmap(shared_, sizeof(Shared));
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    Shared& operator*() const { return *shared_; }
    Shared* operator->() const { return shared_; }

private:
    Shared* shared_;
};

// The workers and the read end of the pipe they share; on leaving, the workers are stopped and reaped.
class Workers {
public:
    explicit Workers(Shared& shared) : shared_{shared} {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        shared_.stop = true;
        if (read_ >= 0) ::close(read_);
        for (const pid_t pid : pids_) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    void start(const Plan& plan, const Candidates& candidates, const std::string& root, unsigned count) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(std::string("cannot make a pipe: ") + std::strerror(errno));
        read_ = fds[0];
        std::fflush(nullptr);
        for (unsigned j = 0; j < count; ++j) {
            const pid_t pid = ::fork();
            if (pid < 0) {
                ::close(fds[1]);
                throw StartError(std::string("cannot start a worker: ") + std::strerror(errno));
            }
            if (pid == 0) {
                ::close(fds[0]);
                work(plan, candidates, root + "/w" + std::to_string(j), shared_, fds[1]);
            }
            pids_.push_back(pid);
        }
        ::close(fds[1]);
    }

    // Waits up to wait_ms for records; false once every worker has finished.
    template <class OnRecord>
    bool collect(int wait_ms, OnRecord on_record) {
        pollfd p{read_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return true;
        char chunk[sizeof(Record) * 64];
        const ssize_t n = ::read(read_, chunk, sizeof chunk);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        std::size_t used = 0;
        for (; buffer_.size() - used >= sizeof(Record); used += sizeof(Record)) {
            Record r;
            std::memcpy(&r, buffer_.data() + used, sizeof r);
            on_record(r);
        }
        buffer_.erase(0, used);
        return true;
    }

private:
    Shared& shared_;
    int read_ = -1;
    std::vector<pid_t> pids_;
    std::string buffer_;
};

void check_program(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw StartError("program " + path + " not found");
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) throw StartError("program " + path + " is not executable");
}

// The highest sum of magnitudes up to which every input was run and agreed with tavoH: the
// inputs numbered below `frontier` all did.
int sum_done(const Candidates& c, std::uint64_t frontier) {
    int s = -1;
    while (s < c.space().exhaustive_sum && c.count_below(s + 2) <= frontier) ++s;
    return s;
}

diagnose::Diagnosis family_on(const Task& t, const std::string& code) {
    std::string name = judge::sis_line(t);
    name.pop_back();
    diagnose::Row row{name, code, {}};
    for (std::size_t i = 0; i < family_size; ++i) row.family.push_back(judge::code_of(answers[i](t)));
    return diagnose::diagnose(family_letters, {row});
}

Found shrink_found(const Plan& plan, const Candidates& candidates, std::uint64_t k, const std::string& code,
                   const Result& result, const std::atomic<bool>& cancel) {
    Found f;
    f.index = k;
    f.exhaustive = k < candidates.exhaustive_count();
    f.first = candidates.at(k);
    f.first_code = code;
    f.first_reference = reference_code(f.first);

    const proc::ScratchDir scratch{"tavo-stress-shrink-"};
    std::size_t n = 0;
    bool cut = false;
    // The same failure: the program does again what it did, and tavoH otherwise.
    const auto fails = [&](const Task& t) {
        const std::string ref = reference_code(t);
        if (ref == code) return false;  // no run needed: it cannot fail so there
        const judge::Run r = judge::run_on(plan.program, judge::sis_line(t), scratch.path(std::to_string(n++)), plan.timeout, &cancel);
        if (r.outcome.kind == proc::Outcome::cancelled || r.outcome.kind == proc::Outcome::not_started) {
            cut = true;
            return false;
        }
        return r.code == code;
    };
    const Shrunk s = shrink(f.first, fails, plan.max_shrink_tries, [&] { return !cut && !cancel; });
    f.smallest = s.task;
    f.code = code;
    f.reference = reference_code(s.task);
    f.shrink_runs = s.tries;
    const bool all_smaller_run = plan.shards == 1 && magnitude(s.task) <= result.exhaustive_sum_done + 1;
    f.kind = all_smaller_run ? Smallest::of_all : s.complete ? Smallest::local : Smallest::cut;
    f.truth = truth::segments_meet(s.task);
    f.nearest = family_on(s.task, code);
    return f;
}

}  // namespace

Result search(const Plan& given, const std::atomic<bool>& cancel) {
    Plan plan = given;
    // Absolute, as the program starts in a scratch directory.
    plan.program = std::filesystem::absolute(plan.program).lexically_normal().string();
    check_program(plan.program);
    const Candidates candidates{plan.space};
    Result result;
    result.exhaustive_total = candidates.exhaustive_count();
    if (plan.shards > 1) {
        result.exhaustive_total = 0;
        for (std::uint64_t k = plan.shard; k < candidates.exhaustive_count(); k += plan.shards) ++result.exhaustive_total;
    }

    SharedMemory shared;
    std::uint64_t best = none, cancelled_at = none;
    std::string best_code, failure;
    const auto started = std::chrono::steady_clock::now();
    {
        const proc::ScratchDir root{"tavo-stress-"};
        Workers workers{*shared};
        const unsigned jobs = plan.runs ? static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, std::max<std::uint64_t>(*plan.runs, 1)))
                                        : plan.jobs;
        workers.start(plan, candidates, root.dir(), jobs);
        auto shown = started;
        const auto on_record = [&](const Record& r) {
            if (r.kind == Record::differs && r.k < best) {
                best = r.k;
                best_code = r.text;
            } else if (r.kind == Record::cancelled) {
                cancelled_at = std::min(cancelled_at, r.k);
            } else if (r.kind == Record::failed && failure.empty()) {
                failure = r.text;
                shared->stop = true;
            }
        };
        while (workers.collect(100, on_record)) {
            const auto now = std::chrono::steady_clock::now();
            if (cancel || (plan.time && now - started >= *plan.time)) shared->stop = true;
            if (plan.progress && now - shown > std::chrono::milliseconds(200)) {
                const double s = std::chrono::duration<double>(now - started).count();
                std::fprintf(stderr, "\r%llu runs, %.0f/s%s", static_cast<unsigned long long>(shared->runs.load()),
                             static_cast<double>(shared->runs.load()) / s, best == none ? "" : ", a difference found");
                shown = now;
            }
        }
        if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!failure.empty()) throw StartError("cannot run " + plan.program + ": " + failure);
    result.runs = shared->runs;
    result.exhaustive_runs = shared->exhaustive_runs;
    result.interrupted = cancel.load();
    if (plan.shards == 1) {
        std::uint64_t frontier = shared->next.load();
        if (plan.runs) frontier = std::min(frontier, *plan.runs);
        frontier = std::min({frontier, cancelled_at, best});
        result.exhaustive_sum_done = sum_done(candidates, frontier);
    }
    if (best != none && !result.interrupted) result.found = shrink_found(plan, candidates, best, best_code, result, cancel);
    if (cancel) result.interrupted = true;
    return result;
}

}  // namespace tavo::stress
