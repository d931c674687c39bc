#include "stress/candidates.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace tavo::stress {
namespace {

using Values = std::array<std::int64_t, 8>;

constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

Values values_of(const Task& t) { return {t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, t.x4, t.y4}; }

Task task_of(const Values& v) {
    const auto c = [&](std::size_t i) { return static_cast<std::int32_t>(std::clamp(v[i], lowest, highest)); };
    return {c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7)};
}

long long axis_span(const Values& v, std::size_t axis) {
    std::int64_t lo = v[axis], hi = v[axis];
    for (std::size_t i = axis; i < 8; i += 2) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    return hi - lo;
}

// Every vector of the given sum of magnitudes from position i on, values in the order 0, 1, -1, 2, -2, ...
void enumerate(Values& v, std::size_t i, std::int64_t left, long long max_span, std::vector<Task>& out) {
    if (i == 7) {
        for (const std::int64_t last : {left, -left}) {
            v[7] = last;
            if (std::max(axis_span(v, 0), axis_span(v, 1)) <= max_span) out.push_back(task_of(v));
            if (left == 0) break;
        }
        return;
    }
    for (std::int64_t m = 0; m <= left; ++m) {
        for (const std::int64_t value : {m, -m}) {
            v[i] = value;
            enumerate(v, i + 1, left - m, max_span, out);
            if (m == 0) break;
        }
    }
}

// splitmix64: a fresh, independent stream for each input from the seed and its number.
class Rng {
public:
    Rng(std::uint64_t seed, std::uint64_t k) : state_{seed ^ (k * 0xd1b54a32d192ed03ULL)} { next(); }
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi], lo <= hi, the width below 2^63.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        const auto width = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(next() % width);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <std::size_t N>
    std::int64_t one_of(const std::int64_t (&choices)[N]) { return choices[below(N)]; }

private:
    std::uint64_t state_;
};

// The span of one axis, at a scale picked at random.
std::int64_t random_span(Rng& r, long long max_span) {
    std::int64_t s = 0;
    switch (r.below(6)) {
    case 0: s = r.between(0, 16); break;                                        // small
    case 1: s = r.between(0, (std::int64_t{1} << r.between(1, 32)) - 1); break;  // any scale, uniformly
    case 2: s = (std::int64_t{1} << r.between(1, 32)) - 1 + r.between(-1, 1); break;  // just around a power of two
    case 3: {                                                                    // where 32-bit values wrap
        constexpr std::int64_t narrow[] = {23170, 23171, 32767, 32768, 46340, 46341, 65535, 65536, 131072, 196608};
        s = r.one_of(narrow) + r.between(-2, 2);
        break;
    }
    case 4: {  // where 64-bit values wrap, and the whole 32-bit range
        constexpr std::int64_t wide[] = {1518500249, 1518500250, 2147483647, 2147483648, 3037000499, 4294967295};
        s = r.one_of(wide) + r.between(-2, 2);
        break;
    }
    default: s = r.between(0, 1 << 20); break;  // medium
    }
    return std::clamp<std::int64_t>(s, 0, std::min<long long>(max_span, widest_span));
}

// The lowest value of an axis of the given span: centred on 0, at either end of the 32-bit
// range, or anywhere.
std::int64_t random_base(Rng& r, std::int64_t span) {
    const std::int64_t top = highest - span;
    std::int64_t b = 0;
    switch (r.below(4)) {
    case 0: b = -span / 2 + r.between(-2, 2); break;
    case 1: b = lowest + r.between(0, 2); break;
    case 2: b = top - r.between(0, 2); break;
    default: b = r.between(lowest, top); break;
    }
    return std::clamp(b, lowest, top);
}

std::int64_t random_offset(Rng& r, std::int64_t span) {
    switch (r.below(6)) {
    case 0: return 0;
    case 1: return span;
    case 2: return std::min(span, r.between(0, 2));
    case 3: return std::max<std::int64_t>(0, span - r.between(0, 2));
    case 4: return span / 2;
    default: return r.between(0, span);
    }
}

// Makes the input degenerate in one way, as most of the family's mistakes need: two end points
// equal, two coordinates equal, or end points of one segment on the other's line (between its
// end points or beyond).
void degenerate(Rng& r, Values& v) {
    const std::size_t a = r.below(4), b = (a + 1 + r.below(3)) % 4;  // two different points
    switch (r.below(4)) {
    case 0:
        v[2 * a] = v[2 * b];
        v[2 * a + 1] = v[2 * b + 1];
        break;
    case 1: {
        const std::size_t axis = r.below(2);
        v[2 * a + axis] = v[2 * b + axis];
        break;
    }
    default: {
        // Points on the line through P1 and P2 (or P3 and P4): P = A + t (B - A) / g, with g the
        // greatest common divisor of the components, so that P has integer coordinates.
        const std::size_t first = r.below(2) * 4;
        const std::size_t other = 4 - first;
        const std::int64_t dx = v[first + 2] - v[first], dy = v[first + 3] - v[first + 1];
        const std::int64_t g = std::gcd(dx, dy);
        if (g == 0) break;
        const std::size_t points = r.below(2) + 1;
        for (std::size_t p = 0; p < points; ++p) {
            const std::size_t at = other + 2 * ((p + r.below(2)) % 2);
            const std::int64_t t = r.below(2) == 0 ? r.between(-2, g + 2) : r.between(-2, 2) + (r.below(2) ? 0 : g);
            v[at] = v[first] + t * (dx / g);
            v[at + 1] = v[first + 1] + t * (dy / g);
        }
        break;
    }
    }
}

Task random_task(Rng& r, long long max_span) {
    Values v{};
    for (std::size_t axis = 0; axis < 2; ++axis) {
        const std::int64_t s = random_span(r, max_span);
        const std::int64_t base = random_base(r, s);
        for (std::size_t i = axis; i < 8; i += 2) v[i] = base + random_offset(r, s);
    }
    if (r.below(2) == 0) {
        Values d = v;
        degenerate(r, d);
        const bool fits = std::all_of(d.begin(), d.end(), [](std::int64_t x) { return lowest <= x && x <= highest; });
        if (fits && std::max(axis_span(d, 0), axis_span(d, 1)) <= max_span) v = d;
    }
    return task_of(v);
}

}  // namespace

std::int64_t magnitude(const Task& t) {
    std::int64_t sum = 0;
    for (const std::int64_t x : values_of(t)) sum += x < 0 ? -x : x;
    return sum;
}

long long span(const Task& t) {
    const Values v = values_of(t);
    return std::max(axis_span(v, 0), axis_span(v, 1));
}

Candidates::Candidates(const Space& space) : space_{space} {
    Values v{};
    for (int s = 0; s <= space.exhaustive_sum; ++s) {
        level_start_.push_back(small_.size());
        enumerate(v, 0, s, space.max_span, small_);
    }
    level_start_.push_back(small_.size());
}

std::uint64_t Candidates::count_below(int s) const {
    if (s <= 0) return 0;
    return level_start_[std::min<std::size_t>(static_cast<std::size_t>(s), level_start_.size() - 1)];
}

Task Candidates::at(std::uint64_t k) const {
    if (k < small_.size()) return small_[k];
    Rng r{space_.seed, k};
    return random_task(r, space_.max_span);
}

}  // namespace tavo::stress
