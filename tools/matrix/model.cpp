#include "model.hpp"

#include <algorithm>

#include "tavo/family.hpp"

namespace tavo::matrix {

const Column& reference_column() {
    static const Column h(1, tavo::reference);
    return h;
}

bool is_family_column(const Column& c) { return c.size() == 1 && tavo::index_of(c[0]) < tavo::family_size; }

std::string column_label(const Column& c) { return is_family_column(c) ? "tavo" + c : c; }

std::optional<std::size_t> Manifest::reference() const {
    const auto it = std::find(columns.begin(), columns.end(), reference_column());
    if (it == columns.end()) return std::nullopt;
    return static_cast<std::size_t>(it - columns.begin());
}

RowFacts facts_of(const Manifest& m, const Row& r) {
    RowFacts f;
    f.apart.assign(m.columns.size(), false);
    const auto h = m.reference();
    if (!h) return f;
    const Cell& ref = r.cells[*h];
    const std::string ref_code = ref.code();
    for (std::size_t p = 0; p < r.cells.size(); ++p) {
        f.apart[p] = r.cells[p].code() != ref_code;
        f.any_apart = f.any_apart || f.apart[p];
    }
    if (r.truth) {
        const bool answered = ref.outcome == CellOutcome::jah || ref.outcome == CellOutcome::ei;
        f.unanswered = !answered;
        f.departs = answered && (ref.outcome == CellOutcome::jah) != *r.truth;
    }
    return f;
}

void NameList::push(std::string_view name) {
    bytes_.append(name);
    ends_.push_back(bytes_.size());
}

std::string_view NameList::operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

Summary::Summary(const Manifest& m)
    : has_reference{m.reference().has_value()}, told_apart(m.columns.size(), 0), distinguishing(m.columns.size()) {}

void Summary::add(const Row& r, const RowFacts& f) {
    ++inputs;
    runs += r.cells.size();
    if (f.departs) departures.push(r.name);
    if (f.unanswered) unanswered.push(r.name);
    if (!has_reference) return;
    for (std::size_t p = 0; p < f.apart.size(); ++p) {
        if (!f.apart[p]) continue;
        ++told_apart[p];
        distinguishing[p].push(r.name);
    }
    if (!f.any_apart) telling_none.push(r.name);
}

std::vector<Column> Summary::never_told_apart(const Manifest& m) const {
    std::vector<Column> out;
    if (!has_reference) return out;
    for (std::size_t p = 0; p < m.columns.size(); ++p) {
        if (m.columns[p] != reference_column() && told_apart[p] == 0) out.push_back(m.columns[p]);
    }
    return out;
}

}  // namespace tavo::matrix
