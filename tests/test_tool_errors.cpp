// Every kind of error a tool ends on, provoked through the tool as a user would meet it: the
// exit status the docs give it and the start of what the tool says, per tool (and per command
// of tavo-hunt: the hunt and the stress search) where the same kind takes another way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run/process.hpp"
#include "support/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::proc::read_file;
using tavo::proc::write_file;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The tools and the family copied where anyone may read them, and the inputs of the rows.
struct Fixture : tavo::proc::ScratchDir {
    Fixture() : ScratchDir("tavo-errors-test-") {
        ::chmod(dir().c_str(), 0755);  // nobody's rows read the tools and ok.cpp here
        fs::create_directories(path("bin"));
        for (const char* tool : {TAVO_MATRIX, TAVO_HUNT, TAVO_EXPLAIN}) copy(tool);
        for (char letter = 'A'; letter <= 'L'; ++letter) copy(std::string(TAVO_BIN_DIR) + "/tavo" + letter);
        fs::create_directories(path("empty"));
        fs::create_directories(path("full"));
        write_file(path("full/f"), "x");
        write_file(path("x.rb"), "puts 1\n");
        write_file(path("ok.cpp"), "int main() {}\n");
        ::chmod(path("ok.cpp").c_str(), 0644);
        ::mkfifo(path("never").c_str(), 0600);
    }
    void copy(const std::string& from) {
        const std::string to = path("bin/" + fs::path(from).filename().string());
        fs::copy_file(from, to);
        ::chmod(to.c_str(), 0755);
    }
};

struct Ending {
    int status;
    std::string err;
};

// The shell's command with $T the tool, its standard error kept.
Ending run(const Fixture& f, const std::string& tool, const std::string& command) {
    const std::string line = "T=" + quoted(f.path("bin/" + tool)) + "; { " + command + "; } > out 2> err";
    const auto o = tavo::test::spawn_and_wait({"/bin/sh", "-c", line}, f.dir(), 120s);
    EXPECT_EQ(o.ending, tavo::sandbox::Ending::exited) << line;
    return {o.code, read_file(f.path("err"))};
}

TEST(ToolErrors, EachKindEndsWithItsStatusAndSaysWhy) {
    Fixture f;
    // Some rows run as nobody (when root), where the machine does not give nobody every layer
    // of --confine required (a cgroup of its own is root's, unless delegated): skipped where it does.
    const std::string nobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
    const std::string input = " -e '0 0 4 4 0 4 4 0'";
    const bool as_nobody =
        ::geteuid() == 0 && fs::exists("/usr/bin/setpriv") &&
        run(f, "tavo-matrix", nobody + " \"$T\" --programs H" + input).err.find("confinement: running without") !=
            std::string::npos;
    const std::string tavo_h = quoted(f.path("bin/tavoH"));
    // Waits for the tool to open the FIFO, and interrupts it then.
    const std::string interrupted_reading = " & pid=$!; exec 3> never; kill -INT $pid; wait $pid";
    const std::string missing_layers = ": --confine required, but this machine does not allow: ";
    const struct {
        const char* kind;
        const char* tool;
        std::string command;
        int status;
        std::string begins;  // standard error; empty: nothing said
        bool needs_nobody = false;
    } rows[] = {
        {"usage", "tavo-matrix", "\"$T\" --bogus x", 2,
         "tavo-matrix: unknown option --bogus\n(tavo-matrix --help tells how to use it)\n"},
        {"input", "tavo-matrix", "\"$T\" no-such.sis", 2, "tavo-matrix: cannot read no-such.sis: no such file or directory\n"},
        {"unknown kind", "tavo-matrix", "\"$T\" --programs H --solution a=x.rb" + input, 2,
         "tavo-matrix: x.rb: the extension .rb names no source tavo compiles"},
        {"missing compiler", "tavo-matrix", "TAVO_CXX=/nonexistent/g++ \"$T\" --programs H --solution a=ok.cpp" + input, 3,
         "tavo-matrix: C++ sources need /nonexistent/g++, which is not installed: apt-get install g++"},
        {"not started", "tavo-matrix", "\"$T\" --bin empty --programs H" + input, 3, "tavo-matrix: program tavoH not found at "},
        {"scratch", "tavo-matrix", "TMPDIR=none \"$T\" --programs H" + input, 3,
         "tavo-matrix: cannot make a scratch directory in none (TMPDIR)"},
        {"not written", "tavo-matrix", "\"$T\" --programs H --solution h=" + tavo_h + " --diagnosis-csv /dev/full" + input, 4,
         "tavo-matrix: cannot write /dev/full\n"},
        {"interrupted", "tavo-matrix", "\"$T\" --cases never" + interrupted_reading, 130, "tavo-matrix: interrupted\n"},
        {"layer missing", "tavo-matrix", nobody + " \"$T\" --confine required --programs H" + input, 3,
         "tavo-matrix" + missing_layers, true},
        // A solution is compiled confined, before the runs' confinement is announced.
        {"layer missing", "tavo-matrix", nobody + " \"$T\" --confine required --programs H --solution a=ok.cpp" + input, 3,
         "tavo-matrix" + missing_layers, true},

        {"usage", "tavo-hunt", "\"$T\" --bogus", 2,
         "tavo-hunt: unknown option --bogus\n(tavo-hunt --help tells how to use it)\n"},
        // Its --cases is an option's file, which a usage error names.
        {"input", "tavo-hunt", "\"$T\" --export pkg --cases no-such.txt", 2,
         "tavo-hunt: cannot read no-such.txt: No such file or directory\n(tavo-hunt --help tells how to use it)\n"},
        {"file", "tavo-hunt", "\"$T\" --box 1 --no-check --smallest /dev/full", 2, "tavo-hunt: cannot write /dev/full\n"},
        {"export", "tavo-hunt", "\"$T\" --export full", 2, "tavo-hunt: full is not empty (--force replaces it)\n"},
        {"not started", "tavo-hunt", "\"$T\" --box 1 --bin empty", 3, "tavo-hunt: program tavoA not found at "},
        {"scratch", "tavo-hunt", "TMPDIR=none \"$T\" --box 1 --confine off", 3,
         "tavo-hunt: cannot make a scratch directory in none (TMPDIR)"},
        {"unknown kind", "tavo-hunt", "\"$T\" --box 1 --no-check --solution a=x.rb", 2,
         "tavo-hunt: x.rb: the extension .rb names no source tavo compiles"},
        {"missing compiler", "tavo-hunt", "TAVO_CXX=/nonexistent/g++ \"$T\" --box 1 --no-check --solution a=ok.cpp", 3,
         "tavo-hunt: C++ sources need /nonexistent/g++, which is not installed"},
        {"interrupted", "tavo-hunt", "\"$T\" --export pkg --cases never" + interrupted_reading, 130, "tavo-hunt: interrupted\n"},
        {"layer missing", "tavo-hunt", nobody + " \"$T\" --confine required --box 1", 3, "tavo-hunt" + missing_layers, true},

        // The stress search, a command of its own in tavo-hunt.
        {"usage", "tavo-hunt", "\"$T\" --against " + tavo_h + " --bogus", 2,
         "tavo-hunt: unknown option --bogus\n(tavo-hunt --help tells how to use it)\n"},
        {"not started", "tavo-hunt", "\"$T\" --against /nonexistent/prog", 3,
         "tavo-hunt: program not found at /nonexistent/prog\n"},
        {"unknown kind", "tavo-hunt", "\"$T\" --against x.rb", 2,
         "tavo-hunt: x.rb: the extension .rb names no source tavo compiles"},
        {"missing compiler", "tavo-hunt", "TAVO_CXX=/nonexistent/g++ \"$T\" --against ok.cpp", 3,
         "tavo-hunt: C++ sources need /nonexistent/g++, which is not installed"},
        {"generator", "tavo-hunt", "\"$T\" --against " + tavo_h + " --generator \"'open\"", 2,
         "tavo-hunt: --generator: a ' is not closed in \"'open\"\n"},
        {"generator missing", "tavo-hunt", "\"$T\" --against " + tavo_h + " --generator /nonexistent/gen", 3,
         "tavo-hunt: the generator /nonexistent/gen is not found\n"},
        // Interrupted once the generator has begun (unconfined, it can say so beside the test).
        {"generator interrupted", "tavo-hunt",
         "\"$T\" --confine off --against " + tavo_h + " --generator \"/bin/sh -c 'touch " + f.path("begun") +
             "; sleep 30'\" & pid=$!; while [ ! -e begun ]; do sleep 0.05; done; kill -INT $pid; wait $pid",
         130, "tavo-hunt: the generator /bin/sh was interrupted"},
        {"scratch", "tavo-hunt", "TMPDIR=none \"$T\" --confine off --against " + tavo_h, 3,
         "tavo-hunt: cannot make a scratch directory in none (TMPDIR)"},
        {"layer missing", "tavo-hunt", nobody + " \"$T\" --confine required --against " + tavo_h, 3, "tavo-hunt" + missing_layers,
         true},

        {"usage", "tavo-explain", "\"$T\"", 2, "tavo-explain: no input given\n(tavo-explain --help tells how to use it)\n"},
        {"input", "tavo-explain", "\"$T\" no-such.sis", 2, "tavo-explain: cannot read no-such.sis: no such file or directory\n"},
    };
    for (const auto& row : rows) {
        if (row.needs_nobody && !as_nobody) continue;
        const Ending e = run(f, row.tool, row.command);
        const std::string what = std::string(row.tool) + ": " + row.kind + ": " + row.command;
        EXPECT_EQ(e.status, row.status) << what << '\n' << e.err;
        if (row.begins.empty()) {
            EXPECT_EQ(e.err, "") << what;
        } else {
            EXPECT_EQ(e.err.substr(0, row.begins.size()), row.begins) << what;
        }
    }
}

}  // namespace
