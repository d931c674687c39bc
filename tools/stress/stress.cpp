#include "stress/stress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/judge.hpp"
#include "common/pool.hpp"
#include "common/process.hpp"
#include "stress/shrink.hpp"
#include "tavo/family.hpp"
#include "common/truth.hpp"

// The runs are made by the worker pool, their results coming back in the order of the
// sequence: the first that differs is the search's find, the same one for any number of
// workers, and every input before it was run.

namespace tavo::stress {
namespace {

std::string reference_code(const Task& t) { return judge::code_of(answers[index_of(reference)](t)); }

void check_program(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw StartError("program " + path + " not found");
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) throw StartError("program " + path + " is not executable");
}

[[noreturn]] void cannot_start(const std::string& path, int error) {
    throw StartError("cannot run " + path + ": " + std::strerror(error));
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
    run::Runner runner{plan.confine};
    std::size_t n = 0;
    bool cut = false;
    // The same failure: the program does again what it did, and tavoH otherwise.
    const auto fails = [&](const Task& t) {
        const std::string ref = reference_code(t);
        if (ref == code) return false;  // no run needed: it cannot fail so there
        const auto r = runner.run(plan.program, judge::sis_line(t), scratch.path(std::to_string(n++)), plan.limits, &cancel);
        if (!r || r->outcome == run::Outcome::unstarted) {
            cut = true;
            return false;
        }
        return r->code() == code;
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

    std::uint64_t runs = 0, exhaustive_runs = 0;
    std::optional<std::uint64_t> best;
    std::string best_code;
    const auto started = std::chrono::steady_clock::now();
    auto shown = started;
    pool::Settings settings;
    settings.jobs = plan.runs ? static_cast<unsigned>(std::min<std::uint64_t>(plan.jobs, *plan.runs)) : plan.jobs;
    settings.limits = plan.limits;
    settings.confine = plan.confine;
    settings.scratch_prefix = "tavo-stress-";
    const auto input_of = [&](std::uint64_t c) { return c * plan.shards + plan.shard; };
    pool::Hooks hooks;
    hooks.job = [&](std::uint64_t c) { return pool::Job{&plan.program, judge::sis_line(candidates.at(input_of(c)))}; };
    hooks.result = [&](std::uint64_t c, run::Result&& r) {
        if (r.outcome == run::Outcome::unstarted) cannot_start(plan.program, r.start_error);
        const std::uint64_t k = input_of(c);
        ++runs;
        if (k < candidates.exhaustive_count()) ++exhaustive_runs;
        if (r.code() == reference_code(candidates.at(k))) return true;
        best = k;
        best_code = r.code();
        return false;
    };
    hooks.keep_going = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (plan.progress && now - shown > std::chrono::milliseconds(200)) {
            const double s = std::chrono::duration<double>(now - started).count();
            std::fprintf(stderr, "\r%llu runs, %.0f/s", static_cast<unsigned long long>(runs), static_cast<double>(runs) / s);
            shown = now;
        }
        return !cancel && !(plan.time && now - started >= *plan.time);
    };
    try {
        pool::run_all(plan.runs.value_or(pool::unbounded), settings, hooks);
    } catch (const pool::Failure& e) {
        if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
        throw StartError("cannot run " + plan.program + ": " + e.what());
    } catch (...) {
        if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
        throw;
    }
    if (plan.progress) std::fprintf(stderr, "\r\x1b[K");
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.runs = runs;
    result.exhaustive_runs = exhaustive_runs;
    result.interrupted = cancel.load();
    // Every input before the find, or before the first not run, ran and agreed.
    if (plan.shards == 1) result.exhaustive_sum_done = sum_done(candidates, best.value_or(runs));
    if (best && !result.interrupted) result.found = shrink_found(plan, candidates, *best, best_code, result, cancel);
    if (cancel) result.interrupted = true;
    return result;
}

}  // namespace tavo::stress
