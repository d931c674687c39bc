/*
 * Sorts runs into outcomes, compares the programs' cells with the reference's, and carries reports
 * to and from JSON. classify makes a cell; reference_cell, tells_apart and departs_from_truth
 * judge one input from its cells, and summarize and to_json build on them. Throughout, cells[p]
 * belongs to programs[p], so the two must keep the same order and length. from_json reads back
 * only programs, inputs and cells, since the verdicts can be computed anew from those, also after
 * merge has joined several shards.
 */
#include "report.hpp"

#include <algorithm>
#include <stdexcept>

#include "tavo/family.hpp"

namespace tavo::matrix {
namespace {

// One table for both directions: outcome_name writes these names into reports and outcome_named
// reads them back, so renaming an entry makes earlier reports that hold it unreadable.
constexpr struct {
    Outcome outcome;
    const char* name;
} kNames[] = {
    {Outcome::jah, "JAH"},         {Outcome::ei, "EI"},         {Outcome::stopped, "stopped"},
    {Outcome::error, "error"},     {Outcome::crash, "crash"},   {Outcome::timeout, "timeout"},
    {Outcome::garbled, "garbled"},
};

Outcome outcome_named(const std::string& name) {
    for (const auto& n : kNames) {
        if (name == n.name) return n.outcome;
    }
    throw std::runtime_error("unknown outcome \"" + name + "\"");
}

bool is_utf8(const std::string& s) {
    // dump throws type_error on a string that is not valid UTF-8, so a trial serialisation is the
    // test and its text is discarded.
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string hex(const std::string& s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        // A plain char may be signed; without the cast a byte such as 0xe9 could be negative and
        // index before the table. With it, the byte gives "e9".
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& h) {
    if (h.size() % 2 != 0) throw std::runtime_error("odd length in a hex string");
    std::string out;
    // Two digits make one byte: "4a0a" gives 0x4a and 0x0a.
    for (std::size_t i = 0; i < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Bytes that may not be UTF-8 go into JSON as text when they are, else as hex under name_hex.
void put_bytes(nlohmann::json& j, const char* name, const std::optional<std::string>& bytes) {
    if (!bytes) {
        j[name] = nullptr;
    } else if (is_utf8(*bytes)) {
        j[name] = *bytes;
    } else {
        j[name] = nullptr;
        j[std::string(name) + "_hex"] = hex(*bytes);
    }
}

std::optional<std::string> get_bytes(const nlohmann::json& j, const char* name) {
    const std::string hex_name = std::string(name) + "_hex";
    // The hex form is looked for first, because put_bytes then also writes null under the plain
    // name, which alone would read as no bytes at all.
    if (j.contains(hex_name)) return unhex(j.at(hex_name).get<std::string>());
    if (j.at(name).is_null()) return std::nullopt;
    return j.at(name).get<std::string>();
}

template <class T>
std::optional<T> get_optional(const nlohmann::json& j, const char* name) {
    if (!j.contains(name) || j.at(name).is_null()) return std::nullopt;
    return j.at(name).get<T>();
}

}  // namespace

const char* outcome_name(Outcome o) {
    for (const auto& n : kNames) {
        if (o == n.outcome) return n.name;
    }
    return "?";
}

std::string Cell::code() const {
    switch (outcome) {
    case Outcome::jah: return "J";
    case Outcome::ei: return "E";
    case Outcome::stopped: return "-";
    // The status is part of the code, so exits 2 and 3 give e2 and e3 and count as different
    // although both are errors.
    case Outcome::error: return "e" + std::to_string(exit_status.value_or(-1));
    case Outcome::crash: return "x" + std::to_string(signal.value_or(0));
    case Outcome::timeout: return "T";
    case Outcome::garbled: return "?";
    }
    return "?";
}

Cell classify(std::optional<int> exit_status, std::optional<int> signal, bool timed_out,
              std::optional<std::string> answer, std::string console) {
    Cell c{Outcome::garbled, exit_status, signal, std::move(answer), std::move(console)};
    // The first match wins, so a run that timed out is a timeout even if a signal ended it, and
    // console output spoils an otherwise right answer. The answer must match to the byte: "JAH"
    // without its newline stays garbled, as does exit 1 with no answer, since an absent answer
    // does not equal an empty one. If none of these applies, an absent exit status differs from
    // both 0 and 1 and ends as error.
    if (timed_out) c.outcome = Outcome::timeout;
    else if (signal) c.outcome = Outcome::crash;
    else if (!c.console.empty()) c.outcome = Outcome::garbled;
    else if (exit_status == 0 && c.answer == "JAH\n") c.outcome = Outcome::jah;
    else if (exit_status == 0 && c.answer == "EI\n") c.outcome = Outcome::ei;
    else if (exit_status == 1 && c.answer == "") c.outcome = Outcome::stopped;
    else if (exit_status != 0 && exit_status != 1) c.outcome = Outcome::error;
    return c;
}

// Null when the reference was not run; otherwise a pointer into in.cells, valid only while that
// vector is left unchanged.
const Cell* reference_cell(const Report& r, const InputResult& in) {
    const auto h = r.programs.find(tavo::reference);
    return h == std::string::npos ? nullptr : &in.cells[h];
}

bool tells_apart(const Report& r, const InputResult& in, std::size_t p) {
    const Cell* h = reference_cell(r, in);
    // Codes are compared, not answers or console text, so two garbled cells agree whatever they
    // hold. The reference never differs from itself.
    return h && in.cells[p].code() != h->code();
}

bool departs_from_truth(const Report& r, const InputResult& in) {
    const Cell* h = reference_cell(r, in);
    if (!h || !in.truth) return false;
    // Anything but the expected answer departs: with truth true, a timeout counts just as EI does.
    return h->outcome != (*in.truth ? Outcome::jah : Outcome::ei);
}

Summary summarize(const Report& r) {
    Summary s;
    s.told_apart.assign(r.programs.size(), 0);
    s.has_reference = r.programs.find(tavo::reference) != std::string::npos;
    for (const InputResult& in : r.inputs) {
        if (departs_from_truth(r, in)) s.exact_departures.push_back(in.name);
        // Without this, a report lacking the reference would list every input in telling_none.
        if (!reference_cell(r, in)) continue;
        bool any = false;
        for (std::size_t p = 0; p < r.programs.size(); ++p) {
            if (tells_apart(r, in, p)) {
                ++s.told_apart[p];
                any = true;
            }
        }
        if (!any) s.telling_none.push_back(in.name);
    }
    // A zero in told_apart means agreement only if there was a reference to compare with.
    if (s.has_reference) {
        for (std::size_t p = 0; p < r.programs.size(); ++p) {
            if (r.programs[p] != tavo::reference && s.told_apart[p] == 0) s.never_told_apart += r.programs[p];
        }
    }
    return s;
}

nlohmann::json to_json(const Report& r) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const InputResult& in : r.inputs) {
        nlohmann::json cells = nlohmann::json::object();
        for (std::size_t p = 0; p < r.programs.size(); ++p) {
            const Cell& c = in.cells[p];
            nlohmann::json cell = {{"outcome", outcome_name(c.outcome)},
                                   {"code", c.code()},
                                   {"exit_status", c.exit_status ? nlohmann::json(*c.exit_status) : nullptr},
                                   {"signal", c.signal ? nlohmann::json(*c.signal) : nullptr}};
            put_bytes(cell, "answer", c.answer);
            put_bytes(cell, "console", c.console);
            // The JSON object sorts its keys, so the column order survives only in the "programs"
            // array.
            cells[std::string(1, r.programs[p])] = std::move(cell);
        }
        inputs.push_back({{"index", in.index},
                          {"name", in.name},
                          {"truth", in.truth ? nlohmann::json(*in.truth ? "JAH" : "EI") : nullptr},
                          {"exact_departs", departs_from_truth(r, in)},
                          {"cells", std::move(cells)}});
    }

    const Summary s = summarize(r);
    nlohmann::json distinguishing = nlohmann::json::object(), told_apart = nlohmann::json::object();
    for (std::size_t p = 0; p < r.programs.size(); ++p) {
        const std::string letter(1, r.programs[p]);
        nlohmann::json names = nlohmann::json::array();
        for (const InputResult& in : r.inputs) {
            if (tells_apart(r, in, p)) names.push_back(in.name);
        }
        distinguishing[letter] = std::move(names);
        told_apart[letter] = s.told_apart[p];
    }
    nlohmann::json never = nlohmann::json::array();
    for (const char p : s.never_told_apart) never.push_back(std::string(1, p));
    return {{"format", "tavo-matrix report"},
            {"version", 1},
            {"programs", [&] {
                 nlohmann::json a = nlohmann::json::array();
                 for (const char p : r.programs) a.push_back(std::string(1, p));
                 return a;
             }()},
            {"inputs", std::move(inputs)},
            {"distinguishing", std::move(distinguishing)},
            {"summary",
             {{"inputs", r.inputs.size()},
              {"runs", r.inputs.size() * r.programs.size()},
              {"reference", s.has_reference ? nlohmann::json("H") : nullptr},
              {"told_apart", std::move(told_apart)},
              {"never_told_apart", std::move(never)},
              {"inputs_telling_none_apart", s.telling_none},
              {"exact_departures", s.exact_departures}}}};
}

Report from_json(const nlohmann::json& j) {
    try {
        if (j.at("format") != "tavo-matrix report" || j.at("version") != 1) {
            throw std::runtime_error("not a tavo-matrix report of version 1");
        }
        Report r;
        for (const auto& p : j.at("programs")) r.programs += p.get<std::string>().at(0);
        for (const auto& ji : j.at("inputs")) {
            InputResult in;
            in.index = ji.at("index").get<std::size_t>();
            in.name = ji.at("name").get<std::string>();
            if (!ji.at("truth").is_null()) in.truth = ji.at("truth") == "JAH";
            // Looking the cells up by letter in program order puts each back at its program's
            // position, whatever order the object has.
            for (const char p : r.programs) {
                const auto& jc = ji.at("cells").at(std::string(1, p));
                Cell c;
                c.outcome = outcome_named(jc.at("outcome").get<std::string>());
                c.exit_status = get_optional<int>(jc, "exit_status");
                c.signal = get_optional<int>(jc, "signal");
                c.answer = get_bytes(jc, "answer");
                c.console = get_bytes(jc, "console").value_or("");
                in.cells.push_back(std::move(c));
            }
            r.inputs.push_back(std::move(in));
        }
        return r;
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and wrong types end here, so the caller sees the library's errors as
        // runtime_error too.
        throw std::runtime_error(std::string("malformed report: ") + e.what());
    }
}

Report merge(std::vector<Report> shards) {
    if (shards.empty()) throw std::runtime_error("nothing to merge");
    Report all{shards.front().programs, {}};
    for (Report& s : shards) {
        // The order counts as well: "AH" and "HA" are refused, since equal positions would hold
        // cells of different programs.
        if (s.programs != all.programs) {
            throw std::runtime_error("reports ran different programs: " + all.programs + " and " + s.programs);
        }
        for (InputResult& in : s.inputs) all.inputs.push_back(std::move(in));
    }
    // Shards interleave the inputs: one holding 0, 2 and one holding 1, 3 are joined as 0, 2, 1, 3
    // and sorted to 0, 1, 2, 3. Equal indices end up side by side, so the loop below need only
    // compare neighbours; gaps in the indices are accepted.
    std::sort(all.inputs.begin(), all.inputs.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (std::size_t i = 1; i < all.inputs.size(); ++i) {
        if (all.inputs[i].index == all.inputs[i - 1].index) {
            throw std::runtime_error("input " + std::to_string(all.inputs[i].index) + " (" + all.inputs[i].name +
                                     ") is in more than one report");
        }
    }
    return all;
}

}  // namespace tavo::matrix
