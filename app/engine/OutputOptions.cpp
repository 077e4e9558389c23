/*
 * Supplies default paths for the publishing settings, checks the settings and converts them to
 * JSON. validate() works in place and in a fixed order: limits, policy, text paths, then the
 * recording path, which is compared with text paths already normalised.
 */
#include "app/engine/OutputOptions.h"

#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <cmath>
#include <set>

namespace tg {

std::map<std::string, std::string> OutputOptions::defaultPaths() { return defaultTextPaths(); }

std::string OutputOptions::defaultRecordingPath() {
    return (std::filesystem::path(defaultOutputDirectory()) / "kestrin.json").string();
}

void OutputOptions::validateDelay(double delayMS) {
    // The finite check is needed for NaN, which would pass both comparisons. 0 and 5000 themselves
    // are allowed.
    if (!std::isfinite(delayMS) || delayMS < 0 || delayMS > 5000)
        throw cts::PoloError("Video sync delay must be between 0 and 5000 ms.");
}

void OutputOptions::validate() {
    if (!std::isfinite(staleSeconds) || staleSeconds < 0.5 || staleSeconds > 60)
        throw cts::PoloError("Stale timeout must be between 0.5 and 60 seconds.");
    validateDelay(videoSyncDelayMS);
    if (policy == "placeholder") policy = "show"; // the earlier name of "show"
    if (policy != "blank" && policy != "hold" && policy != "show") throw cts::PoloError("Unknown stale-data policy.");

    std::map<std::string, std::string> normalised;
    if (textEnabled) {
        std::set<std::string> distinct;
        for (const auto& key : poloFields) {
            const auto found = paths.find(key);
            // A field without an entry is passed on as an empty path, so validatePath() decides
            // what becomes of it.
            const std::string path = validatePath(found == paths.end() ? "" : found->second, "txt");
            distinct.insert(path);
            normalised[key] = path;
        }
        // Each field adds a map entry, but equal paths collapse in the set: two of five fields
        // sharing a file give 4 against 5.
        if (distinct.size() < normalised.size()) throw cts::PoloError("Each field needs a distinct text file.");
        paths = normalised;
    }
    if (jsonEnabled) {
        jsonPath = validatePath(jsonPath, std::string(cts::rawText(jsonFormat)));
        if (textEnabled) {
            for (const auto& [key, path] : paths)
                if (path == jsonPath) throw cts::PoloError("Recording and text outputs must use distinct files.");
        }
    }
}

nlohmann::json OutputOptions::json() const {
    return {
        {"paths", paths},
        {"stale_seconds", staleSeconds},
        {"video_sync_delay_ms", videoSyncDelayMS},
        {"policy", policy},
        {"text_enabled", textEnabled},
        {"json_enabled", jsonEnabled},
        {"json_format", cts::rawText(jsonFormat)},
        {"json_path", jsonPath},
    };
}

} // namespace tg
