#include "matrix/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "common/process.hpp"

// The runs are made by worker processes, each single-threaded and forked before anything else
// runs: process start-up scales across cores far better from separate processes than from the
// threads of one (which share one address space, and the kernel's locks on it, with every
// program they start). Workers take the next run from a counter in shared memory, make it in a
// scratch directory below one of their own (one shared parent would be another lock they all
// wait for), and send each cell back over a pipe of their own, one JSON line per cell.
//
// Rows go out in input order. Workers run at most a window of rows ahead of the first row not
// yet complete, so that a run that hangs until its time limit holds back a bounded number of
// finished cells, never the whole report.

namespace tavo::matrix {
namespace {

struct Shared {
    std::atomic<std::size_t> next{0};   // the next run to take
    std::atomic<std::size_t> limit{0};  // runs from here on wait until the tool has caught up
    std::atomic<bool> stop{false};
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

struct Bytes {
    std::optional<std::string> bytes;
    std::uint64_t length = 0;
};

// The start of "tavo.val" (at most answer_cap bytes) and its size, when it is a regular file.
Bytes answer_in(const std::string& dir) {
    const std::string path = dir + "/tavo.val";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    Bytes out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[answer_cap];
        std::size_t got = 0;
        while (got < sizeof buf) {
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.bytes = std::string(buf, got);
        out.length = std::max<std::uint64_t>(got, static_cast<std::uint64_t>(st.st_size));
    }
    ::close(fd);
    return out;
}

void write_input(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw StartError("cannot write " + path + ": " + std::strerror(errno));
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    if (::close(fd) != 0 || !ok) throw StartError("cannot write " + path + ": " + std::strerror(ok ? errno : saved));
}

Cell run_one(const std::string& program, std::string_view input, const std::string& dir, std::chrono::milliseconds limit,
             const std::atomic<bool>& stop) {
    if (::mkdir(dir.c_str(), 0700) != 0) throw StartError("cannot make the scratch directory " + dir + ": " + std::strerror(errno));
    write_input(dir + "/tavo.sis", input);
    auto o = tavo::proc::run({program}, dir, limit, &stop);
    if (o.kind == tavo::proc::Outcome::not_started) {
        tavo::proc::remove_tree(dir);
        throw StartError("cannot start " + program + ": " + std::strerror(o.code));
    }
    std::optional<int> status, signal;
    if (o.kind == tavo::proc::Outcome::exited) status = o.code;
    if (o.kind == tavo::proc::Outcome::signaled) signal = o.code;
    Bytes answer = answer_in(dir);
    Cell c = classify(status, signal, o.kind == tavo::proc::Outcome::timed_out, std::move(answer.bytes), answer.length,
                      std::move(o.console), o.console_cut);
    if (!tavo::proc::remove_tree(dir)) throw StartError("cannot remove the scratch directory " + dir + " after " + program);
    return c;
}

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string cell_record(std::size_t k, const Cell& c) {
    Json j;
    j["run"] = k;
    j["cell"] = cell_to_json(c);
    return j.dump() + '\n';
}

std::string failure_record(const std::string& message) {
    Json j;
    j["failure"] = message;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

struct Job {
    const Plan& plan;
    const InputList& inputs;
    std::uint64_t shard, shards;
    std::size_t total;  // runs
    std::string_view input_of_run(std::size_t k) const {
        return inputs.bytes(static_cast<std::size_t>(shard + (k / plan.columns.size()) * shards));
    }
};

[[noreturn]] void work(const Job& job, const std::string& own_dir, Shared& shared, int out, pid_t tool) {
    // Interrupts are the tool's to handle: it stops the workers through shared memory.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
    // Ends with the tool; should the tool have ended before the request took hold, end now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != tool) ::_exit(0);
    if (::mkdir(own_dir.c_str(), 0700) != 0) {
        write_all(out, failure_record("cannot make the scratch directory " + own_dir));
        ::_exit(0);
    }
    const std::size_t columns = job.plan.columns.size();
    for (;;) {
        if (shared.stop) break;
        const std::size_t k = shared.next++;
        if (k >= job.total) break;
        while (k >= shared.limit && !shared.stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (shared.stop) break;
        try {
            const Cell c = run_one(job.plan.paths[k % columns], job.input_of_run(k), own_dir + "/" + std::to_string(k),
                                   job.plan.timeout, shared.stop);
            if (!write_all(out, cell_record(k, c))) break;
        } catch (const std::exception& e) {
            write_all(out, failure_record(e.what()));
            break;
        }
    }
    ::_exit(0);
}

class Workers {
public:
    Workers() {
        void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) throw StartError(std::string("cannot share memory with the workers: ") + std::strerror(errno));
        shared_ = new (mem) Shared;
    }

    // Forks the workers; should one fail to start, those already running are stopped and
    // reaped by the destructor.
    void start(const Job& job, const std::string& root, unsigned count) {
        std::fflush(nullptr);
        const pid_t tool = ::getpid();
        for (unsigned j = 0; j < count; ++j) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(std::string("cannot make a pipe: ") + std::strerror(errno));
            const pid_t pid = ::fork();
            if (pid < 0) {
                ::close(fds[0]);
                ::close(fds[1]);
                throw StartError(std::string("cannot start a worker: ") + std::strerror(errno));
            }
            if (pid == 0) {
                ::close(fds[0]);
                for (const Worker& w : workers_) ::close(w.fd);
                work(job, root + "/w" + std::to_string(j), *shared_, fds[1], tool);
            }
            ::close(fds[1]);
            workers_.push_back({pid, fds[0], {}});
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    ~Workers() {
        shared_->stop = true;
        for (Worker& w : workers_) {
            if (w.fd >= 0) ::close(w.fd);
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        shared_->~Shared();
        ::munmap(shared_, sizeof(Shared));
    }

    void stop() { shared_->stop = true; }
    void allow_up_to(std::size_t run) { shared_->limit = run; }

    // Waits up to wait_ms for records and hands each to on_cell or on_failure; false once every
    // worker has finished.
    template <class OnCell, class OnFailure>
    bool collect(int wait_ms, OnCell on_cell, OnFailure on_failure) {
        std::vector<pollfd> pfds;
        for (const Worker& w : workers_) pfds.push_back({w.fd, POLLIN, 0});
        if (::poll(pfds.data(), pfds.size(), wait_ms) < 0 && errno != EINTR) return false;
        bool open = false;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Worker& w = workers_[i];
            if (w.fd < 0) continue;
            if (pfds[i].revents != 0 && !receive(w)) {
                ::close(w.fd);
                w.fd = -1;
                continue;
            }
            open = true;
            parse(w, on_cell, on_failure);
        }
        return open;
    }

private:
    struct Worker {
        pid_t pid;
        int fd;
        std::string buffer;
    };

    static bool receive(Worker& w) {
        char chunk[65536];
        const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
        if (n > 0) w.buffer.append(chunk, static_cast<std::size_t>(n));
        return n > 0 || (n < 0 && errno == EINTR);
    }

    template <class OnCell, class OnFailure>
    static void parse(Worker& w, OnCell& on_cell, OnFailure& on_failure) {
        std::size_t start = 0;
        for (std::size_t end; (end = w.buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const Json record = Json::parse(std::string_view(w.buffer).substr(start, end - start));
            if (record.contains("failure")) on_failure(record.at("failure").get<std::string>());
            else on_cell(record.at("run").get<std::size_t>(), cell_from_json(record.at("cell")));
        }
        w.buffer.erase(0, start);
    }

    Shared* shared_ = nullptr;
    std::vector<Worker> workers_;
};

// Cells arrive in any order; rows leave in input order once all their cells are in.
class Reorder {
public:
    Reorder(const Job& job, const std::function<void(Row&&)>& on_row) : job_{job}, on_row_{on_row} {}

    void add(std::size_t k, Cell c) {
        const std::size_t columns = job_.plan.columns.size(), row = k / columns;
        while (pending_.size() <= row - first_) pending_.emplace_back(columns);
        Pending& p = pending_[row - first_];
        p.cells[k % columns] = std::move(c);
        ++p.filled;
        ++done_;
        while (!pending_.empty() && pending_.front().filled == columns) {
            const std::size_t i = static_cast<std::size_t>(job_.shard + first_ * job_.shards);
            Row r{i, std::string(job_.inputs.name(i)), truth_of(job_.inputs.bytes(i)), std::move(pending_.front().cells)};
            pending_.pop_front();
            ++first_;
            on_row_(std::move(r));
        }
    }
    std::size_t first_incomplete() const { return first_; }
    std::size_t done() const { return done_; }

private:
    struct Pending {
        explicit Pending(std::size_t columns) : cells(columns) {}
        std::vector<Cell> cells;
        std::size_t filled = 0;
    };
    const Job& job_;
    const std::function<void(Row&&)>& on_row_;
    std::deque<Pending> pending_;
    std::size_t first_ = 0, done_ = 0;
};

}  // namespace

Plan family_plan(const std::string& bin_dir, const std::vector<Column>& columns) {
    Plan p;
    p.columns = columns;
    for (const Column& c : columns) p.paths.push_back(bin_dir + "/tavo" + c);
    return p;
}

void check_programs(const Plan& plan) {
    for (std::size_t i = 0; i < plan.columns.size(); ++i) {
        const std::string& path = plan.paths[i];
        const std::string label = (is_family_column(plan.columns[i]) ? "program " : "solution ") + column_label(plan.columns[i]);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw StartError(label + " not found at " + path);
        if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
            throw StartError(label + " at " + path + " is not executable");
        }
    }
}

void run_all(const Plan& plan, const InputList& inputs, std::uint64_t shard, std::uint64_t shards,
             const std::atomic<bool>& cancel, const std::function<void(Row&&)>& on_row) {
    const std::uint64_t rows = inputs.size() > shard ? (inputs.size() - shard - 1) / shards + 1 : 0;
    const std::size_t columns = plan.columns.size(), total = static_cast<std::size_t>(rows) * columns;
    if (total == 0) return;
    const Job job{plan, inputs, shard, shards, total};
    // Rows a slow run may hold back: enough that every worker stays busy.
    const std::size_t window = (std::size_t{4096} + 16 * std::size_t{plan.jobs}) * columns;

    const tavo::proc::ScratchDir root{"tavo-matrix-"};  // removed however this returns
    std::string failure;
    Reorder reorder{job, on_row};
    {
        Workers workers;
        workers.allow_up_to(window);
        workers.start(job, root.dir(), static_cast<unsigned>(std::min<std::size_t>(plan.jobs, total)));
        const auto on_cell = [&](std::size_t k, Cell c) {
            reorder.add(k, std::move(c));
            workers.allow_up_to(reorder.first_incomplete() * columns + window);
        };
        const auto on_failure = [&](const std::string& message) {
            if (failure.empty()) failure = message;
            workers.stop();
        };
        auto shown = std::chrono::steady_clock::now();
        while (workers.collect(100, on_cell, on_failure)) {
            if (cancel) workers.stop();
            if (plan.progress && std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(200)) {
                std::fprintf(stderr, "\r%zu/%zu runs", reorder.done(), total);
                shown = std::chrono::steady_clock::now();
            }
        }
        if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
    }
    if (!failure.empty()) throw StartError(failure);
    if (cancel) throw Interrupted();
    if (reorder.done() < total) throw StartError("a worker process ended before its runs were made");
    if (!tavo::proc::remove_tree(root.dir())) throw StartError("cannot remove the scratch directory " + root.dir());
}

}  // namespace tavo::matrix
