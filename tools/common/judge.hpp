#pragma once
// Any program run on one input exactly as the family is run: a fresh scratch directory holding
// only "tavo.sis", no arguments, standard input on /dev/null, a time limit; and the outcome code
// that tavo-matrix shows and compares (J, E, -, eN, xN, T, ?).

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/process.hpp"
#include "tavo/decision.hpp"
#include "tavo/task.hpp"

namespace tavo::judge {

struct Run {
    proc::Outcome outcome;
    std::optional<std::string> answer;  // the first 16 bytes of "tavo.val", when it was left as a regular file
    std::string code;                   // J, E, -, eN, xN, T, ? (empty when cancelled or not started)
};

// The code of a finished run: J or E for exit 0 with exactly "JAH\n" or "EI\n", - for exit 1
// with an empty answer, eN for another exit status N, xN for signal N, T for a timeout, and ?
// for anything printed on the console or any other answer.
std::string code_of(const proc::Outcome& o, const std::optional<std::string>& answer);

// The code of a verdict reached in process: J, E or -.
std::string code_of(Verdict v);

// What a code means, in words: "JAH", "EI", "stopped", "exit status 2", "signal 11", "timeout", "garbled".
std::string describe(const std::string& code);

// The line a program reads for a task: the eight values, blank-separated, with a line feed.
std::string sis_line(const Task& t);

// Runs the program at path (absolute, as it starts in the scratch directory) on the bytes of
// "tavo.sis", in a fresh directory dir that is made here and removed before it returns.
// Throws std::system_error when the directory cannot be made or written.
Run run_on(const std::string& path, const std::string& sis, const std::string& dir, std::chrono::milliseconds limit,
           const std::atomic<bool>* cancel = nullptr);

// The program could not be started at all.
struct NotStarted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The code of one run of the program at path on the bytes of "tavo.sis", in a scratch
// directory of its own below $TMPDIR; throws NotStarted when the program cannot be started.
std::string code_on(const std::string& path, const std::string& sis, std::chrono::milliseconds limit);

}  // namespace tavo::judge
