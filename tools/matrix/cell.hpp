#pragma once
// One cell of the matrix: what one program did on one input, and its one encoding. The same
// JSON object carries a cell from a worker process to the tool and stands in the report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavo::matrix {

using Json = nlohmann::ordered_json;  // keys stay in the order they are written

enum class CellOutcome { jah, ei, stopped, error, crash, timeout, garbled };

// How much of "tavo.val" is read: the longest answer ("JAH\r\n") and a few bytes more, enough to
// tell that a longer file is no answer.
inline constexpr std::size_t answer_cap = 16;

struct Cell {
    CellOutcome outcome = CellOutcome::garbled;
    std::optional<int> exit_status;     // when the program exited
    std::optional<int> signal;          // when a signal ended it
    std::optional<std::string> answer;  // the first bytes of "tavo.val" (at most answer_cap), when it existed
    std::uint64_t answer_length = 0;    // the size of "tavo.val"; more than answer->size() when cut
    std::string console;                // what it printed, which it never should (cut at a cap)
    bool console_cut = false;           // the program printed more than the console holds

    bool answer_cut() const { return answer && answer_length > answer->size(); }

    // The short form shown in a table, and compared to tell programs apart: J, E, -, e2, x11, T, ?
    std::string code() const;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// Sorts what one run did into its outcome.
Cell classify(std::optional<int> exit_status, std::optional<int> signal, bool timed_out, std::optional<std::string> answer,
              std::uint64_t answer_length, std::string console, bool console_cut);

const char* outcome_name(CellOutcome o);

// A report, or a record from a worker, that does not hold what it must; the message says what.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cell as JSON: outcome, code, exit_status, signal, answer, answer_length, console,
// console_cut, in that order; bytes that are not UTF-8 go as null with a "_hex" twin.
Json cell_to_json(const Cell& c);

// The cell back; throws Malformed on a missing or ill-typed field, a bad hex string, an
// unknown outcome, or a code or outcome that disagrees with the rest of the cell.
Cell cell_from_json(const Json& j);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view s);
std::string hex(std::string_view s);

// Bytes under key: a string when they are UTF-8, else null and key_hex holding them in hex.
void put_bytes(Json& j, const std::string& key, const std::optional<std::string>& bytes);
std::optional<std::string> get_bytes(const Json& j, const std::string& key);

// Checked access to a report's fields: a missing field is Malformed, naming it.
const Json& field(const Json& j, const std::string& key);

}  // namespace tavo::matrix
