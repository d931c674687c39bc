#pragma once
// The sources an exported package carries, held in the tool as the build made them: one
// self-contained submission per program and the input validator.

#include <cstddef>
#include <string_view>

namespace tavo::package {

struct Embedded {
    std::string_view name;  // "tavoA.cpp", "validator.cpp"
    std::string_view text;
};

extern const Embedded embedded[];
extern const std::size_t embedded_count;

// The source named, or empty when the build made none of that name.
std::string_view source(std::string_view name);

}  // namespace tavo::package
