#pragma once
// The family as data: every program, its rules and its one difference from tavoH, written once.
// The programs' entry points are generated from this table (one per row, by variants/), and the
// tests, the fuzz targets and the tools iterate it; a new program is a new row here.
//
// Each row stands on one line, as {'LETTER', {RULES}, "DIFFERENCE"}, because the build reads
// the letters and differences from this file; a difference holds no semicolon or quote.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "tavo/decision.hpp"

namespace tavo {

struct Member {
    char letter;                  // the program is tavo<letter>
    Rules rules;                  // what it decides with
    std::string_view difference;  // its one difference from tavoH, in a line
};

inline constexpr Member family[] = {
    {'A', {.guard = Guard::axis_parallel}, "stops unanswered when either segment is vertical, horizontal or a single point"},
    {'B', {.guard = Guard::parallel}, "stops unanswered when the two direction vectors are parallel"},
    {'C', {.guard = Guard::extent_products}, "stops unanswered when (x2-x1)(y2-y1) + (x4-x3)(y4-y3) is 0"},
    {'D', {.crossing = Crossing::first_not_strict}, "the first sign test is not strict: an end point of the second segment on the first segment's line never makes a crossing"},
    {'E', {.on_segment = OnSegment::line_only}, "a point is on a segment when it is anywhere on the segment's line"},
    {'F', {.width = Width::narrow}, "the whole decision in 32-bit wrapping arithmetic (exact only while each axis spans at most 23170)"},
    {'G', {.crossing = Crossing::second_not_strict}, "the second sign test is not strict: an end point of the first segment on the second segment's line never makes a crossing"},
    {'H', {}, "nothing: the exact decider (exact whenever each axis of the four points spans at most 1518500249)"},
    {'I', {.collinear = Collinear::one_end_each}, "segments on one line meet only when exactly one end point of each lies on the other"},
    {'J', {.guard = Guard::single_point}, "stops unanswered when either segment is a single point"},
    {'K', {.on_segment = OnSegment::strict}, "a point is on a segment only strictly between its end points"},
    {'L', {.crossing = Crossing::none}, "no crossing test: every input that reaches it is answered JAH"},
};

inline constexpr std::size_t family_size = std::size(family);

// The exact decider, against which every other program is told apart.
inline constexpr char reference = 'H';

// The letters in table order, as one string: "ABCDEFGHIJKL".
inline constexpr auto family_letters_array = [] {
    std::array<char, family_size> out{};
    for (std::size_t i = 0; i < family_size; ++i) out[i] = family[i].letter;
    return out;
}();
inline constexpr std::string_view family_letters{family_letters_array.data(), family_size};

// The position of a program in the table, or family_size when there is none.
constexpr std::size_t index_of(char letter) noexcept {
    for (std::size_t i = 0; i < family_size; ++i) {
        if (family[i].letter == letter) return i;
    }
    return family_size;
}

// Never defined, and not constexpr: calling it at compile time is the error that names the fault.
void no_such_program_in_the_family();

// The row of a program that must exist: an unknown letter does not compile.
consteval const Member& member(char letter) {
    if (index_of(letter) == family_size) no_such_program_in_the_family();
    return family[index_of(letter)];
}

// The answer of every program by position in the table, for code that picks programs at run
// time (tests, fuzz targets, tools).
using AnswerFn = Verdict (*)(const Task&) noexcept;
inline constexpr std::array<AnswerFn, family_size> answers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<AnswerFn, family_size>{&answer<family[I].rules>...};
}(std::make_index_sequence<family_size>{});

static_assert(index_of(reference) < family_size, "the family holds its reference");
static_assert([] {
    for (std::size_t i = 0; i < family_size; ++i) {
        for (std::size_t j = i + 1; j < family_size; ++j) {
            if (family[i].letter == family[j].letter || family[i].rules == family[j].rules) return false;
        }
    }
    return true;
}(), "each program has a letter and rules of its own");

}  // namespace tavo
