#pragma once
// tavo-matrix as a command: its arguments in, the report on standard output, messages on
// standard error, and the exit status out.

#include <atomic>
#include <string>
#include <vector>

namespace tavo::matrix {

// Runs (or merges) what the arguments ask for until done or `cancel` is raised. Exit status:
// 0 the runs were made; 1 with --require-distinguished, a program no input tells apart from
// tavoH; 2 usage error, an input or report that cannot be read; 3 a program missing or
// impossible to start; 4 the report could not be written; 130 interrupted.
int run_command(const std::vector<std::string>& args, const std::atomic<bool>& cancel);

}  // namespace tavo::matrix
