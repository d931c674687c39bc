#include "matrix/package.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "inputs/inputs.hpp"
#include "matrix/time_limit.hpp"
#include "run/process.hpp"

namespace tavo::matrix {
namespace {

namespace fs = std::filesystem;
using judge::Judgement;
using V = PackageVerdict;

std::string read(const fs::path& p) {
    try {
        return proc::read_file(p.string());
    } catch (const std::system_error& e) {
        throw inputs::InputError("cannot read " + p.string() + ": " + e.code().message());
    }
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string unquoted(std::string s) {
    s = trimmed(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) return s.substr(1, s.size() - 2);
    return s;
}

// A line's value of `key:` at the start of a line with the indent given; nullopt when none.
std::optional<std::string> value_of(const std::string& text, const std::string& key, std::size_t indent = 0) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > indent && line.compare(0, indent, std::string(indent, ' ')) == 0 &&
            line.compare(indent, key.size() + 1, key + ":") == 0) {
            return trimmed(line.substr(indent + key.size() + 1));
        }
    }
    return std::nullopt;
}

// A YAML flow sequence of plain or quoted words ("[a, \"b\"]"), or, for a string value, its
// words split at spaces (a legacy package's flags).
std::vector<std::string> list_of(const std::string& value) {
    std::vector<std::string> out;
    if (value.starts_with('[')) {
        const std::string inner =
            value.substr(1, value.rfind(']') == std::string::npos ? std::string::npos : value.rfind(']') - 1);
        std::size_t at = 0;
        while (at <= inner.size()) {
            const std::size_t comma = std::min(inner.find(',', at), inner.size());
            if (std::string item = unquoted(inner.substr(at, comma - at)); !item.empty()) out.push_back(item);
            at = comma + 1;
        }
        return out;
    }
    const std::string text = unquoted(value);
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// A list of a test in dir, as the format states it for a test group: from the nearest
// test_group.yaml (2025-09, key) or testdata.yaml (legacy, legacy_key) that has it, from dir up
// to data/.
std::vector<std::string> group_list(const fs::path& data, fs::path dir, bool legacy, const char* key, const char* legacy_key) {
    const char* file = legacy ? "testdata.yaml" : "test_group.yaml";
    for (;;) {
        if (fs::exists(dir / file)) {
            if (const auto v = value_of(read(dir / file), legacy ? legacy_key : key)) return list_of(*v);
        }
        if (dir == data || !dir.has_parent_path() || dir == dir.parent_path()) return {};
        dir = dir.parent_path();
    }
}

// The input validator's arguments of a test in dir.
std::vector<std::string> validator_args(const fs::path& data, const fs::path& dir, bool legacy) {
    return group_list(data, dir, legacy, "input_validator_args", "input_validator_flags");
}

// The rules the default output validator judges a test in dir by: its defaults unless the
// group says case_sensitive or space_change_sensitive. A flag it does not read here (a float
// tolerance) is refused, as an answer judged without it would be judged wrongly.
run::OutputRules output_rules(const fs::path& data, const fs::path& dir, bool legacy, const fs::path& in) {
    const std::vector<std::string> args = group_list(data, dir, legacy, "output_validator_args", "output_validator_flags");
    run::OutputRules rules;
    if (!run::rules_from_args(args, rules)) {
        std::string said;
        for (const std::string& a : args) said += (said.empty() ? "" : " ") + a;
        throw inputs::InputError(in.string() + ": output validator flags \"" + said +
                                 "\": only case_sensitive and space_change_sensitive are read here");
    }
    return rules;
}

std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == extension) out.push_back(it->path());
    }
    if (ec) throw inputs::InputError("cannot read " + dir.string() + ": " + ec.message());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<PackageTest> tests_in(const fs::path& root, const std::string& group, bool legacy, bool answers) {
    std::vector<PackageTest> out;
    for (const fs::path& in : files_with(root / "data" / group, ".in")) {
        PackageTest t;
        t.name = fs::relative(in, root).replace_extension().string();
        t.input = read(in);
        if (fs::path ans = fs::path(in).replace_extension(".ans"); answers && fs::exists(ans)) t.answer = read(ans);
        t.validator_args = validator_args(root / "data", in.parent_path(), legacy);
        t.output_rules = output_rules(root / "data", in.parent_path(), legacy, in);
        out.push_back(std::move(t));
    }
    return out;
}

struct Override {
    std::string pattern;
    std::optional<std::set<V>> permitted, required;
};

std::set<V> verdicts_of(const std::string& value, const std::string& where) {
    std::set<V> out;
    for (const std::string& w : list_of(value)) {
        bool known = false;
        for (const V v : {V::ac, V::wa, V::tle, V::rte}) {
            if (w == package_verdict_name(v)) out.insert(v), known = true;
        }
        if (!known) throw inputs::InputError(where + ": \"" + w + "\" is no verdict (AC, WA, TLE, RTE)");
    }
    return out;
}

// submissions.yaml as this tool reads it: globs at the start of a line, each with `permitted:`
// and `required:` lists indented below it; other keys (language, author, ...) are left alone.
std::vector<Override> overrides_in(const fs::path& file) {
    std::vector<Override> out;
    if (!fs::exists(file)) return out;
    const std::string text = read(file);
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::string where = file.string() + ":" + std::to_string(number);
        const std::string body = trimmed(line);
        if (body.empty() || body.front() == '#') continue;
        const auto colon = body.rfind(':');
        if (colon == std::string::npos) throw inputs::InputError(where + ": expected \"KEY: VALUE\"");
        const std::string key = unquoted(body.substr(0, colon)), value = trimmed(body.substr(colon + 1));
        if (line.front() != ' ') {
            if (!value.empty()) throw inputs::InputError(where + ": expected a pattern with its keys indented below it");
            out.push_back({key, std::nullopt, std::nullopt});
        } else if (out.empty()) {
            throw inputs::InputError(where + ": a key before any pattern");
        } else if (key == "permitted") {
            out.back().permitted = verdicts_of(value, where);
        } else if (key == "required") {
            out.back().required = verdicts_of(value, where);
        }
    }
    return out;
}

bool is_executable(const fs::path& p) {
    std::error_code ec;
    const auto perms = fs::status(p, ec).permissions();
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

// A file that is a program or a source of a known language; else noted and left.
bool runnable(const fs::path& p, std::vector<std::string>& notes) {
    if (build::toolchain_for(p.string()) || is_executable(p)) return true;
    notes.push_back("skipped " + p.string() + ": neither a source of a known language nor an executable");
    return false;
}

std::vector<PackageSubmission> submissions_in(const fs::path& root, std::vector<std::string>& notes) {
    const fs::path dir = root / "submissions";
    std::vector<PackageSubmission> out;
    if (!fs::is_directory(dir)) return out;
    const std::vector<Override> overrides = overrides_in(dir / "submissions.yaml");
    std::vector<fs::path> subdirs;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_directory()) subdirs.push_back(e.path());
    }
    std::sort(subdirs.begin(), subdirs.end());
    for (const fs::path& sub : subdirs) {
        const std::string directory = sub.filename().string();
        const std::optional<VerdictRule> rule = directory_rule(directory);
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(sub)) {
            if (e.is_regular_file())
                files.push_back(e.path());
            else
                notes.push_back("skipped " + e.path().string() + ": a submission of several files is not read");
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            if (!runnable(f, notes)) continue;
            PackageSubmission s{directory + "/" + f.filename().string(), f.string(), rule.value_or(VerdictRule{})};
            bool ruled = rule.has_value();
            for (const Override& o : overrides) {
                if (::fnmatch(o.pattern.c_str(), s.name.c_str(), FNM_PATHNAME) != 0 &&
                    ::fnmatch((o.pattern + "/*").c_str(), s.name.c_str(), FNM_PATHNAME) != 0)
                    continue;
                if (o.permitted) s.rule.permitted = *o.permitted;
                if (o.required) s.rule.required = *o.required;
                ruled = ruled || o.permitted;
            }
            if (!ruled) {
                notes.push_back("skipped " + s.name + ": its directory " + directory + " permits nothing the format defines");
                continue;
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace

std::optional<PackageVerdict> package_verdict(Judgement j) {
    switch (j) {
    case Judgement::ac: return V::ac;
    case Judgement::wa: return V::wa;
    case Judgement::tle: return V::tle;
    case Judgement::rte:
    case Judgement::mle:
    case Judgement::ole: return V::rte;
    case Judgement::je: return std::nullopt;
    }
    return std::nullopt;
}

const char* package_verdict_name(PackageVerdict v) {
    switch (v) {
    case V::ac: return "AC";
    case V::wa: return "WA";
    case V::tle: return "TLE";
    case V::rte: return "RTE";
    }
    return "?";
}

std::string VerdictRule::text() const {
    const auto names = [](const std::set<V>& s) {
        std::string out;
        for (const V v : s) out += (out.empty() ? "" : ", ") + std::string(package_verdict_name(v));
        return out.empty() ? std::string("none") : out;
    };
    return "permitted " + names(permitted) + (required.empty() ? "" : "; required " + names(required));
}

std::optional<VerdictRule> directory_rule(const std::string& directory) {
    if (directory == "accepted") return VerdictRule{{V::ac}, {}};
    if (directory == "wrong_answer") return VerdictRule{{V::ac, V::wa}, {V::wa}};
    if (directory == "time_limit_exceeded") return VerdictRule{{V::ac, V::tle}, {V::tle}};
    if (directory == "run_time_error") return VerdictRule{{V::ac, V::rte}, {V::rte}};
    if (directory == "rejected") return VerdictRule{{V::ac, V::wa, V::tle, V::rte}, {V::wa, V::tle, V::rte}};
    if (directory == "brute_force") return VerdictRule{{V::ac, V::tle, V::rte}, {V::tle, V::rte}};
    return std::nullopt;
}

namespace {

// A limit's number in problem.yaml: a positive decimal (MiB, seconds, a factor), at most `most`.
double limit_number(const std::string& text, const std::string& key, double most) {
    const std::string value = unquoted(text);
    char* end = nullptr;
    const double n =
        value.empty() || value.find_first_not_of("0123456789.") != std::string::npos ? -1 : std::strtod(value.c_str(), &end);
    if (!(n > 0 && n <= most) || end == nullptr || *end != '\0')
        throw inputs::InputError("problem.yaml: limits: " + key + ": \"" + value + "\" is not a number from above 0 to " +
                                 std::to_string(static_cast<long long>(most)));
    return n;
}

// The time limit and rule: 2025-09's time_limit (seconds), time_multipliers and time_resolution, or the legacy
// format's time_multiplier and time_safety_margin (no limit: its judging system finds one).
void time_limits_in(const std::string& yaml, bool legacy, PackageLimits& out) {
    constexpr double most_seconds = 86400, most_factor = 100;
    const auto factor = [&](const char* key, std::size_t indent, double& into) {
        if (const auto v = value_of(yaml, key, indent)) into = limit_number(*v, key, most_factor);
    };
    if (legacy) {
        factor("time_multiplier", 2, out.time_rule.factor);
        factor("time_safety_margin", 2, out.time_rule.margin);
        return;
    }
    factor("ac_to_time_limit", 4, out.time_rule.factor);
    factor("time_limit_to_tle", 4, out.time_rule.margin);
    const auto milliseconds = [&](const char* key) -> std::optional<std::chrono::milliseconds> {
        const auto v = value_of(yaml, key, 2);
        if (!v) return std::nullopt;
        const double seconds = limit_number(*v, key, most_seconds);
        if (seconds < 0.001)
            throw inputs::InputError(std::string("problem.yaml: limits: ") + key + ": \"" + unquoted(*v) +
                                     "\" is below a millisecond");
        return std::chrono::milliseconds{std::llround(seconds * 1000.0)};
    };
    out.time_limit = milliseconds("time_limit");
    // What a limit found from the accepted submissions is rounded up to (none is, where one is stated).
    if (const auto resolution = milliseconds("time_resolution")) out.time_rule.resolution = *resolution;
}

PackageLimits limits_in(const std::string& yaml, bool legacy) {
    PackageLimits out;
    // The legacy format's own defaults, which its judging system finds a limit by.
    if (legacy) out.time_rule = TimeLimitRule{.factor = 5.0, .margin = 2.0};
    if (!value_of(yaml, "limits")) return out;
    time_limits_in(yaml, legacy, out);
    constexpr double most_mib = 1 << 20;  // a TiB
    const auto bytes = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto v = value_of(yaml, key, 2);
        if (!v) return std::nullopt;
        return static_cast<std::uint64_t>(limit_number(*v, key, most_mib) * 1048576.0);
    };
    out.memory_bytes = bytes("memory");
    out.output_bytes = bytes("output");
    return out;
}

std::string mib_words(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The next whole second above the limit times the margin, reckoned in milliseconds.
std::chrono::milliseconds cpu_limit_to_show_tle(std::chrono::milliseconds limit, const TimeLimitRule& rule) {
    const double needed_ms = static_cast<double>(limit.count()) * rule.margin;
    return std::chrono::seconds{static_cast<std::int64_t>(std::floor(needed_ms / 1000.0)) + 1};
}

}  // namespace

run::Limits judged_limits(const PackageLimits& package, const run::Limits& command_line, const cli::GivenLimits& given,
                          std::vector<std::string>& said) {
    run::Limits out = command_line;
    const auto take = [&](const std::optional<std::uint64_t>& stated, std::uint64_t& limit, bool given_here, const char* option,
                          const char* key) {
        if (stated && !given_here)
            limit = *stated;
        else if (stated && *stated != limit)
            said.push_back(std::string(option) + " " + mib_words(limit) + " in place of the package's " + key + " " +
                           mib_words(*stated));
        else if (!stated)
            said.push_back(std::string("the package states no ") + key + ": " + option + " " + mib_words(limit) +
                           (given_here ? "" : " (the default)"));
    };
    take(package.memory_bytes, out.memory_bytes, given.memory, "--memory-limit", "memory");
    take(package.output_bytes, out.output_bytes, given.output, "--output-limit", "output");
    if (!package.time_limit) {
        // The limit will be found from the accepted submissions, and is never below the rule's
        // resolution: the runs go on past that times the margin, so that a time_limit_exceeded
        // submission can show it is slower (the legacy format's 1 s times 2 is past --cpu-limit's 2 s).
        const std::chrono::milliseconds least_needed = cpu_limit_to_show_tle(package.time_rule.resolution, package.time_rule);
        if (!given.cpu && out.cpu < least_needed) out.cpu = least_needed;
    } else {
        const std::chrono::milliseconds needed = cpu_limit_to_show_tle(*package.time_limit, package.time_rule);
        if (!given.cpu)
            out.cpu = needed;
        else if (out.cpu != needed)
            said.push_back("--cpu-limit " + limit_text(out.cpu) + " s in place of the " + limit_text(needed) +
                           " s above the package's time_limit " + limit_text(*package.time_limit) +
                           " s times time_limit_to_tle " + factor_text(package.time_rule.margin) +
                           ", which a time_limit_exceeded submission's run must exceed");
    }
    // A run stopped by the wall clock before the CPU limit shows no more than its wall-clock time.
    if (!given.wall && out.wall < out.cpu + std::chrono::seconds{2}) out.wall = out.cpu + std::chrono::seconds{2};
    return out;
}

ProblemPackage read_package(const std::string& dir) {
    const fs::path root = fs::path(dir).lexically_normal();
    if (!fs::is_directory(root)) throw inputs::InputError("--package " + dir + ": not a directory");
    if (!fs::exists(root / "problem.yaml"))
        throw inputs::InputError("--package " + dir + ": no problem.yaml, so no problem package");
    ProblemPackage p;
    const std::string yaml = read(root / "problem.yaml");
    const std::optional<std::string> version = value_of(yaml, "problem_format_version");
    p.format = version ? unquoted(*version) : "legacy";
    if (p.format != "2025-09" && p.format != "legacy") {
        throw inputs::InputError("--package " + dir + ": problem_format_version " + p.format +
                                 " is not read here (2025-09, or none: the legacy format)");
    }
    const bool legacy = p.format == "legacy";
    p.limits = limits_in(yaml, legacy);
    for (const char* group : {"sample", "secret"}) {
        for (PackageTest& t : tests_in(root, group, legacy, true)) p.tests.push_back(std::move(t));
    }
    if (p.tests.empty()) throw inputs::InputError("--package " + dir + ": no .in file in data/sample or data/secret");
    p.output_rules = p.tests.front().output_rules;
    for (const PackageTest& t : p.tests) {
        // One set of rules for the whole package, as its submissions' runs are sorted by one.
        if (t.output_rules != p.output_rules) {
            throw inputs::InputError("--package " + dir + ": " + t.name + " states other output validator flags than " +
                                     p.tests.front().name + " (" + run::rules_words(t.output_rules) + "; " +
                                     run::rules_words(p.output_rules) + "): not judged here");
        }
    }
    if (!legacy) p.invalid = tests_in(root, "invalid_input", false, false);
    if (fs::is_directory(root / "input_validators")) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(root / "input_validators")) {
            if (e.is_regular_file())
                files.push_back(e.path());
            else
                p.notes.push_back("skipped " + e.path().string() + ": a validator of several files is not read");
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            if (runnable(f, p.notes)) p.validators.push_back(f.string());
        }
    }
    p.submissions = submissions_in(root, p.notes);
    return p;
}

std::optional<bool> answer_file_says(const std::string& bytes, const run::OutputRules& rules) {
    for (const bool truth : {true, false}) {
        if (run::accepts(bytes, truth ? "JAH\n" : "EI\n", rules)) return truth;
    }
    return std::nullopt;
}

bool rule_met(const VerdictRule& rule, const Summary::Solution& s) {
    bool required_seen = rule.required.empty();
    for (std::size_t i = 0; i < judge::judgement_count; ++i) {
        if (s.counts[i] == 0) continue;
        const std::optional<V> v = package_verdict(judge::judgements[i]);
        if (!v || !rule.permitted.contains(*v)) return false;
        required_seen = required_seen || rule.required.contains(*v);
    }
    return required_seen;
}

}  // namespace tavo::matrix
