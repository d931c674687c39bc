#pragma once
// The five-stage decision, written once for the whole family. A program is this procedure with
// the Rules it names; the defaults are those of the exact decider tavoH.

#include <cstdint>

#include "tavo/primitives.hpp"
#include "tavo/task.hpp"

namespace tavo {

// A test on the eight values, made after both reads: when it holds the run stops unanswered.
enum class Guard {
    none,
    axis_parallel,    // either segment vertical, horizontal or a single point
    parallel,         // vk of the two direction vectors is 0
    extent_products,  // sk(x2-x1, y2-y1, x4-x3, y4-y3) is 0
    single_point,     // either segment a single point
};

// How stage 4 combines the pl calls once all four end points lie on one line.
enum class Collinear {
    any_end_point,  // 1 at the first of the four calls that gives 1
    one_end_each,   // exactly one end point of each segment on the other
};

// How stage 5 reads the sign products of the orientation values.
enum class Crossing {
    strict,             // 0 when sgn(d1)*sgn(d2) > 0, else 0 when sgn(d3)*sgn(d4) > 0, else 1
    first_not_strict,   // the first test also gives 0 on a product of 0
    second_not_strict,  // the second test also gives 0 on a product of 0
    none,               // 1 without looking at a sign
};

enum class Width { wide, narrow };

// The family's variation points; each program changes at most one of them.
struct Rules {
    Guard guard = Guard::none;
    OnSegment on_segment = OnSegment::closed;
    Collinear collinear = Collinear::any_end_point;
    Crossing crossing = Crossing::strict;
    Width width = Width::wide;

    friend constexpr bool operator==(const Rules&, const Rules&) = default;
};

// The type of every value of the decision; a width without a type here does not compile.
template <Width W>
struct ValueOf;
template <>
struct ValueOf<Width::wide> {
    using type = Wide;
};
template <>
struct ValueOf<Width::narrow> {
    using type = Narrow;
};
template <Width W>
using Value = typename ValueOf<W>::type;

// What a program makes of one task: it stops unanswered, or it answers EI or JAH. The values of
// ei and jah are the verdicts 0 and 1, which index the answer table.
enum class Verdict : signed char { stopped = -1, ei = 0, jah = 1 };

// A stage-3 difference: 32-bit wrapping subtraction of two values as read, only then widened.
template <WrapInt V>
constexpr V diff(std::int32_t a, std::int32_t b) noexcept {
    return V{wrap_sub(a, b)};
}

// The eight coordinates as given to kr and pl: sign-extended to the value width.
template <WrapInt V>
struct Points {
    V x1, y1, x2, y2, x3, y3, x4, y4;
    constexpr explicit Points(const Task& t) noexcept
        : x1{t.x1}, y1{t.y1}, x2{t.x2}, y2{t.y2}, x3{t.x3}, y3{t.y3}, x4{t.x4}, y4{t.y4} {}
};

// Whether the entry guard holds, so that the run stops unanswered. B and C test every bit of a
// wide guard value made from stage-3 differences.
template <Guard G>
constexpr bool stops(const Task& t) noexcept {
    if constexpr (G == Guard::none) {
        return false;
    } else if constexpr (G == Guard::axis_parallel) {
        return t.x1 == t.x2 || t.y1 == t.y2 || t.x3 == t.x4 || t.y3 == t.y4;
    } else if constexpr (G == Guard::single_point) {
        return (t.x1 == t.x2 && t.y1 == t.y2) || (t.x3 == t.x4 && t.y3 == t.y4);
    } else if constexpr (G == Guard::parallel) {
        return vk(diff<Wide>(t.x2, t.x1), diff<Wide>(t.y2, t.y1), diff<Wide>(t.x4, t.x3), diff<Wide>(t.y4, t.y3)) == 0;
    } else if constexpr (G == Guard::extent_products) {
        return sk(diff<Wide>(t.x2, t.x1), diff<Wide>(t.y2, t.y1), diff<Wide>(t.x4, t.x3), diff<Wide>(t.y4, t.y3)) == 0;
    } else {
        static_assert(unhandled<G>, "a guard without a test");
    }
}

// pl with the program's own point-on-segment test, as a verdict.
template <Rules R, WrapInt V>
constexpr int on(V px, V py, V ax, V ay, V bx, V by) noexcept {
    return static_cast<int>(pl<R.on_segment>(px, py, ax, ay, bx, by));
}

// Stage 4: all four end points on one line.
template <Rules R, WrapInt V>
constexpr int collinear(const Points<V>& p) noexcept {
    if constexpr (R.collinear == Collinear::any_end_point) {
        return on<R>(p.x1, p.y1, p.x3, p.y3, p.x4, p.y4) || on<R>(p.x2, p.y2, p.x3, p.y3, p.x4, p.y4) ||
               on<R>(p.x3, p.y3, p.x1, p.y1, p.x2, p.y2) || on<R>(p.x4, p.y4, p.x1, p.y1, p.x2, p.y2);
    } else if constexpr (R.collinear == Collinear::one_end_each) {
        const int a = on<R>(p.x1, p.y1, p.x3, p.y3, p.x4, p.y4);
        const int b = on<R>(p.x2, p.y2, p.x3, p.y3, p.x4, p.y4);
        if (a == b) return 0;
        const int c = on<R>(p.x3, p.y3, p.x1, p.y1, p.x2, p.y2);
        const int d = on<R>(p.x4, p.y4, p.x1, p.y1, p.x2, p.y2);
        return c != d;
    } else {
        static_assert(unhandled<R.collinear>, "a stage-4 rule without its procedure");
    }
}

// Stage 5: the crossing test on the orientation values.
template <Crossing C, WrapInt V>
constexpr int crossing(V d1, V d2, V d3, V d4) noexcept {
    // A sign product is -1, 0 or 1; a test that is not strict also gives 0 on a product of 0.
    const auto same_side = [](V a, V b) { return sgn(a) * sgn(b) > 0; };
    const auto same_side_or_on = [](V a, V b) { return sgn(a) * sgn(b) >= 0; };
    if constexpr (C == Crossing::strict) {
        return same_side(d1, d2) || same_side(d3, d4) ? 0 : 1;
    } else if constexpr (C == Crossing::first_not_strict) {
        return same_side_or_on(d1, d2) || same_side(d3, d4) ? 0 : 1;
    } else if constexpr (C == Crossing::second_not_strict) {
        return same_side(d1, d2) || same_side_or_on(d3, d4) ? 0 : 1;
    } else if constexpr (C == Crossing::none) {
        return 1;
    } else {
        static_assert(unhandled<C>, "a crossing test without its procedure");
    }
}

// The verdict, 0 or 1, for two closed segments P1P2 and P3P4. For tavoH it is the geometric
// answer whenever each axis of the four points spans at most 1518500249; beyond that it is what
// the stated widths give.
template <Rules R>
constexpr int decide(const Task& t) noexcept {
    using V = Value<R.width>;
    const Points<V> p{t};
    // Stages 1 and 2: a segment that is a single point is judged by that point alone.
    if (kr(p.x1, p.y1, p.x2, p.y2) == 0) return on<R>(p.x1, p.y1, p.x3, p.y3, p.x4, p.y4);
    if (kr(p.x3, p.y3, p.x4, p.y4) == 0) return on<R>(p.x3, p.y3, p.x1, p.y1, p.x2, p.y2);

    // Stage 3: all four orientation values before any is tested.
    const V ux = diff<V>(t.x2, t.x1), uy = diff<V>(t.y2, t.y1);
    const V d1 = vk(ux, uy, diff<V>(t.x3, t.x1), diff<V>(t.y3, t.y1));
    const V d2 = vk(ux, uy, diff<V>(t.x4, t.x1), diff<V>(t.y4, t.y1));
    const V wx = diff<V>(t.x4, t.x3), wy = diff<V>(t.y4, t.y3);
    const V d3 = vk(wx, wy, diff<V>(t.x1, t.x3), diff<V>(t.y1, t.y3));
    const V d4 = vk(wx, wy, diff<V>(t.x2, t.x3), diff<V>(t.y2, t.y3));

    if (d1 == 0 && d2 == 0) return collinear<R>(p);
    return crossing<R.crossing>(d1, d2, d3, d4);
}

// The one verdict of a program on a task, guard included: what the frame writes, and what the
// tests, fuzz targets and tools compare.
template <Rules R>
constexpr Verdict answer(const Task& t) noexcept {
    if (stops<R.guard>(t)) return Verdict::stopped;
    return decide<R>(t) != 0 ? Verdict::jah : Verdict::ei;
}

}  // namespace tavo
