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

        // A key the file lacks (or holds in the wrong type) takes its default; only the
        // text paths carry over from the engine.
        OutputOptions defaults;
        defaults.paths = engine_.first().options.paths;
        OutputOptions options = withOptions(std::move(defaults), settings_);
        if (!JsonFields::text(settings_, "json_path")) {
            auto clock = options.paths.find("clock");
            const std::string clockPath = clock != options.paths.end() ? clock->second : defaultTextPaths().at("clock");
            options.jsonPath = (std::filesystem::path(clockPath).parent_path() / "kestrin.json").string();
        }
        engine_.first().configure(options);
        engine_.first().setHome(JsonFields::text(settings_, "home_team"));
        // Not validated: the clock is listed once its scoreboard is heard or replayed.
        engine_.first().selected = JsonFields::text(settings_, "selected");

        if (migrate) atomicFile(settingsPath_, std::string_view(*migrate), true, false, FileAccess::owner);
    } catch (const std::exception& e) {
        engine_.error = std::string("Could not load settings: ") + e.what();
    }
    // Today's files have neither key: on, 10 minutes.
    applyReconnectSettings(settings_, true);
}

void NativeService::save() {
    settings_.update(engine_.first().options.json());
    settings_["home_team"] = engine_.first().homeTeam ? nlohmann::json(*engine_.first().homeTeam) : nlohmann::json(nullptr);
    settings_["selected"] = engine_.first().selected ? nlohmann::json(*engine_.first().selected) : nlohmann::json(nullptr);
    const cts::Bytes bytes = jsonBytes(settings_);
    // It holds the overlay's access token.
    atomicFile(settingsPath_, cts::ByteView(bytes), true, true, FileAccess::owner);
}

} // namespace tg
