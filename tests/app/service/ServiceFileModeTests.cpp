// Who may read what the service writes: the text files and the recording as the
// user's umask says, like any file the user makes (an OBS under another account
// reads them); the settings, which hold the overlay's token, and the captures stay
// the user's own.

#include "tests/app/service/ServiceHarness.h"

#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace service_test;
namespace frames = service_frames;

namespace {

// Returns 0 when the file can't be examined, which matches none of the expected modes, so a
// missing file fails the check.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    // Keeps the permission and special bits and drops the file type.
    return status.st_mode & 07777;
}

// Sets the process's umask for one scope.
class Umask {
public:
    // umask() returns the mask it replaces, which the destructor puts back.
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    // A copy would restore the old mask a second time, possibly in the middle of another scope.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t before_;
};

TEST(ServiceFileModes, OutputsFollowTheUmaskWhileSettingsAndCapturesStayPrivate) {
    // Each mask comes with the mode that it leaves of 0666: 022 clears write for group and others,
    // giving 0644, and 077 clears everything for them, giving 0600.
    for (const auto& [mask, shared] : {std::pair{mode_t{022}, 0644u}, std::pair{mode_t{077}, 0600u}}) {
        // The mask is octal and would print as 18 in decimal, so the digits are spelled out.
        SCOPED_TRACE("umask 0" + std::to_string(mask == 022 ? 22 : 77));
        // Set before the harness exists, so that everything the service creates falls under it,
        // and restored only after the harness is destroyed.
        const Umask scope(mask);
        ServiceHarness h;
        Pty pty;
        fs::create_directories(h.dir.path / "dev");
        const std::string port = h.dir / "dev/ttyACM0";
        fs::create_symlink(pty.slave(), port);
        auto s = h.setup();
        s.portsProvider = [&h] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        h.start(std::move(s));
        const std::string capture = h.dir / "capture.pcap";
        ASSERT_EQ(h.send(h.command("connect", {{"port", port}, {"capture_path", capture}}))["error"], "");
        cts::Bytes bytes = frames::status(15, 9'000'000);
        const cts::Bytes radio = poolA.radio({"7:45", 30, '2', 3, 4}, 9'000'500, 1);
        bytes.insert(bytes.end(), radio.begin(), radio.end());
        pty.send(bytes);
        // Long enough for the records held back for the capture clock to be written.
        h.advance(2.2);
        h.send(h.command("select", {{"id", poolA.key()}}));
        ASSERT_EQ(h.send(h.command("write", h.options()))["writing"], true);
        h.service->engine().first().recording->flush();

        for (const char* field : {"shotclock", "clock", "light_score", "dark_score", "period"})
            EXPECT_EQ(modeOf(h.dir / ("out/" + std::string(field) + ".txt")), shared) << field;
        EXPECT_EQ(modeOf(h.dir / "out/recording.json"), shared);
        // The expected mode is 0600 under both masks, so 022 is the one that shows these files
        // don't simply follow the umask.
        EXPECT_EQ(modeOf(h.settingsPath()), 0600u);
        for (const std::string suffix : {"", ".serial.bin", ".records.jsonl"}) EXPECT_EQ(modeOf(capture + suffix), 0600u) << suffix;

        h.send(h.command("stop_writing"));
        json options = h.options();
        // The line-by-line format goes to a file of its own, so its mode is checked separately.
        options["json_format"] = "jsonl";
        options["json_path"] = h.dir / "out/recording.jsonl";
        ASSERT_EQ(h.send(h.command("write", options))["writing"], true);
        h.send(h.command("stop_writing"));
        EXPECT_EQ(modeOf(h.dir / "out/recording.jsonl"), shared);
    }
}

} // namespace
