#include "explain/cli.hpp"

#include <atomic>
#include <stdexcept>

#include "common/inputs.hpp"
#include "explain/render.hpp"
#include "tavo/reader.hpp"

namespace tavo::explain {
namespace {

constexpr const char* kUsage = R"(usage: tavo-explain [options] FILE
       tavo-explain [options] -e "x1 y1 x2 y2 x3 y3 x4 y4"
       tavo-explain [options] --cases FILE --case NAME

Shows, for each program of the family, the road of one input through its decision: the
guard, kr of each segment, d1..d4, the pl calls and sign products, and which stage and test
gave the verdict. Where a value wrapped, its exact value stands beside it.

Options:
  --programs LETTERS  the programs to explain, e.g. DH (default: the whole family)
  --format FORMAT     text or json (default text)
  --case NAME         the input of that name in the --cases file
  -h, --help          this text
  --version           the version

Exit status: 0 explained; 2 usage error, or an input that cannot be read or does not begin
with eight 32-bit integers; 4 the output could not be written.
)";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::vector<matrix::Source> sources;
    std::string case_name;
    std::string programs{family_letters};
    bool json = false;
    bool help = false, version = false;
};

std::string letters(const std::string& text) {
    if (text.empty() || text.find_first_not_of(family_letters) != std::string::npos) {
        throw UsageError("--programs takes letters of the family (" + std::string(family_letters) + "), not \"" + text + "\"");
    }
    std::string out;
    for (const char p : family_letters) {
        if (text.find(p) != std::string::npos) out += p;
    }
    return out;
}

Options parse(std::vector<std::string> args) {
    Options o;
    bool has_case = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> attached;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            attached = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        }
        auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a == "-e") o.sources.push_back({matrix::Source::inline_values, value()});
        else if (a == "--cases") o.sources.push_back({matrix::Source::cases_file, value()});
        else if (a == "--case") {
            o.case_name = value();
            has_case = true;
        } else if (a == "--programs") o.programs = letters(value());
        else if (a == "--format") {
            const std::string f = value();
            if (f != "text" && f != "json") throw UsageError("--format takes text or json, not \"" + f + "\"");
            o.json = f == "json";
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) o.sources.push_back({matrix::Source::path, args[i]});
        } else if (a.size() > 1 && a.front() == '-') throw UsageError("unknown option " + a);
        else o.sources.push_back({matrix::Source::path, a});
    }
    if (o.help || o.version) return o;
    if (o.sources.size() != 1) throw UsageError(o.sources.empty() ? "no input given" : "one input at a time");
    if (has_case != (o.sources[0].kind == matrix::Source::cases_file)) {
        throw UsageError(has_case ? "--case names an input of a --cases file" : "--cases needs --case NAME");
    }
    return o;
}

struct Input {
    std::string name, bytes;
};

Input the_input(const Options& o, std::ostream& err) {
    const std::atomic<bool> never{false};
    const matrix::InputList all = matrix::gather(
        o.sources, [&](const std::string& note) { err << "tavo-explain: " << note << '\n'; }, never, [] {});
    if (o.sources[0].kind == matrix::Source::cases_file) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all.name(i) == o.case_name) return {std::string(all.name(i)), std::string(all.bytes(i))};
        }
        throw matrix::InputError("no case named \"" + o.case_name + "\" in " + o.sources[0].text);
    }
    if (all.size() != 1) throw matrix::InputError(o.sources[0].text + " is a directory: give one file");
    return {std::string(all.name(0)), std::string(all.bytes(0))};
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const Options o = parse(args);
        if (o.help) {
            out << kUsage;
            return out.flush() ? 0 : 4;
        }
        if (o.version) {
            out << "tavo-explain " << TAVO_VERSION << '\n';
            return out.flush() ? 0 : 4;
        }
        const Input input = the_input(o, err);
        MemorySource source{input.bytes};
        Task t{};
        if (!read_task(source, t)) {
            err << "tavo-explain: " << input.name
                << " does not begin with eight 32-bit integers: every program ends with status 2 (bad input)\n";
            return 2;
        }
        const Explanation e = explain(input.name, t, o.programs);
        if (o.json) out << to_json(e).dump(2) << '\n';
        else write_text(out, e);
        if (!out.flush()) {
            err << "tavo-explain: cannot write the output\n";
            return 4;
        }
        return 0;
    } catch (const UsageError& e) {
        err << "tavo-explain: " << e.what() << "\n(tavo-explain --help tells how to use it)\n";
        return 2;
    } catch (const std::exception& e) {
        err << "tavo-explain: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace tavo::explain
