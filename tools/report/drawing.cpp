#include "report/drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/truth.hpp"

namespace tavo::report {
namespace {

using truth::Exact;
using Real = long double;

struct Pt {
    std::int64_t x, y;
    friend bool operator==(const Pt&, const Pt&) = default;
};

std::array<Pt, 4> points_of(const Task& t) { return {{{t.x1, t.y1}, {t.x2, t.y2}, {t.x3, t.y3}, {t.x4, t.y4}}}; }

// Where the page puts a point: an affine map fixed by an origin in input coordinates (held
// exactly, as 64-bit integers plus a fraction) and a scale, the same on both axes.
struct View {
    Real ox, oy;   // the input point drawn at (cx, cy)
    Real scale;    // page units per input unit
    Real cx, cy;   // where on the page
    Real x(Real px) const { return cx + (px - ox) * scale; }
    Real y(Real py) const { return cy - (py - oy) * scale; }  // y axis up
};

constexpr Real kSize = 160;    // the square drawing area, page units
constexpr Real kMargin = 24;   // room for labels
constexpr Real kInset = 120;   // the magnified inset
constexpr Real kTooClose = 6;  // distinct points nearer than this on the page get an inset

std::string num(Real v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s == "-0" ? "0" : s;
}

// "250000000", "1.5": how much larger the inset draws than the whole.
std::string magnification(Real m) {
    char buf[48];
    std::snprintf(buf, sizeof buf, m >= 10 ? "%.0f" : "%.1f", static_cast<double>(m));
    return buf;
}

std::string esc(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// The common part of two closed segments that meet: a point, or an overlap on one line.
struct Common {
    Real ax, ay, bx, by;
};

std::optional<Common> common_part(const Task& t) {
    if (!truth::segments_meet(t)) return std::nullopt;
    const auto p = points_of(t);
    const bool first_point = p[0] == p[1], second_point = p[2] == p[3];
    if (first_point) return Common{Real(p[0].x), Real(p[0].y), Real(p[0].x), Real(p[0].y)};
    if (second_point) return Common{Real(p[2].x), Real(p[2].y), Real(p[2].x), Real(p[2].y)};
    const Exact ux = p[1].x - p[0].x, uy = p[1].y - p[0].y, wx = p[3].x - p[2].x, wy = p[3].y - p[2].y;
    const Exact denom = ux * wy - uy * wx;
    if (denom != 0) {
        // P1 + s (P2 - P1), s = cross(P3 - P1, W) / cross(U, W); the quotient is taken only in long double.
        const Exact num_s = (p[2].x - p[0].x) * wy - (p[2].y - p[0].y) * wx;
        const Real s = static_cast<Real>(num_s) / static_cast<Real>(denom);
        const Real x = Real(p[0].x) + s * Real(ux), y = Real(p[0].y) + s * Real(uy);
        return Common{x, y, x, y};
    }
    // On one line: the overlap runs between the two middle end points along the line.
    const bool along_x = (ux < 0 ? -ux : ux) >= (uy < 0 ? -uy : uy);
    std::array<Pt, 4> q = p;
    std::sort(q.begin(), q.end(), [&](const Pt& a, const Pt& b) { return along_x ? a.x < b.x || (a.x == b.x && a.y < b.y) : a.y < b.y || (a.y == b.y && a.x < b.x); });
    return Common{Real(q[1].x), Real(q[1].y), Real(q[2].x), Real(q[2].y)};
}

// Liang-Barsky: the part of segment AB inside the box, in page units, or nothing.
std::optional<std::array<Real, 4>> clip(Real ax, Real ay, Real bx, Real by, Real lo, Real hi) {
    Real t0 = 0, t1 = 1;
    const Real dx = bx - ax, dy = by - ay;
    const Real p[4] = {-dx, dx, -dy, dy}, q[4] = {ax - lo, hi - ax, ay - lo, hi - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return std::nullopt;
            continue;
        }
        const Real r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return std::nullopt;
    }
    return std::array<Real, 4>{ax + t0 * dx, ay + t0 * dy, ax + t1 * dx, ay + t1 * dy};
}

std::string label_of(const std::array<Pt, 4>& p, int i) {
    std::string names;
    for (int k = 0; k < 4; ++k) {
        if (p[static_cast<std::size_t>(k)] == p[static_cast<std::size_t>(i)]) names += (names.empty() ? "P" : "=P") + std::to_string(k + 1);
    }
    const Pt& q = p[static_cast<std::size_t>(i)];
    return names + " (" + std::to_string(q.x) + ", " + std::to_string(q.y) + ")";
}

// A label beside the point (x, y): the first segment's above, the second's below, moved on
// along the same side until it overlaps no label placed before it.
std::string label(const std::string& text, Real x, Real y, bool below, Real lo, Real hi, std::vector<std::array<Real, 4>>& placed) {
    constexpr Real char_width = 5.5, height = 10;
    const Real width = char_width * Real(text.size());
    const bool right = x <= (lo + hi) / 2;
    if (y < lo + 14) below = true;
    if (y > hi - 14) below = false;
    const Real left = std::clamp(right ? x + 4 : x - 4 - width, lo + 1, std::max(lo + 1, hi - width - 1));
    Real base = y + (below ? 12 : -6);
    for (int tries = 0; tries < 8; ++tries) {
        const std::array<Real, 4> box{left, base - height + 2, left + width, base + 2};
        const bool clear = std::none_of(placed.begin(), placed.end(), [&](const auto& b) {
            return box[0] < b[2] && b[0] < box[2] && box[1] < b[3] && b[1] < box[3];
        });
        if (clear) break;
        base += below ? height : -height;
    }
    placed.push_back({left, base - height + 2, left + width, base + 2});
    return "<text x=\"" + num(left) + "\" y=\"" + num(base) + "\">" + esc(text) + "</text>";
}

// The segments, end points and common part as seen through a view, clipped to [lo, hi]^2.
std::string scene(const Task& t, const View& v, Real lo, Real hi, bool labels, bool counted) {
    const auto p = points_of(t);
    std::string out;
    const char* seg_class[2] = {"s1", "s2"};
    for (int s = 0; s < 2; ++s) {
        const Pt& a = p[static_cast<std::size_t>(2 * s)];
        const Pt& b = p[static_cast<std::size_t>(2 * s + 1)];
        if (a == b) continue;
        if (const auto c = clip(v.x(Real(a.x)), v.y(Real(a.y)), v.x(Real(b.x)), v.y(Real(b.y)), lo, hi)) {
            out += std::string("<line class=\"") + seg_class[s] + (counted ? " seg" : "") + "\" x1=\"" + num((*c)[0]) +
                   "\" y1=\"" + num((*c)[1]) + "\" x2=\"" + num((*c)[2]) + "\" y2=\"" + num((*c)[3]) + "\"/>";
        }
    }
    if (const auto c = common_part(t)) {
        if (const auto k = clip(v.x(c->ax), v.y(c->ay), v.x(c->bx), v.y(c->by), lo, hi)) {
            if (c->ax == c->bx && c->ay == c->by) {
                out += "<circle class=\"meet\" cx=\"" + num((*k)[0]) + "\" cy=\"" + num((*k)[1]) + "\" r=\"7\"/>";
            } else {
                out += "<line class=\"meet\" x1=\"" + num((*k)[0]) + "\" y1=\"" + num((*k)[1]) + "\" x2=\"" + num((*k)[2]) +
                       "\" y2=\"" + num((*k)[3]) + "\"/>";
            }
        }
    }
    std::array<bool, 4> labelled{};
    std::vector<std::array<Real, 4>> placed;  // label boxes: left, top, right, bottom
    for (int i = 0; i < 4; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        if (i % 2 == 1 && p[ui] == p[ui - 1]) continue;  // a single-point segment is one point
        const Real x = v.x(Real(p[ui].x)), y = v.y(Real(p[ui].y));
        if (x < lo || x > hi || y < lo || y > hi) continue;
        out += std::string("<circle class=\"") + (i < 2 ? "e1" : "e2") + (counted ? " pt" : "") + (i % 2 ? " end" : "") +
               "\" cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + (i % 2 ? "2.5" : "3.5") + "\"/>";
        bool first_here = true;
        for (int k = 0; k < i; ++k) first_here = first_here && !(labelled[static_cast<std::size_t>(k)] && p[static_cast<std::size_t>(k)] == p[ui]);
        if (!first_here) continue;
        labelled[ui] = true;
        static constexpr const char* names[4] = {"P1", "P2", "P3", "P4"};
        const std::string text = labels ? label_of(p, i) : std::string(names[ui]);
        out += label(text, x, y, i >= 2, lo, hi, placed);
    }
    return out;
}

}  // namespace

DrawingCounts counts_of(const Task& t) {
    const bool first_point = t.x1 == t.x2 && t.y1 == t.y2, second_point = t.x3 == t.x4 && t.y3 == t.y4;
    return {(first_point ? 1 : 2) + (second_point ? 1 : 2), (first_point ? 0 : 1) + (second_point ? 0 : 1)};
}

std::string draw(const Task& t) {
    const auto p = points_of(t);
    std::int64_t min_x = p[0].x, max_x = p[0].x, min_y = p[0].y, max_y = p[0].y;
    for (const Pt& q : p) {
        min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
        min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
    }
    // Spans up to 2^32 - 1, exact in 64 bits; the centre is a half-integer, exact in long double.
    const std::int64_t span = std::max({max_x - min_x, max_y - min_y, std::int64_t{1}});
    const Real scale = kSize / Real(span);
    const Real mid_x = (Real(min_x) + Real(max_x)) / 2, mid_y = (Real(min_y) + Real(max_y)) / 2;
    const Real centre = kMargin + kSize / 2;
    const View whole{mid_x, mid_y, scale, centre, centre};

    // The closest two distinct end points; an inset when they would nearly touch on the page.
    std::optional<std::pair<std::size_t, std::size_t>> close;
    Real closest = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            if (p[i] == p[j]) continue;
            const Real dx = Real(p[j].x - p[i].x), dy = Real(p[j].y - p[i].y);
            const Real d = std::sqrt(dx * dx + dy * dy);
            if (d * scale < kTooClose && (!close || d < closest)) close = std::pair{i, j}, closest = d;
        }
    }
    const Real full = kSize + 2 * kMargin;
    const Real width = close ? full + kInset + 8 : full;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(width) + " " + num(full) + "\" width=\"" +
                      num(width) + "\" height=\"" + num(full) + "\">";
    out += "<rect class=\"frame\" x=\"0.5\" y=\"0.5\" width=\"" + num(full - 1) + "\" height=\"" + num(full - 1) + "\"/>";
    out += scene(t, whole, 0, full, true, true);
    if (close) {
        const Pt& a = p[close->first];
        const Pt& b = p[close->second];
        // The pair 40 page units apart, around their midpoint; the inset's own coordinates.
        const View zoom{(Real(a.x) + Real(b.x)) / 2, (Real(a.y) + Real(b.y)) / 2, 40 / closest, kInset / 2, kInset / 2};
        out += "<g class=\"inset\" transform=\"translate(" + num(full + 8) + " " + num((full - kInset) / 2) + ")\">";
        out += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + num(kInset) + "\" height=\"" + num(kInset) + "\"/>";
        out += scene(t, zoom, 0, kInset, false, false);
        out += "<text x=\"4\" y=\"12\">" + esc("\u00d7" + magnification(40 / closest * Real(span) / kSize) + ": P" +
                                               std::to_string(close->first + 1) + " \u2260 P" + std::to_string(close->second + 1)) +
               "</text></g>";
    }
    return out + "</svg>";
}

}  // namespace tavo::report
