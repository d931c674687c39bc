// tavo-matrix end to end: its inputs, its outcomes (with fake programs that crash, hang or
// print), its report formats, sharding and merging, and its exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavo::proc::read_file;
using tavo::proc::write_file;

struct Scratch : tavo::proc::ScratchDir {
    Scratch() : ScratchDir("tavo-matrix-test-") {}
};

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ToolRun {
    int status;
    std::string out, err;
};

// The tool with the given arguments, its standard output and error kept apart.
ToolRun matrix(const Scratch& s, const std::string& args, const std::string& env = "") {
    const std::string cmd = env + " " + quoted(TAVO_MATRIX) + " " + args + " > out 2> err";
    const auto o = tavo::proc::run({"/bin/sh", "-c", cmd}, s.dir(), 120s);
    EXPECT_EQ(o.kind, tavo::proc::Outcome::exited) << cmd;
    return {o.code, read_file(s.path("out")), read_file(s.path("err"))};
}

void executable(const std::string& path, const std::string& script) {
    write_file(path, script);
    ::chmod(path.c_str(), 0755);
}

// A set of inputs: two files in a directory, one beside it, and a cases file.
struct Fixture : Scratch {
    Fixture() {
        fs::create_directories(path("set/deeper"));
        write_file(path("set/b.sis"), "0 0 4 0 0 1 4 1\n");         // parallel lines
        write_file(path("set/deeper/a.sis"), "0 0 4 0 2 0 2 3\n");  // T-junction
        write_file(path("bad.sis"), "0 0 1\n");
        write_file(path("cases.txt"), "# comment\n\ncross: 0 0 4 4 0 4 4 0\n  point : 2 2 2 2 0 0 4 4\n");
    }
};

TEST(Matrix, TableForFilesDirectoriesCasesAndInline) {
    Fixture f;
    const ToolRun r = matrix(f, "--programs ADH set bad.sis --cases cases.txt -e '0 0 1 0 0 1 1 1'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "input             truth A    D    H    \n"
              "set/b.sis         E     -*   E    E    \n"
              "set/deeper/a.sis  J     -*   E*   J    \n"
              "bad.sis                 e2   e2   e2   \n"
              "cross             J     J    J    J    \n"
              "point             J     -*   J    J    \n"
              "-e#1              E     -*   E    E    \n"
              "\n"
              "J JAH, E EI, - stopped, eN exit status N, xN signal N, T timeout, ? garbled; * differs from tavoH;"
              " ! tavoH departs from the truth\n"
              "inputs telling each program apart from tavoH: A=4 D=1\n"
              "programs no input tells apart: none\n"
              "inputs telling no program apart: bad.sis, cross\n"
              "inputs where tavoH departs from the truth: none\n");
}

TEST(Matrix, CsvAndColourOnlyWhenAsked) {
    Fixture f;
    const ToolRun r = matrix(f, "--programs DH --format csv --cases cases.txt -e 'a, \"b'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "input,truth,tavoH_departs,tavoD,tavoH\r\n"
              "cross,J,0,J,J\r\n"
              "point,J,0,J,J\r\n"
              "-e#1,,0,e2,e2\r\n");
    // Standard output is a file here, so the table carries its marks but no colour.
    EXPECT_EQ(matrix(f, "--programs DH set").out.find('\x1b'), std::string::npos);
}

TEST(Matrix, JsonHoldsEveryCell) {
    Fixture f;
    const ToolRun r = matrix(f, "--programs JH --format json set bad.sis --cases cases.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.at("inputs").size(), 5u);
    const auto& point = j.at("inputs").at(4);
    EXPECT_EQ(point.at("name"), "point");
    EXPECT_EQ(point.at("index"), 4);
    EXPECT_EQ(point.at("truth"), "JAH");
    EXPECT_EQ(point.at("cells").at("J").at("outcome"), "stopped");
    EXPECT_EQ(point.at("cells").at("J").at("exit_status"), 1);
    EXPECT_EQ(point.at("cells").at("J").at("answer"), "");
    EXPECT_EQ(point.at("cells").at("H").at("outcome"), "JAH");
    EXPECT_EQ(point.at("cells").at("H").at("answer"), "JAH\n");
    const auto& bad = j.at("inputs").at(2);
    EXPECT_TRUE(bad.at("truth").is_null());
    EXPECT_EQ(bad.at("cells").at("H").at("outcome"), "error");
    EXPECT_EQ(bad.at("cells").at("H").at("exit_status"), 2);
    EXPECT_EQ(j.at("distinguishing").at("J"), nlohmann::json({"point"}));
    EXPECT_EQ(j.at("summary").at("told_apart").at("J"), 1);
    EXPECT_EQ(j.at("summary").at("never_told_apart"), nlohmann::json::array());
}

TEST(Matrix, ShardsMergeIntoTheSingleRun) {
    Fixture f;
    const std::string inputs = "--format json set bad.sis --cases cases.txt -e '0 0 0 0 1518500250 1518500250 1518500250 1518500250'";
    const ToolRun whole = matrix(f, inputs);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (int k = 0; k < 3; ++k) {
        const ToolRun shard = matrix(f, inputs + " --shard " + std::to_string(k) + "/3");
        ASSERT_EQ(shard.status, 0) << shard.err;
        write_file(f.path("shard" + std::to_string(k) + ".json"), shard.out);
    }
    const ToolRun merged = matrix(f, "--format json --merge shard2.json shard0.json shard1.json");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(nlohmann::json::parse(merged.out), nlohmann::json::parse(whole.out));
    EXPECT_EQ(matrix(f, "--merge shard0.json shard1.json shard2.json").out, matrix(f, inputs.substr(14)).out);
    // The same shard twice is refused.
    EXPECT_EQ(matrix(f, "--merge shard0.json shard0.json").status, 2);
}

TEST(Matrix, FakeProgramsShowEveryOutcome) {
    Fixture f;
    fs::create_directory(f.path("bin"));
    fs::copy_file(fs::path(TAVO_BIN_DIR) / "tavoH", f.path("bin/tavoH"));
    executable(f.path("bin/tavoA"), "#!/bin/sh\nkill -SEGV $$\n");
    executable(f.path("bin/tavoB"), "#!/bin/sh\nexec sleep 30\n");
    executable(f.path("bin/tavoC"), "#!/bin/sh\necho hello\necho JAH > tavo.val\n");
    executable(f.path("bin/tavoD"), "#!/bin/sh\nprintf 'JAH\\nEI\\n' > tavo.val\n");
    executable(f.path("bin/tavoE"), "#!/bin/sh\nexit 7\n");
    executable(f.path("bin/tavoF"), "#!/bin/sh\n: > tavo.val\nexit 1\n");
    executable(f.path("bin/tavoG"), "#!/bin/sh\nprintf 'J\\377\\n' > tavo.val\n");
    const ToolRun r = matrix(f, "--bin bin --programs ABCDEFGH --timeout 0.5 --format json -e '0 0 4 4 0 4 4 0'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Bytes that are not UTF-8 survive a report read back.
    write_file(f.path("fakes.json"), r.out);
    EXPECT_EQ(nlohmann::json::parse(matrix(f, "--format json --merge fakes.json").out), nlohmann::json::parse(r.out));
    const auto cells = nlohmann::json::parse(r.out).at("inputs").at(0).at("cells");
    EXPECT_EQ(cells.at("A").at("outcome"), "crash");
    EXPECT_EQ(cells.at("A").at("signal"), SIGSEGV);
    EXPECT_EQ(cells.at("B").at("outcome"), "timeout");
    EXPECT_EQ(cells.at("C").at("outcome"), "garbled");
    EXPECT_EQ(cells.at("C").at("console"), "hello\n");
    EXPECT_EQ(cells.at("D").at("outcome"), "garbled");
    EXPECT_EQ(cells.at("E").at("outcome"), "error");
    EXPECT_EQ(cells.at("E").at("exit_status"), 7);
    EXPECT_EQ(cells.at("F").at("outcome"), "stopped");
    EXPECT_EQ(cells.at("G").at("outcome"), "garbled");
    EXPECT_TRUE(cells.at("G").at("answer").is_null());
    EXPECT_EQ(cells.at("G").at("answer_hex"), "4aff0a");
    EXPECT_EQ(cells.at("H").at("outcome"), "JAH");
}

TEST(Matrix, ExitStatuses) {
    Fixture f;
    EXPECT_EQ(matrix(f, "").status, 2);
    EXPECT_EQ(matrix(f, "--format yaml set").status, 2);
    EXPECT_EQ(matrix(f, "--shard 3/3 set").status, 2);
    EXPECT_EQ(matrix(f, "-j 0 set").status, 2);
    EXPECT_EQ(matrix(f, "--bogus set").status, 2);

    const ToolRun unreadable = matrix(f, "set no-such-input.sis");
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_NE(unreadable.err.find("no-such-input.sis"), std::string::npos) << unreadable.err;
    EXPECT_EQ(unreadable.out, "");

    write_file(f.path("twice.txt"), "x: 1 2 3 4 5 6 7 8\nx: 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(matrix(f, "--cases twice.txt").status, 2);
    write_file(f.path("nocolon.txt"), "1 2 3 4 5 6 7 8\n");
    const ToolRun nocolon = matrix(f, "--cases nocolon.txt");
    EXPECT_EQ(nocolon.status, 2);
    EXPECT_NE(nocolon.err.find("nocolon.txt:1"), std::string::npos) << nocolon.err;

    fs::create_directory(f.path("bin"));
    fs::copy_file(fs::path(TAVO_BIN_DIR) / "tavoH", f.path("bin/tavoH"));
    const ToolRun missing = matrix(f, "--bin bin --programs AH set");
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("tavoA"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    write_file(f.path("bin/tavoA"), "not a program");
    EXPECT_EQ(matrix(f, "--bin bin --programs AH set").status, 3);

    // Off by default; on, it fails while some program is told apart by no input.
    EXPECT_EQ(matrix(f, "--programs EH --cases cases.txt").status, 0);
    EXPECT_EQ(matrix(f, "--programs EH --cases cases.txt --require-distinguished").status, 1);
    EXPECT_EQ(matrix(f, "--programs JH --cases cases.txt --require-distinguished").status, 0);
    EXPECT_EQ(matrix(f, "--programs JH --cases - --require-distinguished < cases.txt").status, 0);
}

TEST(Matrix, InterruptRemovesScratchDirectories) {
    Fixture f;
    fs::create_directories(f.path("bin"));
    fs::create_directories(f.path("tmp"));
    executable(f.path("bin/tavoH"), "#!/bin/sh\nexec sleep 30\n");
    const std::string cmd = "TMPDIR=" + quoted(f.path("tmp")) + " " + quoted(TAVO_MATRIX) +
                            " --bin bin --programs H -j 2 -e '1 2 3 4 5 6 7 8' -e '1 2 3 4 5 6 7 9' > out 2> err &"
                            " echo $! > pid; wait $!";
    tavo::proc::Outcome o;
    std::thread t([&] { o = tavo::proc::run({"/bin/sh", "-c", cmd}, f.dir(), 60s); });
    // Once both runs have their scratch directories, interrupt the tool as Ctrl-C would.
    const auto started = [&] {
        std::error_code ec;
        for (const auto& root : fs::directory_iterator(f.path("tmp"), ec)) {
            if (std::distance(fs::directory_iterator(root.path(), ec), fs::directory_iterator()) == 2) return true;
        }
        return false;
    };
    for (int i = 0; i < 1000 && !started(); ++i) std::this_thread::sleep_for(10ms);
    const bool were_running = started();
    const int pid = std::atoi(read_file(f.path("pid")).c_str());
    if (pid > 0) ::kill(pid, SIGINT);
    t.join();
    ASSERT_TRUE(were_running);
    EXPECT_EQ(o.kind, tavo::proc::Outcome::exited);
    EXPECT_EQ(o.code, 130);
    EXPECT_TRUE(fs::is_empty(f.path("tmp")));
}

}  // namespace
