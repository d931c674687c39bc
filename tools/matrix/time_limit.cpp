#include "matrix/time_limit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "matrix/expectations.hpp"
#include "matrix/json.hpp"

namespace tavo::matrix {
namespace {

// Seconds in whole microseconds, the grain the kernel measures CPU time in; nothing below zero
// (nor NaN) counts, and nothing above thirty years, far beyond any limit a run may have.
std::uint64_t whole_microseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    constexpr double most = 1e15;
    return static_cast<std::uint64_t>(std::llround(std::min(seconds * 1e6, most)));
}

std::uint64_t microseconds_of(std::chrono::milliseconds t) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(t.count(), 0)) * 1000;
}

// The limit times the margin, in seconds, as the lines say it: "1.5 s".
std::string needed_text(const TimeLimitFinding& f) {
    return factor_text(static_cast<double>(f.limit->count()) / 1000.0 * f.rule.margin) + " s";
}

std::string run_text(const SlowestRun& r) {
    return run::seconds_text(r.seconds) + (r.by_wall ? " of wall-clock time" : " CPU") + " on " + r.input;
}

// The limit as a departure's line names it.
std::string limit_words(const TimeLimitFinding& f) {
    return f.stated ? "the package's time limit of " + limit_text(*f.limit) + " s"
                    : "the time limit of " + limit_text(*f.limit) + " s that the accepted solutions support";
}

// One check in words; `departure` for the line that names it on standard error.
std::string check_text(const TimeLimitFinding& f, const TimeLimitFinding::Check& c, bool departure) {
    if (!c.met)
        return c.solution + (f.limit ? ": not checked, as no run of it was measured" : ": not checked, with no time limit known");
    const std::string than =
        departure ? " than " + factor_text(f.rule.margin) + " times " + limit_words(f) + " (" + needed_text(f) + ")"
                  : " than " + factor_text(f.rule.margin) + " times the limit (" + needed_text(f) + ")";
    if (*c.met) return c.solution + ": slower" + than + ": " + run_text(*c.slowest);
    std::string line = c.solution + ": not slower" + than + ": ";
    line += c.slowest ? "its slowest run " + run_text(*c.slowest) : "no run of it was measured";
    // A run stopped at its limit says only that it needed more: the limits decide what shows.
    if (c.stopped)
        line +=
            "; a limit of the run stopped it first: with --cpu-limit and --timeout above " + needed_text(f) + " it can show more";
    return line;
}

// The limit divided by the rule's factor, in seconds: what an accepted solution's slowest run
// must be within where the package states the limit.
double share_seconds(const TimeLimitFinding& f) { return static_cast<double>(f.limit->count()) / 1000.0 / f.rule.factor; }

// Whether a run of `seconds` is over `limit_seconds`, both in whole microseconds.
bool over(double seconds, double limit_seconds) { return whole_microseconds(seconds) > whole_microseconds(limit_seconds); }

// An accepted solution's check against a stated limit in words; `departure` for standard error.
std::string accepted_text(const TimeLimitFinding& f, const TimeLimitFinding::AcceptedCheck& c, bool departure) {
    if (!c.slowest) return c.solution + ": no run of it was measured";
    const std::string share = factor_text(share_seconds(f)) + " s";
    if (c.over_limit)
        return c.solution + ": its slowest run " + run_text(*c.slowest) + " is over " +
               (departure ? limit_words(f) : "the limit") + ": the contest judges it TLE";
    if (c.stopped)
        return c.solution + ": a limit of the run (--cpu-limit, --timeout) stopped it before " +
               (departure ? limit_words(f) : "the limit") + ", so how long it needs is not known: its slowest run " +
               run_text(*c.slowest);
    if (c.over_share)
        return c.solution + ": not within " + (departure ? limit_words(f) : "the limit") + " divided by ac_to_time_limit " +
               factor_text(f.rule.factor) + " (" + share + "), as the format wants an accepted submission: its slowest run " +
               run_text(*c.slowest);
    return c.solution + ": within the limit divided by ac_to_time_limit " + factor_text(f.rule.factor) + " (" + share +
           "): " + run_text(*c.slowest);
}

// The finding where the package states its limit: each accepted solution checked against it,
// and each time_limit_exceeded one against it times the margin.
void check_stated(TimeLimitFinding& f) {
    f.stated = true;
    for (TimeLimitFinding::AcceptedCheck& a : f.accepted) {
        a.over_limit = a.slowest && over(a.slowest->seconds, static_cast<double>(f.limit->count()) / 1000.0);
        a.over_share = a.slowest && over(a.slowest->seconds, share_seconds(f));
    }
    // (Unmeasured, as with --no-measurements, a run shows nothing against the limit either way.)
    for (TimeLimitFinding::Check& c : f.checks) {
        if (c.slowest) c.met = beyond_margin(c.slowest->seconds, *f.limit, f.rule);
    }
}

}  // namespace

std::chrono::milliseconds limit_for(double slowest_cpu_seconds, const TimeLimitRule& rule) {
    const std::uint64_t resolution = std::max<std::uint64_t>(microseconds_of(rule.resolution), 1000);
    constexpr double most = 1e15;
    const auto scaled = static_cast<std::uint64_t>(
        std::min(std::ceil(static_cast<double>(whole_microseconds(slowest_cpu_seconds)) * rule.factor), most));
    const std::uint64_t steps = std::max<std::uint64_t>((scaled + resolution - 1) / resolution, 1);
    return std::chrono::milliseconds{static_cast<std::int64_t>(steps * resolution / 1000)};
}

bool beyond_margin(double seconds, std::chrono::milliseconds limit, const TimeLimitRule& rule) {
    return static_cast<double>(whole_microseconds(seconds)) > static_cast<double>(microseconds_of(limit)) * rule.margin;
}

std::string resolution_words(const TimeLimitRule& rule) {
    return rule.resolution == std::chrono::seconds{1} ? "a whole second" : "a multiple of " + limit_text(rule.resolution) + " s";
}

std::string rule_words(const TimeLimitRule& rule) {
    return "the slowest accepted run's CPU time times " + factor_text(rule.factor) + ", rounded up to " + resolution_words(rule) +
           "; a time_limit_exceeded solution's slowest run over " + factor_text(rule.margin) + " times the limit";
}

std::string factor_text(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

std::string limit_text(std::chrono::milliseconds limit) {
    const std::int64_t ms = std::max<std::int64_t>(limit.count(), 0);
    std::string text = std::to_string(ms / 1000);
    if (const std::int64_t rest = ms % 1000; rest != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(rest));
        std::string fraction = buf;
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
    }
    return text;
}

std::optional<TimeLimitFinding> time_limit_of(const Manifest& m, const Summary& s) {
    return time_limit_of(m, s, m.judging ? m.judging->time_rule : TimeLimitRule{});
}

std::optional<TimeLimitFinding> time_limit_of(const Manifest& m, const Summary& s, const TimeLimitRule& rule) {
    TimeLimitFinding f;
    f.rule = rule;
    bool any_accepted = false;
    std::string stopped;  // an accepted solution that met a limit of the run
    for (const Summary::Solution& sol : s.solutions) {
        const Column& c = m.columns[sol.column];
        const std::optional<std::string> directory = expected_directory(c);
        const std::uint64_t tles = sol.counts[static_cast<std::size_t>(judge::Judgement::tle)];
        std::optional<SlowestRun> slowest;
        if (sol.slowest_seconds) slowest = SlowestRun{c, sol.slowest_input, *sol.slowest_seconds, sol.slowest_by_wall};
        if (directory == "accepted") {
            any_accepted = true;
            if (tles > 0 && stopped.empty())
                stopped = c + " was TLE on " + sol.first[static_cast<std::size_t>(judge::Judgement::tle)];
            if (slowest && (!f.slowest_accepted || slowest->seconds > f.slowest_accepted->seconds)) f.slowest_accepted = slowest;
            f.accepted.push_back({c, slowest, sol.tle_by_cpu || sol.tle_by_wall});
        } else if (directory == "time_limit_exceeded") {
            // (Stopped by a limit of the run, not a TLE only by being over a stated limit.)
            f.checks.push_back({c, slowest, sol.tle_by_cpu || sol.tle_by_wall, std::nullopt});
        }
    }
    if (!any_accepted && f.checks.empty()) return std::nullopt;
    if (m.judging && m.judging->time_limit) {
        f.limit = m.judging->time_limit;
        check_stated(f);
        return f;
    }
    f.accepted.clear();  // checked only against a stated limit
    if (!any_accepted) {
        f.none_because = "no solution is held to accepted";
    } else if (!stopped.empty()) {
        f.none_because =
            stopped +
            ": a limit of the run (--cpu-limit, --timeout) stopped an accepted solution, so how long it needs is not known";
    } else if (!f.slowest_accepted) {
        f.none_because = "no run of an accepted solution was measured";
    } else {
        f.limit = limit_for(f.slowest_accepted->seconds, rule);
        for (TimeLimitFinding::Check& c : f.checks) c.met = c.slowest && beyond_margin(c.slowest->seconds, *f.limit, rule);
    }
    return f;
}

std::string found_limit_reason(const TimeLimitFinding& f) {
    const SlowestRun& slowest = *f.slowest_accepted;
    return "(" + slowest.solution + " on " + slowest.input + ", " + run::seconds_text(slowest.seconds) + ") times " +
           factor_text(f.rule.factor) + ", rounded up to " + resolution_words(f.rule);
}

std::vector<std::string> time_limit_lines(const TimeLimitFinding& f) {
    std::vector<std::string> lines;
    if (f.stated) {
        lines.push_back("time limit the package states: " + limit_text(*f.limit) +
                        " s; its accepted submissions' slowest runs within it divided by ac_to_time_limit " +
                        factor_text(f.rule.factor) + " (" + factor_text(share_seconds(f)) +
                        " s), its time_limit_exceeded ones' over it times time_limit_to_tle " + factor_text(f.rule.margin) +
                        " (" + needed_text(f) + ")");
        for (const TimeLimitFinding::AcceptedCheck& a : f.accepted) lines.push_back(accepted_text(f, a, false));
    } else if (f.limit) {
        lines.push_back("time limit the accepted solutions support: " + limit_text(*f.limit) +
                        " s: their slowest run's CPU time " + found_limit_reason(f));
    } else {
        lines.push_back("time limit the accepted solutions support: none known: " + f.none_because);
    }
    for (const TimeLimitFinding::Check& c : f.checks) lines.push_back(check_text(f, c, false));
    return lines;
}

std::vector<std::string> time_limit_departures(const TimeLimitFinding& f) {
    std::vector<std::string> lines;
    for (const TimeLimitFinding::AcceptedCheck& a : f.accepted) {
        if (a.over_limit || a.stopped || a.over_share) lines.push_back(accepted_text(f, a, true));
    }
    for (const TimeLimitFinding::Check& c : f.checks) {
        if (c.met == false) lines.push_back(check_text(f, c, true));
    }
    return lines;
}

Json time_limit_to_json(const TimeLimitFinding& f) {
    const auto run_json = [](const std::optional<SlowestRun>& r) {
        if (!r) return Json(nullptr);
        return Json{
            {"solution", r->solution}, {"input", name_to_json(r->input)}, {"seconds", r->seconds}, {"by_wall", r->by_wall}};
    };
    Json j;
    j["rule"] = Json{{"factor", f.rule.factor},
                     {"resolution_seconds", static_cast<double>(f.rule.resolution.count()) / 1000.0},
                     {"margin", f.rule.margin},
                     {"words", rule_words(f.rule)}};
    j["seconds"] = f.limit ? Json(static_cast<double>(f.limit->count()) / 1000.0) : Json(nullptr);
    j["none_because"] = f.limit ? Json(nullptr) : Json(f.none_because);
    j["slowest_accepted"] = run_json(f.slowest_accepted);
    Json checks = Json::object();
    for (const TimeLimitFinding::Check& c : f.checks) {
        checks[c.solution] = Json{
            {"slowest", run_json(c.slowest)},
            {"stopped", c.stopped},
            {"needed_seconds", f.limit ? Json(static_cast<double>(f.limit->count()) / 1000.0 * f.rule.margin) : Json(nullptr)},
            {"met", c.met ? Json(*c.met) : Json(nullptr)}};
    }
    j["time_limit_exceeded"] = std::move(checks);
    j["stated"] = f.stated;
    Json accepted = Json::object();
    for (const TimeLimitFinding::AcceptedCheck& a : f.accepted) {
        accepted[a.solution] = Json{{"slowest", run_json(a.slowest)},
                                    {"within_seconds", share_seconds(f)},
                                    {"over_limit", a.over_limit},
                                    {"met", a.slowest ? Json(!a.over_limit && !a.stopped && !a.over_share) : Json(nullptr)}};
    }
    j["accepted"] = std::move(accepted);
    return j;
}

TimingTable::TimingTable(const Manifest& m, const Summary& s) : m_{m}, s_{s} {
    measured_ = std::any_of(s.solutions.begin(), s.solutions.end(), [](const Summary::Solution& sol) {
        return std::any_of(sol.timings.begin(), sol.timings.end(), [](const auto& t) { return t.cpu_seconds || t.wall_seconds; });
    });
}

std::vector<std::string> TimingTable::header() const {
    std::vector<std::string> head{"input"};
    for (const Summary::Solution& sol : s_.solutions) head.push_back(column_label(m_.columns[sol.column]));
    return head;
}

std::vector<std::string> TimingTable::row(std::size_t i) const {
    const auto figure = [](const std::optional<double>& x) {
        if (!x) return std::string("?");
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", *x);
        return std::string(buf);
    };
    std::vector<std::string> row{std::string(s_.judged_names[i])};
    for (const Summary::Solution& sol : s_.solutions) {
        const Summary::Solution::Timing& t = sol.timings.at(i);
        row.push_back(std::string(judge::judgement_name(t.verdict)) + " " + figure(t.cpu_seconds) + " " + figure(t.wall_seconds));
    }
    return row;
}

}  // namespace tavo::matrix
