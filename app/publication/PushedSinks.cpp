/*
 * Prepares published values for receivers that are called with data rather than written to as
 * files. One sink sends just the texts that differ from those it pushed before; the other sends a
 * complete state each time.
 */
#include "app/publication/PushedSinks.h"

#include "app/files/OutputFiles.h"

namespace tg {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

void ChangedTexts::blank(const std::optional<std::string>&) {
    nlohmann::json blank = nlohmann::json::object();
    for (const auto& key : poloFields) blank[key] = "";
    push(blank);
}

void ChangedTexts::push(const nlohmann::json& values) {
    std::map<std::string, std::string> changed;
    for (const auto& key : poloFields) {
        const std::string& text = values.at(key).get_ref<const std::string&>();
        shown_[key] = text;
        // A field not yet in pushed_ counts as changed, even when its text is "". If the score
        // goes from "3" to "4" and the period stays "2", only the score is sent.
        if (const auto found = pushed_.find(key); found != pushed_.end() && found->second == text) continue;
        pushed_[key] = text;
        changed.emplace(key, text);
    }
    if (send_ && !changed.empty()) send_(changed);
}

void WholeStates::blank(const std::optional<std::string>& homeTeam) {
    if (!send_) return;
    nlohmann::json blank = nlohmann::json::object();
    nlohmann::json unknown = nlohmann::json::object();
    for (const auto& key : poloFields) {
        blank[key] = "";
        unknown[key] = nullptr;
    }
    // Has the keys of an output state, with null for no home team.
    send_({{"values", std::move(blank)}, {"freshness", std::move(unknown)}, {"home_team", optionalText(homeTeam)}});
}

} // namespace tg
