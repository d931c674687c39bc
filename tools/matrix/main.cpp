// tavo-matrix: runs the family over a set of inputs, in parallel, and shows who answers what.
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "inputs.hpp"
#include "render.hpp"
#include "report.hpp"
#include "runner.hpp"
#include "tavo/family.hpp"

namespace {

using namespace tavo::matrix;

constexpr const char* kUsage = R"(usage: tavo-matrix [options] INPUT...
       tavo-matrix [options] --merge REPORT.json...

Runs the programs tavoA..tavoL on every input and shows who answers what.

Inputs, kept in the order given:
  FILE               a file in "tavo.sis" format
  DIR                every regular file below DIR, in sorted path order
  -e "x1 y1 ... y4"  an inline input, named -e#1, -e#2, ... (repeatable)
  --cases FILE       one input per line, "name: x1 y1 x2 y2 x3 y3 x4 y4";
                     blank lines and '#' comments skipped; '-' reads standard input

Options:
  --bin DIR          where the programs are (default: beside tavo-matrix)
  --programs LETTERS the programs to run, e.g. ABH (default: the whole family)
  --list-programs    the family, one program a line with its difference from tavoH
  --timeout SECONDS  time limit of one run (default 10)
  -j, --jobs N       runs at a time (default: the number of hardware threads)
  --format FORMAT    table, markdown, csv or json (default table)
  --shard K/N        run only the inputs whose position i (from 0) has i mod N = K
  --merge            the arguments are JSON reports of shards, combined into one report
  --require-distinguished
                     exit 1 when some program is told apart from tavoH by no input
  -h, --help         this text

Exit status: 0 the runs were made; 1 with --require-distinguished, a program no input
tells apart from tavoH; 2 usage error or an input that cannot be read; 3 a program
missing or impossible to start; 4 the report could not be written; 130 interrupted.
)";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Format { table, markdown, csv, json };

struct Options {
    std::vector<Source> sources;
    std::vector<std::string> reports;  // with --merge
    bool merge = false;
    std::string bin_dir;
    std::string programs{tavo::family_letters};
    std::chrono::milliseconds timeout{10000};
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    Format format = Format::table;
    std::size_t shard = 0, shards = 1;
    bool require_distinguished = false;
};

unsigned long whole_number(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || text.front() == '-') throw UsageError(what + " takes a whole number, not \"" + text + "\"");
    return v;
}

std::string letters(const std::string& text) {
    std::string out;
    for (const char p : tavo::family_letters) {
        if (text.find(p) != std::string::npos) out += p;
    }
    if (text.empty() || text.find_first_not_of(tavo::family_letters) != std::string::npos) {
        throw UsageError("--programs takes letters of the family (" + std::string(tavo::family_letters) + "), not \"" + text + "\"");
    }
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(std::cout.flush() ? 0 : 4);
        } else if (a == "--list-programs") {
            for (const tavo::Member& m : tavo::family) std::cout << m.letter << "  " << m.difference << '\n';
            std::exit(std::cout.flush() ? 0 : 4);
        } else if (a == "-e") {
            o.sources.push_back({Source::inline_values, value()});
        } else if (a == "--cases") {
            o.sources.push_back({Source::cases_file, value()});
        } else if (a == "--bin") {
            o.bin_dir = value();
        } else if (a == "--programs") {
            o.programs = letters(value());
        } else if (a == "--timeout") {
            const std::string& t = value();
            char* end = nullptr;
            const double s = std::strtod(t.c_str(), &end);
            if (t.empty() || *end != '\0' || !(s > 0) || s > 86400) throw UsageError("--timeout takes seconds, not \"" + t + "\"");
            o.timeout = std::chrono::milliseconds(std::llround(s * 1000));
        } else if (a == "-j" || a == "--jobs" || (a.rfind("-j", 0) == 0 && a.size() > 2)) {
            const unsigned long n = whole_number(a.size() > 2 && a[1] == 'j' ? a.substr(2) : value(), "-j");
            if (n == 0 || n > 4096) throw UsageError("-j takes a number from 1 to 4096");
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--format") {
            const std::string& f = value();
            if (f == "table") o.format = Format::table;
            else if (f == "markdown") o.format = Format::markdown;
            else if (f == "csv") o.format = Format::csv;
            else if (f == "json") o.format = Format::json;
            else throw UsageError("--format takes table, markdown, csv or json, not \"" + f + "\"");
        } else if (a == "--shard") {
            const std::string& s = value();
            const auto slash = s.find('/');
            if (slash == std::string::npos) throw UsageError("--shard takes K/N, not \"" + s + "\"");
            o.shard = whole_number(s.substr(0, slash), "--shard");
            o.shards = whole_number(s.substr(slash + 1), "--shard");
            if (o.shards == 0 || o.shard >= o.shards) throw UsageError("--shard K/N needs 0 <= K < N");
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
    }
    if (o.merge) {
        for (const Source& s : o.sources) {
            if (s.kind != Source::path) throw UsageError("--merge takes report files only");
            o.reports.push_back(s.text);
        }
        if (o.reports.empty()) throw UsageError("--merge needs at least one report");
    } else if (o.sources.empty()) {
        throw UsageError("no inputs given");
    }
    return o;
}

std::string own_directory() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

Report read_report(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot read report " + path);
    try {
        return from_json(nlohmann::json::parse(in));
    } catch (const std::exception& e) {
        throw InputError("cannot read report " + path + ": " + e.what());
    }
}

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) { g_cancel = true; }

void catch_interrupts() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

bool write_report(const Report& r, Format f) {
    switch (f) {
    case Format::table: {
        const char* no_colour = std::getenv("NO_COLOR");
        render_table(std::cout, r, ::isatty(STDOUT_FILENO) && !(no_colour && *no_colour));
        break;
    }
    case Format::markdown: render_markdown(std::cout, r); break;
    case Format::csv: render_csv(std::cout, r); break;
    case Format::json: std::cout << to_json(r).dump(2) << '\n'; break;
    }
    return static_cast<bool>(std::cout.flush());
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Report report;
    if (o.merge) {
        std::vector<Report> shards;
        for (const auto& path : o.reports) shards.push_back(read_report(path));
        report = merge(std::move(shards));
    } else {
        const std::vector<Input> inputs = gather(o.sources);
        // Absolute, as each program starts in its own scratch directory.
        const std::string bin = std::filesystem::absolute(o.bin_dir.empty() ? own_directory() : o.bin_dir).string();
        Plan plan{bin, o.programs, o.timeout, o.jobs, false};
        check_programs(plan);
        std::vector<std::size_t> chosen;
        for (std::size_t i = o.shard; i < inputs.size(); i += o.shards) chosen.push_back(i);
        plan.progress = ::isatty(STDERR_FILENO) && chosen.size() * plan.programs.size() >= 500;
        catch_interrupts();
        report = run_all(plan, inputs, chosen, g_cancel);
    }
    if (!write_report(report, o.format)) {
        std::cerr << "tavo-matrix: cannot write the report\n";
        return 4;
    }
    if (o.require_distinguished && !summarize(report).never_told_apart.empty()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "tavo-matrix: " << e.what() << "\n(tavo-matrix --help tells how to use it)\n";
        return 2;
    } catch (const InputError& e) {
        std::cerr << "tavo-matrix: " << e.what() << '\n';
        return 2;
    } catch (const StartError& e) {
        std::cerr << "tavo-matrix: " << e.what() << '\n';
        return 3;
    } catch (const Interrupted&) {
        std::cerr << "tavo-matrix: interrupted\n";
        return 130;
    } catch (const std::exception& e) {
        std::cerr << "tavo-matrix: " << e.what() << '\n';
        return 2;
    }
}
