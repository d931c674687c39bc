#pragma once
// The inputs a stress search tries, as one sequence numbered from 0: first every input whose
// sum of magnitudes |x1| + |y1| + ... + |y4| is at most a bound, in order of that sum, then
// random inputs at every scale. Input k depends only on the seed, the bound on the span and k,
// so a search is the same whatever the number of workers, and a seed repeats it.

#include <cstdint>
#include <vector>

#include "tavo/task.hpp"

namespace tavo::stress {

// Spans the random inputs aim at: where 64-bit values stop being exact (each axis spanning
// more than 1518500249, coordinates near -2^31 or 2^31), and where 32-bit ones do (spans near
// 23170 and 46341, differences near 2^15, 2^16 and its multiples).
inline constexpr long long widest_span = 4294967295;  // INT32_MAX - INT32_MIN

struct Space {
    std::uint64_t seed = 0;
    long long max_span = widest_span;  // no axis of an input spans more
    int exhaustive_sum = 5;            // every input up to this sum of magnitudes comes first
};

// The sum of magnitudes, the measure by which "smallest" is meant.
std::int64_t magnitude(const Task& t);

// The larger of the two axes' spans.
long long span(const Task& t);

class Candidates {
public:
    explicit Candidates(const Space& space);

    // How many of the first inputs are the exhaustive ones.
    std::uint64_t exhaustive_count() const { return small_.size(); }

    // The number of inputs with a sum of magnitudes below s (s up to exhaustive_sum + 1).
    std::uint64_t count_below(int s) const;

    Task at(std::uint64_t k) const;

    const Space& space() const { return space_; }

private:
    Space space_;
    std::vector<Task> small_;
    std::vector<std::uint64_t> level_start_;  // level_start_[s]: the position of the first input of sum s
};

}  // namespace tavo::stress
