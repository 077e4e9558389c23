#pragma once

// Temporary folders, file contents and refusal messages, for the tests of every layer.

#include "CTSProtocol/PoloError.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Runs `action` in a child process after `setup` (limits, another user) so that the
// change stays out of the test process; returns the PoloError message it raised.
// A setup that fails ends the child with a non-zero status, which comes back as text.
inline std::string errorInChild(const std::function<void()>& setup, const std::function<void()>& action) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFDs[0]);
        setup();
        const std::string message = errorOf(action);
        (void)!::write(pipeFDs[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipeFDs[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(pipeFDs[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "child failed with status " + std::to_string(WEXITSTATUS(status));
    return message;
}

// In a child of errorInChild: becomes the unprivileged user nobody (root ignores
// file modes), with no supplementary group left over from root.
inline void becomeNobody() {
    const gid_t nogroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(97);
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
