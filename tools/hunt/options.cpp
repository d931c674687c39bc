#include "hunt/options.hpp"

#include "common/arguments.hpp"

namespace tavo::hunt {
namespace {

std::uint64_t whole_number(const std::string& text, const std::string& what) {
    return arguments::whole_number<UsageError>(text, what);
}

std::chrono::milliseconds seconds(const std::string& text, const std::string& what) {
    return arguments::seconds<UsageError>(text, what, 1e6);
}

}  // namespace

const char* const usage = R"(usage: tavo-hunt [options]

Finds, for every program of the family, the smallest input that tells it apart from tavoH,
with how it is known to be smallest; the smallest input on which tavoH departs from the
geometric answer; and the fewest inputs that together tell every program apart. Every input
it reports is run through the built programs and checked against the in-process family.
The output is a cases file that tavo-matrix --cases reads.

Size order: max |v|, then sum |v|, then the eight values in file order, lexicographically.

Options:
  -j, --jobs N         threads (default: the number of hardware threads)
  --box K              certificate mode: every input with all values in -K..K, the exact count
                       telling each program apart, and the smallest within the box
  --shard K/N          only work items i with i mod N = K of the exhaustive part (implies the
                       certificate mode, over --box K, default 3)
  --shard auto         K and N from the batch engine's variables: a Slurm job array, a
                       Kubernetes Indexed Job (with --shards N) or a GitLab CI parallel job
  --shards N           the number of shards, for --shard auto where the engine does not say it
  --time-limit SECONDS a budget for all searches; what it cuts short is reported as a bound
  --format FORMAT      text (a cases file, default) or json
  --smallest FILE      also write the smallest inputs as a cases file
  --suite FILE         also write the suite as a cases file
  --bin DIR            where the built programs are (default: beside tavo-hunt)
  --timeout SECONDS    time limit of one run of a built program (default 10)
  --no-check           do not run the reported inputs through the built programs
  --version            the version
  -h, --help           this text
  --against PATH       instead, stress-test the program at PATH against tavoH until it
                       differs (tavo-hunt --against --help tells its options)

Exit status: 0 every search finished and the built programs agree; 1 the time budget cut a
search short; 2 usage error or a file that cannot be written; 3 a program missing or impossible
to start; 4 the report could not be written; 5 a built program disagrees with the in-process
family on a reported input; 130 interrupted.
)";

Shard parse_shard(const std::string& text, std::optional<std::size_t> shards, const tavo::shard::Environment& env) {
    try {
        const tavo::shard::Shard s = tavo::shard::parse(text, shards, env);
        return {s.index, s.count};
    } catch (const tavo::shard::ShardError& e) {
        throw UsageError(e.what());
    }
}

Options parse_options(const std::vector<std::string>& args, unsigned default_jobs, const tavo::shard::Environment& env) {
    Options o;
    std::optional<std::string> shard_text;
    std::optional<std::size_t> shards;
    o.jobs = default_jobs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> attached;
        if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
            attached = name.substr(name.find('=') + 1);
            name.resize(name.find('='));
        } else if (name.rfind("-j", 0) == 0 && name.size() > 2) {
            attached = name.substr(2);
            name = "-j";
        }
        const auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            return args[++i];
        };
        const auto flag = [&] {
            if (attached) throw UsageError(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            flag();
            o.help = true;
        } else if (name == "--version") {
            flag();
            o.version = true;
        } else if (name == "-j" || name == "--jobs") {
            const std::uint64_t n = whole_number(value(), "-j");
            if (n == 0 || n > 4096) throw UsageError("-j takes a number from 1 to 4096");
            o.jobs = static_cast<unsigned>(n);
        } else if (name == "--box") {
            const std::uint64_t k = whole_number(value(), "--box");
            if (k > 1000) throw UsageError("--box takes a number from 0 to 1000");
            o.box = static_cast<int>(k);
        } else if (name == "--shard") {
            shard_text = value();
        } else if (name == "--shards") {
            shards = whole_number(value(), "--shards");
            if (*shards == 0) throw UsageError("--shards takes a number from 1");
        } else if (name == "--time-limit") {
            o.time_limit = seconds(value(), "--time-limit");
        } else if (name == "--timeout") {
            o.timeout = seconds(value(), "--timeout");
        } else if (name == "--format") {
            const std::string f = value();
            if (f == "text") o.format = Format::text;
            else if (f == "json") o.format = Format::json;
            else throw UsageError("--format takes text or json, not \"" + f + "\"");
        } else if (name == "--smallest") {
            o.smallest_file = value();
        } else if (name == "--suite") {
            o.suite_file = value();
        } else if (name == "--bin") {
            o.bin_dir = value();
        } else if (name == "--no-check") {
            flag();
            o.check = false;
        } else {
            throw UsageError(!args[i].empty() && args[i].front() == '-' ? "unknown option " + name : "unexpected argument " + args[i]);
        }
    }
    if (shards && !shard_text) throw UsageError("--shards goes with --shard auto");
    if (shard_text) {
        o.shard = parse_shard(*shard_text, shards, env);
        if (!o.box) o.box = 3;
    }
    return o;
}

}  // namespace tavo::hunt
