#pragma once
// Running the family over the inputs, in parallel, each run in a scratch directory of its own.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "report.hpp"

namespace tavo::matrix {

struct Plan {
    std::string bin_dir;
    std::string programs;  // letters
    std::chrono::milliseconds timeout{10000};
    unsigned jobs = 1;      // worker processes, each making one run at a time
    bool progress = false;  // a progress line on standard error
};

// A program that is missing, cannot be run, or could not be started.
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The runs were cut short by *cancel.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

std::string program_path(const Plan& plan, char program);

// Throws StartError naming the first program that is missing or not executable.
void check_programs(const Plan& plan);

// Runs every program on inputs[i] for each i in chosen; the report's indices are those i.
// Scratch directories are removed when it returns, however it returns.
Report run_all(const Plan& plan, const std::vector<Input>& inputs, const std::vector<std::size_t>& chosen,
               const std::atomic<bool>& cancel);

}  // namespace tavo::matrix
