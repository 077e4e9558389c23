#pragma once

// A fresh directory per test, small helpers to look at what landed on disk, and
// the message of a refused operation.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/TestFiles.h"

// The message `operation` fails with; "" when it succeeds.
inline std::string failureOf(const std::function<void()>& operation) { return test_files::errorOf(operation, ""); }

using TempDirectory = test_files::TempFolder;
using test_files::readFile;

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Tells which files were replaced since the last look. Every atomic replacement
// brings a new inode; holding the previous file open keeps its inode number from
// being handed to the next temporary file.
class ReplacementWatch {
public:
    ~ReplacementWatch() {
        for (auto& [path, fd] : held_) ::close(fd);
    }
    // True when the file at `path` is another file than at the previous call (or than
    // nothing, the first time it exists).
    bool replaced(const std::string& path) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) return false;
        auto found = held_.find(path);
        if (found != held_.end()) {
            struct stat before {};
            ::fstat(found->second, &before);
            if (before.st_ino == now.st_ino && before.st_dev == now.st_dev) return false;
            ::close(found->second);
            held_.erase(found);
        }
        held_[path] = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return true;
    }

private:
    std::map<std::string, int> held_;
};

using test_files::FileSizeLimit;
