#include "hunt/timing.hpp"

#include <algorithm>

#include "judging/line.hpp"
#include "matrix/expectations.hpp"
#include "matrix/runner.hpp"

namespace tavo::hunt {
namespace {

const std::string kOption = "--time-limit-from-solutions";

// The package's tests as tavo-matrix --package names them: "data/secret/01-tells-apart-ACDG".
inputs::InputList tests_of(const Package& p) {
    inputs::InputList inputs;
    for (const auto& [dir, cases] : {std::pair{"data/sample/", &p.sample}, std::pair{"data/secret/", &p.secret}}) {
        for (const PackageCase& c : *cases) inputs.add(dir + c.name, canonical_line(c.input) + "\n");
    }
    return inputs;
}

// Every solution's judged runs, into a summary, as tavo-matrix makes one.
matrix::Summary judged(const matrix::Manifest& m, const matrix::Plan& plan, const inputs::InputList& inputs,
                       const std::atomic<bool>& cancel) {
    matrix::Summary s{m};
    try {
        matrix::run_rows(plan, inputs, 0, 1, cancel, [&](matrix::Row&& r) { s.add(r, matrix::facts_of(m, r)); });
    } catch (const matrix::Interrupted&) {
        throw Cancelled{};
    } catch (const matrix::StartError& e) {
        throw ExportError(3, kOption + ": " + e.what());
    }
    return s;
}

}  // namespace

std::vector<std::pair<matrix::Column, std::string>> setter_solutions(const std::string& dir) {
    std::vector<std::pair<matrix::Column, std::string>> out;
    try {
        out = matrix::solutions_in(dir, kOption);
    } catch (const inputs::InputError& e) {
        throw ExportError(2, e.what());
    } catch (const matrix::StartError& e) {
        throw ExportError(3, e.what());
    }
    const bool accepted = std::any_of(out.begin(), out.end(), [](const auto& s) { return s.first.starts_with("accepted/"); });
    if (!accepted)
        throw ExportError(2,
                          kOption + " " + dir + ": no solution in its accepted directory, whose runs the time limit comes from");
    return out;
}

PackageTiming time_package(const Package& p, const std::vector<std::pair<matrix::Column, std::string>>& solutions,
                           build::Builder& builder, const run::Policy& policy, const matrix::Manifest::Judging& judging,
                           unsigned jobs, const std::atomic<bool>& cancel) {
    const inputs::InputList inputs = tests_of(p);
    matrix::Plan plan{policy};
    plan.jobs = jobs;
    plan.range = p.range;
    // Compiled before the search (main.cpp), so that none fails here: the builder has them.
    if (const auto failed = matrix::add_solutions(plan, builder, solutions, judging); !failed.empty()) {
        throw ExportError(2, kOption + ": " + failed.front().name + ": CE: " + failed.front().compiler);
    }
    try {
        matrix::check_programs(plan);
    } catch (const matrix::StartError& e) {
        throw ExportError(3, kOption + ": " + e.what());
    }
    matrix::Manifest m{0, 1, inputs.size(), inputs.digest(), plan.columns, p.range, {}, plan.judging, {}};
    const matrix::Summary s = judged(m, plan, inputs, cancel);

    PackageTiming t;
    t.tests = inputs.size();
    const std::optional<matrix::TimeLimitFinding> found = matrix::time_limit_of(m, s);
    t.lines = matrix::time_limit_lines(*found);  // there is one: some solution is held to accepted
    if (!found->limit) throw ExportError(2, kOption + ": the package's tests give no time limit: " + found->none_because);
    t.finding = *found;
    t.limit = FoundTimeLimit{*found->limit, found->rule.factor, found->rule.margin,
                             "the slowest accepted run's CPU time " + matrix::found_limit_reason(*found)};
    t.json = matrix::time_limit_to_json(t.finding);
    for (const matrix::Expectation& e : matrix::expectations(m, s)) {
        if (!e.met) t.departures.push_back(matrix::expectation_line(e));
    }
    for (std::string& d : matrix::time_limit_departures(t.finding)) t.departures.push_back(std::move(d));
    return t;
}

}  // namespace tavo::hunt
