// The text folder made read-only while the engine writes into it.
//
// Tests run as root here, and root ignores permission bits, so the scenario runs in
// a child process that gives up root first (uid and gid 65534) and then really
// cannot write to a folder of mode 0555. Unlike replacing the folder or mounting it
// read-only, this is exactly what an operator's chmod or a locked share does, and it
// needs no privilege beyond the one the child drops.

#include "tests/app/engine/EngineFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

using nlohmann::json;

namespace {

// Failures in the child reach the parent through its standard error.
struct ChildChecks {
    bool failed = false;
    void operator()(bool ok, const std::string& what) {
        if (ok) return;
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
        failed = true;
    }
};

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct ReadOnlyFolder : EngineTest {
    void dropRoot(ChildChecks& check) {
        if (::geteuid() != 0) return;
        check(::chown(dir.path.c_str(), 65534, 65534) == 0, "chown the folder");
        check(::setgid(65534) == 0 && ::setuid(65534) == 0, std::string("drop root: ") + std::strerror(errno));
    }

    // Runs in the child; its exit status tells the parent whether every check held.
    [[noreturn]] void writeIntoAFolderThatTurnsReadOnly() {
        ChildChecks check;
        dropRoot(check);
        const std::filesystem::path out = dir.path / "out";
        std::filesystem::create_directories(out);
        auto chosen = options();
        for (auto& [key, file] : chosen.paths) file = (out / (key + ".txt")).string();
        chosen.jsonEnabled = true;
        chosen.jsonPath = (out / "recording.json").string();
        startWritingWith(chosen, showing('5'));
        check(readFile(chosen.paths["clock"]) == "5:07", "first value written");
        const auto before = entries(out);
        std::map<std::string, std::string> texts;
        for (const auto& [key, file] : chosen.paths) texts[key] = readFile(file);
        const std::string recording = readFile(chosen.jsonPath);

        check(::chmod(out.c_str(), 0555) == 0, "chmod");
        t += 1;
        feed(showing('6'));
        const json state = engine.tick();
        const std::string error = state["error"];
        check(error.rfind("Writing stopped: ", 0) == 0, "error '" + error + "'");
        check(error.find(std::strerror(EACCES)) != std::string::npos, "the system's reason in '" + error + "'");
        check(state["writing"] == false, "writing stopped");
        // Nothing half-written and nothing left behind: each file holds a complete
        // earlier text (the first value, or blank if blanking got through).
        check(entries(out) == before, "no temporary files");
        for (const auto& [key, file] : chosen.paths) {
            const std::string text = readFile(file);
            check(text == texts[key] || text.empty(), key + " holds '" + text + "'");
        }
        check(readFile(chosen.jsonPath) == recording, "the recording keeps its last complete document");

        // Writable again: writing starts over and the new value lands.
        check(::chmod(out.c_str(), 0755) == 0, "chmod back");
        engine.first().startWriting();
        engine.tick();
        check(engine.first().writing && readFile(chosen.paths["clock"]) == "6:07",
              "writing again: clock '" + readFile(chosen.paths["clock"]) + "', error '" + engine.error + "'");
        std::fflush(stderr);
        std::_Exit(check.failed ? 1 : 0);
    }
};

TEST_F(ReadOnlyFolder, WritingStopsWithTheSystemsMessageAndTheFilesKeepTheirLastText) {
    EXPECT_EXIT(writeIntoAFolderThatTurnsReadOnly(), ::testing::ExitedWithCode(0), "");
}

} // namespace
