#pragma once

#include "CTSProtocol/CTSDataRecording.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tg {

// Where and how scoreboard values are published. A default record writes the five
// text files into the user's Documents folder and no recording.
struct OutputOptions {
    std::map<std::string, std::string> paths = defaultPaths(); // field key → text file
    double staleSeconds = 3.0;
    double videoSyncDelayMS = 0;
    std::string policy = "blank"; // "blank", "hold" or "show"
    bool textEnabled = true;
    bool jsonEnabled = false;
    cts::CTSDataFormat jsonFormat = cts::CTSDataFormat::json;
    std::string jsonPath = defaultRecordingPath();
    // A game log per writing session beside the game clock's text file, while text
    // files are on. Not one of the eight keys: settings files without it keep it on.
    bool gameLogEnabled = true;

    // Checks every rule and normalises the paths in place; throws cts::PoloError.
    // A record that failed may be half normalised and is meant to be discarded.
    void validate();
    // The rule for the video-sync delay alone, which may change while writing.
    static void validateDelay(double delayMS);

    // The eight-key form kept in the settings file and shown to the window.
    nlohmann::json json() const;

    bool operator==(const OutputOptions&) const = default;

    static std::map<std::string, std::string> defaultPaths();
    static std::string defaultRecordingPath();
};

} // namespace tg
