/*
 * Checks that output options are held to their ranges, that paths are brought to one resolved form
 * and that two outputs cannot share a file. validate() both judges and rewrites: on success the
 * object holds resolved paths and the current policy name, on failure it throws with a message.
 * Most cases take valid paths in a temporary folder from textIn(), spoil one thing and compare the
 * message that failure() returns. The last tests cover the defaults, which depend on HOME, so a
 * fixture swaps that variable and puts it back.
 */
#include "app/engine/OutputOptions.h"

#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"
#include "tests/app/publication/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using tg::OutputOptions;

namespace {

// Overwrites the paths that a default object already has, so the set of fields comes from
// OutputOptions itself. The recording path is set too, but is not checked until a test turns
// jsonEnabled on.
OutputOptions textIn(const TempDirectory& dir) {
    OutputOptions options;
    for (auto& [key, path] : options.paths) path = dir / (key + ".txt");
    options.jsonPath = dir / "kestrin.json";
    return options;
}

// Takes a copy because validate() rewrites the object; the caller's options stay as they were.
// Valid options give an empty string, which is what the accepted rows of the table below expect.
std::string failure(OutputOptions options) {
    return failureOf([&] { options.validate(); });
}

} // namespace

TEST(OutputOptions, RangesAndPolicy) {
    TempDirectory dir;
    const std::string stale = "Stale timeout must be between 0.5 and 60 seconds.";
    const std::string delay = "Video sync delay must be between 0 and 5000 ms.";
    const std::string policy = "Unknown stale-data policy.";
    // Every comparison with NaN is false, so a check that only rejects values below the minimum or
    // above the maximum would let it through. The check has to accept what lies inside the range
    // instead.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double staleSeconds, delayMS;
        std::string policy, message;
    } cases[] = {
        {0.5, 0, "blank", ""},    {60, 5000, "hold", ""},  {0.49, 0, "blank", stale}, {60.01, 0, "blank", stale},
        {inf, 0, "blank", stale}, {nan, 0, "blank", stale}, {3, -1, "blank", delay},  {3, 5000.5, "blank", delay},
        {3, nan, "blank", delay}, {3, 0, "Show", policy},   {3, 0, "", policy},
        {0.1, 0, "Show", stale}, // the stale timeout is reported before the policy
    };
    // Rows at 0.5 and 60 seconds and at 0 and 5000 ms show that both ends are allowed; 0.49,
    // 60.01, -1 and 5000.5 lie just outside.
    for (const auto& c : cases) {
        OutputOptions options = textIn(dir);
        options.staleSeconds = c.staleSeconds;
        options.videoSyncDelayMS = c.delayMS;
        options.policy = c.policy;
        EXPECT_EQ(failure(options), c.message) << c.staleSeconds << " " << c.delayMS << " " << c.policy;
    }

    // An older policy name is accepted and replaced by its current one, so code after validate()
    // meets only "show". The table above shows that "Show" with a capital is refused.
    OutputOptions legacy = textIn(dir);
    legacy.policy = "placeholder";
    legacy.validate();
    EXPECT_EQ(legacy.policy, "show");
}

TEST(OutputOptions, TextPathsAreNormalisedAndDistinct) {
    TempDirectory dir;
    std::filesystem::create_directory(dir.path / "real");
    std::filesystem::create_directory_symlink(dir.path / "real", dir.path / "link");

    OutputOptions options = textIn(dir);
    options.paths["clock"] = dir / "link/clock.txt";
    // A key that is no output field is dropped, which is why five paths remain and this relative
    // one raises no error.
    options.paths["extra"] = "kept nowhere";
    options.validate();
    EXPECT_EQ(options.paths.size(), 5u);
    // The link in the folder part is resolved although clock.txt itself does not exist yet.
    EXPECT_EQ(options.paths["clock"], dir / "real/clock.txt");

    OutputOptions twice = textIn(dir);
    // Both spellings come down to real/clock.txt, so comparing the strings as entered would miss
    // the clash.
    twice.paths["period"] = dir / "link/../real/clock.txt";
    twice.paths["clock"] = dir / "real/clock.txt";
    EXPECT_EQ(failure(twice), "Each field needs a distinct text file.");

    OutputOptions missing = textIn(dir);
    // A field without a path fails with the same message as an unusable path.
    missing.paths.erase("light_score");
    EXPECT_EQ(failure(missing), "Choose an absolute output path ending in .txt.");

    // Switched off, nonsense paths are neither checked nor touched.
    OutputOptions off = textIn(dir);
    off.textEnabled = false;
    off.paths = {{"clock", "nonsense"}};
    off.validate();
    EXPECT_EQ(off.paths, (std::map<std::string, std::string>{{"clock", "nonsense"}}));
}

TEST(OutputOptions, TheFirstFailingTextPathInFieldOrderIsReported) {
    TempDirectory dir;
    // Field order puts the light score before the dark score; both name and reverse order do not.
    std::filesystem::create_directory(dir.path / "light.txt");
    // Both folders are invalid outputs, so the message tells which was checked first. Walking the
    // map would reach dark_score before light_score, so validation has to follow the field table.
    std::filesystem::create_directory(dir.path / "dark.txt");
    OutputOptions options = textIn(dir);
    options.paths["light_score"] = dir / "light.txt";
    options.paths["dark_score"] = dir / "dark.txt";
    EXPECT_EQ(failure(options), "Output is not a regular file: " + dir / "light.txt");
}

TEST(OutputOptions, TildeAndFullSpellingOfOneFileAreTheSame) {
    const char* home = std::getenv("HOME");
    // Building a std::string from a null pointer is undefined, so the test ends here when HOME is
    // unset.
    ASSERT_NE(home, nullptr);
    OutputOptions options;
    options.paths["clock"] = "~/tallyglass-options-test/a.txt";
    options.paths["period"] = std::string(home) + "/tallyglass-options-test/a.txt";
    EXPECT_EQ(failure(options), "Each field needs a distinct text file.");
}

TEST(OutputOptions, RecordingPath) {
    TempDirectory dir;
    writeFile(dir / "kestrin.json", "");
    std::filesystem::create_symlink(dir.path / "kestrin.json", dir.path / "clock.txt");

    // A text path that is a link to the recording passes the suffix check on its own name.
    OutputOptions clash = textIn(dir);
    // clock.txt resolves to kestrin.json, the recording's own path. The clash shows up only when
    // resolved paths are compared, and only while both outputs are on.
    clash.jsonEnabled = true;
    EXPECT_EQ(failure(clash), "Recording and text outputs must use distinct files.");
    clash.textEnabled = false;
    clash.validate();
    EXPECT_EQ(clash.jsonPath, dir / "kestrin.json");

    OutputOptions lines = textIn(dir);
    // Moves the clock off the link, so that the clash cannot hide the suffix error expected next.
    lines.paths["clock"] = dir / "other.txt";
    lines.jsonEnabled = true;
    lines.jsonFormat = cts::CTSDataFormat::jsonl;
    EXPECT_EQ(failure(lines), "Choose an absolute output path ending in .jsonl.");
    // The suffix is compared without regard to case, but the name keeps its capitals. The "a/.."
    // part disappears even though no folder "a" exists.
    lines.jsonPath = dir / "a/../rec.JSONL";
    lines.validate();
    EXPECT_EQ(lines.jsonPath, dir / "rec.JSONL");

    // Not enabled: the recording path is left as it is.
    OutputOptions off = textIn(dir);
    off.paths["clock"] = dir / "other.txt";
    off.jsonPath = "relative.json";
    off.validate();
    EXPECT_EQ(off.jsonPath, "relative.json");
}

TEST(OutputOptions, DefaultsAndJSONForm) {
    const OutputOptions options;
    const std::string documents = std::string(std::getenv("HOME")) + "/Documents/";
    // Compared as a whole, so an added, missing or renamed key fails as well. Numbers compare by
    // value, so the integer 3 also equals a stored 3.0.
    const nlohmann::json expected = {
        {"paths",
         {{"shotclock", documents + "shotclock.txt"},
          {"clock", documents + "clock.txt"},
          {"light_score", documents + "light_score.txt"},
          {"dark_score", documents + "dark_score.txt"},
          {"period", documents + "period.txt"}}},
        {"stale_seconds", 3},
        {"video_sync_delay_ms", 0},
        {"policy", "blank"},
        {"text_enabled", true},
        {"json_enabled", false},
        {"json_format", "json"},
        {"json_path", documents + "kestrin.json"},
    };
    EXPECT_EQ(options.json(), expected);

    OutputOptions lines;
    lines.jsonFormat = cts::CTSDataFormat::jsonl;
    EXPECT_EQ(lines.json()["json_format"], "jsonl");
}

// HOME is the environment's to set, and nothing makes it absolute.
class RelativeHome : public ::testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    RelativeHome() {
        if (const char* home = std::getenv("HOME")) saved_ = home;
        ::setenv("HOME", "relhome", 1);
    }
    ~RelativeHome() override {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    // Empty means HOME was not set at all, which the destructor restores with unsetenv rather than
    // with an empty value.
    std::optional<std::string> saved_;
};

TEST_F(RelativeHome, DefaultPathsAreStillAbsoluteAndInOneFolder) {
    EXPECT_TRUE(tg::homeDirectory().is_absolute()) << tg::homeDirectory();
    const OutputOptions options;
    const std::filesystem::path folder = std::filesystem::path(options.jsonPath).parent_path();
    EXPECT_TRUE(folder.is_absolute()) << options.jsonPath;
    EXPECT_EQ(folder.filename(), "Documents");
    // Comparing every parent with the recording's folder shows that a relative HOME is resolved
    // the same way for all defaults.
    for (const auto& [key, path] : options.paths) EXPECT_EQ(std::filesystem::path(path).parent_path(), folder) << path;
    EXPECT_TRUE(tg::defaultOutputDirectory("relhome").is_absolute());
}
