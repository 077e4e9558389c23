#pragma once

// Running the command-line tools as a user would, in a fresh folder per test.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tools_test {

namespace fs = std::filesystem;
using nlohmann::json;

using Folder = test_files::TempFolder;
using test_files::readFile;

struct Outcome {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// In a child: replaces it by the program, with standard output on `out` and
// standard error on `err` (-1 keeps the test's).
[[noreturn]] inline void become(const std::vector<std::string>& args, int out, int err) {
    ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

inline int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end with standard output and error captured in `folder`.
inline Outcome run(const std::vector<std::string>& args, const Folder& folder) {
    const std::string out = folder / ".stdout", err = folder / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0)
        become(args, ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
               ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const int status = waitFor(pid);
    return {status, readFile(out), readFile(err)};
}

// A program that keeps running beside the test, with the first lines it printed.
// One that a failed test leaves behind is ended.
struct Started {
    pid_t pid = -1;
    std::vector<std::string> lines;

    Started() = default;
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitFor(pid);
        }
    }
    int wait() { return waitFor(std::exchange(pid, -1)); }
};

inline void start(Started& started, const std::vector<std::string>& args, std::size_t lines) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    started.pid = ::fork();
    if (started.pid == 0) become(args, out[1], -1);
    ::close(out[1]);
    std::string line;
    for (char c; started.lines.size() < lines && ::read(out[0], &c, 1) == 1;) {
        if (c != '\n') {
            line += c;
        } else {
            started.lines.push_back(line);
            line.clear();
        }
    }
    ::close(out[0]);
}

inline std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

} // namespace tools_test
