// A capture never overwrites a file that appears after its path was checked: the
// files are created exclusively, so whoever creates a name first keeps it. A
// capture that may take the next free name moves on instead of failing.

#include "app/capture/CaptureFiles.h"

#include "tests/app/capture/CaptureFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using fixtures::TempDir;
using fixtures::errorOf;
using fixtures::readFile;

namespace {

const cts::Bytes precious{'k', 'e', 'e', 'p'};

int createExclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, precious.data(), precious.size()), static_cast<ssize_t>(precious.size()));
        ::close(fd);
    }
    return fd;
}

TEST(CaptureFilesRace, AFileThatAppearsAfterValidationIsLeftAlone) {
    for (const std::string suffix : {"", tg::CaptureFiles::rawSuffix, tg::CaptureFiles::notesSuffix}) {
        SCOPED_TRACE("suffix '" + suffix + "'");
        TempDir dir;
        const std::string path = tg::CaptureFiles::validate(dir.file("game.pcap"));
        ASSERT_GE(createExclusive(path + suffix), 0); // another program gets there first
        EXPECT_EQ(errorOf([&] { tg::CaptureFiles files(path); }),
                  "Capture or sidecar already exists. Choose a new filename.");
        EXPECT_EQ(readFile(path + suffix), precious);
    }
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CaptureNames, NumberedNamesKeepTheFolderAndTheExtension) {
    EXPECT_EQ(tg::CaptureFiles::numbered("/a.b/game.pcap", 2), "/a.b/game-2.pcap");
    EXPECT_EQ(tg::CaptureFiles::numbered("/a/final.game.PCAP", 12), "/a/final.game-12.PCAP");
}

// Any of the three files makes a name taken; nothing that was there is touched.
TEST(CaptureNames, ATakenNameGivesTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> existing;
        std::string used;
    };
    const Case cases[] = {
        {{}, "game.pcap"},
        {{"game.pcap"}, "game-2.pcap"},
        {{"game.pcap.serial.bin"}, "game-2.pcap"},
        {{"game.pcap.records.jsonl"}, "game-2.pcap"},
        {{"game.pcap", "game-2.pcap.records.jsonl"}, "game-3.pcap"},
        {{"game.pcap", "game-3.pcap"}, "game-2.pcap"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string trace = "existing:";
        for (const auto& name : c.existing) {
            ASSERT_GE(createExclusive(dir.file(name)), 0);
            trace += " " + name;
        }
        SCOPED_TRACE(trace);
        {
            tg::CaptureFiles files(dir.file("game.pcap"), tg::CaptureFiles::Naming::nextFree);
            EXPECT_EQ(files.path(), dir.file(c.used));
        }
        EXPECT_EQ(readFile(dir.file(c.used)).size(), 24u);
        for (const auto& name : c.existing) EXPECT_EQ(readFile(dir.file(name)), precious) << name;
        std::vector<std::string> expected = c.existing;
        for (const std::string suffix : {"", tg::CaptureFiles::rawSuffix, tg::CaptureFiles::notesSuffix})
            expected.push_back(c.used + suffix);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(dir.path), expected);
    }
}

TEST(CaptureNames, ExactNamesAndBadPathsStillFail) {
    TempDir dir;
    ASSERT_GE(createExclusive(dir.file("game.pcap.serial.bin")), 0);
    EXPECT_EQ(errorOf([&] { tg::CaptureFiles files(dir.file("game.pcap")); }),
              "Capture or sidecar already exists. Choose a new filename.");
    EXPECT_EQ(errorOf([&] { tg::CaptureFiles files("relative.pcap", tg::CaptureFiles::Naming::nextFree); }),
              "Choose an absolute output path ending in .pcap.");
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"game.pcap.serial.bin"});
}

// Holds every open of one file under a folder until the test lets it go, through
// fanotify permission events: the opening thread waits in the kernel while the test
// acts, so the race happens exactly where it must, every time.
class OpenGate {
public:
    OpenGate(const std::string& folder, std::string held) : held_(std::move(held)) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            problem_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            problem_ = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
            return;
        }
        listener_ = std::thread([this] { listen(); });
    }
    ~OpenGate() {
        stop_ = true;
        if (listener_.joinable()) listener_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool available() const { return fd_ >= 0; }
    // Why the gate could not be set up.
    const std::string& problem() const { return problem_; }
    // Runs `during` on another thread while the next open of the held file waits.
    void hold(std::function<void()> during) {
        during_ = std::move(during);
        armed_ = true;
    }
    // True once `during` has run.
    bool happened() const { return done_; }

private:
    void listen() {
        std::optional<fanotify_event_metadata> waiting;
        std::thread actor;
        while (!stop_) {
            if (waiting && done_) {
                allow(*waiting);
                waiting.reset();
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
                 event = FAN_EVENT_NEXT(event, n)) {
                if (event->fd < 0) continue;
                char link[64];
                char target[4096] = {};
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
                const ssize_t size = ::readlink(link, target, sizeof target - 1);
                if (armed_ && !waiting && size > 0 && held_ == std::string(target, static_cast<std::size_t>(size))) {
                    armed_ = false;
                    waiting = *event;
                    // The action runs on its own thread: its own opens come back here for an answer.
                    actor = std::thread([this] {
                        during_();
                        done_ = true;
                    });
                } else {
                    allow(*event);
                }
            }
        }
        if (waiting) allow(*waiting);
        if (actor.joinable()) actor.join();
    }
    void allow(const fanotify_event_metadata& event) {
        const fanotify_response response{event.fd, FAN_ALLOW};
        (void)::write(fd_, &response, sizeof response);
        ::close(event.fd);
    }

    int fd_ = -1;
    std::string problem_;
    std::string held_;
    std::thread listener_;
    std::function<void()> during_;
    std::atomic<bool> armed_{false}, done_{false}, stop_{false};
};

// The capture has been validated and its PCAP file is being opened when another
// program creates the record sidecar: creating it fails instead of truncating it.
TEST(CaptureFilesRace, ASidecarCreatedDuringCreationIsNeverOverwritten) {
    TempDir dir;
    const std::string path = dir.file("game.pcap");
    const std::string notes = path + tg::CaptureFiles::notesSuffix;
    OpenGate gate(std::filesystem::path(path).parent_path().string(), path);
    // Tests run as root; fanotify permission events need CAP_SYS_ADMIN.
    ASSERT_TRUE(gate.available()) << gate.problem();
    int created = -1;
    gate.hold([&] { created = createExclusive(notes); });

    const std::string error = errorOf([&] { tg::CaptureFiles files(path); });
    ASSERT_TRUE(gate.happened()) << "the PCAP file was never opened";
    ASSERT_GE(created, 0) << "the other program could not create the sidecar";
    EXPECT_EQ(error, "Cannot create " + notes + ": " + std::strerror(EEXIST));
    EXPECT_EQ(readFile(notes), precious);
    // What the capture created before it stopped stays, closed: the PCAP header and an empty raw sidecar.
    EXPECT_EQ(readFile(path).size(), 24u);
    EXPECT_TRUE(std::filesystem::exists(path + tg::CaptureFiles::rawSuffix));
}

// The name was free when checked, but another program creates a sidecar of it while
// the capture is creating its files: the capture gives the name up, removes what it
// had made for it, and takes the next number.
TEST(CaptureFilesRace, ANameTakenDuringCreationMovesOnToTheNextNumber) {
    for (const std::string held : {"game.pcap", "game-2.pcap"}) {
        SCOPED_TRACE(held);
        TempDir dir;
        if (held != "game.pcap") {
            ASSERT_GE(createExclusive(dir.file("game.pcap")), 0);
        }
        const std::string notes = dir.file(held) + tg::CaptureFiles::notesSuffix;
        OpenGate gate(dir.path.string(), dir.file(held));
        ASSERT_TRUE(gate.available()) << "fanotify permission events need CAP_SYS_ADMIN: " << std::strerror(errno);
        int created = -1;
        gate.hold([&] { created = createExclusive(notes); });

        std::string used;
        {
            tg::CaptureFiles files(dir.file("game.pcap"), tg::CaptureFiles::Naming::nextFree);
            used = files.path();
        }
        ASSERT_TRUE(gate.happened()) << "the PCAP file was never opened";
        ASSERT_GE(created, 0) << "the other program could not create the sidecar";
        const std::string next = held == "game.pcap" ? "game-2.pcap" : "game-3.pcap";
        EXPECT_EQ(used, dir.file(next));
        EXPECT_EQ(readFile(notes), precious);
        EXPECT_EQ(readFile(used).size(), 24u);
        EXPECT_FALSE(std::filesystem::exists(dir.file(held))) << "the given-up PCAP file was left behind";
        EXPECT_FALSE(std::filesystem::exists(dir.file(held) + tg::CaptureFiles::rawSuffix));
    }
}

} // namespace
