// A problem package judged by tavo-matrix --package: tavo-hunt's export, in either format,
// holds to what it says, and a package that departs from it is named; solutions given as
// sources, compiled by a confined compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/spawn.hpp"
#include "run/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolRun {
    int status;
    std::string out, err;
};

struct Scratch : tavo::proc::ScratchDir {
    Scratch() : ScratchDir("tavo-package-test-") {}

    ToolRun shell(const std::string& cmd) const {
        const auto o = tavo::test::spawn_and_wait({"/bin/sh", "-c", "{ " + cmd + "\n} > out 2> err"}, dir(), 600s);
        EXPECT_EQ(o.ending, tavo::sandbox::Ending::exited) << cmd;
        return {o.code, tavo::proc::read_file(path("out")), tavo::proc::read_file(path("err"))};
    }
    ToolRun matrix(const std::string& args) const { return shell(std::string("'") + TAVO_MATRIX + "' --no-progress " + args); }
    ToolRun hunt(const std::string& args) const { return shell(std::string("'") + TAVO_HUNT + "' " + args); }
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        tavo::proc::write_file(path(name), text);
    }
};

// The exact decision in Python, as a contest submission (standard input, standard output) or
// as the family runs (tavo.sis, tavo.val).
std::string python_right(bool streams) {
    return std::string(
               "import sys\n"
               "def o(a, b, c):\n"
               "    v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])\n"
               "    return (v > 0) - (v < 0)\n"
               "def on(a, b, c):\n"
               "    return min(a[0], b[0]) <= c[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= c[1] <= max(a[1], b[1])\n") +
           (streams ? "x = list(map(int, sys.stdin.read().split()))\n"
                    : "x = list(map(int, open('tavo.sis').read().split()))\n") +
           "p1, p2, p3, p4 = (x[0], x[1]), (x[2], x[3]), (x[4], x[5]), (x[6], x[7])\n"
           "d1, d2, d3, d4 = o(p3, p4, p1), o(p3, p4, p2), o(p1, p2, p3), o(p1, p2, p4)\n"
           "m = (d1 * d2 < 0 and d3 * d4 < 0) or (d1 == 0 and on(p3, p4, p1)) or (d2 == 0 and on(p3, p4, p2)) \\\n"
           "    or (d3 == 0 and on(p1, p2, p3)) or (d4 == 0 and on(p1, p2, p4))\n" +
           (streams ? "print('JAH' if m else 'EI')\n" : "open('tavo.val', 'w').write('JAH\\n' if m else 'EI\\n')\n");
}

// The exact decision in C (C++ as well), as a contest submission, with a fault put in before it decides.
std::string c_solution(const std::string& fault) {
    return "#include <stdio.h>\n#include <stdlib.h>\n"
           "static int o(long long ax, long long ay, long long bx, long long by, long long cx, long long cy) {\n"
           "    long long v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);\n    return (v > 0) - (v < 0);\n}\n"
           "static int on(long long ax, long long ay, long long bx, long long by, long long cx, long long cy) {\n"
           "    return (ax < bx ? ax : bx) <= cx && cx <= (ax < bx ? bx : ax) && (ay < by ? ay : by) <= cy && cy <= (ay < by ? "
           "by : ay);\n}\n"
           "int main(void) {\n    long long x[8];\n    for (int i = 0; i < 8; ++i) if (scanf(\"%lld\", &x[i]) != 1) return 2;\n  "
           "  " +
           fault +
           "\n"
           "    int d1 = o(x[4], x[5], x[6], x[7], x[0], x[1]), d2 = o(x[4], x[5], x[6], x[7], x[2], x[3]);\n"
           "    int d3 = o(x[0], x[1], x[2], x[3], x[4], x[5]), d4 = o(x[0], x[1], x[2], x[3], x[6], x[7]);\n"
           "    int m = (d1 * d2 < 0 && d3 * d4 < 0) || (d1 == 0 && on(x[4], x[5], x[6], x[7], x[0], x[1])) ||\n"
           "            (d2 == 0 && on(x[4], x[5], x[6], x[7], x[2], x[3])) || (d3 == 0 && on(x[0], x[1], x[2], x[3], x[4], "
           "x[5])) ||\n"
           "            (d4 == 0 && on(x[0], x[1], x[2], x[3], x[6], x[7]));\n"
           "    puts(m ? \"JAH\" : \"EI\");\n    return 0;\n}\n";
}

// Exported in each format with the setter's solutions of every verdict, and read back: every
// answer, input and submission as the package says, each solution in the directory of its
// verdict (one given as an executable said and left out), the cases named by the solutions too.
class RoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, TheExportIsJudgedAsItSays) {
    const Scratch s;
    s.write("right.py", python_right(true));
    s.write("point.c",
            c_solution("if (x[0] == x[2] && x[1] == x[3]) { puts(\"JAH\"); return 0; }  /* a single point meets all */"));
    s.write("slow.c", c_solution("if (x[0] < 0) for (;;) {}"));
    s.write("crash.cpp", c_solution("if (x[1] < 0) abort();"));
    s.write("always", "#!/bin/sh\necho JAH\n");
    fs::permissions(s.path("always"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const ToolRun exported =
        s.hunt(std::string("--export-format ") + GetParam() +
               " --export pkg --no-check --cpu-limit 1 --solution-time 2 --solution right=right.py --solution point=point.c"
               " --solution slow=slow.c --solution crash=crash.cpp --solution always=always");
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("tavo-hunt: left out of the package: --solution always: given as an executable"),
              std::string::npos)
        << exported.err;
    EXPECT_NE(exported.out.find("# left out: --solution always: given as an executable"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find(" right accepted point wrong_answer slow time_limit_exceeded crash run_time_error\n"),
              std::string::npos)
        << exported.out;
    const ToolRun judged = s.matrix("--package pkg");
    EXPECT_EQ(judged.status, 0) << judged.err;
    EXPECT_NE(judged.err.find(std::string("(format ") + GetParam() + "): 14 tests"), std::string::npos) << judged.err;
    EXPECT_NE(judged.err.find("16 submissions: every one as the package says"), std::string::npos) << judged.err;
    for (const char* column : {"accepted/tavoH.cpp: AC on all 14", "accepted/right.py: AC on all 14",
                               "wrong_answer/tavoK.cpp: WA on", "run_time_error/tavoA.cpp: RTE on", "wrong_answer/point.c: WA on",
                               "time_limit_exceeded/slow.c: TLE on", "run_time_error/crash.cpp: RTE on"}) {
        EXPECT_NE(judged.out.find(column), std::string::npos) << column << "\n" << judged.out;
    }
    // A case's name names the solutions it catches, the executable's too.
    std::set<std::string> named;
    for (const auto& e : fs::directory_iterator(s.path("pkg/data/secret"))) {
        for (const char* solution : {"-point", "-slow", "-crash", "-always"}) {
            if (e.path().stem().string().find(solution) != std::string::npos) named.insert(solution);
        }
    }
    EXPECT_EQ(named.size(), 4u);
}

// A right solution that reads tavo.sis, as the family does, passes the search, which gives it
// tavo.sis as well as standard input, and fails every case as the package runs it: it goes into
// run_time_error, and why is said, where the one reading standard input is accepted unsaid.
TEST(Package, ASolutionRightOnlyWithTavoSisIsSaid) {
    const Scratch s;
    s.write("files.py", python_right(false));
    s.write("streams.py", python_right(true));
    const ToolRun exported =
        s.hunt("--export pkg --no-check --solution-time 1 --solution files=files.py --solution streams=streams.py");
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("tavo-hunt: --export: files: the stress search found no difference (--solution-io auto), but "
                                "run as the package's judging system runs it (input on standard input only, the answer read "
                                "from standard output) it is not AC on every test, so it goes into "
                                "submissions/run_time_error: does it read tavo.sis or write tavo.val?"),
              std::string::npos)
        << exported.err;
    EXPECT_EQ(exported.err.find("streams:"), std::string::npos) << exported.err;
    EXPECT_TRUE(fs::exists(s.path("pkg/submissions/run_time_error/files.py")));
    EXPECT_TRUE(fs::exists(s.path("pkg/submissions/accepted/streams.py")));
}

// The exact decision answering in lower case with white space around: right by the default
// output validator's rules, wrong by case_sensitive.
std::string python_lower_case() {
    std::string text = python_right(true);
    const std::string upper = "print('JAH' if m else 'EI')";
    return text.replace(text.find(upper), upper.size(), "print('  jah' if m else 'ei  ')");
}

// Exported with --strict-output, the package's flags say so in either format, and its
// submissions are judged by them: a lower-case answer is wrong there, as the export judged.
TEST_P(RoundTrip, StrictOutputIsStatedAndJudgedBy) {
    const Scratch s;
    const ToolRun exported = s.hunt(std::string("--strict-output --export-format ") + GetParam() + " --export pkg");
    ASSERT_EQ(exported.status, 0) << exported.err;
    const bool legacy = std::string(GetParam()) == "legacy";
    const std::string flags =
        tavo::proc::read_file(s.path(legacy ? "pkg/data/testdata.yaml" : "pkg/data/secret/test_group.yaml"));
    EXPECT_NE(flags.find(legacy ? "output_validator_flags: \"case_sensitive space_change_sensitive\""
                                : "output_validator_args: [\"case_sensitive\", \"space_change_sensitive\"]"),
              std::string::npos)
        << flags;
    s.write("pkg/submissions/wrong_answer/lower.py", python_lower_case());
    const ToolRun judged = s.matrix("--package pkg");
    EXPECT_EQ(judged.status, 0) << judged.err;
    EXPECT_NE(judged.out.find("wrong_answer/lower.py: WA on 14 of 14"), std::string::npos) << judged.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, testing::Values("2025-09", "legacy"));

// A package's answer files and submissions judged by its output validator flags: by default
// case and the amount of white space do not count, with case_sensitive case does; flags this
// tool cannot judge by, or groups that differ in them, are refused rather than judged wrongly.
TEST(Package, JudgedByItsOutputValidatorFlags) {
    const Scratch s;
    ASSERT_EQ(s.hunt("--export pkg").status, 0);
    // Every answer file in lower case, a lower-case submission in accepted/.
    ASSERT_EQ(s.shell("for f in pkg/data/*/*.ans; do tr A-Z a-z < $f > $f.new && mv $f.new $f; done").status, 0);
    s.write("pkg/submissions/accepted/lower.py", python_lower_case());
    const ToolRun tokens = s.matrix("--package pkg");
    EXPECT_EQ(tokens.status, 0) << tokens.err;
    EXPECT_NE(tokens.out.find("accepted/lower.py: AC on all 14"), std::string::npos) << tokens.out;

    const std::string sensitive =
        "for g in sample secret; do printf 'output_validator_args: [case_sensitive]\\n' >> bad/data/$g/test_group.yaml; done";
    struct Case {
        const char* what;
        std::string shell;  // on a fresh copy "bad" of the package
        int status;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"case_sensitive", sensitive, 1, {".ans: is neither JAH nor EI", "accepted/lower.py: WA on 14"}},
        {"flags in one group only",
         "printf 'output_validator_args: [case_sensitive]\\n' >> bad/data/secret/test_group.yaml",
         2,
         {"states other output validator flags than"}},
        {"a flag not judged by here",
         "printf 'output_validator_args: [float_tolerance, \"1e-6\"]\\n' >> bad/data/sample/test_group.yaml",
         2,
         {"output validator flags \"float_tolerance 1e-6\": only case_sensitive and space_change_sensitive are read here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.shell("rm -rf bad && cp -r pkg bad && " + c.shell).status, 0);
        const ToolRun judged = s.matrix("--package bad");
        EXPECT_EQ(judged.status, c.status) << judged.err;
        for (const std::string& said : c.said)
            EXPECT_NE((judged.out + judged.err).find(said), std::string::npos) << said << "\n" << judged.out << judged.err;
    }
}

// Judged under the limits its problem.yaml states, unless the command line gives others: a
// submission in accepted/ that fills 100 MiB is RTE (over the memory limit) under memory: 64.
TEST(Package, JudgedUnderItsOwnLimits) {
    const Scratch s;
    ASSERT_EQ(s.hunt("--export pkg").status, 0);
    s.write("pkg/submissions/accepted/large.py", "filled = b'x' * (100 << 20)\n" + python_right(true));
    const std::string limit = "sed -i 's/^  memory: .*/  memory: 64/' bad/problem.yaml";
    struct Case {
        const char* what;
        std::string shell, options;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"the package's memory limit", limit, "", 1, "accepted/large.py: MLE on"},
        {"--memory-limit in its place", limit, "--memory-limit 512", 0,
         "--package: --memory-limit 512 MiB in place of the package's memory 64 MiB"},
        {"a memory limit that is no number", "sed -i 's/^  memory: .*/  memory: lots/' bad/problem.yaml", "", 2,
         "problem.yaml: limits: memory: \"lots\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.shell("rm -rf bad && cp -r pkg bad && " + c.shell).status, 0);
        const ToolRun judged = s.matrix("--package bad " + c.options);
        EXPECT_EQ(judged.status, c.status) << judged.err;
        EXPECT_NE((judged.out + judged.err).find(c.said), std::string::npos) << c.said << "\n" << judged.out << judged.err;
    }
}

// The exact decision as a contest submission that first spins for `seconds` of CPU time on the
// input "0 0 7 7 0 7 7 0" (data/secret/99-spin below) and on no other.
std::string python_spinning(const std::string& seconds) {
    std::string text = python_right(true);
    const std::string read = "sys.stdin.read()";
    text.replace(text.find(read), read.size(), "data");
    return "import sys, time\ndata = sys.stdin.read()\nif data.split() == '0 0 7 7 0 7 7 0'.split():\n"
           "    t0 = time.process_time()\n    while time.process_time() - t0 < " +
           seconds + ":\n        pass\n" + text;
}

// Judged against the time limit its problem.yaml states (0.4 s: its accepted submissions within
// 0.2 s, its time_limit_exceeded ones over 0.6 s, the runs going on to 1 s of CPU), or, where it
// states none, against the one its time_multiplier (legacy) or time_resolution finds from the
// accepted submissions, by the format's own factors where it states none.
TEST(Package, JudgedAgainstItsStatedTimeLimit) {
    const Scratch s;
    ASSERT_EQ(s.hunt("--export pkg").status, 0);
    ASSERT_EQ(s.hunt("--export-format legacy --export legacy").status, 0);
    const std::string spin_test =
        "printf '0 0 7 7 0 7 7 0\\n' > bad/data/secret/99-spin.in && printf 'JAH\\n' > bad/data/secret/99-spin.ans";
    const std::string stated = spin_test + " && sed -i 's/^  time_limit: .*/  time_limit: 0.4/' bad/problem.yaml";
    struct Case {
        const char* what;
        const char* package;
        std::string shell, options;  // the shell on a fresh copy "bad" of the package, a submission put in
        std::string submission, spins;
        int status;
        std::vector<std::string> said;  // in the output and errors
    };
    const Case cases[] = {
        {"the stated limit met",
         "pkg",
         stated,
         "",
         "time_limit_exceeded/spin.py",
         "1e9",
         0,
         {"time limit the package states: 0.4 s; its accepted submissions' slowest runs within it divided by ac_to_time_limit 2 "
          "(0.2 s), its time_limit_exceeded ones' over it times time_limit_to_tle 1.5 (0.6 s)",
          "time_limit_exceeded/spin.py: slower than 1.5 times the limit (0.6 s):", "every one as the package says"}},
        {"an accepted submission over the limit",
         "pkg",
         stated,
         "",
         "accepted/slow.py",
         "0.5",
         1,
         {"tavo-matrix: accepted/slow.py: TLE on 1 (first data/secret/99-spin)",
          "tavo-matrix: accepted/slow.py: its slowest run ",
          " CPU on data/secret/99-spin is over the package's time limit of "
          "0.4 s: the contest judges it TLE"}},
        {"an accepted submission over the limit's share",
         "pkg",
         stated,
         "",
         "accepted/slowish.py",
         "0.3",
         1,
         {"tavo-matrix: accepted/slowish.py: not within the package's time limit of 0.4 s divided by ac_to_time_limit 2 (0.2 "
          "s), as the format wants an accepted submission: its slowest run "}},
        {"a time_limit_exceeded submission under the margin",
         "pkg",
         stated + " && sed -i 's/^  time_limit: .*/&\\n  time_multipliers:\\n    time_limit_to_tle: 2/' bad/problem.yaml",
         "",
         "time_limit_exceeded/nearly.py",
         "0.5",
         1,
         {"tavo-matrix: time_limit_exceeded/nearly.py: not slower than 2 times the package's time limit of 0.4 s (0.8 s): its "
          "slowest run "}},
        {"--cpu-limit given",
         "pkg",
         stated + " && sed -i 's/^  time_limit: .*/&\\n  time_multipliers:\\n    time_limit_to_tle: 3/' bad/problem.yaml",
         "--cpu-limit 0.5",
         "time_limit_exceeded/spin.py",
         "1e9",
         1,
         {"tavo-matrix: --package: --cpu-limit 0.5 s in place of the 2 s above the package's time_limit 0.4 s times "
          "time_limit_to_tle 3",
          "tavo-matrix: time_limit_exceeded/spin.py: not slower than 3 times the package's time limit of 0.4 s (1.2 s)",
          "a limit of the run stopped it first"}},
        {"a legacy package's time_multiplier",
         "legacy",
         spin_test + " && sed -i 's/^limits:$/&\\n  time_multiplier: 5/' bad/problem.yaml",
         "",
         "accepted/slowish.py",
         "0.3",
         0,
         {"time limit the accepted solutions support: 2 s: their slowest run's CPU time (accepted/slowish.py on "
          "data/secret/99-spin, ",
          ") times 5, rounded up to a whole second"}},
        {"a legacy package stating no factor: its format's, 5 and 2, the runs going on past 2 s",
         "legacy",
         spin_test,
         "",
         "time_limit_exceeded/spin.py",
         "1e9",
         0,
         {"time limit the accepted solutions support: 1 s: their slowest run's CPU time (accepted/tavoH.cpp on ",
          ") times 5, rounded up to a whole second", "time_limit_exceeded/spin.py: slower than 2 times the limit (2 s):"}},
        {"no time_limit, a time_resolution",
         "pkg",
         spin_test + " && sed -i 's/^  time_limit: .*/  time_resolution: 0.1/' bad/problem.yaml",
         "",
         "accepted/slowish.py",
         "0.3",
         0,
         {"time limit the accepted solutions support: 0.7 s: their slowest run's CPU time (accepted/slowish.py on "
          "data/secret/99-spin, ",
          ") times 2, rounded up to a multiple of 0.1 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(s.shell(std::string("rm -rf bad && cp -r ") + c.package + " bad && " + c.shell).status, 0);
        s.write("bad/submissions/" + c.submission, python_spinning(c.spins));
        const ToolRun judged = s.matrix("--package bad " + c.options);
        EXPECT_EQ(judged.status, c.status) << judged.err;
        for (const std::string& said : c.said)
            EXPECT_NE((judged.out + judged.err).find(said), std::string::npos) << said << "\n" << judged.out << judged.err;
    }
}

// One fault put into an exported package at a time: each is named, and the package refused.
TEST(Package, EachDepartureIsNamed) {
    const Scratch s;
    ASSERT_EQ(s.hunt("--export pkg").status, 0);
    const fs::path secret = s.path("pkg/data/secret");
    std::string first;  // the first secret test's stem
    for (const auto& e : fs::directory_iterator(secret)) {
        if (e.path().extension() == ".in" && (first.empty() || e.path().stem().string() < first))
            first = e.path().stem().string();
    }
    const bool meets = tavo::proc::read_file((secret / (first + ".ans")).string()) == "JAH\n";
    struct Fault {
        const char* what;
        std::string shell;  // run in the scratch directory, on a fresh copy "bad" of the package
        std::string named;
    };
    const Fault faults[] = {
        {"a wrong answer file", std::string("printf '") + (meets ? "EI" : "JAH") + "\\n' > bad/data/secret/" + first + ".ans",
         "data/secret/" + first + ".ans: says " +
             (meets ? "EI, where the segments meet (JAH)" : "JAH, where the segments do not meet (EI)")},
        {"a wrong submission in accepted/", "cp bad/submissions/wrong_answer/tavoK.cpp bad/submissions/accepted/",
         "accepted/tavoK.cpp: WA on"},
        {"an input the validator refuses",
         "printf '0  0 1 1 0 1 1 0\\n' > bad/data/secret/99-two-blanks.in && printf 'JAH\\n' > bad/data/secret/99-two-blanks.ans",
         "data/secret/99-two-blanks.in: refused by input_validators/validator.cpp (exit status 43"},
        {"an invalid input the validator accepts", "printf '0 0 1 1 0 1 1 0\\n' > bad/data/invalid_input/99-valid.in",
         "data/invalid_input/99-valid.in: an invalid input that input_validators/validator.cpp accepts"},
        {"a submission that does not compile", "printf 'int main() { return x; }\\n' > bad/submissions/accepted/broken.cpp",
         "accepted/broken.cpp: CE, which no directory permits: /usr/bin/g++ exit status 1:\n"},
        {"a missing answer file", "rm bad/data/secret/" + first + ".ans", "data/secret/" + first + ".ans: missing"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(s.shell("rm -rf bad && cp -r pkg bad && " + f.shell).status, 0);
        const ToolRun judged = s.matrix("--package bad");
        EXPECT_EQ(judged.status, 1) << judged.err;
        EXPECT_NE(judged.err.find("tavo-matrix: " + f.named), std::string::npos) << judged.err;
    }
}

// A package's data directory given as inputs: its .in files only, not its answers and settings.
TEST(Package, ItsDataAsInputsIsItsInFilesOnly) {
    const Scratch s;
    ASSERT_EQ(s.hunt("--export pkg").status, 0);
    const ToolRun listed = s.matrix("--programs H --format csv pkg/data/secret pkg/data/sample");
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::size_t rows = 0, at = 0;
    while ((at = listed.out.find("\npkg/data/", at)) != std::string::npos) ++rows, ++at;
    EXPECT_EQ(rows, 14u) << listed.out;
    EXPECT_EQ(listed.out.find(".ans"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("pkg/data/sample: test data, read as a package's: its 3 .in files"), std::string::npos)
        << listed.err;
}

// Solutions given as sources: compiled (Python checked), then run as solutions are; one that does
// not compile is CE with the compiler's own words; what cannot be built is refused.
TEST(SourceSolutions, CompiledCheckedOrRefused) {
    const Scratch s;
    s.write("right.py", python_right(false));
    s.write(
        "always_jah.c",
        "#include <stdio.h>\nint main(void) { FILE* f = fopen(\"tavo.val\", \"w\"); return !f || fputs(\"JAH\\n\", f) < 0; }\n");
    s.write("broken.cpp", "int main() { return undeclared_name; }\n");
    s.write("broken.py", "print('unclosed'\n");
    s.write("notes.rs", "fn main() {}\n");
    const std::string inputs = "-e '0 0 4 4 0 4 4 0' -e '0 0 1 0 0 1 1 1' -e '0 0 2 2 2 2 4 0' ";
    struct Case {
        const char* what;
        std::string args, environment;
        int status;
        std::vector<std::string> said;  // in the output and errors
    };
    const Case cases[] = {
        {"sources that compile",
         inputs + "--solution py=right.py --solution c=always_jah.c --solution c2=always_jah.c",
         "",
         0,
         {"py: AC on all 3 inputs", "c: WA on 1 of 3", "c2: WA on 1 of 3"}},
        {"sources that do not",
         inputs + "--solution cpp=broken.cpp --solution py=broken.py",
         "",
         0,
         {"tavo-matrix: cpp: CE: /usr/bin/g++ exit status 1:\n", "undeclared_name",
          "tavo-matrix: py: CE: /usr/bin/python3 exit status 1:\n"}},
        {"an unknown extension", inputs + "--solution rs=notes.rs", "", 2, {"notes.rs: the extension .rs names no source"}},
        {"a compiler not installed",
         inputs + "--solution c=always_jah.c",
         "TAVO_CC=/nonexistent/cc ",
         3,
         {"C sources need /nonexistent/cc, which is not installed: apt-get install gcc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = s.shell(c.environment + "'" + TAVO_MATRIX + "' --no-progress " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& said : c.said)
            EXPECT_NE((r.out + r.err).find(said), std::string::npos) << said << "\n" << r.out << r.err;
    }
    // The report itself says CE and what the compiler said, in every form, not only standard error.
    const std::pair<const char*, std::vector<std::string>> reports[] = {
        {"table",
         {"cpp: CE, not run (its source did not compile): /usr/bin/g++ exit status 1:", "  | broken.cpp:1:", "undeclared_name"}},
        {"json",
         {"\"not_compiled\": [", "\"cpp\": {\n        \"verdict\": \"CE\"",
          "\"compiler\": \"/usr/bin/g++ exit status 1:\\nbroken.cpp"}},
        {"html", {"<li>cpp: CE, not run (its source did not compile): /usr/bin/g++ exit status 1:</li>", "undeclared_name"}},
    };
    for (const auto& [format, said] : reports) {
        SCOPED_TRACE(format);
        const ToolRun r = s.matrix(inputs + "--solution cpp=broken.cpp --format " + format);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& part : said) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    // The stress search of a source, and one that does not compile.
    const Case searches[] = {
        {"--against a C source",
         "--against always_jah.c --time-limit 20",
         "",
         1,
         {"WA found after", "program JAH (J), WA, geometric answer EI"}},
        {"--against a Python source", "--against right.py --runs 200", "", 0, {"AC on all 200 runs"}},
        {"--solution a source that does not compile",
         "--solution broken=broken.cpp --no-check",
         "",
         1,
         {"tavo-hunt: --solution broken: CE: /usr/bin/g++ exit status 1:\n",
          "# --solution broken (broken.cpp): CE, not searched (its source did not compile): /usr/bin/g++ exit status 1:\n#   | "
          "broken.cpp:"}},
        {"--solution a source that does not compile, in JSON",
         "--solution broken=broken.cpp --no-check --format json",
         "",
         1,
         {"\"name\": \"broken\",\n        \"path\": \"broken.cpp\",\n        \"verdict\": \"CE\",\n        \"compiler\": "
          "\"/usr/bin/g++"}},
        {"--against a source that does not compile",
         "--against broken.cpp",
         "",
         1,
         {"tavo-hunt: broken.cpp: CE: /usr/bin/g++ exit status 1:\n", "broken.cpp:1:", "undeclared_name",
          "stress test of broken.cpp: CE, not run (its source did not compile): /usr/bin/g++ exit status 1:\n  | broken.cpp:"}},
        {"--against a source that does not compile, in JSON",
         "--against broken.cpp --format json",
         "",
         1,
         {"\"verdict\": \"CE\",\n  \"compiler\": \"/usr/bin/g++ exit status 1:\\nbroken.cpp"}},
    };
    for (const Case& c : searches) {
        SCOPED_TRACE(c.what);
        const ToolRun r = s.hunt(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& said : c.said)
            EXPECT_NE((r.out + r.err).find(said), std::string::npos) << said << "\n" << r.out << r.err;
    }
}

// In a directory of solutions, a source that does not compile is never what its directory permits.
TEST(SourceSolutions, CompileErrorIsNeverPermitted) {
    const Scratch s;
    s.write("sols/accepted/right.py", python_right(false));
    s.write("sols/wrong_answer/broken.c", "int main(void) { return }\n");
    const ToolRun r = s.matrix("-e '0 0 4 4 0 4 4 0' --solutions sols");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tavo-matrix: wrong_answer/broken.c: CE: /usr/bin/gcc exit status 1:"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("wrong_answer/broken.c: CE, where wrong_answer permits"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("accepted/right.py: AC on the 1 input"), std::string::npos) << r.out;
}

}  // namespace
