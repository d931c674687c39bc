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

std::unique_ptr<Renderer> html_renderer(std::ostream& out, InputValues values, bool measurements = false);

}  // namespace tavo::matrix
