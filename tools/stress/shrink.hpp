#pragma once
// Shrinking a failing input to a smaller one that fails the same way, by trying it again.

#include <cstddef>
#include <functional>

#include "tavo/task.hpp"

namespace tavo::stress {

// The order in which inputs are smaller: a smaller sum of magnitudes, then fewer values that
// are not 0, then fewer negative values, then the values compared one by one (by magnitude,
// a positive value before its negative). A strict total order, so shrinking ends.
bool smaller(const Task& a, const Task& b);

struct Shrunk {
    Task task;
    std::size_t tries = 0;   // how often `fails` was asked
    bool complete = true;    // false when the try budget or `keep_going` ended it early
};

// Greedy shrinking to a local minimum: from the failing input, the first step that gives a
// smaller input on which `fails` holds is taken, and the steps are tried again from there, until
// none does. The steps: every value halved; an axis moved so that one of its values is 0; the
// values equal to one another (on one axis, or on both) to a smaller magnitude together; one
// value to 0, to another value, or to a smaller magnitude (towards 0 by halves of the way, one
// less, its negative).
Shrunk shrink(const Task& failing, const std::function<bool(const Task&)>& fails, std::size_t max_tries,
              const std::function<bool()>& keep_going = [] { return true; });

}  // namespace tavo::stress
