// Seeded random inputs: tavoH against the exact reference inside the exact range, and each
// variant differing from tavoH on exactly the class of inputs its rule describes.
// TAVO_SEED fixes the seed; a failure prints the input as a line for "tavo.sis".
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tavo/decision.hpp"
#include "truth.hpp"

namespace {

using tavo::Rules;
using tavo::Task;
using namespace tavo::truth;

constexpr int kRounds = 200000;
constexpr int kStopped = -1;

std::uint64_t seed() {
    static const std::uint64_t s = [] {
        const char* env = std::getenv("TAVO_SEED");
        const std::uint64_t v = env ? std::strtoull(env, nullptr, 10) : std::random_device{}();
        std::printf("TAVO_SEED=%llu\n", static_cast<unsigned long long>(v));
        return v;
    }();
    return s;
}

std::string line(const Task& t) {
    return std::to_string(t.x1) + " " + std::to_string(t.y1) + " " + std::to_string(t.x2) + " " +
           std::to_string(t.y2) + " " + std::to_string(t.x3) + " " + std::to_string(t.y3) + " " +
           std::to_string(t.x4) + " " + std::to_string(t.y4);
}

// Inputs whose every axis spans at most max_span: a mix of tiny grids (where points, touches and
// shared lines are common), points on one common line, and points anywhere.
class Inputs {
public:
    explicit Inputs(long long max_span) : max_span_{max_span}, rng_{seed()} {}

    Task next() {
        switch (pick(0, 2)) {
        case 0: return around(pick(1, 6));
        case 1: return on_one_line();
        default: return around(pick(1, max_span_));
        }
    }

private:
    long long pick(long long lo, long long hi) { return std::uniform_int_distribution<long long>{lo, hi}(rng_); }

    std::int32_t at(long long base, long long span) { return static_cast<std::int32_t>(base + pick(0, span)); }

    long long base_for(long long span) { return pick(INT32_MIN, INT32_MAX - span); }

    Task around(long long span) {
        const long long bx = base_for(span), by = base_for(span);
        return {at(bx, span), at(by, span), at(bx, span), at(by, span),
                at(bx, span), at(by, span), at(bx, span), at(by, span)};
    }

    Task on_one_line() {
        const long long step = pick(1, 9) * (max_span_ > 1000 ? pick(1, max_span_ / 1000) : 1);
        const long long dx = pick(-3, 3), dy = pick(-3, 3);
        const long long reach = std::max(std::abs(dx), std::abs(dy)) * step * 6;
        const long long bx = base_for(reach) + (dx < 0 ? reach : 0), by = base_for(reach) + (dy < 0 ? reach : 0);
        auto point = [&](long long k, std::int32_t& x, std::int32_t& y) {
            x = static_cast<std::int32_t>(bx + dx * step * k);
            y = static_cast<std::int32_t>(by + dy * step * k);
        };
        Task t{};
        point(pick(0, 6), t.x1, t.y1);
        point(pick(0, 6), t.x2, t.y2);
        point(pick(0, 6), t.x3, t.y3);
        point(pick(0, 6), t.x4, t.y4);
        if (span(t) > max_span_) return around(1);
        return t;
    }

    long long max_span_;
    std::mt19937_64 rng_;
};

template <Rules R>
int answer(const Task& t) {
    return tavo::stops<R.guard>(t) ? kStopped : tavo::decide<R>(t);
}

bool same_point(Exact ax, Exact ay, Exact bx, Exact by) { return ax == bx && ay == by; }

// Exact cross and scalar products of the two direction vectors.
Exact cross(const Task& t) {
    return (Exact{t.x2} - t.x1) * (Exact{t.y4} - t.y3) - (Exact{t.y2} - t.y1) * (Exact{t.x4} - t.x3);
}
Exact extents(const Task& t) {
    return (Exact{t.x2} - t.x1) * (Exact{t.y2} - t.y1) + (Exact{t.x4} - t.x3) * (Exact{t.y4} - t.y3);
}
bool first_is_point(const Task& t) { return t.x1 == t.x2 && t.y1 == t.y2; }
bool second_is_point(const Task& t) { return t.x3 == t.x4 && t.y3 == t.y4; }
int d(const Task& t, int which) {
    switch (which) {
    case 1: return orientation(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3);
    case 2: return orientation(t.x1, t.y1, t.x2, t.y2, t.x4, t.y4);
    case 3: return orientation(t.x3, t.y3, t.x4, t.y4, t.x1, t.y1);
    default: return orientation(t.x3, t.y3, t.x4, t.y4, t.x2, t.y2);
    }
}
bool proper_and_not_on_one_line(const Task& t) {
    return !first_is_point(t) && !second_is_point(t) && !(d(t, 1) == 0 && d(t, 2) == 0);
}
bool strictly_inside(Exact px, Exact py, Exact ax, Exact ay, Exact bx, Exact by) {
    return on_segment(px, py, ax, ay, bx, by) && !same_point(px, py, ax, ay) && !same_point(px, py, bx, by);
}

// What each variant answers, stated in geometric terms over exact values.
int expected(char program, const Task& t) {
    const bool meet = segments_meet(t);
    const int h = meet ? 1 : 0;
    const bool p1 = first_is_point(t), p2 = second_is_point(t);
    const bool one_line = !p1 && !p2 && d(t, 1) == 0 && d(t, 2) == 0;
    auto on_first = [&](Exact x, Exact y) { return on_segment(x, y, t.x1, t.y1, t.x2, t.y2); };
    auto on_second = [&](Exact x, Exact y) { return on_segment(x, y, t.x3, t.y3, t.x4, t.y4); };
    switch (program) {
    case 'A': return (t.x1 == t.x2 || t.y1 == t.y2 || t.x3 == t.x4 || t.y3 == t.y4) ? kStopped : h;
    case 'B': return cross(t) == 0 ? kStopped : h;
    case 'C': return extents(t) == 0 ? kStopped : h;
    case 'J': return (p1 || p2) ? kStopped : h;
    case 'D': {
        const bool lost = proper_and_not_on_one_line(t) && ((d(t, 1) == 0) != (d(t, 2) == 0)) &&
                          (d(t, 1) == 0 ? on_first(t.x3, t.y3) : on_first(t.x4, t.y4));
        return lost ? 0 : h;
    }
    case 'G': {
        const bool lost = proper_and_not_on_one_line(t) && ((d(t, 3) == 0) != (d(t, 4) == 0)) &&
                          (d(t, 3) == 0 ? on_second(t.x1, t.y1) : on_second(t.x2, t.y2));
        return lost ? 0 : h;
    }
    case 'L': return proper_and_not_on_one_line(t) ? 1 : h;
    case 'E':
        if (p1) return p2 || orientation(t.x3, t.y3, t.x4, t.y4, t.x1, t.y1) == 0;
        if (p2) return orientation(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3) == 0;
        return one_line ? 1 : h;
    case 'K':
        if (p1) return !p2 && strictly_inside(t.x1, t.y1, t.x3, t.y3, t.x4, t.y4);
        if (p2) return strictly_inside(t.x3, t.y3, t.x1, t.y1, t.x2, t.y2);
        if (one_line)
            return strictly_inside(t.x1, t.y1, t.x3, t.y3, t.x4, t.y4) || strictly_inside(t.x2, t.y2, t.x3, t.y3, t.x4, t.y4) ||
                   strictly_inside(t.x3, t.y3, t.x1, t.y1, t.x2, t.y2) || strictly_inside(t.x4, t.y4, t.x1, t.y1, t.x2, t.y2);
        return h;
    case 'I':
        if (one_line) return on_second(t.x1, t.y1) != on_second(t.x2, t.y2) && on_first(t.x3, t.y3) != on_first(t.x4, t.y4);
        return h;
    default: return h;
    }
}

template <char Program, Rules R>
void check_against_reference(long long max_span) {
    Inputs inputs{max_span};
    int departures = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Task t = inputs.next();
        const int want = expected(Program, t);
        departures += want != (segments_meet(t) ? 1 : 0);
        ASSERT_EQ(answer<R>(t), want) << "tavo" << Program << " on the input " << line(t);
    }
    // The inputs must reach the class that tells the variant apart, or the check shows nothing.
    if (Program != 'H' && Program != 'F') {
        EXPECT_GT(departures, 0) << "no input told tavo" << Program << " apart";
    }
}

TEST(Properties, ExactDeciderMatchesTheReference) { check_against_reference<'H', Rules{}>(wide_exact_span); }
TEST(Properties, NarrowMatchesTheReferenceWithinItsSpan) {
    check_against_reference<'F', Rules{.width = tavo::Width::narrow}>(narrow_exact_span);
}
TEST(Properties, GuardA) { check_against_reference<'A', Rules{.guard = tavo::Guard::axis_parallel}>(wide_exact_span); }
TEST(Properties, GuardB) { check_against_reference<'B', Rules{.guard = tavo::Guard::parallel}>(wide_exact_span); }
TEST(Properties, GuardC) { check_against_reference<'C', Rules{.guard = tavo::Guard::extent_products}>(wide_exact_span); }
TEST(Properties, GuardJ) { check_against_reference<'J', Rules{.guard = tavo::Guard::single_point}>(wide_exact_span); }
TEST(Properties, CrossingD) {
    check_against_reference<'D', Rules{.crossing = tavo::Crossing::first_not_strict}>(wide_exact_span);
}
TEST(Properties, CrossingG) {
    check_against_reference<'G', Rules{.crossing = tavo::Crossing::second_not_strict}>(wide_exact_span);
}
TEST(Properties, CrossingL) { check_against_reference<'L', Rules{.crossing = tavo::Crossing::none}>(wide_exact_span); }
TEST(Properties, OnSegmentE) {
    check_against_reference<'E', Rules{.on_segment = tavo::OnSegment::line_only}>(wide_exact_span);
}
TEST(Properties, OnSegmentK) { check_against_reference<'K', Rules{.on_segment = tavo::OnSegment::strict}>(wide_exact_span); }
TEST(Properties, CollinearI) {
    check_against_reference<'I', Rules{.collinear = tavo::Collinear::one_end_each}>(wide_exact_span);
}

// Symmetries of the geometric question that tavoH keeps inside the exact range.
TEST(Properties, ExactDeciderIgnoresOrderOfSegmentsAndEndPoints) {
    Inputs inputs{wide_exact_span};
    for (int i = 0; i < kRounds; ++i) {
        const Task t = inputs.next();
        const int h = tavo::decide<Rules{}>(t);
        const Task swapped{t.x3, t.y3, t.x4, t.y4, t.x1, t.y1, t.x2, t.y2};
        const Task reversed{t.x2, t.y2, t.x1, t.y1, t.x4, t.y4, t.x3, t.y3};
        ASSERT_EQ(tavo::decide<Rules{}>(swapped), h) << line(t);
        ASSERT_EQ(tavo::decide<Rules{}>(reversed), h) << line(t);
    }
}

// One past the narrow span, the wrapped sum inside pl already changes the answer.
TEST(Properties, NarrowDepartsOnePastItsSpan) {
    constexpr Rules narrow{.width = tavo::Width::narrow};
    const Task t{0, 0, 0, 0, 23171, 23171, 23171, 23171};
    EXPECT_EQ(span(t), narrow_exact_span + 1);
    EXPECT_EQ(tavo::decide<narrow>(t), 1);
    EXPECT_EQ(tavo::decide<Rules{}>(t), 0);
}

}  // namespace
