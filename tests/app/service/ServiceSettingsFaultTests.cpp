// Damaged settings files: cut short at any byte, values of the wrong type, or not
// JSON at all. The service starts every time, with the loader's message and the
// engine's defaults where the file could not be used.

#include "tests/app/service/ServiceHarness.h"
#include "app/files/OutputFiles.h"

#include <gtest/gtest.h>

using namespace service_test;

namespace {

const std::string prefix = "Could not load settings: ";

// A document with every setting away from its default, its files under `dir`.
json customised(const fs::path& dir) {
    return {{"paths", tg::defaultTextPaths(dir / "show")},
            {"stale_seconds", 7.5},
            {"video_sync_delay_ms", 400},
            {"policy", "show"},
            {"text_enabled", false},
            {"json_enabled", true},
            {"json_format", "jsonl"},
            {"json_path", dir / "show/game.jsonl"},
            {"home_team", "light"},
            {"selected", poolA.key()},
            {"receiver_names", {{"00124b0a0b0c", "Kestrin-Pool1"}}}};
}

struct Loaded {
    std::string error;
    tg::OutputOptions options;
    std::string optionsText; // the options' settings form, the temporary folder written as DIR
    std::optional<std::string> homeTeam, selected;
};

// Starts a service on the file's bytes, or on the document made for its folder.
Loaded load(const std::string& bytes, const std::function<json(const fs::path&)>& document = {}) {
    ServiceHarness h;
    spit(h.settingsPath(), document ? document(h.dir.path).dump() : bytes);
    h.start();
    const auto& engine = h.service->engine();
    std::string text = engine.first().options.json().dump();
    for (std::size_t at; (at = text.find(h.dir.path.string())) != std::string::npos;)
        text.replace(at, h.dir.path.string().size(), "DIR");
    return {h.state()["error"], engine.first().options, text, engine.first().homeTeam, engine.first().selected};
}

void expectDefaults(const Loaded& loaded) {
    EXPECT_EQ(loaded.options, tg::OutputOptions());
    EXPECT_EQ(loaded.homeTeam, std::nullopt);
    EXPECT_EQ(loaded.selected, std::nullopt);
}

TEST(SettingsFaults, AFileCutShortAtAnyByteGivesTheParserMessageAndTheDefaults) {
    // The file exactly as the service writes it.
    std::string saved;
    {
        ServiceHarness h;
        spit(h.settingsPath(), customised(h.dir.path).dump());
        h.start();
        ASSERT_EQ(h.state()["error"], "");
        h.send(h.command("home_team", {{"home_team", "light"}}));
        saved = slurp(h.settingsPath());
    }
    ASSERT_EQ(saved.back(), '\n');
    // Every cut that loses the closing brace; the last one only loses the line feed.
    for (std::size_t size = 0; size + 1 < saved.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const Loaded loaded = load(saved.substr(0, size));
        EXPECT_EQ(loaded.error.rfind(prefix, 0), 0u) << loaded.error;
        EXPECT_GT(loaded.error.size(), prefix.size());
        expectDefaults(loaded);
    }
    const Loaded whole = load(saved.substr(0, saved.size() - 1));
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.options.policy, "show");
    EXPECT_EQ(whole.homeTeam, "light");
}

TEST(SettingsFaults, AValueOfTheWrongTypeLoadsAsIfTheKeyWereAbsent) {
    const json wrong[] = {"text", 12, 0.5, true, nullptr, json::array({1}), json::object({{"clock", 1}})};
    for (const char* key : {"paths", "stale_seconds", "video_sync_delay_ms", "policy", "text_enabled", "json_enabled",
                            "json_format", "json_path", "home_team", "selected"}) {
        const Loaded absent = load("", [&](const fs::path& dir) {
            json document = customised(dir);
            document.erase(key);
            return document;
        });
        const json right = customised("/")[key];
        for (const json& value : wrong) {
            // A value of the right type is no fault ("paths" needs an object of texts).
            if (key != std::string("paths") &&
                (value.type() == right.type() || (value.is_number() && right.is_number())))
                continue;
            SCOPED_TRACE(std::string(key) + " = " + value.dump());
            const Loaded loaded = load("", [&](const fs::path& dir) {
                json document = customised(dir);
                document[key] = value;
                return document;
            });
            EXPECT_EQ(loaded.error, absent.error); // "" but for json_format: "game.jsonl" is then no .json path
            EXPECT_EQ(loaded.optionsText, absent.optionsText);
            EXPECT_EQ(loaded.homeTeam, absent.homeTeam);
            EXPECT_EQ(loaded.selected, absent.selected);
        }
    }
}

TEST(SettingsFaults, AFileThatIsNotAJSONObjectGivesItsMessageAndTheDefaults) {
    const std::string notObject = prefix + "Settings file is not a JSON object.";
    struct Case {
        std::string name, bytes, error; // error "" : the parser's own message after the prefix
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), ""},
        {"UTF-16", std::string("\xff\xfe{\0}\0", 6), ""},
        {"invalid UTF-8 in a text", "{\"policy\": \"h\xc3\x28ld\"}", ""},
        {"text after the object", "{\"policy\": \"hold\"} trailing", ""},
        {"two objects", "{}{}", ""},
        {"a comment", "// settings\n{\"policy\": \"hold\"}", ""},
        {"single quotes", "{'policy': 'hold'}", ""},
        {"null", "null", notObject},
        {"array", "[{\"policy\": \"hold\"}]", notObject},
        {"text", "\"{\\\"policy\\\": \\\"hold\\\"}\"", notObject},
        {"number", "42", notObject},
        // Copying or saving a document this deep would overflow the stack.
        {"nested 100,000 deep", "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         prefix + "Settings file is nested too deeply."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = load(c.bytes);
        if (c.error.empty()) {
            EXPECT_EQ(loaded.error.rfind(prefix, 0), 0u) << loaded.error;
            EXPECT_NE(loaded.error, notObject);
            EXPECT_GT(loaded.error.size(), prefix.size());
        } else {
            EXPECT_EQ(loaded.error, c.error);
        }
        expectDefaults(loaded);
    }
}

TEST(SettingsFaults, KeysNestedAsDeepAsAnyRealDocumentStillLoadAndSurviveASave) {
    ServiceHarness h;
    json nested = "leaf";
    for (int depth = 0; depth < 32; ++depth) nested = json::array({nested});
    spit(h.settingsPath(), json({{"custom", nested}, {"policy", "hold"}}).dump());
    h.start();
    EXPECT_EQ(h.state()["error"], "");
    EXPECT_EQ(h.service->engine().first().options.policy, "hold");
    h.send(h.command("home_team", {{"home_team", "dark"}}));
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["custom"], nested);
}

} // namespace

TEST(SettingsFaults, ACommandValueThatIsNotUTF8IsRefusedAndNothingIsStored) {
    // Kept in the settings document, such a value would make every later save fail.
    const std::string bad = "Pool \xC3\x28";
    ServiceHarness h;
    h.start();
    ASSERT_EQ(h.send(h.command("home_team", {{"home_team", "dark"}}))["error"], "");
    const std::string saved = slurp(h.settingsPath());

    json badCapture = h.options(false);
    badCapture["capture_path"] = bad;
    json badText = h.options(false);
    badText["paths"]["clock"] = h.dir / bad;
    json badRecording = h.options(true);
    badRecording["json_path"] = h.dir / bad;
    for (const json& command : {h.command("configure", badCapture), h.command("configure", badText),
                                h.command("write", badRecording), h.command("select", {{"id", bad}}),
                                h.command("home_team", {{"home_team", bad}}), h.command("connect", {{"port", bad}}),
                                h.command("load_replay", {{"path", bad}}), h.command("configure", {{bad, "x"}})}) {
        SCOPED_TRACE(command["action"].get<std::string>());
        EXPECT_EQ(h.send(command)["error"], "This command holds text that is not valid UTF-8; nothing was changed.");
        EXPECT_EQ(slurp(h.settingsPath()), saved);
    }
    EXPECT_EQ(h.service->engine().first().homeTeam, std::optional<std::string>("dark"));
    h.send(h.command("home_team", {{"home_team", "light"}})); // the refusal's error text stays until replaced
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["home_team"], "light");
}
