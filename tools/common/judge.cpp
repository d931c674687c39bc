#include "common/judge.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tavo::judge {
namespace {

// A letter and a number: "x11", "e2". (Built by appending, which GCC 12 does not misread as an
// overlapping copy, as it does `"x" + std::to_string(n)`.)
std::string tagged(char tag, int n) {
    std::string out(1, tag);
    out += std::to_string(n);
    return out;
}

// The first bytes of a file, enough to tell an answer ("JAH\n", "EI\n") from anything else: a
// program may leave a file of any size.
std::string head_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(16, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

std::string code_of(const proc::Outcome& o, const std::optional<std::string>& answer) {
    switch (o.kind) {
    case proc::Outcome::timed_out: return "T";
    case proc::Outcome::signaled: return tagged('x', o.code);
    case proc::Outcome::cancelled:
    case proc::Outcome::not_started: return "";
    case proc::Outcome::exited: break;
    }
    if (!o.console.empty()) return "?";
    if (o.code == 0 && answer == "JAH\n") return "J";
    if (o.code == 0 && answer == "EI\n") return "E";
    if (o.code == 1 && answer == "") return "-";
    if (o.code != 0 && o.code != 1) return tagged('e', o.code);
    return "?";
}

std::string code_of(Verdict v) {
    switch (v) {
    case Verdict::jah: return "J";
    case Verdict::ei: return "E";
    case Verdict::stopped: return "-";
    }
    return "?";
}

std::string describe(const std::string& code) {
    if (code == "J") return "JAH";
    if (code == "E") return "EI";
    if (code == "-") return "stopped";
    if (code == "T") return "timeout";
    if (code == "?") return "garbled";
    if (code.size() > 1 && code[0] == 'e') return "exit status " + code.substr(1);
    if (code.size() > 1 && code[0] == 'x') return "signal " + code.substr(1);
    return code;
}

std::string sis_line(const Task& t) {
    std::string out;
    for (const std::int32_t v : {t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, t.x4, t.y4}) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out + '\n';
}

Run run_on(const std::string& path, const std::string& sis, const std::string& dir, std::chrono::milliseconds limit,
           const std::atomic<bool>* cancel) {
    if (::mkdir(dir.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "mkdir " + dir);
    Run r;
    try {
        proc::write_file(dir + "/tavo.sis", sis);
        r.outcome = proc::run({path}, dir, limit, cancel);
        struct stat st {};
        const std::string val = dir + "/tavo.val";
        if (::lstat(val.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.answer = head_of(val);
    } catch (...) {
        proc::remove_tree(dir);
        throw;
    }
    proc::remove_tree(dir);
    r.code = code_of(r.outcome, r.answer);
    return r;
}

std::string code_on(const std::string& path, const std::string& sis, std::chrono::milliseconds limit) {
    const proc::ScratchDir scratch{"tavo-run-"};
    const Run r = run_on(path, sis, scratch.path("run"), limit);
    if (r.outcome.kind == proc::Outcome::not_started) {
        throw NotStarted("cannot start " + path + ": " + std::strerror(r.outcome.code));
    }
    return r.code;
}

}  // namespace tavo::judge
