/*
 * Starts the service on settings files in various conditions and checks what it takes from them
 * and what it writes back. A test that needs a file puts it in place before start, since that is
 * when settings are read, then looks at the pushed state, the engine's options or the bytes on
 * disk. Saves follow from commands, so a test sends one when it needs the file written. The last
 * test covers only how the file's path is chosen.
 */
#include "tests/app/service/ServiceHarness.h"
#include "app/files/OutputFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace service_test;

namespace {

const char* optionKeys[] = {"paths",        "stale_seconds", "video_sync_delay_ms", "policy",
                            "text_enabled", "json_enabled",  "json_format",         "json_path"};

// Five distinct text paths in one folder.
json paths(const std::string& folder) { return tg::defaultTextPaths(folder); }

TEST(Settings, FirstRunUsesTheDefaultsAndWritesNothingUntilTheFirstSave) {
    ServiceHarness h;
    h.start();
    const json first = h.states.front();
    EXPECT_EQ(first["error"], "");
    for (const char* key : optionKeys) EXPECT_TRUE(first["settings"].contains(key)) << key;
    EXPECT_EQ(first["settings"]["policy"], "blank");
    EXPECT_FALSE(fs::exists(h.settingsPath()));

    // The home team is not among the option keys, yet changing it writes out the whole set,
    // defaults included.
    h.send(h.command("home_team", {{"home_team", "dark"}}));
    const json saved = json::parse(slurp(h.settingsPath()));
    for (const char* key : optionKeys) EXPECT_TRUE(saved.contains(key)) << key;
    EXPECT_EQ(saved["home_team"], "dark");
    EXPECT_TRUE(saved["selected"].is_null());
}

TEST(Settings, ALegacyFileIsTakenOverByteForByteOnce) {
    ServiceHarness h;
    const std::string legacy = h.dir / "Ostrel/settings.json";
    // Uneven spacing, an unescaped slash and an unknown key make this text differ from what
    // parsing and rewriting would give, so equal bytes show a plain copy.
    const std::string bytes =
        "{ \"stale_seconds\": 7,\n  \"policy\": \"hold\", \"home_team\": \"light\",\n"
        "  \"selected\": \"15|1234|00:11:22:33:44:55:66:77\", \"custom\": [1, \"a/b\"] }\n";
    spit(legacy, bytes);
    auto s = h.setup();
    s.legacySettingsPath = legacy;
    h.start(s);
    EXPECT_EQ(h.state()["error"], "");
    EXPECT_EQ(slurp(h.settingsPath()), bytes);
    EXPECT_EQ(slurp(legacy), bytes) << "the legacy file stays";
    EXPECT_EQ(h.service->engine().first().options.staleSeconds, 7);
    EXPECT_EQ(h.service->engine().first().options.policy, "hold");
    EXPECT_EQ(h.state()["home_team"], "light");
    EXPECT_EQ(h.state()["selected"], "15|1234|00:11:22:33:44:55:66:77");

    // With both files only the current one is read, and nothing is copied.
    ServiceHarness both;
    spit(both.settingsPath(), "{\"stale_seconds\": 5}");
    auto s2 = both.setup();
    s2.legacySettingsPath = legacy;
    both.start(s2);
    EXPECT_EQ(both.service->engine().first().options.staleSeconds, 5);
    EXPECT_EQ(slurp(both.settingsPath()), "{\"stale_seconds\": 5}");
}

TEST(Settings, LoadFailuresAreReportedAndStopWhereTheyHappen) {
    struct Case {
        std::string name;
        std::string file; // empty: a directory stands where the file should be
        std::string error; // exact, or a prefix when it ends in ": "
        bool homeApplied;
    };
    const std::string prefix = "Could not load settings: ";
    const Case cases[] = {
        {"invalid JSON", "{\"stale_seconds\": ", prefix, false},
        {"not an object", "[1, 2]", prefix + "Settings file is not a JSON object.", false},
        {"invalid options", R"({"stale_seconds": 100, "home_team": "dark", "selected": "k"})",
         prefix + "Stale timeout must be between 0.5 and 60 seconds.", false},
        {"refused home team", R"({"stale_seconds": 9, "home_team": "purple", "selected": "k"})", prefix, false},
        {"unreadable", "", prefix, false},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        // A directory here exists but cannot be read as a file. That differs from a first run,
        // where nothing is there and no error is reported.
        if (c.file.empty()) fs::create_directories(h.settingsPath());
        else spit(h.settingsPath(), c.file);
        h.start();
        const std::string error = h.state()["error"];
        // A bare prefix means the test leaves the rest of the message open and only requires that
        // there is some.
        if (c.error == prefix) {
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.name << ": " << error;
            EXPECT_GT(error.size(), prefix.size()) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // Two cases carry a "selected" of "k" along with a refused value, so null here shows that
        // loading stopped before applying it.
        EXPECT_TRUE(h.state()["selected"].is_null()) << c.name;
        EXPECT_TRUE(h.state()["home_team"].is_null()) << c.name;
        EXPECT_EQ(h.service->engine().first().options.policy, "blank") << c.name;
    }

    // The first save after an unreadable file replaces it with a fresh document.
    ServiceHarness h;
    spit(h.settingsPath(), "{broken");
    h.start();
    h.send(h.command("home_team", {{"home_team", "light"}}));
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["home_team"], "light");
}

TEST(Settings, AFailedMigrationLeavesEverythingElseApplied) {
    ServiceHarness h;
    spit(h.dir / "blocker", "a file where a folder should be");
    const std::string legacy = h.dir / "Ostrel/settings.json";
    spit(legacy, R"({"stale_seconds": 7, "selected": "k"})");
    auto s = h.setup();
    // The path runs through a regular file, so its folder cannot be made and the copy fails. The
    // legacy values are in force all the same: a timeout of 7 and the selection k.
    s.settingsPath = h.dir / "blocker/Kestrin/settings.json";
    s.legacySettingsPath = legacy;
    h.start(s);
    const std::string error = h.state()["error"];
    EXPECT_EQ(error.rfind("Could not load settings: ", 0), 0u) << error;
    EXPECT_EQ(h.service->engine().first().options.staleSeconds, 7);
    EXPECT_EQ(h.state()["selected"], "k");
}

TEST(Settings, ValuesOfAnotherTypeFallBackToTheirDefaults) {
    ServiceHarness h;
    // The timeout is text, the delay a boolean and the selection a number, while "JSONL" is text
    // but in capitals. None of these is an error: their defaults apply, and the valid paths beside
    // them are still taken.
    spit(h.settingsPath(), json({{"stale_seconds", "5"},
                                 {"video_sync_delay_ms", true},
                                 {"json_format", "JSONL"},
                                 {"text_enabled", 1},
                                 {"paths", paths("/Volumes/Show")},
                                 {"home_team", nullptr},
                                 {"selected", 12}})
                               .dump());
    h.start();
    const auto& options = h.service->engine().first().options;
    EXPECT_EQ(h.state()["error"], "");
    EXPECT_EQ(options.staleSeconds, 3.0);
    EXPECT_EQ(options.videoSyncDelayMS, 0);
    EXPECT_EQ(options.jsonFormat, cts::CTSDataFormat::json);
    EXPECT_TRUE(options.textEnabled);
    EXPECT_EQ(options.paths.at("clock"), "/Volumes/Show/clock.txt");
    // No json_path was given, so the default file goes into the folder of the text paths.
    EXPECT_EQ(options.jsonPath, "/Volumes/Show/kestrin.json");
    EXPECT_TRUE(h.state()["home_team"].is_null());
    EXPECT_TRUE(h.state()["selected"].is_null());
}

TEST(Settings, KeysTheServiceDoesNotKnowSurviveEverySave) {
    ServiceHarness h;
    const json custom = {{"nested", {1, "a/b", {{"x", nullptr}}}}};
    spit(h.settingsPath(), json({{"custom", custom}, {"zeta", true}, {"stale_seconds", 4}}).dump());
    h.start();
    // Two saves by different commands, since each must carry the unknown keys forward.
    h.send(h.command("home_team", {{"home_team", "dark"}}));
    h.send(h.command("configure", {{"stale_seconds", 6}, {"capture_path", ""}}));
    const std::string bytes = slurp(h.settingsPath());
    const json saved = json::parse(bytes);
    EXPECT_EQ(saved["custom"], custom);
    EXPECT_EQ(saved["zeta"], true);
    EXPECT_EQ(saved["stale_seconds"], 6);
    EXPECT_EQ(saved["capture_path"], "");
    // An escaped slash parses to the same value, so it can only be seen in the raw bytes, not in
    // the parsed document.
    EXPECT_NE(bytes.find(R"("a\/b")"), std::string::npos) << "written by the shared JSON writer";
    EXPECT_EQ(bytes.back(), '\n');
}

TEST(Settings, TheWindowStyleIsKeptAndAStyleItDoesNotKnowIsRefused) {
    ServiceHarness h;
    h.start();
    h.send(h.command("appearance", {{"appearance", "dark"}}));
    EXPECT_EQ(h.states.back()["error"], "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["appearance"], "dark");
    h.send(h.command("appearance", {{"appearance", "sepia"}}));
    EXPECT_EQ(h.states.back()["error"], "Choose Light, Dark or System.");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["appearance"], "dark");

    // A second service on a copy of the file shows that the style is read back at start, not just
    // stored.
    ServiceHarness again;
    spit(again.settingsPath(), slurp(h.settingsPath()));
    again.start();
    EXPECT_EQ(again.states.front()["settings"]["appearance"], "dark");
}

TEST(Settings, PathsFollowTheXDGConfigFolder) {
    EXPECT_EQ(tg::NativeService::preferencesPath(fs::path("/home/op")), "/home/op/.config/Kestrin/settings.json");
    EXPECT_EQ(tg::NativeService::previousPreferencesPath(fs::path("/home/op")), "/home/op/.config/Ostrel/settings.json");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer lead to the old value after setenv.
    // Whether saved is null still tells if the variable was set at all, so an unset one is removed
    // again rather than left empty.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(tg::NativeService::preferencesPath(), "/srv/config/Kestrin/settings.json");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative folder is passed over, and the path falls back to .config in the home folder.
    EXPECT_EQ(tg::NativeService::preferencesPath(), (tg::homeDirectory() / ".config/Kestrin/settings.json").string());
    if (saved) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
