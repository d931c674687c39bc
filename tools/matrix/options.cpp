#include "matrix/options.hpp"

#include <algorithm>

#include "tavo/family.hpp"

namespace tavo::matrix {
namespace {

// The sections of --help, in order; each after the first begins with its blank line, if any.
constexpr const char* kSynopsisAndInputs = R"(usage: tavo-matrix [options] INPUT...
       tavo-matrix [options] --merge REPORT.json...

Runs the programs tavoA..tavoL on every input and shows who answers what.

Inputs, kept in the order given:
  FILE               a file in "tavo.sis" format
  DIR                every regular file below DIR, in sorted path order
  -e "x1 y1 ... y4"  an inline input, named -e#1, -e#2, ... (repeatable)
  --cases FILE       one input per line, "name: x1 y1 x2 y2 x3 y3 x4 y4";
                     blank lines and '#' comments skipped; '-' reads standard input

)";

constexpr const char* kSolutionOptions = R"(Options (a long option's value may also follow an '=', as in --format=json):
  --bin DIR          where the programs are (default: beside tavo-matrix)
  --programs LETTERS
                     the programs to run, e.g. ABH (default: the whole family)
  --solution NAME=PATH
                     also run the program at PATH, as a solution (--solution-io), in a column
                     named NAME, judge it and diagnose it against the family (repeatable);
                     a .c, .cpp, .cc, .cxx or .py source is compiled (checked) first, once,
                     with the commands of TAVO_CC, TAVO_CXX, TAVO_PYTHON (defaults
                     "/usr/bin/gcc -O2", "/usr/bin/g++ -O2 -std=gnu++20", "/usr/bin/python3"),
                     confined; one that does not compile is CE
  --solutions DIR    every executable file and source in DIR's accepted, wrong_answer,
                     time_limit_exceeded, run_time_error, memory_limit_exceeded and rejected
                     directories, as solutions named SUBDIR/FILE, each held to what its
                     directory permits: exit 1 naming every one whose verdicts are not
                     (accepted: AC everywhere; wrong_answer, time_limit_exceeded,
                     run_time_error, memory_limit_exceeded: that verdict somewhere and AC
                     elsewhere; rejected: anything but AC somewhere; CE never).
                     The summary gives each solution's CPU and wall time per input, and the
                     time limit the accepted ones support: the slowest accepted run's CPU
                     time times 2, rounded up to a whole second; exit 1 naming each
                     time_limit_exceeded one with no run slower than 1.5 times that limit
  --package DIR      a problem package (ICPC format 2025-09 or legacy) judged: its
                     validators run on every data/ .in, every .ans checked against the
                     geometric answer, every submission (reading standard input, writing
                     standard output, its answer read by the package's output validator
                     flags) judged against the .ans on every test beside the family, under
                     the memory and output limits its problem.yaml states where no option
                     gives one; a run over its stated time_limit T is TLE, every accepted
                     one within T / ac_to_time_limit (default 2), every time_limit_exceeded
                     one over T * time_limit_to_tle (1.5), and --cpu-limit, unless given,
                     the next whole second above that; without a time_limit, the limit is
                     found as above by its time_multipliers and time_resolution (legacy:
                     time_multiplier and time_safety_margin, default 5 and 2, the runs
                     going on to 3 s of CPU time unless --cpu-limit is given); exit 1
                     naming each departure from what the package says
  A solution is judged as a contest system judges a submission of the package that
  tavo-hunt exports: only on inputs the task allows (eight integers in the task's range, each
  axis spanning at most 1518500249, unless --max-abs, --max-span or --full-range say other);
  the others are run and shown, not judged, and the summary counts them. Its answer is read
  by the package's default output validator's rules unless --strict-output:
)";

constexpr const char* kReportOptions = R"(  --diagnosis-csv FILE
                     also write each solution's diagnosis to FILE as csv: a row per
                     solution, with the inputs on which each family program differs
  --list-programs    the family, one program a line with its difference from tavoH
)";

constexpr const char* kLimitsHeading = R"(
Limits of one run, the same for every program (a limit hit is an outcome of its own):
)";

constexpr const char* kRunOptions = R"(
  -j, --jobs N       runs at a time (default: the number of hardware threads)
  --format FORMAT    table, markdown, csv, json or html (default table); html is one
                     self-contained page: drawings, traces on click, filters
  --show-measurements
                     each cell of the table, markdown and html with its run's CPU time and
                     peak memory, and the summary with the most each program used (json
                     and csv always hold them)
  --no-measurements  leave every run's CPU time, wall time and memory out (null in json,
                     empty in csv), so that a report is the same from run to run
  --shard K/N        run only the inputs whose position i (from 0) has i mod N = K
  --shard auto       K and N from the batch engine's variables: a Slurm job array, a
                     Kubernetes Indexed Job (with --shards N) or a GitLab CI parallel job
  --shards N         the number of shards, for --shard auto where the engine does not say it
  --max-abs N        the task's input range: every coordinate within -N..N (N up to
                     2147483648); an input outside it is run all the same and marked '~'
  --max-span N       the same for the spans: on each axis the four coordinates within N of
                     each other (N up to 4294967295); no bound by default (solutions: the
                     task's range). The summary says whether tavoH gives the geometric answer
                     on the whole range
  --merge            the arguments are JSON reports of shards, combined into one report
  --require-distinguished
                     exit 1 when some program is told apart from tavoH by no input
                     (needs tavoH among the programs)
  --progress, --no-progress
                     show the runs' progress on standard error, or not (default: shown
                     on a terminal, unless TERM=dumb or TAVO_NO_PROGRESS is set)
  -h, --help         this text
  --version          the version
)";

constexpr const char* kExitStatus = R"(
Exit status: 0 the runs were made; 1 with --require-distinguished, a program no input
tells apart from tavoH, a solution named SUBDIR/FILE whose verdicts are not what SUBDIR
permits (CE included), a time_limit_exceeded one not slower than 1.5 times the time limit
the accepted ones support, or a departure of a --package; 2 usage error, an input, report,
--solutions DIR or --package DIR that cannot be used, a solution of an unknown extension;
3 a program missing or impossible to start, a --solutions DIR that cannot be read, a
compiler not installed; 4 the report could not be written; 130 interrupted.
)";

std::string usage_text() {
    constexpr std::size_t column = 21;  // where the options' words begin
    return std::string(kSynopsisAndInputs) + kSolutionOptions + cli::judging_usage(column) + kReportOptions + kLimitsHeading +
           cli::limits_usage(column) + kRunOptions + kExitStatus;
}

// One column per letter, in the order given: "ABH" gives "A", "B" and "H".
std::vector<Column> family_columns(const std::string& letters) {
    std::vector<Column> out;
    // The arguments are a count and a character, which makes a string of one letter.
    for (const char p : letters) out.emplace_back(1, p);
    return out;
}

// NAME=PATH: a name of its own, not the family's, and a path.
std::pair<Column, std::string> solution(const std::string& text, const std::vector<std::pair<Column, std::string>>& given) {
    // The first '=' splits the text, so a path may hold more of them but a name may not: "a=b=c"
    // is the name "a" and the path "b=c".
    const auto eq = text.find('=');
    if (eq == std::string::npos) throw UsageError("--solution takes NAME=PATH, not \"" + text + "\"");
    Column name = text.substr(0, eq);
    std::string path = text.substr(eq + 1);
    if (const std::string problem = solution_name_problem(name); !problem.empty()) {
        throw UsageError("--solution " + text + ": " + problem);
    }
    if (path.empty()) throw UsageError("--solution " + text + ": no path given");
    // given holds the solutions read so far, so it is the second use of a name that is refused,
    // wherever it stands on the line.
    for (const auto& g : given) {
        if (g.first == name) throw UsageError("--solution: the name \"" + name + "\" is given twice");
    }
    return {std::move(name), std::move(path)};
}

// Its own options; the list of inputs takes the operands, in the order given.
cli::Table table(Options& o, std::optional<std::string>& programs, cli::ShardOption& shard) {
    cli::Table t{
        {"-e", cli::value, inputs::adds_to(o.sources, inputs::Source::inline_values)},
        {"--cases", cli::value, inputs::adds_to(o.sources, inputs::Source::cases_file)},
        {"--bin", cli::value, cli::into(o.bin_dir)},
        {"--solution", cli::value, [&o](const std::string& v) { o.solutions.push_back(solution(v, o.solutions)); }},
        {"--solutions", cli::value,
         [&o](const std::string& v) {
             if (!o.solutions_dir.empty()) throw UsageError("--solutions is given once");
             if (v.empty()) throw UsageError("--solutions needs a directory");
             o.solutions_dir = v;
         }},
        {"--package", cli::value,
         [&o](const std::string& v) {
             if (!o.package_dir.empty()) throw UsageError("--package is given once");
             if (v.empty()) throw UsageError("--package needs a directory");
             o.package_dir = v;
         }},
        {"--diagnosis-csv", cli::value, cli::into(o.diagnosis_csv)},
        {"--list-programs", cli::flag, cli::raise(o.list_programs)},
        {"--show-measurements", cli::flag, cli::raise(o.show_measurements)},
        {"--no-measurements", cli::flag, cli::lower(o.measure)},
        {"--merge", cli::flag, cli::raise(o.merge)},
        {"--require-distinguished", cli::flag, cli::raise(o.require_distinguished)},
    };
    cli::add_programs(t, programs);
    cli::add_run_options(t, o.runs);
    cli::add_jobs(t, o.jobs);
    cli::add_format(t, o.format,
                    {{"table", Format::table},
                     {"markdown", Format::markdown},
                     {"csv", Format::csv},
                     {"json", Format::json},
                     {"html", Format::html}});
    cli::add_shard(t, shard);
    cli::add_progress(t, o.progress);
    cli::add_range(t, o.range);
    cli::add_judging(t, o.judging);
    return t;
}

void check_merge(Options& o) {
    if (o.shard_given) throw UsageError("--shard cannot be used with --merge: a merge combines every shard");
    if (o.columns_given) throw UsageError("--programs cannot be used with --merge: the reports say which programs ran");
    if (!o.solutions.empty()) throw UsageError("--solution cannot be used with --merge: the reports say which programs ran");
    if (!o.solutions_dir.empty()) throw UsageError("--solutions cannot be used with --merge: the reports say which programs ran");
    if (!o.package_dir.empty()) throw UsageError("--package cannot be used with --merge: the reports say which programs ran");
    if (o.range.given) throw UsageError("--max-abs and --max-span cannot be used with --merge: the reports say their range");
    if (o.judging.io != run::SolutionIo::automatic || o.judging.strict_output || o.judging.full_range) {
        throw UsageError(
            "--solution-io, --strict-output and --full-range cannot be used with --merge: the reports say how they judged");
    }
    for (const inputs::Source& s : o.sources) {
        if (s.kind != inputs::Source::path) throw UsageError("--merge takes report files only");
        o.reports.push_back(s.text);
    }
    if (o.reports.empty()) throw UsageError("--merge needs at least one report");
}

}  // namespace

// Built during static initialization, so the initializer of a global in another source file must
// not rely on it. The extern declaration in the header gives this const object external linkage.
const std::string usage = usage_text();

Options parse(const std::vector<std::string>& args) {
    Options o;
    o.jobs = cli::hardware_jobs();
    std::optional<std::string> programs;
    cli::ShardOption shard;
    o.request = cli::parse(args, table(o, programs, shard), inputs::adds_to(o.sources, inputs::Source::path));
    if (o.request != cli::Request::run || o.list_programs) return o;
    o.columns = family_columns(programs.value_or(std::string(tavo::family_letters)));
    o.columns_given = programs.has_value();
    o.shard_given = shard.text.has_value();
    if (o.merge) {
        check_merge(o);
        shard.resolve();  // refuses --shards alone
        return o;
    }
    if (!o.package_dir.empty()) {
        if (!o.sources.empty()) throw UsageError("--package takes its inputs from the package's data, not from operands");
        if (!o.solutions.empty() || !o.solutions_dir.empty())
            throw UsageError("--package judges the package's own submissions: no --solution or --solutions");
        if (o.judging.io != run::SolutionIo::automatic || o.judging.strict_output || o.judging.full_range) {
            throw UsageError(
                "--solution-io, --strict-output and --full-range cannot be used with --package: its submissions are judged as "
                "the package says (standard input and output, its output validator flags, every test)");
        }
    } else if (o.sources.empty()) {
        throw UsageError("no inputs given");
    }
    if (!o.diagnosis_csv.empty() && o.solutions.empty() && o.solutions_dir.empty() && o.package_dir.empty()) {
        throw UsageError("--diagnosis-csv needs --solution: only a solution is diagnosed");
    }
    // Here, before anything is read, so that a task of a misconfigured array fails at once.
    if (const std::optional<tavo::shard::Assignment> s = shard.resolve()) {
        o.shard = s->index;
        o.shards = s->count;
    }
    if (o.require_distinguished && std::find(o.columns.begin(), o.columns.end(), reference_column()) == o.columns.end()) {
        throw UsageError("--require-distinguished needs tavoH among the programs: without it nothing is told apart");
    }
    return o;
}

}  // namespace tavo::matrix
