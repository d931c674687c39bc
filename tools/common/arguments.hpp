#pragma once
// The numbers of the tools' command lines, read one way everywhere. A value that is not one is
// a usage error, thrown as the calling tool's own type, which keeps its message and exit status.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavo::arguments {

// Decimal digits only (no sign, no blank), below 2^64.
template <class UsageError>
std::uint64_t whole_number(const std::string& text, const std::string& what) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError(what + " takes a whole number, not \"" + text + "\"");
    }
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        throw UsageError(what + " takes a number below 2^64, not " + text);
    }
}

// Seconds from 0.001 to most, as whole milliseconds: a shorter time would round to a limit of
// zero, which no run can keep.
template <class UsageError>
std::chrono::milliseconds seconds(const std::string& text, const std::string& what, double most) {
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(s >= 0.001) || s > most) {
        throw UsageError(what + " takes seconds from 0.001 to " + std::to_string(static_cast<long long>(most)) + ", not \"" +
                         text + "\"");
    }
    return std::chrono::milliseconds(std::llround(s * 1000));
}

}  // namespace tavo::arguments
