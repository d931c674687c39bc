#pragma once
// The eight values of one task, as read from "tavo.sis".

#include <cstdint>

namespace tavo {

// In file order: P1 = (x1, y1) and P2 = (x2, y2) end the first segment, P3 and P4 the second.
struct Task {
    std::int32_t x1, y1, x2, y2, x3, y3, x4, y4;
};

}  // namespace tavo
