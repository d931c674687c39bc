#include "hunt/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>

#include "inputs/digest.hpp"
#include "judging/judge.hpp"
#include "judging/line.hpp"
#include "run/process.hpp"
#include "judging/truth.hpp"
#include "matrix/time_limit.hpp"
#include "package/sources.hpp"
#include "tavo/reader.hpp"

namespace tavo::hunt {
namespace {

namespace fs = std::filesystem;

// Whole MiB, rounded up: the package format's unit of memory and output.
std::uint64_t mib(std::uint64_t bytes) { return std::max<std::uint64_t>(1, (bytes + (1u << 20) - 1) >> 20); }

// Milliseconds as seconds without trailing zeros: 1500 gives "1.5" and 2000 gives "2". %g keeps
// six significant digits.
std::string seconds_text(std::chrono::milliseconds t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(t.count()) / 1000);
    return buf;
}

std::string answer_text(bool meets) { return meets ? "JAH\n" : "EI\n"; }

// A stopped verdict is not JAH, so it counts as a departure only where the segments meet.
bool departs(const Task& t) { return (answers[reference_index](t) == Verdict::jah) != truth::segments_meet(t); }

std::string yaml_string(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // A quote would end the double-quoted scalar and a backslash would start an escape, so
        // both get a backslash in front.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string yaml_list(const std::vector<std::string>& items) {
    std::string out = "[";
    // The text is longer than its opening bracket once an item is in, which is when a comma is
    // due. An empty list gives "[]".
    for (const std::string& s : items) out += (out.size() > 1 ? ", " : "") + yaml_string(s);
    return out + "]";
}

// A name the package format allows: letters, digits, '_', '.' and '-'.
std::string file_safe(const std::string& name) {
    std::string out;
    for (const char c : name.substr(0, 40)) {
        const bool safe =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        out += safe ? c : '-';
    }
    return out;
}

// The inputs at the range's edge, where a solution's arithmetic is pushed hardest: both axes
// spanning the widest the range allows, placed as near the middle as the bounds let them.
std::vector<std::pair<std::string, Task>> edge_cases(const Range& r) {
    const auto w = static_cast<std::int64_t>(r.widest_span());
    if (w < 2) return {};
    const std::int64_t a = std::max<std::int64_t>(r.lowest(), -((w + 1) / 2)), b = a + w, m = a + w / 2;
    const auto v = [](std::int64_t x) { return static_cast<std::int32_t>(x); };
    const std::vector<std::pair<std::string, Task>> all = {
        {"the diagonals of the widest square the range allows: they cross", {v(a), v(a), v(b), v(b), v(a), v(b), v(b), v(a)}},
        {"the widest diagonal cut in two halves that share their middle point", {v(a), v(a), v(m), v(m), v(m), v(m), v(b), v(b)}},
        {"the widest diagonal with a gap of one step in the middle", {v(a), v(a), v(m - 1), v(m - 1), v(m), v(m), v(b), v(b)}},
        {"a single point at one corner of the widest square, the far corner the other",
         {v(a), v(a), v(a), v(a), v(b), v(b), v(b), v(b)}},
    };
    std::vector<std::pair<std::string, Task>> out;
    for (const auto& [what, t] : all) {
        if (r.contains(t)) out.push_back({what, t});
    }
    return out;
}

// A few plain cases for the statement.
std::vector<std::pair<std::string, Task>> plain_samples(const Range& r) {
    // Each of the three uses the coordinate 4, so a range that ends at 3 keeps none of them, and
    // the single-point case below becomes the only sample.
    const std::vector<std::pair<std::string, Task>> all = {
        {"crossing", {0, 0, 4, 4, 0, 4, 4, 0}},
        {"apart", {0, 0, 4, 0, 0, 1, 4, 1}},
        {"touching-at-an-end", {0, 0, 2, 2, 2, 2, 4, 0}},
    };
    std::vector<std::pair<std::string, Task>> out;
    for (const auto& s : all) {
        if (r.contains(s.second)) out.push_back(s);
    }
    if (out.empty()) out.push_back({"one-point", Task{}});  // every range holds it
    return out;
}

// Inputs the validator must refuse, for a judging system's own check of it: forms the programs
// would read but that are not the canonical line, and values just beyond the range.
std::vector<std::pair<std::string, std::string>> invalid_inputs(const Range& r) {
    const std::string line = "0 0 4 4 0 4 4 0";
    std::vector<std::pair<std::string, std::string>> out = {
        {"no-line-feed", line},
        {"carriage-return", line + "\r\n"},
        {"two-blanks", "0  0 4 4 0 4 4 0\n"},
        {"plus-sign", "+0 0 4 4 0 4 4 0\n"},
        {"leading-zero", "00 0 4 4 0 4 4 0\n"},
        {"seven-values", "0 0 4 4 0 4 4\n"},
        {"beyond-32-bits", "2147483648 0 4 4 0 4 4 0\n"},
    };
    // One step below the lowest coordinate, so a lowest value of -1000 gives -1001. Skipped at the
    // widest bound, where the step below need not be a 32-bit value.
    if (r.max_abs < Range::any_abs) {
        out.push_back({"beyond-max-abs", canonical_line({r.lowest() - 1, 0, 0, 0, 0, 0, 0, 0}) + "\n"});
    }
    // The span case is possible only if the bounds leave room for a wider span, so that the line
    // breaks the span rule alone. With bounds -10 and 10 and a span of 5, far is -4: inside the
    // bounds, yet 6 away from -10. The difference is taken in 64 bits because it can pass the
    // 32-bit maximum.
    if (const auto s = static_cast<std::int64_t>(r.max_span); s < std::int64_t{r.highest()} - r.lowest()) {
        const auto far = static_cast<std::int32_t>(r.lowest() + s + 1);
        out.push_back({"beyond-max-span", canonical_line({r.lowest(), 0, far, 0, r.lowest(), 0, r.lowest(), 0}) + "\n"});
    }
    return out;
}

// Zero-padded to the width of count, at least two digits, so that sorting by name keeps the order:
// i = 4 of 120 gives "005-". Needs i < count, or the padding length could go below zero.
std::string numbered(std::size_t i, std::size_t count, const std::string& stem) {
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string n = std::to_string(i + 1);
    return std::string(width - n.size(), '0') + n + "-" + stem;
}

std::string uuid_of(const Range& r) {
    tavo::inputs::Sha256 h;
    h.update("tavo problem package " + range_options(r));
    std::string x = h.hex_digest().substr(0, 32);
    x[12] = '8';                                                        // version 8: made by its own rule
    x[16] = "89ab"[std::stoi(std::string(1, x[16]), nullptr, 16) & 3];  // the RFC variant
    return x.substr(0, 8) + "-" + x.substr(8, 4) + "-" + x.substr(12, 4) + "-" + x.substr(16, 4) + "-" + x.substr(20);
}

// Text for a YAML comment: printable ASCII only, so that nothing in a solution's name (a line
// break, or a character some readers take for one) can end the comment and write YAML.
std::string comment_text(const std::string& s) {
    std::string out;
    for (const char c : s) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

// The legacy format takes no time limit: its judging system sets one from its own runs of the
// accepted submissions, times time_multiplier, and wants each time_limit_exceeded one slower
// than that by time_safety_margin. A limit found from the setter's solutions goes in as that
// rule, with the limit itself said in a comment.
std::string legacy_time_rule(const Package& p) {
    if (!p.time_limit) return "";
    const FoundTimeLimit& t = *p.time_limit;
    return "  # The setter's solutions support a time limit of " + seconds_text(t.limit) + " s: " + comment_text(t.words) +
           ".\n  # This format takes no time limit: the judging system sets one from the accepted submissions by this rule.\n"
           "  time_multiplier: " +
           matrix::factor_text(t.factor) + "\n  time_safety_margin: " + matrix::factor_text(t.margin) + "\n";
}

// 2025-09's time limit: --cpu-limit's, or the one found from the setter's solutions, with the
// multipliers it was found by (the format's defaults, stated).
std::string time_limit_yaml(const Package& p) {
    if (!p.time_limit) return "  time_limit: " + seconds_text(p.limits.cpu) + "\n";
    const FoundTimeLimit& t = *p.time_limit;
    return "  # From the setter's solutions: " + comment_text(t.words) + ".\n  time_limit: " + seconds_text(t.limit) +
           "\n  time_multipliers:\n    ac_to_time_limit: " + matrix::factor_text(t.factor) +
           "\n    time_limit_to_tle: " + matrix::factor_text(t.margin) + "\n";
}

// The legacy format's: no version (its absence says which format), no uuid or constants, a
// license, and no time limit (the judging system sets one from the accepted solutions' times).
std::string legacy_problem_yaml(const Package& p) {
    return "# Made by tavo-hunt " TAVO_VERSION " --export-format legacy --export " + range_options(p.range) +
           "\nname: Segments that meet\nlicense: unknown\ntype: pass-fail\nlimits:\n" + legacy_time_rule(p) +
           "  memory: " + std::to_string(mib(p.limits.memory_bytes)) +
           "\n  output: " + std::to_string(mib(p.limits.output_bytes)) + "\n";
}

std::string problem_yaml(const Package& p) {
    std::string out = "# Made by tavo-hunt " TAVO_VERSION " --export " + range_options(p.range) +
                      "\nproblem_format_version: \"2025-09\"\nname: Segments that meet\nuuid: " + uuid_of(p.range) +
                      "\ntype: pass-fail\nlimits:\n" + time_limit_yaml(p) +
                      "  memory: " + std::to_string(mib(p.limits.memory_bytes)) +
                      "\n  output: " + std::to_string(mib(p.limits.output_bytes)) +
                      "\n# The input range, as the statement words it.\nconstants:\n";
    for (const auto& [name, value] : statement_constants(p.range)) out += "  " + name + ": " + std::to_string(value) + "\n";
    return out;
}

// The statement in LaTeX, from the same text: "## X" a section, `X` typewriter, $...$ as it is.
std::string latex_of(const std::string& markdown) {
    std::string out = "\\problemname{Segments that meet}\n\n";
    std::size_t at = 0;
    while (at < markdown.size()) {
        const std::size_t end = std::min(markdown.find('\n', at), markdown.size());
        const std::string line = markdown.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("## ")) {
            out += "\\section*{" + line.substr(3) + "}\n";
            continue;
        }
        bool code = false, math = false;
        for (const char c : line) {
            if (c == '`' && !math) {
                out += code ? "}" : "\\texttt{";
                code = !code;
            } else if (c == '$' && !code) {
                math = !math;
                out += c;
            } else if (!math && (c == '%' || c == '&' || c == '#' || c == '_')) {
                out += std::string("\\") + c;
            } else {
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

std::string statement(const Range& r, bool constants = true) {
    std::string out =
        "Two line segments in the plane are given by their end points. A segment may be a single point.\n"
        "Do the two segments have at least one point in common? A point where one segment merely touches\n"
        "the other, an end point included, counts.\n\n"
        "## Input\n\n"
        "One line with eight integers $x_1$ $y_1$ $x_2$ $y_2$ $x_3$ $y_3$ $x_4$ $y_4$, separated by single spaces:\n"
        "the first segment runs from $(x_1, y_1)$ to $(x_2, y_2)$, the second from $(x_3, y_3)$ to $(x_4, y_4)$.\n";
    for (const std::string& sentence : statement_words(r, constants)) out += sentence + "\n";
    out += "\n## Output\n\nOne line: `JAH` if the segments have a point in common, `EI` if they have none.\n";
    return out;
}

std::string case_yaml(const PackageCase& c) { return "description: " + yaml_string(c.description) + "\n"; }

// The legacy format's flags, words in one string: the input validator's range, and the default
// output validator's flags where the answers were judged by other than its defaults.
std::string legacy_testdata(const Package& p) {
    const auto words = [](const std::vector<std::string>& args) {
        std::string out;
        for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
        return out;
    };
    const std::string input = words(range_arguments(p.range)), output = words(run::validator_args(p.output_rules));
    return (input.empty() ? "" : "input_validator_flags: " + yaml_string(input) + "\n") +
           (output.empty() ? "" : "output_validator_flags: " + yaml_string(output) + "\n");
}

// Empty when the range needs no validator arguments; package_files then leaves out the group file.
std::string validator_group(const Range& r) {
    const auto args = range_arguments(r);
    return args.empty() ? "" : "input_validator_args: " + yaml_list(args) + "\n";
}

// The test group of the sample and secret data: the input validator's range, and the flags
// of the default output validator where the answers were judged by other than its defaults.
std::string data_group(const Package& p) {
    const auto flags = run::validator_args(p.output_rules);
    return validator_group(p.range) + (flags.empty() ? "" : "output_validator_args: " + yaml_list(flags) + "\n");
}

// The verdict of program p on one case, as a judge gives it: its submission exits 1, with no
// answer, where its guard stops it.
judge::Judgement outcome(std::size_t p, const PackageCase& c) {
    const Verdict v = answers[p](c.input);
    if (v == Verdict::stopped) return judge::Judgement::rte;
    return (v == Verdict::jah) == c.meets ? judge::Judgement::ac : judge::Judgement::wa;
}

std::string directory_of(std::size_t p, const Package& pkg) {
    std::vector<judge::Judgement> verdicts;
    for (const auto* cases : {&pkg.sample, &pkg.secret}) {
        for (const PackageCase& c : *cases) verdicts.push_back(outcome(p, c));
    }
    return verdict_directory(verdicts);
}

// A solution's name as a case's name carries it: a name the format allows, short, so that a case
// telling all of them apart stays within the format's 255 characters.
std::string short_name(const std::string& name) { return file_safe(name).substr(0, 20); }

// What a case tells apart: the family's letters and the solutions', with each solution's verdict.
struct ToldApart {
    Mask family = 0;
    std::vector<std::pair<std::string, judge::Judgement>> solutions;  // name, verdict
    bool any() const { return family != 0 || !solutions.empty(); }
};

std::string stem_of(const ToldApart& t) {
    // Appended piece by piece: "-" + a temporary string, inlined here, is taken by GCC 12 for an
    // overlapping copy (a false -Wrestrict).
    std::string out = "tells-apart";
    if (t.family != 0) out.append("-").append(letters_of(t.family));
    for (const auto& [name, verdict] : t.solutions) out.append("-").append(short_name(name));
    return out;
}

std::string told_apart_words(const ToldApart& t) {
    if (!t.any()) return ". Tells no program apart from tavoH";
    std::string out = ". Tells apart from tavoH: " + (t.family != 0 ? letters_of(t.family) : std::string());
    if (!t.solutions.empty()) {
        out += t.family != 0 ? ", and the solutions " : "the solutions ";
        for (std::size_t i = 0; i < t.solutions.size(); ++i) {
            out += (i == 0 ? "" : ", ") + t.solutions[i].first + " (" + judge::judgement_name(t.solutions[i].second) + ")";
        }
    }
    return out;
}

// The text comes from errno as it stands at the call, which is why the branches that undo a rename
// put the saved value back first.
void throw_system(int status, const std::string& what) { throw ExportError(status, what + ": " + std::strerror(errno)); }

}  // namespace

void check_export_range(const Range& r) {
    if (const auto d = reference_departure(r)) {
        throw ExportError(2, "the range (" + range_words(r) +
                                 ") holds inputs where tavoH departs from the geometric answer, the smallest " +
                                 canonical_line(*d) +
                                 "; a package's accepted solution must be right on its whole range: narrow it, "
                                 "e.g. --max-span 1518500249 or --max-abs 759250124");
    }
}

std::string package_file_name(const std::string& name, const std::string& source) {
    const std::string ext = fs::path(source).extension().string();
    std::string stem = file_safe(name);
    if (stem.empty() || stem.front() == '.' || stem.front() == '-' || stem.front() == '_')
        stem = "s" + stem;  // it starts with a letter or digit
    return stem + file_safe(ext);
}

std::string verdict_directory(const std::vector<judge::Judgement>& verdicts) {
    std::set<std::string> kinds;  // the verdicts other than AC, by the format's directory of each
    for (const judge::Judgement v : verdicts) {
        switch (v) {
        case judge::Judgement::ac: break;
        case judge::Judgement::wa: kinds.insert("wrong_answer"); break;
        case judge::Judgement::tle: kinds.insert("time_limit_exceeded"); break;
        case judge::Judgement::rte:
        case judge::Judgement::mle:
        case judge::Judgement::ole: kinds.insert("run_time_error"); break;  // the format has no verdict of its own for them
        case judge::Judgement::je: return {};
        }
    }
    if (kinds.empty()) return "accepted";
    return kinds.size() == 1 ? *kinds.begin() : "rejected";
}

namespace {

// A secret case before it is named: its input, every reason it is in the package, and the stem
// of its name should it tell nothing apart.
struct Entry {
    Task input;
    std::vector<std::string> roles;
    std::string stem;
};

// The secret cases in the order they come, each input once with all its roles; an input outside
// the range, or where tavoH departs from the geometric answer, is not taken.
class Entries {
public:
    explicit Entries(const Range& range) : range_{range} {}
    void add(const Task& t, const std::string& role, const std::string& stem) {
        if (!range_.contains(t) || departs(t)) return;
        for (Entry& e : entries_) {
            if (canonical_line(e.input) == canonical_line(t)) {
                e.roles.push_back(role);
                return;
            }
        }
        entries_.push_back({t, {role}, stem});
    }
    std::vector<Entry> taken() && { return std::move(entries_); }

private:
    Range range_;
    std::vector<Entry> entries_;
};

std::string smallest_role(const Smallest& s) {
    const std::string letter(1, family[s.program].letter);
    return std::string(s.proven ? "the smallest input" : "the smallest input found") + " telling tavo" + letter + " apart [tavo" +
           letter + ": " + std::string(family[s.program].difference) + "]";
}

// The user's --cases that lie in the range; each of the others into left_out, with why.
void add_user_cases(Entries& entries, const std::vector<UserCase>& cases, const Range& range,
                    std::vector<std::string>& left_out) {
    for (const UserCase& c : cases) {
        MemorySource source{c.bytes};
        Task t{};
        if (!read_task(source, t)) {
            left_out.push_back(c.name + ": not eight 32-bit integers as the programs read them");
        } else if (!range.contains(t)) {
            left_out.push_back(c.name + ": outside the range, " + outside(range, t));
        } else {
            entries.add(t, "given as " + c.name + " with --cases", "case-" + file_safe(c.name));
        }
    }
}

// The secret cases: the suite, the smallest input per program, the user's inputs and the range's
// own widest inputs, in that order.
std::vector<Entry> secret_entries(const Findings& f, const std::vector<UserCase>& cases, const Range& range,
                                  std::vector<std::string>& left_out) {
    Entries entries{range};
    for (const Named& n : suite_cases(f))
        entries.add(n.input, "one of the fewest inputs that together tell every program apart", "suite");
    for (const Smallest& s : f.smallest) {
        if (s.hit.found) entries.add(s.hit.input, smallest_role(s), "smallest-" + std::string(1, family[s.program].letter));
    }
    add_user_cases(entries, cases, range, left_out);
    for (const auto& [what, t] : edge_cases(range)) entries.add(t, what, "range-edge");
    return std::move(entries).taken();
}

// The package's inputs as its judging system runs them: the samples first, then the secret cases.
std::vector<Task> package_inputs(const std::vector<std::pair<std::string, Task>>& samples, const std::vector<Entry>& entries) {
    std::vector<Task> inputs;
    for (const auto& sample : samples) inputs.push_back(sample.second);
    for (const Entry& e : entries) inputs.push_back(e.input);
    return inputs;
}

// Every offered solution's verdict on every input of the package (package_inputs).
struct SolutionVerdicts {
    const std::vector<OfferedSolution>& solutions;
    std::vector<std::vector<judge::Judgement>> verdicts;  // per solution, per input; none without solutions

    // What the k-th input tells apart: the family's programs, and the solutions not AC on it.
    ToldApart on(const Task& input, std::size_t k) const {
        ToldApart t{told_apart(input), {}};
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            if (verdicts[i][k] != judge::Judgement::ac) t.solutions.emplace_back(solutions[i].name, verdicts[i][k]);
        }
        return t;
    }
};

SolutionVerdicts judged_solutions(const ExportRequest& request, const std::vector<Task>& inputs) {
    return {request.solutions,
            request.solutions.empty() ? std::vector<std::vector<judge::Judgement>>{} : request.judge_solutions(inputs)};
}

std::string meets_words(bool meets) { return std::string(". The segments ") + (meets ? "meet" : "do not meet") + "."; }

// The i-th of `count` secret cases, named by what it tells apart (else by its stem) and
// described by its roles and what it tells apart.
PackageCase secret_case(const Entry& e, std::size_t i, std::size_t count, const ToldApart& t) {
    PackageCase c{numbered(i, count, t.any() ? stem_of(t) : e.stem), e.input, truth::segments_meet(e.input), ""};
    for (const std::string& r : e.roles) c.description += (c.description.empty() ? "" : "; ") + r;
    c.description += told_apart_words(t) + meets_words(c.meets);
    return c;
}

// A sample keeps its plain name, as a statement shows it; its description says what it tells apart.
PackageCase sample_case(const std::pair<std::string, Task>& sample, std::size_t i, std::size_t count, const ToldApart& t) {
    const bool meets = truth::segments_meet(sample.second);
    return {numbered(i, count, sample.first), sample.second, meets,
            std::string("a plain case") + (t.any() ? told_apart_words(t) : std::string()) + meets_words(meets)};
}

// Each offered solution with a source, in the directory of its verdicts; one that could not be
// judged on every case (JE) into left_out.
void place_solutions(Package& pkg, const SolutionVerdicts& judged) {
    for (std::size_t i = 0; i < judged.solutions.size(); ++i) {
        const OfferedSolution& s = judged.solutions[i];
        if (s.source.empty()) continue;  // said in request.left_out: no source to give
        const std::string directory = verdict_directory(judged.verdicts[i]);
        if (directory.empty()) {
            pkg.left_out.push_back("--solution " + s.name + ": not judged on every case (JE): left out of the package");
            continue;
        }
        pkg.solutions.push_back({s, judged.verdicts[i], directory});
    }
}

// Each program of the family in the directory of its verdicts; tavoH must be accepted.
void place_family(Package& pkg) {
    for (std::size_t p = 0; p < family_size; ++p) pkg.submissions.push_back({family[p].letter, directory_of(p, pkg)});
    if (directory_of(reference_index, pkg) != "accepted") throw ExportError(2, "tavoH is not accepted on the package's own data");
}

}  // namespace

Package plan_package(const Findings& f, const ExportRequest& request) {
    Package pkg;
    pkg.format = request.format;
    pkg.range = f.range;
    pkg.limits = request.limits;
    pkg.output_rules = request.rules;
    pkg.left_out = request.left_out;
    const std::vector<Entry> entries = secret_entries(f, request.cases, pkg.range, pkg.left_out);
    const auto samples = plain_samples(pkg.range);
    const std::vector<Task> inputs = package_inputs(samples, entries);
    const SolutionVerdicts judged = judged_solutions(request, inputs);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t k = samples.size() + i;
        pkg.secret.push_back(secret_case(entries[i], i, entries.size(), judged.on(inputs[k], k)));
    }
    for (std::size_t i = 0; i < samples.size(); ++i)
        pkg.sample.push_back(sample_case(samples[i], i, samples.size(), judged.on(inputs[i], i)));
    place_solutions(pkg, judged);
    place_family(pkg);
    return pkg;
}

namespace {

void add_cases(std::vector<std::pair<std::string, std::string>>& files, const Package& p, bool groups) {
    for (const auto& [dir, cases] : {std::pair{"data/sample/", &p.sample}, std::pair{"data/secret/", &p.secret}}) {
        if (const std::string group = data_group(p); groups && !group.empty())
            files.emplace_back(std::string(dir) + "test_group.yaml", group);
        for (const PackageCase& c : *cases) {
            files.emplace_back(dir + c.name + ".in", canonical_line(c.input) + "\n");
            files.emplace_back(dir + c.name + ".ans", answer_text(c.meets));
            // The legacy format's description is a .desc file of plain text.
            if (groups)
                files.emplace_back(dir + c.name + ".yaml", case_yaml(c));
            else
                files.emplace_back(dir + c.name + ".desc", c.description + "\n");
        }
    }
}

void add_invalid_inputs(std::vector<std::pair<std::string, std::string>>& files, const Package& p) {
    const auto invalid = invalid_inputs(p.range);
    if (const std::string group = validator_group(p.range); !group.empty())
        files.emplace_back("data/invalid_input/test_group.yaml", group);
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        const std::string stem = "data/invalid_input/" + numbered(i, invalid.size(), invalid[i].first);
        files.emplace_back(stem + ".in", invalid[i].second);
        files.emplace_back(stem + ".yaml", "description: " + yaml_string("not valid: " + invalid[i].first) + "\n");
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> package_files(const Package& p) {
    const bool legacy = p.format == ExportFormat::legacy;
    std::vector<std::pair<std::string, std::string>> files;
    if (legacy) {
        files.emplace_back("problem.yaml", legacy_problem_yaml(p));
        files.emplace_back("problem_statement/problem.en.tex", latex_of(statement(p.range, false)));
        if (const std::string flags = legacy_testdata(p); !flags.empty()) files.emplace_back("data/testdata.yaml", flags);
        add_cases(files, p, false);
    } else {
        files.emplace_back("problem.yaml", problem_yaml(p));
        files.emplace_back("statement/problem.en.md", statement(p.range));
        add_cases(files, p, true);
        add_invalid_inputs(files, p);
    }
    const auto embedded = [](const std::string& name) {
        const std::string_view text = package::source(name);
        if (text.empty()) throw ExportError(2, "this build of tavo-hunt holds no " + name);
        return std::string(text);
    };
    files.emplace_back("input_validators/validator.cpp", embedded("validator.cpp"));
    for (const auto& [letter, dir] : p.submissions) {
        const std::string name = std::string("tavo") + letter + ".cpp";
        files.emplace_back("submissions/" + dir + "/" + name, embedded(name));
    }
    for (const PackagedSolution& s : p.solutions) {
        try {
            files.emplace_back("submissions/" + s.directory + "/" + s.solution.file, proc::read_file(s.solution.source));
        } catch (const std::system_error& e) {
            throw ExportError(3,
                              "--solution " + s.solution.name + ": cannot read " + s.solution.source + ": " + e.code().message());
        }
    }
    return files;
}

const char* export_format_name(ExportFormat f) { return f == ExportFormat::legacy ? "legacy" : "2025-09"; }

std::optional<ExportFormat> export_format_named(std::string_view name) {
    if (name == "2025-09") return ExportFormat::current;
    if (name == "legacy") return ExportFormat::legacy;
    return std::nullopt;
}

std::string short_name_problem(const std::string& dir) {
    const fs::path target = fs::absolute(dir).lexically_normal();
    const std::string name = (target.has_filename() ? target : target.parent_path()).filename().string();
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(),
                                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    if (plain) return {};
    return "the directory's name \"" + name +
           "\" is no short name of the package format ([a-z0-9]+), which judging systems take "
           "from it (the legacy format's verifier refuses it): rename the directory, e.g. to \"segments\"";
}

namespace {

// Where the package goes: DIR itself, also when given with a trailing '/'.
fs::path place_of(const std::string& dir) {
    const fs::path target = fs::absolute(dir).lexically_normal();
    return target.has_filename() ? target : target.parent_path();
}

// Whether something is at the place; refused (status 2) when it is no directory, or not empty
// without `force`.
bool check_occupied(const fs::path& place, const std::string& dir, bool force) {
    std::error_code ec;
    const auto status = fs::symlink_status(place, ec);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status)) throw ExportError(2, dir + " exists and is not a directory");
    if (exists && !force && !fs::is_empty(place, ec)) throw ExportError(2, dir + " is not empty (--force replaces it)");
    return exists;
}

// The mkdtemp pattern of a directory beside the place: ".NAME.tavo-WHAT-XXXXXX".
std::string beside(const fs::path& place, const std::string& what) {
    return (place.parent_path() / ("." + place.filename().string() + ".tavo-" + what + "-XXXXXX")).string();
}

// A fresh directory beside the place, so that the rename at the end stays on one file system;
// of the mode a directory made there would have.
fs::path fresh_directory_beside(const fs::path& place, const std::string& dir) {
    std::string pattern = beside(place, "export");
    if (::mkdtemp(pattern.data()) == nullptr) throw_system(3, "cannot write beside " + dir);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(pattern.c_str(), 0777 & ~mask);
    return pattern;
}

// A new file of the package (named `shown`), written whole.
void write_new_file(const fs::path& file, const std::string& bytes, const std::string& shown) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_system(3, "cannot write " + shown);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw_system(3, "cannot write " + shown);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw_system(3, "cannot write " + shown);
}

// Replaced (--force): the old package moves aside, the new one in, and the old goes; the old
// one back in place when the new cannot go in.
void replace_with(const fs::path& fresh, const fs::path& place, const std::string& dir) {
    std::error_code ec;
    std::string old = beside(place, "old");
    if (::mkdtemp(old.data()) == nullptr) throw_system(3, "cannot replace " + dir);
    if (::rename(place.c_str(), old.c_str()) != 0) {
        const int e = errno;
        fs::remove(old, ec);
        errno = e;
        throw_system(3, "cannot replace " + dir);
    }
    if (::rename(fresh.c_str(), place.c_str()) != 0) {
        const int e = errno;
        ::rename(old.c_str(), place.c_str());
        errno = e;
        throw_system(3, "cannot write " + dir);
    }
    fs::remove_all(old, ec);
}

// The package written into `fresh`, then put in place.
void write_and_place(const std::vector<std::pair<std::string, std::string>>& files, const fs::path& fresh, const fs::path& place,
                     const std::string& dir, bool existed, const std::atomic<bool>* cancel) {
    const auto stop_if_cancelled = [cancel] {
        if (cancel && cancel->load()) throw Cancelled{};
    };
    for (const auto& [path, bytes] : files) {
        stop_if_cancelled();
        write_new_file(fresh / path, bytes, path);
    }
    stop_if_cancelled();
    std::error_code ec;
    if (existed && !fs::is_empty(place, ec)) {
        replace_with(fresh, place, dir);
    } else if (::rename(fresh.c_str(), place.c_str()) != 0) {  // onto nothing, or onto an empty directory
        throw_system(3, "cannot write " + dir);
    }
}

}  // namespace

void check_export_dir(const std::string& dir, bool force) {
    const fs::path place = place_of(dir);
    check_occupied(place, dir, force);
    // The package is written into a fresh directory beside DIR and renamed into place: one made
    // and removed now tells, before the search, whether that can be done at all.
    std::string probe = beside(place, "export");
    if (::mkdtemp(probe.data()) == nullptr) {
        const std::string why = std::strerror(errno);
        throw ExportError(
            2, "cannot write " + dir + ": no directory can be made in " + place.parent_path().string() + " (" + why + ")");
    }
    ::rmdir(probe.c_str());
}

void write_package(const std::vector<std::pair<std::string, std::string>>& files, const std::string& dir, bool force,
                   const std::atomic<bool>* cancel) {
    const fs::path place = place_of(dir);
    const bool existed = check_occupied(place, dir, force);
    const fs::path fresh = fresh_directory_beside(place, dir);
    try {
        write_and_place(files, fresh, place, dir, existed, cancel);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(fresh, ec);
        throw;
    }
}

}  // namespace tavo::hunt
