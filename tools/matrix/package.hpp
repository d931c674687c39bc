#pragma once
// tavo-matrix --package DIR: a contest problem package (the ICPC format, version 2025-09 or the
// legacy one) read as a judging system reads it, and what in it departs from the task: an
// answer file that is not the geometric answer, an input its validator refuses, an invalid
// input it accepts, a submission whose verdicts its directory does not permit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build/build.hpp"
#include "cli/cli.hpp"
#include "judging/judge.hpp"
#include "run/run.hpp"
#include "matrix/model.hpp"

namespace tavo::matrix {

// The verdicts of the package format: AC, WA, TLE, RTE. A run of ours ends in one of them
// (MLE and OLE are RTE there) or in none (JE: the tool could not run it).
enum class PackageVerdict { ac, wa, tle, rte };
std::optional<PackageVerdict> package_verdict(judge::Judgement j);
const char* package_verdict_name(PackageVerdict v);

// What a submission's verdicts may be: all of them among `permitted`, and at least one among
// `required` when it names any.
struct VerdictRule {
    std::set<PackageVerdict> permitted, required;
    std::string text() const;  // "permitted AC, WA; required WA"
};

// A directory's rule by the format (accepted, wrong_answer, time_limit_exceeded,
// run_time_error, rejected, brute_force); nullopt for another name.
std::optional<VerdictRule> directory_rule(const std::string& directory);

struct PackageTest {
    std::string name;                   // its path below the package without ".in": "data/secret/01-tells-apart-A"
    std::string input;                  // the bytes of the .in
    std::optional<std::string> answer;  // the bytes of the .ans, when there is one
    std::vector<std::string> validator_args;
    run::OutputRules output_rules;  // its group's output_validator_args (legacy: output_validator_flags)
};

struct PackageSubmission {
    std::string name;  // "accepted/tavoH.cpp"
    std::string path;
    VerdictRule rule;
};

// The limits its problem.yaml states (`limits:`): memory and output (MiB), which its runs are
// held to, each absent where it states none; and its time limit with the rule it is checked by
// (2025-09: time_limit in seconds, time_multipliers and time_resolution; legacy: no limit, and the rule its
// judging system finds one from the accepted submissions by, time_multiplier and
// time_safety_margin), the format's defaults where it states none.
struct PackageLimits {
    std::optional<std::uint64_t> memory_bytes, output_bytes;
    std::optional<std::chrono::milliseconds> time_limit;
    TimeLimitRule time_rule;
};

struct ProblemPackage {
    std::string format;  // "2025-09" or "legacy"
    PackageLimits limits;
    std::vector<PackageTest> tests;       // data/sample then data/secret, each in sorted path order
    std::vector<PackageTest> invalid;     // data/invalid_input: the validator must refuse each
    run::OutputRules output_rules;        // every test's: the default output validator's, unless the groups say other
    std::vector<std::string> validators;  // the files of input_validators/
    std::vector<PackageSubmission> submissions;
    std::vector<std::string> notes;  // what was skipped, and why
};

// Reads the package's layout; throws inputs::InputError naming what cannot be used (no problem.yaml, no
// test, an unreadable file, a submissions.yaml of a form it does not read, output validator
// flags other than case_sensitive and space_change_sensitive, or tests that state different ones).
ProblemPackage read_package(const std::string& dir);

// The limits a package's runs are judged under: the package's where it states them, the command
// line's where it gives one (or the package does not); each line of `said` one that departs from
// the package or fills in for it. With a stated time limit, the CPU limit is the next whole
// second above it times the rule's margin, so that a time_limit_exceeded submission can show it
// is slower than that (unless --cpu-limit is given); with none, at least the next whole second
// above the smallest limit that can be found (the rule's resolution) times the margin. The wall
// clock's is above the CPU's.
run::Limits judged_limits(const PackageLimits& package, const run::Limits& command_line, const cli::GivenLimits& given,
                          std::vector<std::string>& said);

// The geometric answer of an answer file as the package's default output validator reads it
// (run::accepts by its rules, as a submission's answer is): true or false when it is JAH or
// EI, nullopt when it is neither.
std::optional<bool> answer_file_says(const std::string& bytes, const run::OutputRules& rules);

// Whether a submission's verdict counts (in the order of judge::judgements) are what the rule permits.
bool rule_met(const VerdictRule& rule, const Summary::Solution& s);

}  // namespace tavo::matrix
