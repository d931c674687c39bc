#include "single_run.hpp"

#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "process.hpp"

namespace tavo::proc {
namespace {

std::optional<std::string> answer_in(const ScratchDir& dir) {
    struct stat st {};
    if (::lstat(dir.path("tavo.val").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return read_file(dir.path("tavo.val"));
}

// A letter and a number: "x11", "e2".
std::string coded(char letter, int number) {
    std::string out = std::to_string(number);
    out.insert(out.begin(), letter);
    return out;
}

}  // namespace

std::string run_code(const std::string& program, const std::string& input_bytes, std::chrono::milliseconds limit) {
    const ScratchDir dir{"tavo-run-"};
    write_file(dir.path("tavo.sis"), input_bytes);
    const Outcome o = run({program}, dir.dir(), limit);
    switch (o.kind) {
    case Outcome::not_started: throw NotStarted("cannot start " + program + ": " + std::strerror(o.code));
    case Outcome::signaled: return coded('x', o.code);
    case Outcome::timed_out:
    case Outcome::cancelled: return "T";
    case Outcome::exited: break;
    }
    if (o.code != 0 && o.code != 1) return coded('e', o.code);
    const auto answer = answer_in(dir);
    if (!o.console.empty() || !answer) return "?";
    if (o.code == 1) return answer->empty() ? "-" : "?";
    if (*answer == "JAH\n") return "J";
    if (*answer == "EI\n") return "E";
    return "?";
}

}  // namespace tavo::proc
