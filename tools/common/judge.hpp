#pragma once
// Judging a program's runs: the codes of the family judged in process, what a code means, and
// the line a program reads for a task. (The runs themselves are made by common/run.hpp.)

#include <stdexcept>
#include <string>

#include "tavo/decision.hpp"
#include "tavo/task.hpp"

namespace tavo::judge {

// The code of a verdict reached in process: J, E or -.
std::string code_of(Verdict v);

// What a code means, in words: "JAH", "EI", "stopped", "exit status 2", "signal 11", "timeout",
// "CPU time limit", "memory limit", "output limit", "garbled", "not started".
std::string describe(const std::string& code);

// A program could not be started at all.
struct NotStarted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tavo::judge
