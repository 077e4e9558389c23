#pragma once

// Programs the tests run as peers (tshark, python3, dbus-daemon, …) are installed
// by scripts/setup.sh. A test that needs one asserts it is there, so a missing
// program fails the test with its name instead of a puzzling later failure.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace test_support {

// Where `program` would be run from: itself when it names a path, else the first
// executable of that name on PATH; "" when there is none.
inline std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return "";
        rest.remove_prefix(colon + 1);
    }
}

inline ::testing::AssertionResult installed(const std::string& program) {
    if (!programPath(program).empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program
                                         << " is missing; this test needs it (scripts/setup.sh installs it)";
}

} // namespace test_support
