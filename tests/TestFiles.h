#pragma once

// Temporary folders, file contents and refusal messages, for the tests of every layer.

#include "CTSProtocol/PoloError.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_files {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempFolder {
public:
    std::filesystem::path path;

    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallyglass-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The message of the PoloError that `action` raises, or `none` when it raises nothing.
inline std::string errorOf(const std::function<void()>& action, const std::string& none = "(no error)") {
    try {
        action();
    } catch (const cts::PoloError& error) {
        return error.message;
    }
    return none;
}

// A file's bytes as text; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace test_files
