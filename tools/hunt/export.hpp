#pragma once
// tavo-hunt --export DIR: the hunt's inputs as a contest problem package in the ICPC problem
// package format, version 2025-09. tavoH is the accepted solution, so the package's range is
// one where tavoH gives the geometric answer; every answer file holds the geometric answer.

#include <atomic>
#include <functional>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "judging/judge.hpp"
#include "cli/range.hpp"
#include "run/run.hpp"
#include "run/tool_error.hpp"
#include "hunt/hunt.hpp"

namespace tavo::hunt {

// A package that cannot be made: status 2 for a request that cannot be met, 3 for a place
// that cannot be written.
struct ExportError : ToolError {
    using ToolError::ToolError;
};

// The range of an export when none is given: the widest spans where tavoH is exact.
inline constexpr Range export_default_range = task_range;

// Refuses a range where tavoH departs from the geometric answer, naming the smallest such input.
void check_export_range(const Range& r);

// An input given with --cases, as read.
struct UserCase {
    std::string name;
    std::string bytes;
};

struct PackageCase {
    std::string name;  // "03-tells-apart-ABCIK-doubles": the file names' stem
    Task input;
    bool meets = false;  // the geometric answer
    std::string description;
};

// A setter's solution (--solution) offered to the package: its source goes into the directory
// of the verdicts it gets on the package's own cases.
struct OfferedSolution {
    std::string name;    // as given with --solution
    std::string source;  // the path of its source
    std::string file;    // its file name under submissions/<directory>/: package_file_name
};

// A solution placed in the package.
struct PackagedSolution {
    OfferedSolution solution;
    std::vector<judge::Judgement> verdicts;  // on the sample cases, then the secret ones
    std::string directory;                   // accepted, wrong_answer, ...
};

// Every offered solution run on every input as the package's judging system runs it: per
// solution (in the order offered), per input, its verdict.
using SolutionJudge = std::function<std::vector<std::vector<judge::Judgement>>(const std::vector<Task>&)>;

// The file a solution's source becomes in the package: its name made one the format allows, and
// the source's extension ("doubles.cpp").
std::string package_file_name(const std::string& name, const std::string& source);

// The package format's directory of a program's verdicts on its cases: accepted (AC only),
// wrong_answer, time_limit_exceeded, run_time_error (that verdict and AC), rejected (more than
// one kind); empty when one of them could not be judged (JE).
std::string verdict_directory(const std::vector<judge::Judgement>& verdicts);

// The package format written: the ICPC format 2025-09, or the legacy one that older judging
// systems and verifiers read (a LaTeX statement, validator flags in data/testdata.yaml, no
// invalid inputs, no version, uuid or constants in problem.yaml, a license).
enum class ExportFormat { current, legacy };

// "2025-09", "legacy"; and back (nullopt for another name).
const char* export_format_name(ExportFormat f);
std::optional<ExportFormat> export_format_named(std::string_view name);

// What a judging system may say of the directory's name, which the legacy format takes as the
// problem's short name ([a-z0-9]+); empty when it is such a name.
std::string short_name_problem(const std::string& dir);

// Refuses (status 2), before any search is made, a directory that cannot take the package: one
// that is not a directory, not empty without `force`, or where nothing can be written beside it
// (its parent missing, not a directory, or not writable).
void check_export_dir(const std::string& dir, bool force);

// A time limit found from the setter's solutions' runs on the package's tests
// (--time-limit-from-solutions), by the slowest accepted run's CPU time times `factor`; a
// time_limit_exceeded solution must be slower than it times `margin`.
struct FoundTimeLimit {
    std::chrono::milliseconds limit{1000};
    double factor = 2, margin = 1.5;
    // How it was found, in words: "the slowest accepted run's CPU time (accepted/right on
    // data/secret/03-..., 0.001 s) times 2, rounded up to a whole second".
    std::string words;
};

struct Package {
    ExportFormat format = ExportFormat::current;
    Range range;
    run::Limits limits;  // of one run of a submission: time_limit (its CPU time), memory and output
    // In place of limits.cpu where found: 2025-09 states it as time_limit; the legacy format,
    // which takes no time limit, states the rule its judging system applies instead.
    std::optional<FoundTimeLimit> time_limit;
    run::OutputRules output_rules;  // the default output validator's, stated where they are not its defaults
    std::vector<PackageCase> sample, secret;
    std::vector<std::pair<char, std::string>> submissions;  // program letter, directory under submissions/
    std::vector<PackagedSolution> solutions;                // the setter's, beside the family's
    std::vector<std::string> left_out;                      // the user's inputs and solutions not taken, each with why
};

// What goes into a package beside the hunt's findings.
struct ExportRequest {
    std::vector<UserCase> cases;  // --cases
    run::Limits limits = {};
    ExportFormat format = ExportFormat::current;
    run::OutputRules rules;  // the default output validator's, as the solutions were judged by
    std::vector<OfferedSolution> solutions;
    SolutionJudge judge_solutions;      // needed when there are solutions
    std::vector<std::string> left_out;  // what was left out before (a solution given as an executable, ...)
};

// The package of a hunt's findings (searched in the range): the suite, the smallest input per
// program, the user's inputs that lie in the range, and the range's own widest inputs, each
// once, in that order; a few plain samples; each program and each offered solution in the
// directory of its verdicts. A case is named and described by every program and solution it
// tells apart ("05-tells-apart-ABJ-doubles-crash").
Package plan_package(const Findings& f, const ExportRequest& request = {});

// The package's files, each as a path relative to its root and its bytes (a solution's source
// read from its path; throws ExportError, status 3, when it cannot be read).
std::vector<std::pair<std::string, std::string>> package_files(const Package& p);

// Writes the files to dir: into a fresh directory beside it, renamed into place when all is
// written, so that dir never holds half a package. A dir that exists must be empty unless
// `force`, which replaces it. Stops, leaving nothing behind, when *cancel turns true: Cancelled,
// status 130, "interrupted", as the hunt ends on an interrupt.
struct Cancelled : ToolError {
    Cancelled() : ToolError(130, "interrupted") {}
};
void write_package(const std::vector<std::pair<std::string, std::string>>& files, const std::string& dir, bool force,
                   const std::atomic<bool>* cancel);

}  // namespace tavo::hunt
