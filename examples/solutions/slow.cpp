// An example solution that is right but slow: before answering exactly, it walks out to the
// largest coordinate one unit at a time, which takes seconds once the values are large.
#include <cstdio>

namespace {

__extension__ typedef __int128 Wide;  // products of 33-bit differences, exactly

// The sign of the cross product (b - a) x (c - a): which side of the line ab the point c is on.
int side(long long ax, long long ay, long long bx, long long by, long long cx, long long cy) {
    const Wide v = Wide{bx - ax} * (cy - ay) - Wide{by - ay} * (cx - ax);
    return (v > 0) - (v < 0);
}

bool between(long long a, long long b, long long c) { return (a <= c && c <= b) || (b <= c && c <= a); }

// c on the closed segment ab, given that it is on the line ab.
bool within(long long ax, long long ay, long long bx, long long by, long long cx, long long cy) {
    return between(ax, bx, cx) && between(ay, by, cy);
}

}  // namespace

int main() {
    std::FILE* out = std::fopen("tavo.val", "w");  // an old answer never survives
    if (!out) return 3;
    long long x1, y1, x2, y2, x3, y3, x4, y4;
    std::FILE* in = std::fopen("tavo.sis", "r");
    if (!in) return 2;
    const int read = std::fscanf(in, "%lld %lld %lld %lld %lld %lld %lld %lld", &x1, &y1, &x2, &y2, &x3, &y3, &x4, &y4);
    std::fclose(in);
    if (read != 8) return 2;

    // The walk: sixteen steps for each unit of the largest coordinate.
    const long long values[] = {x1, y1, x2, y2, x3, y3, x4, y4};
    long long largest = 0;
    for (const long long v : values) {
        const long long magnitude = v < 0 ? -v : v;
        if (magnitude > largest) largest = magnitude;
    }
    volatile long long walked = 0;
    for (long long i = 0; i < 16 * largest; ++i) walked = walked + 1;

    const int d1 = side(x3, y3, x4, y4, x1, y1), d2 = side(x3, y3, x4, y4, x2, y2);
    const int d3 = side(x1, y1, x2, y2, x3, y3), d4 = side(x1, y1, x2, y2, x4, y4);
    const bool meet = (d1 * d2 < 0 && d3 * d4 < 0) || (d1 == 0 && within(x3, y3, x4, y4, x1, y1)) ||
                      (d2 == 0 && within(x3, y3, x4, y4, x2, y2)) || (d3 == 0 && within(x1, y1, x2, y2, x3, y3)) ||
                      (d4 == 0 && within(x1, y1, x2, y2, x4, y4));
    std::fputs(meet ? "JAH\n" : "EI\n", out);
    return std::fclose(out) == 0 ? 0 : 3;
}
