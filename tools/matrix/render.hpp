#pragma once
// The human and spreadsheet forms of a report; JSON is report.hpp's to_json.

#include <ostream>

#include "report.hpp"

namespace tavo::matrix {

// One row per input, one narrow column per program; a cell that differs from tavoH carries a
// '*' (and colour when asked for); the summary comes last.
void render_table(std::ostream& out, const Report& r, bool colour);
void render_markdown(std::ostream& out, const Report& r);
void render_csv(std::ostream& out, const Report& r);

}  // namespace tavo::matrix
