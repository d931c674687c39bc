#pragma once
// Which known mistake a program makes: its outcome codes on a set of inputs set beside those of
// the family's programs on the same inputs. A pure function over codes, so that tavo-matrix
// (over its report) and the stress search (over one input, the family judged in process) say
// it in the same words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::diagnose {

// The codes of one input: the solution's, and each family program's in the order of `letters`.
struct Row {
    std::string solution;
    std::vector<std::string> family;
};

struct Distance {
    char letter;
    std::vector<std::size_t> differing;  // positions of the inputs where the codes differ
};

struct Diagnosis {
    std::size_t inputs = 0;
    std::vector<Distance> ranking;  // every family program given, fewest differing inputs first, ties in table order
    std::string matches;            // the programs it answers as on every input, in table order
    std::string nearest;            // when none matches: the programs at the smallest distance
    bool matches_reference = false; // tavoH is among the matches
    // With matches_reference: the variants these inputs cannot rule out, because no input tells
    // them apart from tavoH or they were not run; table order.
    std::string not_ruled_out;
};

// letters: the family programs whose codes each row holds, in that order (any subset of the
// family; without tavoH there is no reference and so no warning). Throws std::invalid_argument
// when a row has another number of codes or a letter is not in the family.
Diagnosis diagnose(std::string_view letters, const std::vector<Row>& rows);

// The diagnosis in lines of text (each without a line feed): the verdict first, then a warning
// when there is one. Input names are listed (at most `names_shown` of them) where it differs.
std::vector<std::string> describe(const Diagnosis& d, const std::vector<std::string>& input_names,
                                  std::size_t names_shown = 5);

// "tavoK (a point is on a segment only strictly between its end points)"
std::string program_with_difference(char letter);

}  // namespace tavo::diagnose
