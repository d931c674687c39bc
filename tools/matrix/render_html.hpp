#pragma once
// The report as one HTML page (tools/report/html.hpp), through the renderer interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "matrix/render.hpp"
#include "tavo/task.hpp"

namespace tavo::matrix {

// The eight values of the input at a position of the whole list, when they are known and are
// eight 32-bit integers: a run knows its inputs, a merge of reports does not.
using InputValues = std::function<std::optional<Task>(std::uint64_t index)>;

std::unique_ptr<Renderer> html_renderer(std::ostream& out, InputValues values, bool measurements = false);

}  // namespace tavo::matrix
