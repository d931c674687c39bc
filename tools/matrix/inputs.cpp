#include "inputs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "tavo/reader.hpp"
#include "truth.hpp"

namespace tavo::matrix {
namespace {

namespace fs = std::filesystem;

std::string read_all(std::istream& in, const std::string& what) {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw InputError("cannot read " + what);
    return bytes;
}

std::string read_path(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw InputError("cannot read " + p.string());
    return read_all(in, p.string());
}

void add_path(const std::string& given, std::vector<Input>& out) {
    std::error_code ec;
    const auto status = fs::status(given, ec);
    if (ec || !fs::exists(status)) throw InputError("cannot read " + given + ": no such file or directory");
    if (!fs::is_directory(status)) {
        out.push_back({given, read_path(given)});
        return;
    }
    std::vector<fs::path> files;
    // Links to directories are not followed, so that a link to a parent cannot loop.
    fs::recursive_directory_iterator it(given, fs::directory_options::none, ec), end;
    if (ec) throw InputError("cannot read directory " + given + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) throw InputError("cannot read directory " + given + ": " + ec.message());
        if (it->is_regular_file()) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) out.push_back({f.string(), read_path(f)});
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

void add_cases(const std::string& path, std::vector<Input>& out) {
    std::string text;
    if (path == "-") {
        text = read_all(std::cin, "standard input");
    } else {
        std::error_code ec;
        if (fs::is_directory(path, ec)) throw InputError("cannot read cases file " + path + ": it is a directory");
        text = read_path(path);
    }
    std::size_t number = 0, start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos || trimmed(line.substr(0, colon)).empty()) {
            throw InputError(path + ":" + std::to_string(number) + ": expected \"name: x1 y1 x2 y2 x3 y3 x4 y4\"");
        }
        out.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)) + "\n"});
    }
}

}  // namespace

std::vector<Input> gather(const std::vector<Source>& sources) {
    std::vector<Input> out;
    std::size_t inline_count = 0;
    for (const Source& s : sources) {
        switch (s.kind) {
        case Source::path: add_path(s.text, out); break;
        case Source::inline_values: out.push_back({"-e#" + std::to_string(++inline_count), s.text + "\n"}); break;
        case Source::cases_file: add_cases(s.text, out); break;
        }
    }
    std::set<std::string> seen;
    for (const Input& in : out) {
        if (!seen.insert(in.name).second) throw InputError("the input name \"" + in.name + "\" is given twice");
    }
    return out;
}

std::optional<bool> truth_of(const std::string& bytes) {
    tavo::MemorySource source{bytes};
    tavo::Task t{};
    if (!tavo::read_task(source, t)) return std::nullopt;
    return tavo::truth::segments_meet(t);
}

}  // namespace tavo::matrix
