#include "diagnose_json.hpp"

#include "tavo/family.hpp"

namespace tavo::diagnose {

nlohmann::ordered_json to_json(const Diagnosis& d, const std::vector<std::string>& input_names) {
    const auto letters = [](const std::string& s) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const char c : s) a.push_back(std::string(1, c));
        return a;
    };
    nlohmann::ordered_json nearest = nlohmann::ordered_json::array(), distances = nlohmann::ordered_json::object();
    for (const Distance& r : d.ranking) {
        distances[std::string(1, r.letter)] = r.differing.size();
        if (d.nearest.find(r.letter) == std::string::npos) continue;
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const std::size_t i : r.differing) names.push_back(i < input_names.size() ? input_names[i] : std::to_string(i));
        nearest.push_back({{"program", std::string(1, r.letter)},
                           {"differing", r.differing.size()},
                           {"inputs", std::move(names)},
                           {"difference", std::string(family[index_of(r.letter)].difference)}});
    }
    return {{"inputs", d.inputs},
            {"matches", letters(d.matches)},
            {"matches_reference", d.matches_reference},
            {"nearest", std::move(nearest)},
            {"distances", std::move(distances)},
            {"not_ruled_out", letters(d.not_ruled_out)},
            {"text", describe(d, input_names)}};
}

}  // namespace tavo::diagnose
