// The exact procedure, but its orientation test computes the cross product in doubles: above
// 2^53 the products round, and a point one lattice step off a long line can come out on it.
#include <algorithm>

#include "frame.hpp"

namespace {

int side(double ax, double ay, double bx, double by, double cx, double cy) {
    const double v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    return (v > 0) - (v < 0);
}

bool between(double a, double b, double c) { return std::min(a, b) <= c && c <= std::max(a, b); }

bool on(double px, double py, double ax, double ay, double bx, double by) {
    return side(ax, ay, bx, by, px, py) == 0 && between(ax, bx, px) && between(ay, by, py);
}

bool meet(const tavo::Task& t) {
    const double x1 = t.x1, y1 = t.y1, x2 = t.x2, y2 = t.y2, x3 = t.x3, y3 = t.y3, x4 = t.x4, y4 = t.y4;
    const int o1 = side(x1, y1, x2, y2, x3, y3), o2 = side(x1, y1, x2, y2, x4, y4);
    const int o3 = side(x3, y3, x4, y4, x1, y1), o4 = side(x3, y3, x4, y4, x2, y2);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return on(x3, y3, x1, y1, x2, y2) || on(x4, y4, x1, y1, x2, y2) || on(x1, y1, x3, y3, x4, y4) || on(x2, y2, x3, y3, x4, y4);
}

}  // namespace

int main() { return serve(meet); }
