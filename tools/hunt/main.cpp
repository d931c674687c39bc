// tavo-hunt: the smallest inputs that tell each program apart from tavoH, with their proofs,
// and the fewest inputs that tell them all apart.

#include <algorithm>
#include <cmath>
#include <set>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/progress.hpp"
#include "stress/command.hpp"
#include "stress/options.hpp"
#include "build/build.hpp"
#include "hunt/export.hpp"
#include "hunt/hunt.hpp"
#include "inputs/inputs.hpp"
#include "hunt/options.hpp"
#include "hunt/solutions.hpp"
#include "hunt/timing.hpp"
#include "run/process.hpp"
#include "hunt/report.hpp"
#include "judging/judge.hpp"
#include "run/signals.hpp"

namespace {

using namespace tavo::hunt;

// A cases file that cannot be written: status 2.
struct FileError : tavo::ToolError {
    explicit FileError(const std::string& message) : ToolError(2, message) {}
};

// The single check after flush covers a failed open, a failed write and a failed flush, since each
// leaves the stream in a failed state. Opening empties an existing file, so a failure can leave it
// truncated.
void write_cases(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw FileError("cannot write " + path);
}

// The inputs of a --cases file, as the programs would be given them.
std::vector<UserCase> read_user_cases(const std::string& path, const std::atomic<bool>& interrupted) {
    struct Stopped {};
    try {
        const auto list = tavo::inputs::gather(
            {{tavo::inputs::Source::cases_file, path}},
            [](const std::string& note) { std::cerr << "tavo-hunt: " << note << '\n'; }, interrupted, [] { throw Stopped{}; });
        std::vector<UserCase> out;
        for (std::size_t i = 0; i < list.size(); ++i) out.push_back({std::string(list.name(i)), std::string(list.bytes(i))});
        return out;
    } catch (const tavo::inputs::InputError& e) {
        throw UsageError(e.what());
    } catch (const Stopped&) {
        throw Cancelled{};
    }
}

// The exhaustive search's progress over the whole box -K..K, of (2K+1)^8 inputs: the shells
// below k hold those of the box -(k-1)..k-1, a shard about its share of them.
void show_progress(tavo::progress::Meter& meter, int box, const SearchShard& shard, int shell, std::uint64_t done,
                   std::chrono::steady_clock::time_point deadline) {
    const auto box_inputs = [&](int k) { return k < 0 ? 0.0 : std::pow(2.0 * k + 1, 8) / static_cast<double>(shard.count); };
    const int last = std::max(box, shell);  // a hunt goes on past its box until every program is told apart
    meter.update(box_inputs(shell - 1) + static_cast<double>(done), box_inputs(last),
                 "shell " + std::to_string(shell) + " of 0.." + std::to_string(last),
                 deadline == std::chrono::steady_clock::time_point::max() ? std::nullopt : std::optional(deadline));
}

// The package's solutions, offered in the order given (every solution searched, so that the
// cases name each one they tell apart); those with no source to give are said and not placed:
// one given as an executable, one that did not compile, and in the legacy format a C++ source
// that does not compile as C++17, as that format's judging systems compile C++. Two that would
// be one file are refused before any search.
ExportRequest export_request(const Options& o, std::vector<Solution>& solutions, const std::vector<NotCompiled>& not_compiled) {
    ExportRequest r;
    r.limits = o.runs.limits;
    r.format = *export_format_named(o.export_format);
    r.rules = o.judging.rules();
    std::optional<tavo::build::Builder> cpp17;
    for (Solution& s : solutions) {
        OfferedSolution offered{s.name, s.source, s.source.empty() ? std::string() : package_file_name(s.name, s.source)};
        if (s.source.empty()) {
            r.left_out.push_back("--solution " + s.name + ": given as an executable (" + s.path +
                                 "), not a source: left out of the package");
        } else if (r.format == ExportFormat::legacy &&
                   tavo::build::toolchain_for(s.source)->language == tavo::build::Language::cpp) {
            if (!cpp17) cpp17.emplace(o.runs.confine, tavo::build::CppStandard::cpp17);
            if (const tavo::build::Prepared p = cpp17->prepare(s.source); !p.compiled()) {
                r.left_out.push_back("--solution " + s.name +
                                     ": does not compile as C++17, as the legacy format's judging systems compile C++ (" +
                                     tavo::build::first_lines(p.compile_error, 2) + "): left out of the package");
                offered.source.clear();
            }
        }
        r.solutions.push_back(std::move(offered));
    }
    for (const NotCompiled& n : not_compiled)
        r.left_out.push_back("--solution " + n.name + ": CE, its source did not compile: left out of the package");
    std::set<std::string> files;
    for (const char letter : tavo::family_letters) files.insert(std::string("tavo") + letter + ".cpp");
    for (const OfferedSolution& s : r.solutions) {
        if (!s.file.empty() && !files.insert(s.file).second) {
            throw UsageError("--solution " + s.name + ": its source would be " + s.file +
                             " in the package, as another's is: give it another name");
        }
    }
    return r;
}

// The confinement of the runs (the check's and the solutions'), learnt before the search: with
// required and a layer missing, the hunt ends at once (status 3).
std::vector<tavo::sandbox::Layer> learn_confinement(const Options& o, const std::string& bin) {
    if (o.check) {
        if (const std::string missing = missing_program(bin); !missing.empty()) throw tavo::judge::NotStarted(missing);
    }
    if (!o.check && o.solutions.empty() && o.time_limit_solutions.empty()) return {};
    return tavo::sandbox::announce_layers(o.runs.confine, "tavo-hunt", std::cerr);
}

bool exporting(const Options& o) { return !o.export_dir.empty(); }

tavo::Range range_of(const Options& o) { return exporting(o) && !o.range.given ? export_default_range : o.range.range; }

// What would keep the package from being written, told before the search's work, not after it.
void check_export(const Options& o, const tavo::Range& range) {
    check_export_range(range);
    check_export_dir(o.export_dir, o.force);
    if (const std::string problem = short_name_problem(o.export_dir); !problem.empty())
        std::cerr << "tavo-hunt: --export: " << problem << '\n';
}

// The solutions compiled before the search, so that one that does not compile is told at once:
// it is CE, left out of the search (and of a package), and said in the report.
struct Compiled {
    std::vector<Solution> solutions;
    std::vector<NotCompiled> not_compiled;
};
Compiled compiled_solutions(const Options& o, tavo::build::Builder& builder) {
    Compiled out;
    for (Solution s : o.solutions) {
        tavo::build::Prepared p = builder.prepare(s.path);
        if (!p.compiled()) {
            std::cerr << "tavo-hunt: --solution " << s.name << ": CE: " << p.compile_error << '\n';
            out.not_compiled.push_back({s.name, s.path, p.compile_error});
            continue;
        }
        if (p.language) s.source = s.path;
        s.path = p.program;
        s.how = std::move(p.how);
        out.solutions.push_back(std::move(s));
    }
    return out;
}

// The setter's solutions for the package's time limit, compiled before the search too; none
// when one does not compile (said).
std::optional<std::vector<std::pair<tavo::matrix::Column, std::string>>> setter_solutions_compiled(
    const Options& o, tavo::build::Builder& builder) {
    if (o.time_limit_solutions.empty()) return std::vector<std::pair<tavo::matrix::Column, std::string>>{};
    auto setter = setter_solutions(o.time_limit_solutions);
    for (const auto& [name, path] : setter) {
        if (const tavo::build::Prepared p = builder.prepare(path); !p.compiled()) {
            std::cerr << "tavo-hunt: --time-limit-from-solutions: " << name << ": CE: " << p.compile_error << '\n';
            return std::nullopt;
        }
    }
    return setter;
}

// The hunt over the range, its exhaustive search's progress shown as the options say.
Findings hunt_as_told(const Options& o, const tavo::Range& range, const std::atomic<bool>& interrupted) {
    HuntPlan plan;
    plan.range = range;
    plan.jobs = o.jobs;
    plan.shard = o.shard;
    plan.box = o.box;
    if (o.time_limit) plan.deadline = std::chrono::steady_clock::now() + *o.time_limit;
    plan.cancel = &interrupted;
    tavo::progress::Meter meter{tavo::progress::shown(o.progress), "inputs"};
    if (meter.shown()) {
        plan.progress = [&](int shell, std::uint64_t done, std::uint64_t) {
            show_progress(meter, plan.box.value_or(least_shells - 1), plan.shard, shell, done, plan.deadline);
        };
    }
    Findings findings = hunt(plan);
    meter.clear();
    return findings;
}

// The solutions stress-searched, run on the candidates and joined to the suite.
void add_solutions_as_told(const Options& o, const std::vector<Solution>& solutions, const std::atomic<bool>& interrupted,
                           Findings& findings) {
    if (findings.certificate) throw UsageError("--solution needs the suite, which --box and --shard do not make");
    SolutionPlan sp{o.runs.policy()};
    sp.contract = o.judging.contract();
    sp.range = o.judging.range(o.range);
    sp.jobs = o.jobs;
    sp.stress_time = o.solution_time;
    sp.cancel = &interrupted;
    add_solutions(findings, solutions, sp);
}

std::vector<Named> joined(std::vector<Named> a, const std::vector<Named>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --smallest FILE and --suite FILE (a certificate has no suite).
void write_case_files(const Options& o, const Findings& findings, const std::vector<Named>& reported,
                      const std::vector<Named>& suite) {
    if (!o.smallest_file.empty()) {
        write_cases(
            o.smallest_file,
            cases_file("The smallest input telling each program apart from tavoH (tavo-hunt " TAVO_VERSION ")", {}, reported));
    }
    if (!o.suite_file.empty() && !findings.certificate) {
        write_cases(o.suite_file,
                    cases_file("The fewest inputs that together tell every program apart from tavoH (tavo-hunt " TAVO_VERSION ")",
                               suite_notes(findings), suite));
    }
}

// The package's time limit from the setter's solutions, run and judged on the package's tests
// by the hunt's own judging options (--solution-io, --strict-output); none without them.
std::optional<PackageTimeLimit> time_limit_of(const Options& o, Package& package,
                                              const std::vector<std::pair<tavo::matrix::Column, std::string>>& setter,
                                              tavo::build::Builder& builder, const std::atomic<bool>& interrupted) {
    if (setter.empty()) return std::nullopt;
    const tavo::matrix::Manifest::Judging judging{o.judging.io, o.judging.rules(), package.range};
    PackageTiming t = time_package(package, setter, builder, o.runs.policy(), judging, o.jobs, interrupted);
    package.time_limit = t.limit;
    return PackageTimeLimit{t.tests, std::move(t.lines), std::move(t.departures), std::move(t.json)};
}

// A solution in which the stress search found no difference, yet one that fails a test of the
// package: run as the package's judging system runs it, with nothing but standard input and
// output, where the search gave it tavo.sis too and took tavo.val. Said, as it is otherwise
// only seen in the directory it went into.
void tell_solutions_failing_only_as_packaged(const Findings& findings, const Package& package, tavo::run::SolutionIo io) {
    for (const PackagedSolution& p : package.solutions) {
        const auto searched = std::find_if(findings.solutions.begin(), findings.solutions.end(),
                                           [&](const SolutionFinding& f) { return f.solution.name == p.solution.name; });
        if (p.directory == "accepted" || searched == findings.solutions.end() || searched->differs) continue;
        std::cerr << "tavo-hunt: --export: " << p.solution.name << ": the stress search found no difference (--solution-io "
                  << tavo::run::io_name(io) << "), but run as the package's judging system runs it (input on standard input "
                  << "only, the answer read from standard output) it is not AC on every test, so it goes into submissions/"
                  << p.directory << (io == tavo::run::SolutionIo::stdio ? "" : ": does it read tavo.sis or write tavo.val?")
                  << '\n';
    }
}

// The package planned and written: the user's cases, and the solutions judged on its cases as
// its judging system will judge them (input on standard input only, the answer from standard
// output, by the package's rules).
PackageSummary export_package(const Options& o, const Findings& findings, ExportRequest request,
                              const std::vector<Solution>& solutions,
                              const std::vector<std::pair<tavo::matrix::Column, std::string>>& setter,
                              tavo::build::Builder& builder, const std::atomic<bool>& interrupted) {
    SolutionPlan as_packaged{o.runs.policy()};
    as_packaged.contract = tavo::run::Contract::of_solution(tavo::run::SolutionIo::stdio, request.rules);
    as_packaged.jobs = o.jobs;
    as_packaged.cancel = &interrupted;
    request.judge_solutions = [&](const std::vector<tavo::Task>& inputs) { return judge_on(solutions, inputs, as_packaged); };
    Package package = plan_package(findings, request);
    if (interrupted) throw Cancelled{};
    for (const std::string& why : package.left_out) std::cerr << "tavo-hunt: left out of the package: " << why << '\n';
    tell_solutions_failing_only_as_packaged(findings, package, o.judging.io);
    std::optional<PackageTimeLimit> time_limit = time_limit_of(o, package, setter, builder, interrupted);
    write_package(package_files(package), o.export_dir, o.force, &interrupted);
    PackageSummary summary{o.export_dir,
                           package.sample.size(),
                           package.secret.size(),
                           package.submissions,
                           package.left_out,
                           std::move(time_limit),
                           {}};
    for (const PackagedSolution& s : package.solutions) {
        summary.solutions.push_back({s.solution.name, "submissions/" + s.directory + "/" + s.solution.file});
    }
    return summary;
}

// The report on standard output; false when it could not be written.
bool write_report(Format format, const Run& report) {
    if (format == Format::json) {
        std::cout << to_json(report).dump(2) << '\n';
    } else {
        write_text(std::cout, report);
    }
    return static_cast<bool>(std::cout.flush());
}

void tell_disagreements(const std::vector<Disagreement>& disagreements) {
    for (const Disagreement& d : disagreements) {
        std::cerr << "tavo-hunt: " << d.name << ": the built tavo" << d.program << " gives " << d.built
                  << ", the in-process family " << d.in_process << '\n';
    }
}

// The package is written; a setter's solution that is not as its directory permits is named.
bool tell_departures(const Run& report) {
    if (!report.package || !report.package->time_limit || report.package->time_limit->departures.empty()) return false;
    for (const std::string& d : report.package->time_limit->departures)
        std::cerr << "tavo-hunt: --time-limit-from-solutions: " << d << '\n';
    return true;
}

int run(int argc, char** argv) {
    // --against PATH: the stress search of any program against tavoH, a mode of its own.
    if (const std::vector<std::string> args(argv + 1, argv + argc); tavo::stress::asks_for_stress(args)) {
        return tavo::stress::run_command(args, "tavo-hunt", std::cout, std::cerr, tavo::signals::catch_interrupts());
    }
    const Options o = parse_options({argv + 1, argv + argc}, tavo::cli::hardware_jobs());
    if (o.request != tavo::cli::Request::run) return tavo::cli::answer(o.request, "tavo-hunt", usage, std::cout);
    const std::string bin = std::filesystem::absolute(o.bin_dir.empty() ? tavo::proc::own_directory() : o.bin_dir).string();
    const std::vector<tavo::sandbox::Layer> layers = learn_confinement(o, bin);
    const std::atomic<bool>& interrupted = tavo::signals::catch_interrupts();
    const tavo::Range range = range_of(o);
    if (exporting(o)) check_export(o, range);
    tavo::build::Builder builder{o.runs.confine};
    Compiled compiled = compiled_solutions(o, builder);
    const auto setter = setter_solutions_compiled(o, builder);
    if (!setter) return 1;
    ExportRequest request;
    if (exporting(o)) request = export_request(o, compiled.solutions, compiled.not_compiled);
    request.cases = o.cases_file.empty() ? std::vector<UserCase>{} : read_user_cases(o.cases_file, interrupted);

    Findings findings = hunt_as_told(o, range, interrupted);
    if (interrupted) throw Cancelled{};
    if (!compiled.solutions.empty()) {
        add_solutions_as_told(o, compiled.solutions, interrupted, findings);
        if (interrupted) throw Cancelled{};
    } else if (!o.solutions.empty() && findings.certificate) {
        throw UsageError("--solution needs the suite, which --box and --shard do not make");
    }
    const std::vector<Named> reported = smallest_cases(findings), suite = suite_cases(findings);
    Run report{findings, std::nullopt, bin, o.jobs, o.shard, std::nullopt, compiled.not_compiled};
    if (o.check) {
        report.check = check_built(bin, joined(reported, suite), o.jobs, o.runs.policy(), layers);
        if (interrupted) throw Cancelled{};
    }
    write_case_files(o, findings, reported, suite);
    if (exporting(o)) report.package = export_package(o, findings, request, compiled.solutions, *setter, builder, interrupted);
    if (!write_report(o.format, report)) {
        std::cerr << "tavo-hunt: cannot write the report\n";
        return 4;
    }
    const bool departs = tell_departures(report);
    if (report.check && !report.check->disagreements.empty()) {
        tell_disagreements(report.check->disagreements);
        return 5;
    }
    return findings.cut_short || !compiled.not_compiled.empty() || departs ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavo::signals::ignore_broken_pipe();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return tavo::cli::end_on_error("tavo-hunt", e, std::cerr);
    }
}
