#pragma once

// Temporary folders, file contents and refusal messages, for the tests of every layer.

#include "CTSProtocol/PoloError.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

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

// Files may not grow beyond `bytes` while it lives: writes past the limit fail with
// EFBIG, as on a full disk, but the process can restore the limit afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The process may map no more than `extra` bytes beyond what it maps now while this
// lives, so that a runaway allocation fails at once instead of exhausting the machine.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t extra) {
        ::getrlimit(RLIMIT_AS, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = mappedBytes() + extra;
        ::setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    static rlim_t mappedBytes() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
        throw std::runtime_error("no VmSize in /proc/self/status");
    }

private:
    rlimit saved_{};
};

} // namespace test_files
