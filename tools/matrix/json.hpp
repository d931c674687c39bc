#pragma once
// The JSON report: written as rows stream by, laid out exactly as a pretty-printed document
// (keys in the order the README shows, the summary last), and read back with every field checked.

#include <memory>
#include <ostream>

#include "matrix/model.hpp"
#include "matrix/render.hpp"

namespace tavo::matrix {

inline constexpr const char* report_format = "tavo-matrix report";
inline constexpr int report_version = 3;

std::unique_ptr<Renderer> json_renderer(std::ostream& out);

// The fields before "inputs" (format, version, shard, input_list, programs) as an object.
Json manifest_to_json(const Manifest& m);
// Throws Malformed saying what is wrong.
Manifest manifest_from_json(const Json& j);

Json row_to_json(const Manifest& m, const Row& r, const RowFacts& f);
// Throws Malformed saying what is wrong, where.
Row row_from_json(const Json& j, const Manifest& m);

// An input's name in JSON: the string when it is UTF-8, else {"name_hex": "..."}.
Json name_to_json(std::string_view name);

}  // namespace tavo::matrix
