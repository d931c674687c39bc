#include "runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "process.hpp"

namespace tavo::matrix {
namespace {

// The scratch root and all below it go, also when a run throws.
struct ScratchRoot {
    std::string dir = tavo::proc::make_scratch_dir("tavo-matrix-");
    ~ScratchRoot() { tavo::proc::remove_tree(dir); }
};

std::optional<std::string> answer_in(const std::string& dir) {
    const std::string path = dir + "/tavo.val";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return tavo::proc::read_file(path);
}

Cell run_one(const Plan& plan, char program, const Input& input, const std::string& dir,
             const std::atomic<bool>& cancel) {
    if (::mkdir(dir.c_str(), 0700) != 0) throw StartError("cannot make the scratch directory " + dir);
    tavo::proc::write_file(dir + "/tavo.sis", input.bytes);
    auto o = tavo::proc::run({program_path(plan, program)}, dir, plan.timeout, &cancel);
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

    const ScratchRoot root;
    const std::size_t programs = plan.programs.size(), total = chosen.size() * programs;
    std::atomic<std::size_t> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::mutex failure_lock;
    std::string failure;

    auto worker = [&] {
        for (;;) {
            if (cancel || failed) return;
            const std::size_t k = next++;
            if (k >= total) return;
            InputResult& in = report.inputs[k / programs];
            const char program = plan.programs[k % programs];
            try {
                in.cells[k % programs] = run_one(plan, program, inputs[in.index], root.dir + "/" + std::to_string(k), cancel);
            } catch (const std::exception& e) {
                const std::lock_guard lock{failure_lock};
                if (!failed.exchange(true)) failure = e.what();
                return;
            }
            ++done;
        }
    };

    std::vector<std::thread> threads;
    const unsigned jobs = std::max(1u, std::min<unsigned>(plan.jobs, static_cast<unsigned>(std::max<std::size_t>(total, 1))));
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(worker);
    if (plan.progress) {
        while (done < total && !cancel && !failed) {
            std::fprintf(stderr, "\r%zu/%zu runs", done.load(), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::fprintf(stderr, "\r\x1b[K");
    }
    for (auto& t : threads) t.join();

    if (failed) throw StartError(failure);
    if (cancel) throw Interrupted();
    return report;
}

}  // namespace tavo::matrix
