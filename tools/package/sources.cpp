/*
 * Finds an embedded source by exact name in a linear scan, first match winning.
 */
#include "package/sources.hpp"

namespace tavo::package {

std::string_view source(std::string_view name) {
    for (std::size_t i = 0; i < embedded_count; ++i) {
        if (embedded[i].name == name) return embedded[i].text;
    }
    return {};
}

}  // namespace tavo::package
