#include "diagnose.hpp"

#include <algorithm>
#include <stdexcept>

#include "tavo/family.hpp"

namespace tavo::diagnose {
namespace {

std::string inputs_phrase(std::size_t n) { return std::to_string(n) + (n == 1 ? " input" : " inputs"); }

std::string programs_phrase(std::string_view letters) {
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (i > 0) out += i + 1 == letters.size() ? " and " : ", ";
        out += "tavo";
        out += letters[i];
    }
    return out;
}

std::string names_phrase(const std::vector<std::size_t>& positions, const std::vector<std::string>& names,
                         std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < positions.size() && i < shown; ++i) {
        if (i > 0) out += ", ";
        if (positions[i] < names.size()) {
            out += names[positions[i]];
        } else {
            out += '#';
            out += std::to_string(positions[i]);
        }
    }
    if (positions.size() > shown) out += ", ...";
    return out;
}

}  // namespace

std::string program_with_difference(char letter) {
    const std::size_t i = index_of(letter);
    const std::string name = "tavo" + std::string(1, letter);
    return i < family_size ? name + " (" + std::string(family[i].difference) + ")" : name;
}

Diagnosis diagnose(std::string_view letters, const std::vector<Row>& rows) {
    for (const char l : letters) {
        if (index_of(l) == family_size) throw std::invalid_argument("not a program of the family: " + std::string(1, l));
    }
    Diagnosis d;
    d.inputs = rows.size();
    for (const char l : letters) d.ranking.push_back({l, {}});
    const std::size_t ref = letters.find(reference);
    std::vector<bool> told_apart(letters.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.family.size() != letters.size()) throw std::invalid_argument("a row without a code for every program");
        for (std::size_t p = 0; p < letters.size(); ++p) {
            if (row.family[p] != row.solution) d.ranking[p].differing.push_back(i);
            if (ref != std::string_view::npos && row.family[p] != row.family[ref]) told_apart[p] = true;
        }
    }
    if (ref != std::string_view::npos) {
        for (const Member& m : family) {
            const std::size_t p = letters.find(m.letter);
            if (m.letter != reference && (p == std::string_view::npos || !told_apart[p])) d.not_ruled_out += m.letter;
        }
    }
    std::stable_sort(d.ranking.begin(), d.ranking.end(), [](const Distance& a, const Distance& b) {
        if (a.differing.size() != b.differing.size()) return a.differing.size() < b.differing.size();
        return index_of(a.letter) < index_of(b.letter);
    });
    for (const Distance& r : d.ranking) {
        if (r.differing.empty()) d.matches += r.letter;
        else if (d.matches.empty() && r.differing.size() == d.ranking.front().differing.size()) d.nearest += r.letter;
    }
    d.matches_reference = d.matches.find(reference) != std::string::npos;
    if (!d.matches_reference) d.not_ruled_out.clear();
    return d;
}

std::vector<std::string> describe(const Diagnosis& d, const std::vector<std::string>& input_names, std::size_t names_shown) {
    std::vector<std::string> lines;
    if (d.ranking.empty()) return {"no program of the family to compare with"};
    const std::string on_all = d.inputs == 1 ? "on the 1 input" : "on all " + inputs_phrase(d.inputs);
    if (!d.matches.empty()) {
        for (const char l : d.matches) lines.push_back("answers as " + program_with_difference(l) + " " + on_all);
        if (d.matches.size() > 1) {
            lines.push_back("these inputs do not tell " + programs_phrase(d.matches) + " apart");
        }
    } else {
        lines.push_back("answers as no program of the family " + on_all + "; nearest:");
        for (const Distance& r : d.ranking) {
            if (d.nearest.find(r.letter) == std::string::npos) continue;
            lines.push_back("  " + program_with_difference(r.letter) + ", differing on " +
                            std::to_string(r.differing.size()) + " of " + inputs_phrase(d.inputs) + ": " +
                            names_phrase(r.differing, input_names, names_shown));
        }
    }
    if (!d.not_ruled_out.empty()) {
        const std::size_t variants = family_size - 1;
        lines.push_back("warning: these inputs tell only " + std::to_string(variants - d.not_ruled_out.size()) + " of the " +
                        std::to_string(variants) + " variants apart from tavo" + std::string(1, reference) +
                        ", so they cannot rule out the mistakes of " + programs_phrase(d.not_ruled_out));
    }
    return lines;
}

}  // namespace tavo::diagnose
