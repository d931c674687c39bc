#pragma once
// One program of the family run on one input in a scratch directory of its own, and what it
// did, in tavo-matrix's codes: J (JAH), E (EI), - (stopped), eN (exit status N), xN (signal N),
// T (time limit), ? (garbled: printed something, or exit 0 or 1 with any other tavo.val).

#include <chrono>
#include <stdexcept>
#include <string>

namespace tavo::proc {

// The program could not be started at all.
struct NotStarted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string run_code(const std::string& program, const std::string& input_bytes, std::chrono::milliseconds limit);

}  // namespace tavo::proc
