// An example solution written beside the family, as one who solves the task might write it,
// with a classic slip: when an end point lies on the other segment's line, it answers JAH
// without asking whether the point is between that segment's end points. Try it with
//   tavo-matrix --solution forgot=build/release/examples/forgot-bounds --cases examples/cases.txt
//   tavo-hunt --against build/release/examples/forgot-bounds
#include <cstdio>

namespace {

__extension__ typedef __int128 Wide;  // products of 33-bit differences, exactly

// The sign of the cross product (b - a) x (c - a): which side of the line ab the point c is on.
int side(long long ax, long long ay, long long bx, long long by, long long cx, long long cy) {
    const Wide v = Wide{bx - ax} * (cy - ay) - Wide{by - ay} * (cx - ax);
    return (v > 0) - (v < 0);
}

}  // namespace

int main() {
    long long x1, y1, x2, y2, x3, y3, x4, y4;
    std::FILE* in = std::fopen("tavo.sis", "r");
    if (!in) return 2;
    const int read = std::fscanf(in, "%lld %lld %lld %lld %lld %lld %lld %lld", &x1, &y1, &x2, &y2, &x3, &y3, &x4, &y4);
    std::fclose(in);
    if (read != 8) return 2;

    const int d1 = side(x3, y3, x4, y4, x1, y1), d2 = side(x3, y3, x4, y4, x2, y2);
    const int d3 = side(x1, y1, x2, y2, x3, y3), d4 = side(x1, y1, x2, y2, x4, y4);
    const bool crossing = d1 * d2 < 0 && d3 * d4 < 0;
    const bool touching = d1 == 0 || d2 == 0 || d3 == 0 || d4 == 0;  // the slip: no bounds checked

    std::FILE* out = std::fopen("tavo.val", "w");
    if (!out) return 3;
    std::fputs(crossing || touching ? "JAH\n" : "EI\n", out);
    return std::fclose(out) == 0 ? 0 : 3;
}
