#include "stress/shrink.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

#include "stress/candidates.hpp"

namespace tavo::stress {
namespace {

using Values = std::array<std::int64_t, 8>;

Values values_of(const Task& t) { return {t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, t.x4, t.y4}; }

bool fits(const Values& v) {
    for (const std::int64_t x : v) {
        if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) return false;
    }
    return true;
}

Task task_of(const Values& v) {
    const auto c = [&](std::size_t i) { return static_cast<std::int32_t>(v[i]); };
    return {c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7)};
}

std::int64_t abs64(std::int64_t x) { return x < 0 ? -x : x; }

// Smaller magnitudes for one value: 0, then towards 0 by halves of the way, then one step,
// then the sign dropped.
std::vector<std::int64_t> towards_zero(std::int64_t x) {
    std::vector<std::int64_t> out;
    if (x == 0) return out;
    out.push_back(0);
    for (std::int64_t d = abs64(x) / 2; d > 0; d /= 2) out.push_back(x > 0 ? x - d : x + d);
    out.push_back(x > 0 ? x - 1 : x + 1);
    if (x < 0) out.push_back(-x);
    return out;
}

// The steps from v, the larger ones first.
std::vector<Values> steps(const Values& v) {
    std::vector<Values> out;
    const auto with = [&](std::size_t i, std::int64_t value) {
        if (value == v[i]) return;
        Values c = v;
        c[i] = value;
        out.push_back(c);
    };
    // Whole-input steps: every value halved; an axis moved so that one of its values is 0.
    Values half = v;
    for (std::int64_t& x : half) x /= 2;
    if (half != v) out.push_back(half);
    for (std::size_t axis = 0; axis < 2; ++axis) {
        for (std::size_t j = axis; j < 8; j += 2) {
            if (v[j] == 0) continue;
            Values c = v;
            for (std::size_t i = axis; i < 8; i += 2) c[i] -= v[j];
            if (fits(c)) out.push_back(c);
        }
    }
    // Equal values shrunk together, on one axis or on both, so that equal points and equal
    // coordinates stay equal.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (std::size_t j = 0; j < 8; ++j) {
            if (v[j] == 0 || (axis < 2 && j % 2 != axis)) continue;
            for (const std::int64_t to : towards_zero(v[j])) {
                Values c = v;
                for (std::size_t i = 0; i < 8; ++i) {
                    if (c[i] == v[j] && (axis == 2 || i % 2 == axis)) c[i] = to;
                }
                out.push_back(c);
            }
        }
    }
    for (std::size_t i = 0; i < 8; ++i) with(i, 0);
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 8; ++j) {
            if (j != i) with(i, v[j]);
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        for (const std::int64_t to : towards_zero(v[i])) with(i, to);
    }
    return out;
}

}  // namespace

bool smaller(const Task& a, const Task& b) {
    const auto key = [](const Task& t) {
        const Values v = values_of(t);
        int nonzero = 0, negative = 0;
        std::array<std::int64_t, 8> order{};
        for (std::size_t i = 0; i < 8; ++i) {
            nonzero += v[i] != 0;
            negative += v[i] < 0;
            order[i] = 2 * abs64(v[i]) + (v[i] < 0);
        }
        return std::tuple{magnitude(t), nonzero, negative, order};
    };
    return key(a) < key(b);
}

Shrunk shrink(const Task& failing, const std::function<bool(const Task&)>& fails, std::size_t max_tries,
              const std::function<bool()>& keep_going) {
    Shrunk s{failing, 0, true};
    for (bool improved = true; improved;) {
        improved = false;
        for (const Values& c : steps(values_of(s.task))) {
            const Task candidate = task_of(c);
            if (!smaller(candidate, s.task)) continue;
            if (s.tries >= max_tries || !keep_going()) {
                s.complete = false;
                return s;
            }
            ++s.tries;
            if (fails(candidate)) {
                s.task = candidate;
                improved = true;
                break;
            }
        }
    }
    return s;
}

}  // namespace tavo::stress
