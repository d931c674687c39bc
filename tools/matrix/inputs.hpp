#pragma once
// The inputs of a run, gathered in the order given, each with a stable name.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo::matrix {

struct Input {
    std::string name;
    std::string bytes;  // what "tavo.sis" holds for it, exactly
};

// One source of inputs as named on the command line.
struct Source {
    enum Kind { path, inline_values, cases_file } kind;
    std::string text;  // the path, the values, or the cases file's path ("-" for standard input)
};

// A usage error or an input that cannot be read; its message names the culprit.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads every source: a file as it is, a directory as every regular file below it in sorted
// path order, inline values as a line, a cases file as one input per "name: values" line
// (blank lines and lines starting with '#' skipped). Names must be unique.
std::vector<Input> gather(const std::vector<Source>& sources);

// The geometric answer when the bytes hold eight 32-bit integers as the programs read them.
std::optional<bool> truth_of(const std::string& bytes);

}  // namespace tavo::matrix
