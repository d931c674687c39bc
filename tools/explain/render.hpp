#pragma once
// The forms of an explanation: text for a terminal and JSON (schema in the README).

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "explain/trace.hpp"

namespace tavo::explain {

// One input and the traces of the chosen programs on it.
struct Explanation {
    std::string name;
    Task task{};
    std::vector<Trace> traces;
};

Explanation explain(std::string name, const Task& t, const std::string& programs);

// The lines of one trace, each starting with two blanks, without the program's header line.
std::string trace_text(const Trace& tr);

// The header line of a trace: "tavoH  JAH      stage 5: neither sign test gave EI".
std::string trace_heading(const Trace& tr);

// The input, the truth, then each program; a program whose road is that of one before it
// is shown by its header and a reference to that one.
void write_text(std::ostream& out, const Explanation& e);

nlohmann::ordered_json trace_json(const Trace& tr);
nlohmann::ordered_json to_json(const Explanation& e);

}  // namespace tavo::explain
