#include "app/service/NativeService.h"

#include "app/files/OutputFiles.h"
#include "app/service/JsonFields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tg {

namespace {

std::filesystem::path configDirectory(const std::optional<std::filesystem::path>& home) {
    if (home) return *home / ".config";
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    return homeDirectory() / ".config";
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::string readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw systemError("Cannot read ", path);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            const auto failure = systemError("Cannot read ", path);
            ::close(fd);
            throw failure;
        }
    }
    ::close(fd);
    return bytes;
}

// The document is copied into the first emission and written back by every save,
// both recursively; a damaged file nested thousands deep would overflow the stack
// there, so it is refused like any other unreadable file.
constexpr int maximumSettingsDepth = 64;

nlohmann::json parseSettings(const std::string& bytes) {
    return nlohmann::json::parse(bytes, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maximumSettingsDepth) throw cts::PoloError("Settings file is nested too deeply.");
        return true;
    });
}

} // namespace

std::string NativeService::preferencesPath(const std::optional<std::filesystem::path>& home) {
    return (configDirectory(home) / "Kestrin" / "settings.json").string();
}

std::string NativeService::previousPreferencesPath(const std::optional<std::filesystem::path>& home) {
    return (configDirectory(home) / "Ostrel" / "settings.json").string();
}

void NativeService::loadSettings() {
    try {
        std::optional<std::string> migrate; // the legacy file's bytes, copied unchanged
        std::optional<std::string> source;
        if (fileExists(settingsPath_)) source = settingsPath_;
        else if (legacySettingsPath_ && fileExists(*legacySettingsPath_)) source = *legacySettingsPath_;
        if (source) {
            std::string bytes = readFile(*source);
            nlohmann::json document = parseSettings(bytes);
            if (!document.is_object()) throw cts::PoloError("Settings file is not a JSON object.");
            settings_ = std::move(document);
            if (*source != settingsPath_) migrate = std::move(bytes);
        }

        // The first output's own keys are today's top-level keys.
        restoreOutput(engine_.first(), settings_);

        if (migrate) atomicFile(settingsPath_, std::string_view(*migrate), true, false, FileAccess::owner);
    } catch (const std::exception& e) {
        engine_.error = std::string("Could not load settings: ") + e.what();
    }
    // Further outputs, each on its own: one that cannot be restored keeps its defaults
    // and says so, and the others still load. A file without the list is one output.
    const nlohmann::json* list = JsonFields::value(settings_, "outputs");
    if (list && list->is_array()) {
        for (std::size_t index = 0; index < list->size(); ++index) {
            const nlohmann::json& entry = (*list)[index];
            const std::string id = JsonFields::text(entry, "id").value_or("");
            std::string name;
            try {
                name = outputName(JsonFields::text(entry, "name").value_or(""), index == 0 ? &engine_.first() : nullptr);
            } catch (const std::exception&) {
                name = index == 0 ? engine_.first().name : engine_.nextOutputName();
            }
            if (index == 0) {
                engine_.restoreFirst(id, name);
                continue;
            }
            PoolOutput& output = engine_.addOutput(name, newOutputOptions(name, id), id);
            try {
                restoreOutput(output, entry);
            } catch (const std::exception& e) {
                output.alert(std::string("Could not load settings: ") + e.what());
            }
            link(output).obsSettings = ObsSettings::read(entry);
            link(output).teamNames = OverlaySettings::read(entry).teamNames;
        }
    }
    link(engine_.first()).obsSettings = ObsSettings::read(settings_);
    link(engine_.first()).teamNames = OverlaySettings::read(settings_).teamNames;
    // Today's files have neither key: on, 10 minutes.
    applyReconnectSettings(settings_, true);
}

void NativeService::restoreOutput(PoolOutput& output, const nlohmann::json& keys) {
    // A key the file lacks (or holds in the wrong type) takes its default; only the
    // text paths carry over from the output.
    OutputOptions defaults;
    defaults.paths = output.options.paths;
    OutputOptions options = withOptions(std::move(defaults), keys);
    if (!JsonFields::text(keys, "json_path")) {
        auto clock = options.paths.find("clock");
        const std::string clockPath = clock != options.paths.end() ? clock->second : defaultTextPaths().at("clock");
        options.jsonPath = (std::filesystem::path(clockPath).parent_path() / "kestrin.json").string();
    }
    output.configure(options);
    output.setHome(JsonFields::text(keys, "home_team"));
    // Not validated: the clock is listed once its scoreboard is heard or replayed.
    output.selected = JsonFields::text(keys, "selected");
}

nlohmann::json NativeService::outputKeys(const PoolOutput& output) const {
    nlohmann::json keys = output.options.json();
    keys["home_team"] = output.homeTeam ? nlohmann::json(*output.homeTeam) : nlohmann::json(nullptr);
    keys["selected"] = output.selected ? nlohmann::json(*output.selected) : nlohmann::json(nullptr);
    keys["game_log_enabled"] = output.options.gameLogEnabled;
    const auto found = links_.find(output.id);
    const OutputLink none;
    const OutputLink& link = found != links_.end() ? found->second : none;
    keys.update(link.obsSettings.json());
    keys["team_names"] = link.teamNames;
    return keys;
}

void NativeService::save() {
    // Today's keys hold the first output, so that an older version reads it as before;
    // the list names it and holds every further output whole.
    settings_.update(outputKeys(engine_.first()));
    nlohmann::json kept = settings_.contains("outputs") && settings_["outputs"].is_array() ? settings_["outputs"]
                                                                                           : nlohmann::json::array();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& output : engine_.outputs()) {
        // Keys a newer version added to an entry stay.
        nlohmann::json entry = nlohmann::json::object();
        for (const auto& old : kept)
            if (old.is_object() && JsonFields::text(old, "id") == output->id) entry = old;
        const nlohmann::json keys = outputKeys(*output);
        if (output.get() != &engine_.first()) entry.update(keys);
        else for (auto key = keys.begin(); key != keys.end(); ++key) entry.erase(key.key()); // they are at the top
        entry["id"] = output->id;
        entry["name"] = output->name;
        list.push_back(std::move(entry));
    }
    settings_["outputs"] = std::move(list);
    const cts::Bytes bytes = jsonBytes(settings_);
    // It holds the overlay's access token.
    atomicFile(settingsPath_, cts::ByteView(bytes), true, true, FileAccess::owner);
}

} // namespace tg
