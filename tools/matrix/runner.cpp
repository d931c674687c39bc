#include "runner.hpp"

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
#include <new>

#include "process.hpp"

// The runs are made by worker processes, each single-threaded and forked before anything else
// runs: process start-up scales across cores far better from separate processes than from the
// threads of one (which share one address space, and the kernel's locks on it, with every
// program they start). Workers take the next run from a counter in shared memory, make it in a
// scratch directory below one of their own (one shared parent would be another lock they all
// wait for), and send each cell back over a pipe of their own.

namespace tavo::matrix {
namespace {

struct Shared {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
};

std::optional<std::string> answer_in(const std::string& dir) {
    const std::string path = dir + "/tavo.val";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return tavo::proc::read_file(path);
}

Cell run_one(const Plan& plan, char program, const Input& input, const std::string& dir, const std::atomic<bool>& stop) {
    if (::mkdir(dir.c_str(), 0700) != 0) throw StartError("cannot make the scratch directory " + dir);
    tavo::proc::write_file(dir + "/tavo.sis", input.bytes);
    auto o = tavo::proc::run({program_path(plan, program)}, dir, plan.timeout, &stop);
    if (o.kind == tavo::proc::Outcome::not_started) {
        tavo::proc::remove_tree(dir);
        throw StartError("cannot start " + program_path(plan, program) + ": " + std::strerror(o.code));
    }
    std::optional<int> status, signal;
    if (o.kind == tavo::proc::Outcome::exited) status = o.code;
    if (o.kind == tavo::proc::Outcome::signaled) signal = o.code;
    Cell c = classify(status, signal, o.kind == tavo::proc::Outcome::timed_out, answer_in(dir), std::move(o.console));
    tavo::proc::remove_tree(dir);
    return c;
}

// A record on a worker's pipe: the run's number, then its cell, or a failure's message.
constexpr std::uint8_t kFailure = 0xff;

void put(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put(std::string& out, const std::string& s) {
    put(out, std::uint64_t{s.size()});
    out += s;
}

std::string encode(std::uint64_t k, const Cell& c) {
    std::string out;
    put(out, k);
    out += static_cast<char>(c.outcome);
    out += static_cast<char>((c.exit_status ? 1 : 0) | (c.signal ? 2 : 0) | (c.answer ? 4 : 0));
    put(out, static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.exit_status.value_or(0))));
    put(out, static_cast<std::uint64_t>(c.signal.value_or(0)));
    put(out, c.answer.value_or(""));
    put(out, c.console);
    return out;
}

std::string encode_failure(const std::string& message) {
    std::string out;
    put(out, std::uint64_t{0});
    out += static_cast<char>(kFailure);
    put(out, message);
    return out;
}

// Reads records from the front of a buffer; false while a record is not yet complete.
class Decoder {
public:
    explicit Decoder(const std::string& b) : b_{b} {}
    bool u64(std::uint64_t& v) {
        if (b_.size() - pos_ < sizeof v) return false;
        std::memcpy(&v, b_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    bool byte(std::uint8_t& v) {
        if (pos_ >= b_.size()) return false;
        v = static_cast<std::uint8_t>(b_[pos_++]);
        return true;
    }
    bool str(std::string& s) {
        std::uint64_t n = 0;
        if (!u64(n) || b_.size() - pos_ < n) return false;
        s.assign(b_, pos_, n);
        pos_ += n;
        return true;
    }
    std::size_t pos() const { return pos_; }

private:
    const std::string& b_;
    std::size_t pos_ = 0;
};

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void work(const Plan& plan, const std::vector<Input>& inputs, const std::vector<std::size_t>& chosen,
                       const std::string& own_dir, Shared& shared, int out) {
    // Interrupts are the tool's to handle: it stops the workers through shared memory.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::size_t programs = plan.programs.size(), total = chosen.size() * programs;
    if (::mkdir(own_dir.c_str(), 0700) != 0) {
        write_all(out, encode_failure("cannot make the scratch directory " + own_dir));
        ::_exit(0);
    }
    for (;;) {
        if (shared.stop) break;
        const std::size_t k = shared.next++;
        if (k >= total) break;
        try {
            const Input& input = inputs[chosen[k / programs]];
            const Cell c = run_one(plan, plan.programs[k % programs], input, own_dir + "/" + std::to_string(k), shared.stop);
            if (!write_all(out, encode(k, c))) break;
        } catch (const std::exception& e) {
            write_all(out, encode_failure(e.what()));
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
    void start(const Plan& plan, const std::vector<Input>& inputs, const std::vector<std::size_t>& chosen,
               const std::string& root, unsigned count) {
        std::fflush(nullptr);
        for (unsigned j = 0; j < count; ++j) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(std::string("cannot make a pipe: ") + std::strerror(errno));
            const pid_t pid = ::fork();
            if (pid < 0) throw StartError(std::string("cannot start a worker: ") + std::strerror(errno));
            if (pid == 0) {
                ::close(fds[0]);
                for (const Worker& w : workers_) ::close(w.fd);
                work(plan, inputs, chosen, root + "/w" + std::to_string(j), *shared_, fds[1]);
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
        for (;;) {
            Decoder d{w.buffer};
            std::uint64_t k = 0, status = 0, signal = 0;
            std::uint8_t outcome = 0, present = 0;
            std::string answer, console;
            if (!d.u64(k) || !d.byte(outcome)) return;
            if (outcome == kFailure) {
                if (!d.str(console)) return;
                on_failure(console);
            } else {
                if (!d.byte(present) || !d.u64(status) || !d.u64(signal) || !d.str(answer) || !d.str(console)) return;
                Cell c;
                c.outcome = static_cast<Outcome>(outcome);
                if (present & 1) c.exit_status = static_cast<int>(static_cast<std::uint32_t>(status));
                if (present & 2) c.signal = static_cast<int>(signal);
                if (present & 4) c.answer = std::move(answer);
                c.console = std::move(console);
                on_cell(k, std::move(c));
            }
            w.buffer.erase(0, d.pos());
        }
    }

    Shared* shared_ = nullptr;
    std::vector<Worker> workers_;
};

}  // namespace

std::string program_path(const Plan& plan, char program) { return plan.bin_dir + "/tavo" + program; }

void check_programs(const Plan& plan) {
    for (const char p : plan.programs) {
        const std::string path = program_path(plan, p);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw StartError("program tavo" + std::string(1, p) + " not found at " + path);
        if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
            throw StartError("program tavo" + std::string(1, p) + " at " + path + " is not executable");
        }
    }
}

Report run_all(const Plan& plan, const std::vector<Input>& inputs, const std::vector<std::size_t>& chosen,
               const std::atomic<bool>& cancel) {
    Report report{plan.programs, {}};
    for (const std::size_t i : chosen) {
        report.inputs.push_back({i, inputs[i].name, truth_of(inputs[i].bytes), std::vector<Cell>(plan.programs.size())});
    }
    const std::size_t programs = plan.programs.size(), total = chosen.size() * programs;
    if (total == 0) return report;

    const tavo::proc::ScratchDir root{"tavo-matrix-"};  // removed however this returns
    std::size_t done = 0;
    std::string failure;
    {
        Workers workers;
        workers.start(plan, inputs, chosen, root.dir(), static_cast<unsigned>(std::min<std::size_t>(plan.jobs, total)));
        const auto on_cell = [&](std::uint64_t k, Cell c) {
            report.inputs[k / programs].cells[k % programs] = std::move(c);
            ++done;
        };
        const auto on_failure = [&](const std::string& message) {
            if (failure.empty()) failure = message;
            workers.stop();
        };
        auto shown = std::chrono::steady_clock::now();
        while (workers.collect(100, on_cell, on_failure)) {
            if (cancel) workers.stop();
            if (plan.progress && std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(200)) {
                std::fprintf(stderr, "\r%zu/%zu runs", done, total);
                shown = std::chrono::steady_clock::now();
            }
        }
        if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
    }
    if (!failure.empty()) throw StartError(failure);
    if (cancel) throw Interrupted();
    if (done < total) throw StartError("a worker process ended before its runs were made");
    return report;
}

}  // namespace tavo::matrix
