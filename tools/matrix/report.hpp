#pragma once
// What tavo-matrix learns: one cell per input and program, and what follows from them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo::matrix {

enum class Outcome { jah, ei, stopped, error, crash, timeout, garbled };

struct Cell {
    Outcome outcome = Outcome::garbled;
    std::optional<int> exit_status;     // when the program exited
    std::optional<int> signal;          // when a signal ended it
    std::optional<std::string> answer;  // the bytes of "tavo.val", when it existed
    std::string console;                // what it printed, which it never should

    // The short form shown in a table, and compared to tell programs apart: J, E, -, e2, x11, T, ?
    std::string code() const;
};

// Sorts what one run did into its outcome.
Cell classify(std::optional<int> exit_status, std::optional<int> signal, bool timed_out,
              std::optional<std::string> answer, std::string console);

struct InputResult {
    std::size_t index = 0;      // position in the whole list of inputs, before any sharding
    std::string name;
    std::optional<bool> truth;  // the geometric answer, when the input is eight 32-bit integers
    std::vector<Cell> cells;    // one per program, in the report's program order
};

struct Report {
    std::string programs;  // letters, in column order
    std::vector<InputResult> inputs;
};

struct Summary {
    std::vector<std::size_t> told_apart;       // per program: inputs on which it differs from tavoH
    std::string never_told_apart;              // programs (other than H) that no input tells apart
    std::vector<std::string> telling_none;     // inputs on which every program agrees with tavoH
    std::vector<std::string> exact_departures; // inputs on which tavoH departs from the truth
    bool has_reference = false;                // whether tavoH is among the programs
};

Summary summarize(const Report& r);

// Whether tavoH's cell departs from the geometric answer (only outside the exact range).
bool departs_from_truth(const Report& r, const InputResult& in);

// The cell of tavoH, when it was run.
const Cell* reference_cell(const Report& r, const InputResult& in);

// Whether the input tells the program in column p apart from tavoH: their cells' codes differ.
bool tells_apart(const Report& r, const InputResult& in, std::size_t p);

nlohmann::json to_json(const Report& r);
Report from_json(const nlohmann::json& j);  // throws std::runtime_error on a report it cannot read

// Several shard reports into one; throws std::runtime_error when they do not fit together.
Report merge(std::vector<Report> shards);

const char* outcome_name(Outcome o);

}  // namespace tavo::matrix
