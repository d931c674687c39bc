#include "render.hpp"

#include <algorithm>

#include "tavo/family.hpp"

namespace tavo::matrix {
namespace {

std::string truth_code(const InputResult& in) { return in.truth ? (*in.truth ? "J" : "E") : ""; }

// The cell as shown: its code, with '*' where it tells the program apart from tavoH.
std::string shown(const Report& r, const InputResult& in, std::size_t p) {
    return in.cells[p].code() + (tells_apart(r, in, p) ? "*" : "");
}

std::string padded(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string list_or_none(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

void summary_lines(std::ostream& out, const Report& r, const char* bullet) {
    const Summary s = summarize(r);
    if (!s.has_reference) {
        out << bullet << "tavoH was not run, so no program is compared with it\n";
        return;
    }
    out << bullet << "inputs telling each program apart from tavoH:";
    for (std::size_t p = 0; p < r.programs.size(); ++p) {
        if (r.programs[p] != tavo::reference) out << ' ' << r.programs[p] << '=' << s.told_apart[p];
    }
    out << '\n';
    std::vector<std::string> never;
    for (const char p : s.never_told_apart) never.push_back(std::string("tavo") + p);
    out << bullet << "programs no input tells apart: " << list_or_none(never) << '\n';
    out << bullet << "inputs telling no program apart: " << list_or_none(s.telling_none) << '\n';
    out << bullet << "inputs where tavoH departs from the truth: " << list_or_none(s.exact_departures) << '\n';
}

// CSV field, quoted when it needs to be.
std::string csv(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string markdown(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`') out += '\\';
        out += c == '\n' || c == '\r' ? ' ' : c;
    }
    return out;
}

// Names are shown as they are, but a control byte must not drive the terminal.
std::string printable(const std::string& s) {
    std::string out;
    for (const char c : s) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out;
}

}  // namespace

void render_table(std::ostream& out, const Report& r, bool colour) {
    std::size_t name_width = 5;
    for (const auto& in : r.inputs) name_width = std::max(name_width, printable(in.name).size());
    name_width = std::min<std::size_t>(name_width, 48);
    constexpr std::size_t cell_width = 5;

    out << padded("input", name_width) << "  " << padded("truth", 6);
    for (const char p : r.programs) out << padded(std::string(1, p), cell_width);
    out << '\n';
    for (const InputResult& in : r.inputs) {
        std::string name = printable(in.name);
        if (name.size() > name_width) name = name.substr(0, name_width - 3) + "...";
        out << padded(name, name_width) << "  " << padded(truth_code(in) + (departs_from_truth(r, in) ? "!" : ""), 6);
        for (std::size_t p = 0; p < r.programs.size(); ++p) {
            const std::string cell = padded(shown(r, in, p), cell_width);
            if (colour && tells_apart(r, in, p)) out << "\x1b[1;33m" << cell << "\x1b[0m";
            else out << cell;
        }
        out << '\n';
    }
    out << "\nJ JAH, E EI, - stopped, eN exit status N, xN signal N, T timeout, ? garbled;"
           " * differs from tavoH; ! tavoH departs from the truth\n";
    summary_lines(out, r, "");
}

void render_markdown(std::ostream& out, const Report& r) {
    out << "| input | truth |";
    for (const char p : r.programs) out << ' ' << p << " |";
    out << "\n|---|---|";
    for (std::size_t p = 0; p < r.programs.size(); ++p) out << "---|";
    out << '\n';
    for (const InputResult& in : r.inputs) {
        out << "| " << markdown(in.name) << " | " << truth_code(in) << (departs_from_truth(r, in) ? "!" : "") << " |";
        for (std::size_t p = 0; p < r.programs.size(); ++p) {
            out << ' ' << (tells_apart(r, in, p) ? "**" + markdown(in.cells[p].code()) + "**" : markdown(in.cells[p].code()))
                << " |";
        }
        out << '\n';
    }
    out << '\n';
    summary_lines(out, r, "- ");
}

void render_csv(std::ostream& out, const Report& r) {
    out << "input,truth,tavoH_departs";
    for (const char p : r.programs) out << ",tavo" << p;
    out << "\r\n";
    for (const InputResult& in : r.inputs) {
        out << csv(in.name) << ',' << truth_code(in) << ',' << (departs_from_truth(r, in) ? "1" : "0");
        for (const Cell& c : in.cells) out << ',' << csv(c.code());
        out << "\r\n";
    }
}

}  // namespace tavo::matrix
