#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/PoloError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tg {

// The published scoreboard fields, in the order every list of them is walked.
inline const std::array<std::string, 5> poloFields{"shotclock", "clock", "light_score", "dark_score", "period"};

// What a candidate snapshot reports: the published fields, then the phase.
inline const std::array<std::string, 6> stateFields{"shotclock", "clock", "light_score", "dark_score", "period", "phase"};

struct OutputField {
    std::string id;
    std::string title;
    std::string filename;

    bool operator==(const OutputField&) const = default;
};

inline const std::array<OutputField, 5> outputFields{{
    {"shotclock", "Shot clock", "shotclock.txt"},
    {"clock", "Game clock", "clock.txt"},
    {"light_score", "Light score", "light_score.txt"},
    {"dark_score", "Dark score", "dark_score.txt"},
    {"period", "Period", "period.txt"},
}};

// The current user's home directory, always absolute: $HOME when it is absolute,
// else the password database's entry.
std::filesystem::path homeDirectory();

// home/Documents, made absolute.
std::filesystem::path defaultOutputDirectory(const std::filesystem::path& home = homeDirectory());

// Where live captures go when the operator names no file.
std::filesystem::path defaultCaptureDirectory(const std::filesystem::path& home = homeDirectory());

// Each poloFields key → the absolute path of directory/<key>.txt.
std::map<std::string, std::string> defaultTextPaths(const std::filesystem::path& directory = defaultOutputDirectory());

// The absolute, normalised (symbolic links resolved) form of an output path whose
// extension is `suffix` in any case; a path that does not exist yet is valid.
std::string validatePath(const std::string& path, const std::string& suffix);

// Who may read a file that atomicFile writes.
enum class FileAccess {
    shared, // what the user's umask gives, like any file the user makes: outputs others read
    owner,  // the owner alone: files that hold secrets
};

// Replaces (or, without replaceExisting, only creates) the file at `path` through a
// hidden temporary beside it, so readers see the old or the new content, never a part.
// After a failure the file at `path` is unchanged and no temporary is left behind.
void atomicFile(const std::string& path, cts::ByteView data, bool durable, bool replaceExisting,
                FileAccess access = FileAccess::shared);
void atomicFile(const std::string& path, std::string_view text, bool durable, bool replaceExisting,
                FileAccess access = FileAccess::shared);

// Removes what atomicFile leaves beside `path` when the process dies in the middle of
// a write: regular files named "." + the file name + "." + six letters or digits.
// Nothing else is touched, and a file that cannot be removed is left as it is.
void removeLeftoverTemporaries(const std::string& path);

// Writes every byte, continuing short writes and retrying interrupted ones.
void writeAll(int fd, cts::ByteView data);

// Compact JSON with sorted keys, every "/" written as "\/", and one line feed.
cts::Bytes jsonBytes(const nlohmann::json& value);

// Seconds on a clock that only moves forward (CLOCK_MONOTONIC).
double monotonic();

// The wall clock in whole microseconds since 1970.
std::int64_t wallClockUS();

// prefix + detail + ": " + the C library's text for errno. errno is read before
// anything is built: building the message allocates, and allocating may change errno.
// So call it straight after the failed call, with the pieces unjoined.
cts::PoloError systemError(const char* prefix, std::string_view detail = {});

} // namespace tg
