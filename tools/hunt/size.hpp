#pragma once
// The size order in which tavo-hunt looks for inputs, smallest first:
//   1. the largest magnitude of the eight values, max |v|;
//   2. then the sum of their magnitudes, sum |v|;
//   3. then the eight values themselves, lexicographically in file order x1 y1 x2 y2 x3 y3 x4 y4,
//      each compared as a signed number (so -1 comes before 0 and 0 before 1).
// It is a total order, so "the smallest input" of any set is one input. The search goes through
// shells of equal max |v| from 0 upwards and, within a shell, keeps the smallest hit by 2 and 3:
// its first hit is therefore the smallest of all inputs, not a local minimum.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "tavo/task.hpp"

namespace tavo::hunt {

using Values = std::array<std::int32_t, 8>;

constexpr Values values_of(const Task& t) noexcept { return {t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, t.x4, t.y4}; }

constexpr Task task_of(const Values& v) noexcept { return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}; }

constexpr std::uint32_t magnitude(std::int32_t v) noexcept {
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

struct Size {
    std::uint32_t largest = 0;  // max |v|
    std::uint64_t total = 0;    // sum |v|
    friend constexpr auto operator<=>(const Size&, const Size&) = default;
};

constexpr Size size_of(const Task& t) noexcept {
    Size s;
    for (const std::int32_t v : values_of(t)) {
        s.largest = std::max(s.largest, magnitude(v));
        s.total += magnitude(v);
    }
    return s;
}

// Whether a comes before b in the size order.
constexpr bool smaller(const Task& a, const Task& b) noexcept {
    const Size sa = size_of(a), sb = size_of(b);
    if (sa != sb) return sa < sb;
    return values_of(a) < values_of(b);
}

}  // namespace tavo::hunt
