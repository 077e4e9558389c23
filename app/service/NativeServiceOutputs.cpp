/*
 * Carries out the commands that add, remove and rename outputs or name scoreboards, and fills in
 * what the service adds to the engine's state for each output and scoreboard row. A command first
 * finds its output and checks the typed name, and a refusal is thrown before the engine or the
 * settings change. The change then reaches the engine, the per-output links, the overlay's routes
 * and the settings file, in that order. A new output also gets file paths in a folder derived from
 * its name.
 */
#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"
#include "app/service/JsonFields.h"

#include <algorithm>

namespace tg {

namespace {

// Holds for outputs and scoreboards alike. The refusal messages below spell out the 40, so they
// change with it.
constexpr std::size_t longestName = 40;

// Characters, not bytes: the names are UTF-8.
std::size_t characters(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "Zoë" counts as 3
    // although it takes 4 bytes.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For "  Hi " first is 2 and the last kept index is 3, so 3 - 2 + 1 = 2 characters remain.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An output's name as one folder name: no separators or control characters, and no
// leading dots, so that it can neither climb out ("..") nor hide; "" when nothing is left.
std::string folderName(const std::string& name) {
    std::string folder;
    // Unsigned, because as negative chars the bytes of accented letters would fall below 0x20 and
    // be dropped.
    for (const unsigned char c : name)
        if (c >= 0x20 && c != 0x7f && c != '/' && c != '\\') folder += static_cast<char>(c);
    folder = trimmed(folder);
    // A name of dots alone finds npos, which erases all of it; "../Final" has become "..Final" by
    // now and ends as "Final".
    folder.erase(0, folder.find_first_not_of('.'));
    return trimmed(folder);
}

} // namespace

// A command without an output id, or with null, means the first output. An id that is no string or
// is unknown throws instead of falling back, so a late command cannot change the wrong output.
PoolOutput& NativeService::addressed(const nlohmann::json& command) {
    const nlohmann::json* id = JsonFields::value(command, "output");
    if (!id || id->is_null()) return engine_.first();
    PoolOutput* output = id->is_string() ? engine_.output(id->get<std::string>()) : nullptr;
    if (!output) throw cts::PoloError("That output no longer exists.");
    return *output;
}

// Returns the trimmed name or throws. The output being renamed is passed as except, so that
// keeping its own name is no duplicate; a new output passes null.
std::string NativeService::outputName(const std::string& typed, const PoolOutput* except) const {
    const std::string name = trimmed(typed);
    if (name.empty() || characters(name) > longestName) throw cts::PoloError("Name the output with 1 to 40 characters.");
    // Trimming took whitespace only from the ends, so a tab or line break inside the name is still
    // caught here.
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw cts::PoloError("An output's name cannot hold control characters.");
    for (const auto& output : engine_.outputs())
        if (output.get() != except && output->name == name)
            throw cts::PoloError("Another output is already called " + name + ".");
    return name;
}

OutputOptions NativeService::newOutputOptions(const std::string& name, const std::string& id) const {
    const std::filesystem::path documents = defaultOutputDirectory(home_);
    std::string folder = folderName(name);
    // Nor may it land in the captures' folder.
    if (folder.empty() || folder == defaultCaptureDirectory(home_).filename().string())
        folder = NativeEngine::validID(id) ? id : "output";
    OutputOptions options;
    options.paths = defaultTextPaths(documents / folder);
    options.jsonPath = (documents / folder / "kestrin.json").string();
    return options;
}

// False means that the action is none of these and nothing was changed.
bool NativeService::outputsCommand(const std::string& action, const nlohmann::json& command) {
    if (action == "output_add") {
        const auto typed = JsonFields::text(command, "name");
        const std::string name = typed ? outputName(*typed, nullptr) : engine_.nextOutputName();
        PoolOutput& output = engine_.addOutput(name);
        // Its files go to a folder named after it (or, for a name with nothing left, its id).
        output.configure(newOutputOptions(name, output.id));
        startObs(output);
        hookOverlay(output);
        overlayRoutes();
        // Routes come before the document published for them. Forced, since an unforced refresh
        // publishes only when writing has switched on or off.
        refreshOverlay(output, true);
        save();
        message_ = name + " added.";
    } else if (action == "output_remove") {
        // Removal needs an explicit id: unlike addressed, it does not fall back to the first
        // output.
        const auto id = JsonFields::text(command, "output");
        PoolOutput* output = id ? engine_.output(*id) : nullptr;
        if (!output) throw cts::PoloError("That output no longer exists.");
        // Copied for the message, as output must not be used after the removal.
        const std::string name = output->name;
        engine_.removeOutput(*id);
        // Its push goes with it; its routes and live clients too.
        links_.erase(*id);
        // Neither the search for a lost receiver nor the resume after it may wait for this output.
        // Once the resume's set is empty, the first output's values decide when the dropout ends.
        if (reconnect_) reconnect_->writing.erase(*id);
        if (resume_) resume_->writing.erase(*id);
        overlayRoutes();
        refreshOverlay(true); // another output may now be the first
        lockBluetoothChannel();
        save();
        message_ = name + " removed.";
    } else if (action == "output_rename") {
        PoolOutput& output = addressed(command);
        const auto typed = JsonFields::text(command, "name");
        if (!typed) throw cts::PoloError("Name the output with 1 to 40 characters.");
        const std::string old = output.name;
        output.name = outputName(*typed, &output);
        // Routes carry the name beside the id, so the list differs and is handed on. The file
        // paths are not touched here.
        overlayRoutes();
        save();
        message_ = old + " renamed " + output.name + ".";
    } else if (action == "board_name") {
        const auto id = JsonFields::text(command, "id");
        const auto typed = JsonFields::text(command, "name");
        if (!id || id->empty() || !typed) throw cts::PoloError("Choose a scoreboard to name.");
        const std::string name = trimmed(*typed);
        if (characters(name) > longestName) throw cts::PoloError("A scoreboard's name has at most 40 characters.");
        auto& names = settings_["board_names"];
        // A missing key has just been created as null, and erasing by key from anything but an
        // object throws.
        if (!names.is_object()) names = nlohmann::json::object();
        if (name.empty()) names.erase(*id);
        else names[*id] = name;
        save();
        message_ = name.empty() ? "Scoreboard name removed." : "Scoreboard named " + name + ".";
    } else {
        return false;
    }
    return true;
}

nlohmann::json NativeService::outputEntries(nlohmann::json engineOutputs) const {
    // The engine lists its outputs in their order, one entry each.
    for (std::size_t index = 0; index < engineOutputs.size(); ++index) {
        nlohmann::json& entry = engineOutputs[index];
        // Matched by position alone, so the entries must come from the same, unchanged list of
        // outputs.
        const PoolOutput* output = engine_.outputs()[index].get();
        const std::string& id = output->id;
        const auto found = links_.find(id);
        const OutputLink* own = found != links_.end() ? &found->second : nullptr;
        entry["on_air"] = output->writing ? nlohmann::json(output->onAir()) : nlohmann::json::object();
        entry["shot_clock_changes"] = output->shotClockChanges();
        entry["obs_status"] = own && own->obs ? own->obs->status() : "Off";
        entry["obs_connected"] = own && own->obs && own->obs->connected();
        eventEntries(*output, entry);
        entry["overlay_url"] = overlay_ ? overlay_->overlayUrl(id) : "";
        bool unwritten = false;
        // Warns of a selected scoreboard that has sent packets while its output is not writing. An
        // output without a selection gets no warning.
        if (running_ && !output->writing && output->selected) {
            auto candidate = engine_.candidates.find(*output->selected);
            unwritten = candidate != engine_.candidates.end() && candidate->second.packets > 0;
        }
        entry["output_warning"] = unwritten;
        // What the settings file keeps of it, but its selection and home team, which the
        // entry shows already.
        nlohmann::json settings = outputKeys(*output);
        settings.erase("home_team");
        settings.erase("selected");
        entry["settings"] = std::move(settings);
    }
    return engineOutputs;
}

// Each row gets a name, "" when none is stored, so readers need not test for the key.
void NativeService::nameCandidates(nlohmann::json& rows) const {
    const nlohmann::json* names = JsonFields::value(settings_, "board_names");
    for (auto& row : rows) {
        const auto name = names ? JsonFields::text(*names, row.value("id", std::string()).c_str()) : std::nullopt;
        row["name"] = name.value_or("");
    }
}

} // namespace tg
