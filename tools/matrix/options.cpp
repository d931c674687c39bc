#include "matrix/options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/arguments.hpp"
#include "common/shard.hpp"
#include "tavo/family.hpp"

namespace tavo::matrix {
namespace {

// The most shards a set may be cut into: far more than machines, far less than wraps.
constexpr std::uint64_t kMostShards = std::uint64_t{1} << 32;

std::string usage() {
    return R"(usage: tavo-matrix [options] INPUT...
       tavo-matrix [options] --merge REPORT.json...

Runs the programs tavoA..tavoL on every input and shows who answers what.

Inputs, kept in the order given:
  FILE               a file in "tavo.sis" format
  DIR                every regular file below DIR, in sorted path order
  -e "x1 y1 ... y4"  an inline input, named -e#1, -e#2, ... (repeatable)
  --cases FILE       one input per line, "name: x1 y1 x2 y2 x3 y3 x4 y4";
                     blank lines and '#' comments skipped; '-' reads standard input

Options (a long option's value may also follow an '=', as in --format=json):
  --bin DIR          where the programs are (default: beside tavo-matrix)
  --programs LETTERS the programs to run, e.g. ABH (default: the whole family)
  --solution NAME=PATH
                     also run the program at PATH, as the family is run, in a column
                     named NAME, and diagnose it against the family (repeatable)
  --list-programs    the family, one program a line with its difference from tavoH
  --timeout SECONDS  time limit of one run, at least 0.001 (default )" +
           std::to_string(default_timeout.count() / 1000) + R"()
  -j, --jobs N       runs at a time (default: the number of hardware threads)
  --format FORMAT    table, markdown, csv, json or html (default table); html is one
                     self-contained page: drawings, traces on click, filters
  --shard K/N        run only the inputs whose position i (from 0) has i mod N = K
  --shard auto       K and N from the batch engine's variables: a Slurm job array, a
                     Kubernetes Indexed Job (with --shards N) or a GitLab CI parallel job
  --shards N         the number of shards, for --shard auto where the engine does not say it
  --merge            the arguments are JSON reports of shards, combined into one report
  --require-distinguished
                     exit 1 when some program is told apart from tavoH by no input
                     (needs tavoH among the programs)
  -h, --help         this text
  --version          the version

Exit status: 0 the runs were made; 1 with --require-distinguished, a program no input
tells apart from tavoH; 2 usage error, an input or report that cannot be read; 3 a program
missing or impossible to start; 4 the report could not be written; 130 interrupted.
)";
}

std::uint64_t whole_number(const std::string& text, const std::string& what) {
    return tavo::arguments::whole_number<UsageError>(text, what);
}

std::vector<Column> family_columns(const std::string& text) {
    if (text.empty() || text.find_first_not_of(tavo::family_letters) != std::string::npos) {
        throw UsageError("--programs takes letters of the family (" + std::string(tavo::family_letters) + "), not \"" + text + "\"");
    }
    std::vector<Column> out;
    for (const char p : tavo::family_letters) {
        if (text.find(p) != std::string::npos) out.emplace_back(1, p);
    }
    return out;
}

// NAME=PATH: a name of its own, not the family's, and a path.
std::pair<Column, std::string> solution(const std::string& text, const std::vector<std::pair<Column, std::string>>& given) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw UsageError("--solution takes NAME=PATH, not \"" + text + "\"");
    Column name = text.substr(0, eq);
    std::string path = text.substr(eq + 1);
    if (const std::string problem = solution_name_problem(name); !problem.empty()) {
        throw UsageError("--solution " + text + ": " + problem);
    }
    if (path.empty()) throw UsageError("--solution " + text + ": no path given");
    for (const auto& g : given) {
        if (g.first == name) throw UsageError("--solution: the name \"" + name + "\" is given twice");
    }
    return {std::move(name), std::move(path)};
}

[[noreturn]] void print_and_exit(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    std::exit(std::cout ? 0 : 4);
}

}  // namespace

Options parse(int argc, char** argv) {
    Options o;
    o.jobs = std::max(1u, std::thread::hardware_concurrency());
    o.columns = family_columns(std::string(tavo::family_letters));
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string shard_text;                    // K/N or auto
    std::optional<std::uint64_t> shards_given;  // --shards
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> attached;  // --name=value
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            attached = a.substr(a.find('=') + 1);
            a.erase(a.find('='));
        }
        auto value = [&]() -> std::string {
            if (attached) return *std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            print_and_exit(usage());
        } else if (a == "--version") {
            print_and_exit("tavo-matrix " TAVO_VERSION "\n");
        } else if (a == "--list-programs") {
            std::string text;
            for (const tavo::Member& m : tavo::family) text += std::string(1, m.letter) + "  " + std::string(m.difference) + '\n';
            print_and_exit(text);
        } else if (a == "-e") {
            o.sources.push_back({Source::inline_values, value()});
        } else if (a == "--cases") {
            o.sources.push_back({Source::cases_file, value()});
        } else if (a == "--bin") {
            o.bin_dir = value();
        } else if (a == "--programs") {
            o.columns = family_columns(value());
            o.columns_given = true;
        } else if (a == "--solution") {
            o.solutions.push_back(solution(value(), o.solutions));
        } else if (a == "--timeout") {
            o.timeout = tavo::arguments::seconds<UsageError>(value(), "--timeout", 86400);
        } else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2 && a[1] == 'j')) {
            const std::uint64_t n = whole_number(a.rfind("-j", 0) == 0 && a.size() > 2 ? a.substr(2) : value(), "-j");
            if (n == 0 || n > 4096) throw UsageError("-j takes a number from 1 to 4096");
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--format") {
            const std::string f = value();
            if (f == "table") o.format = Format::table;
            else if (f == "markdown") o.format = Format::markdown;
            else if (f == "csv") o.format = Format::csv;
            else if (f == "json") o.format = Format::json;
            else if (f == "html") o.format = Format::html;
            else throw UsageError("--format takes table, markdown, csv, json or html, not \"" + f + "\"");
        } else if (a == "--shard") {
            shard_text = value();
            o.shard_given = true;
        } else if (a == "--shards") {
            shards_given = whole_number(value(), "--shards");
            if (*shards_given == 0) throw UsageError("--shards takes a number from 1");
        } else if (a == "--merge") {
            o.merge = true;
        } else if (a == "--require-distinguished") {
            o.require_distinguished = true;
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) o.sources.push_back({Source::path, args[i]});
        } else if (a.size() > 1 && a.front() == '-') {
            throw UsageError("unknown option " + a);
        } else {
            o.sources.push_back({Source::path, a});
        }
        if (attached) throw UsageError(a + " takes no value");
    }
    if (shards_given && !o.shard_given) throw UsageError("--shards goes with --shard auto");
    if (o.merge) {
        if (o.shard_given) throw UsageError("--shard cannot be used with --merge: a merge combines every shard");
        if (o.columns_given) throw UsageError("--programs cannot be used with --merge: the reports say which programs ran");
        if (!o.solutions.empty()) throw UsageError("--solution cannot be used with --merge: the reports say which programs ran");
        for (const Source& s : o.sources) {
            if (s.kind != Source::path) throw UsageError("--merge takes report files only");
            o.reports.push_back(s.text);
        }
        if (o.reports.empty()) throw UsageError("--merge needs at least one report");
    } else {
        if (o.sources.empty()) throw UsageError("no inputs given");
        if (o.shard_given) {
            // Here, before anything is read, so that a task of a misconfigured array fails at once.
            const tavo::shard::Shard s = tavo::shard::parse(shard_text, shards_given, tavo::shard::process_environment());
            if (s.count > kMostShards) throw UsageError("--shard K/N takes at most " + std::to_string(kMostShards) + " shards");
            o.shard = s.index;
            o.shards = s.count;
        }
        if (o.require_distinguished && std::find(o.columns.begin(), o.columns.end(), reference_column()) == o.columns.end()) {
            throw UsageError("--require-distinguished needs tavoH among the programs: without it nothing is told apart");
        }
    }
    return o;
}

}  // namespace tavo::matrix
