#pragma once
// The time limit that a problem's accepted solutions support, from their runs, and whether each
// solution meant to exceed it (time_limit_exceeded/) is slower than it by a margin, so that it
// fails on a judge faster than this machine too.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matrix/cell.hpp"
#include "matrix/model.hpp"

namespace tavo::matrix {

// The limit for the slowest accepted run's CPU time, by the rule. Reckoned in whole
// microseconds, the measurements' own grain, so that a figure such as 0.35 s times 2 is exactly
// 0.7 s and not a hair above it.
std::chrono::milliseconds limit_for(double slowest_cpu_seconds, const TimeLimitRule& rule = {});

// Whether a run that took `seconds` is slower than the limit by the rule's margin.
bool beyond_margin(double seconds, std::chrono::milliseconds limit, const TimeLimitRule& rule = {});

// The rule in words: "the slowest accepted run's CPU time times 2, rounded up to a whole second;
// a time_limit_exceeded solution's slowest run over 1.5 times the limit".
std::string rule_words(const TimeLimitRule& rule);

// "a whole second", "a multiple of 0.1 s": what a limit is rounded up to.
std::string resolution_words(const TimeLimitRule& rule);

// A limit as people and package files read it: "1", "0.5", "2.25".
std::string limit_text(std::chrono::milliseconds limit);

// A factor or margin as people and package files read it: "2", "1.5".
std::string factor_text(double x);

// One solution's slowest judged run (model.hpp: by CPU time, or by the wall clock where that stopped it).
struct SlowestRun {
    Column solution;
    std::string input;
    double seconds = 0;
    bool by_wall = false;
};

struct TimeLimitFinding {
    TimeLimitRule rule;
    std::optional<std::chrono::milliseconds> limit;  // none: none_because says why
    bool stated = false;                             // the limit is the one the package states, not one found
    std::string none_because;
    std::optional<SlowestRun> slowest_accepted;
    // Per solution held to time_limit_exceeded, in column order.
    struct Check {
        Column solution;
        std::optional<SlowestRun> slowest;  // none where no run of it was measured
        bool stopped = false;               // some run of it met a limit of the run (TLE)
        std::optional<bool> met;  // slower than the limit by the margin; none without a limit (a stated one: or a measured run)
    };
    std::vector<Check> checks;
    // Per solution held to accepted, where the package states the limit, in column order.
    struct AcceptedCheck {
        Column solution;
        std::optional<SlowestRun> slowest;  // none where no run of it was measured
        bool stopped = false;               // some run of it met a limit of the run (TLE): its time is not known
        bool over_limit = false;            // its slowest run is over the limit: the contest judges it TLE
        bool over_share = false;            // ... over the limit divided by the rule's factor, as the format wants none
    };
    std::vector<AcceptedCheck> accepted;
};

// The finding over the solutions held to accepted (their every judged run counts) and to
// time_limit_exceeded; none when the report holds neither. Where the judging states a time
// limit (a package's), that is the limit, and each accepted solution is checked against it;
// else it is found from the accepted solutions' runs, and no limit is known when no solution is
// held to accepted, when their runs were not measured, or when one of them met a limit of the
// run (its time is then not known). The rule is the judging's (a package's), or the defaults.
std::optional<TimeLimitFinding> time_limit_of(const Manifest& m, const Summary& s);
std::optional<TimeLimitFinding> time_limit_of(const Manifest& m, const Summary& s, const TimeLimitRule& rule);

// Where a limit found from the accepted solutions comes from: "(accepted/right on
// data/secret/01-crossing, 0.001 s) times 2, rounded up to a whole second". Only for a finding
// with a slowest accepted run.
std::string found_limit_reason(const TimeLimitFinding& f);

// The finding in lines: first the limit and where it comes from, then one per check.
std::vector<std::string> time_limit_lines(const TimeLimitFinding& f);

// "time_limit_exceeded/fast: not slower than 1.5 times the time limit of 1 s ...": one line per
// check that is not met (with a stated limit, per accepted solution over it or over its share
// of it too), as the tool names a departure.
std::vector<std::string> time_limit_departures(const TimeLimitFinding& f);

// As the JSON report's summary.time_limit holds it.
Json time_limit_to_json(const TimeLimitFinding& f);

// The table of each judged solution's times: a header and one row per judged input, each cell
// "AC 0.001 0.004" (verdict, CPU and wall-clock seconds, "?" where not measured). Rows are made
// one at a time from the summary, so that no form holds the table a second time.
class TimingTable {
public:
    TimingTable(const Manifest& m, const Summary& s);
    bool empty() const { return !measured_; }  // no run was measured: no table
    std::vector<std::string> header() const;
    std::size_t rows() const { return s_.judged_names.size(); }
    std::vector<std::string> row(std::size_t i) const;

private:
    const Manifest& m_;
    const Summary& s_;
    bool measured_ = false;
};

}  // namespace tavo::matrix
