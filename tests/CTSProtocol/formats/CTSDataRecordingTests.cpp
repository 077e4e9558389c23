/*
 * Tests how recorded sessions are written to and read from JSON, as whole documents and as single
 * lines. Fixture sessions are compared byte for byte with golden files and read back to equal
 * values, and the document is also built piece by piece as a running recording would need. Other
 * tests cover timestamps, older key names, and which error a bad input gives: the module's own
 * messages or those of the JSON reader.
 */
#include "CTSProtocol/CTSDataRecording.h"
#include "tests/CTSProtocol/formats/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

using namespace cts;
namespace coding = cts::CTSDataCoding;
using formats_test::errorOf;

namespace {

// Takes microseconds since 1970, the unit that the tests also read back through `count()`.
TimePoint at(std::int64_t epochUS) { return TimePoint(std::chrono::microseconds(epochUS)); }

std::string golden(const std::string& name) {
    // Binary mode keeps line endings as they are, since the golden texts are compared byte for
    // byte. A file that cannot be opened is reported with its name, and the empty text returned
    // then fails the comparison too.
    std::ifstream in(std::string(TALLYGLASS_SOURCE_DIR) + "/tests/CTSProtocol/formats/golden/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Does not own the bytes. A temporary string may be passed when the view is used within the same
// full expression, as in the calls below, but the view must not be stored beyond that.
ByteView view(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

const std::string unsupported = "The file is not a supported CTS data recording.";

// Must stay in step with one-session.json. The quotes in the note and the slashes in the path
// exercise escaping, and the update comes 1.5 seconds after the start, as its elapsed time says.
CTSDataDocumentSession oneSession() {
    CTSDataDocumentSession entry;
    entry.session = CTSDataSession("3f2504e0-4f89-41d3-9a0c-0305e82c3301", at(1741975509250000), std::nullopt,
                                   "recording", "live");
    entry.events = {
        CTSDataRecord("session", at(1741975509250000), 0, std::nullopt, std::nullopt, std::nullopt,
                      TextMap{{"mode", "live"}, {"app", "Tallyglass"}}),
        CTSDataRecord("update", at(1741975510750000), 1.5, CTSDataIdentity{15, 171, "00:12:4b:00:01:02:03:04"},
                      TextMap{{"shotclock", "25"}, {"clock", "12:30"}, {"period", "1/2"}}, "41c8",
                      TextMap{{"output", "/home/ops/Documents/clock.txt"}, {"note", "say \"go\""}}),
    };
    return entry;
}

std::vector<CTSDataDocumentSession> twoSessions() {
    CTSDataDocumentSession first;
    first.session = CTSDataSession("first", at(1741975200000000), at(1741978800000000), "stopped", "replay");
    first.events = {
        CTSDataRecord("session", at(1741975200000000), 0, std::nullopt, std::nullopt, std::nullopt,
                      TextMap{{"mode", "replay"}, {"app", "Tallyglass"}}),
        CTSDataRecord("end", at(1741978800000000), 3600.25),
    };
    CTSDataDocumentSession second;
    second.session = CTSDataSession("second", at(1742031000001000), std::nullopt, std::nullopt, std::nullopt,
                                    "Linkfob Pool Ö", CTSDataIdentity{26, 65535, "08:07:06:05:04:03:02:01"});
    // Has an empty field map, where the session events above have none at all. The two must stay
    // distinct when written and read back.
    second.events = {CTSDataRecord("update", at(1742031000126000), 0.125, std::nullopt, TextMap{})};
    return {first, second};
}

} // namespace

TEST(TimestampTest, WritesMillisecondsRoundedDown) {
    EXPECT_EQ(Timestamp::text(at(1741975509250000)), "2025-03-14T18:05:09.250Z");
    EXPECT_EQ(Timestamp::text(at(1741975509250999)), "2025-03-14T18:05:09.250Z");
    EXPECT_EQ(Timestamp::text(at(0)), "1970-01-01T00:00:00.000Z");
    // One microsecond before 1970 must fall back to the previous millisecond. Division that
    // truncates toward zero would give 0 and print the epoch itself.
    EXPECT_EQ(Timestamp::text(at(-1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(Timestamp::text(at(951782400000000)), "2000-02-29T00:00:00.000Z");
}

TEST(TimestampTest, ParsesOnlyTextWithAFraction) {
    // Offsets are converted to UTC: 19:05 at +01:00 and 17:35 at -00:30 are both 18:05. Up to six
    // digits of fraction are kept, so .250999 gives 250999 microseconds, though writing would cut
    // it to .250.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"2025-03-14T18:05:09.250Z", 1741975509250000},
        {"2025-03-14T18:05:09.25Z", 1741975509250000},
        {"2025-03-14T18:05:09.250999Z", 1741975509250999},
        {"2025-03-14T19:05:09.250+01:00", 1741975509250000},
        {"2025-03-14T17:35:09.250-00:30", 1741975509250000},
        {"2025-03-14T18:05:09Z", std::nullopt},
        {"2025-03-14T18:05:09.Z", std::nullopt},
        {"2025-03-14T18:05:09.250", std::nullopt},
        {"2025-03-14 18:05:09.250Z", std::nullopt},
        {"2025-02-29T18:05:09.250Z", std::nullopt},
        {"2025-03-14T24:00:00.000Z", std::nullopt},
        {"2025-03-14T18:05:09.250Zx", std::nullopt},
        {"2025-3-14T18:05:09.250Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        const auto parsed = Timestamp::parse(input);
        // An assertion that ends the test, because a mismatch between the optionals would make the
        // comparison below meaningless or dereference an empty `expected`.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << input;
        if (parsed) {
            EXPECT_EQ(parsed->time_since_epoch().count(), *expected) << input;
        }
    }
}

TEST(CTSDataRecordingTest, DocumentsMatchTheGoldenFiles) {
    const std::vector<std::pair<std::string, std::vector<CTSDataDocumentSession>>> documents{
        {"empty.json", {}},
        {"one-session.json", {oneSession()}},
        {"two-sessions.json", twoSessions()},
        {"no-events.json", {CTSDataDocumentSession{CTSDataSession("quiet", at(1741975509250000)), {}}}},
    };
    for (const auto& [name, sessions] : documents) {
        const std::string expected = golden(name);
        EXPECT_EQ(text(coding::document(sessions)), expected) << name;
        // Reading back gives equal sessions because the fixture times are whole milliseconds.
        // Finer times would be rounded down in the text.
        EXPECT_EQ(coding::sessions(view(expected)), sessions) << name;
    }
}

TEST(CTSDataRecordingTest, PiecesBuildTheSameDocument) {
    const auto entry = oneSession();
    // The flag marks the first session: with true the prefix also opens the document, with false
    // it starts with a comma, as checked at the end of this test.
    Bytes pieces = coding::documentPrefix(entry.session, true);
    for (std::size_t i = 0; i < entry.events.size(); ++i) {
        // The flag for the first element controls the separator. Passing false for the first event
        // or true for a later one would break the array.
        const Bytes element = coding::documentElement(entry.events[i], i == 0);
        pieces.insert(pieces.end(), element.begin(), element.end());
    }
    const Bytes suffix = coding::documentSuffix();
    pieces.insert(pieces.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(text(pieces), golden("one-session.json"));
    // Closes, in order, the events array, the session, the sessions array and the document.
    EXPECT_EQ(text(suffix), "\n]}]}\n");
    EXPECT_EQ(text(coding::documentPrefix(CTSDataSession("b", at(0)), false)),
              ",{\"id\":\"b\",\"started_at\":\"1970-01-01T00:00:00.000Z\",\"events\":[");
}

TEST(CTSDataRecordingTest, LegacyKeysAreReadAndWrittenBackWithCurrentKeys) {
    const auto sessions = coding::sessions(view(golden("legacy-input.json")));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].session.startedAt, "2025-03-14T18:05:09.250Z");
    // An end time without a fraction is kept as the text it was, while a start time written that
    // way makes the whole document unsupported, as a later test shows.
    EXPECT_EQ(sessions[0].session.endedAt, "2025-03-14T18:06:00Z");
    EXPECT_EQ(text(coding::document(sessions)), golden("legacy-output.json"));
}

TEST(CTSDataRecordingTest, LinesRoundTripAndReadLegacyKeys) {
    const CTSDataRecord full = oneSession().events[1];
    // Keys are written in alphabetical order on one line ending in a newline. The reader takes the
    // line with or without that newline.
    const Bytes line = coding::line(full);
    EXPECT_EQ(text(line),
              "{\"details\":{\"note\":\"say \\\"go\\\"\",\"output\":\"/home/ops/Documents/clock.txt\"},"
              "\"elapsed_seconds\":1.5,\"fields\":{\"clock\":\"12:30\",\"period\":\"1/2\",\"shotclock\":\"25\"},"
              "\"identity\":{\"channel\":15,\"pan\":171,\"source\":\"00:12:4b:00:01:02:03:04\"},\"raw_mac\":\"41c8\","
              "\"schema_version\":1,\"timestamp\":\"2025-03-14T18:05:10.750Z\",\"type\":\"update\"}\n");
    EXPECT_EQ(coding::record(line), full);
    EXPECT_EQ(coding::record(ByteView(line).first(line.size() - 1)), full);
    EXPECT_EQ(full.date()->time_since_epoch().count(), 1741975510750000);

    struct Case {
        std::string line;
        int schemaVersion;
        double elapsed;
        std::optional<std::string> rawMAC;
    };
    // The timestamp "t" is no valid time, yet the record is accepted. The text is kept and
    // `date()` is empty, so a caller must check it before use.
    const std::string base = R"("type":"update","timestamp":"t")";
    // The current key wins when both names are present: 4 over 2.5, and "aa" over "bb". A null
    // under the current name counts as absent and lets the older name supply the value. Without a
    // schema version it is 1, and unknown keys are ignored.
    const std::vector<Case> cases{
        {"{" + base + R"(,"schemaVersion":3,"elapsed_seconds":1})", 3, 1, std::nullopt},
        {"{" + base + R"(,"schema_version":null,"schemaVersion":3,"elapsed_seconds":1})", 3, 1, std::nullopt},
        {"{" + base + R"(,"elapsed_seconds":1})", 1, 1, std::nullopt},
        {"{" + base + R"(,"elapsedSeconds":2.5})", 1, 2.5, std::nullopt},
        {"{" + base + R"(,"elapsed_seconds":4,"elapsedSeconds":2.5})", 1, 4, std::nullopt},
        {"{" + base + R"(,"elapsed_seconds":1,"rawMAC":"41c8"})", 1, 1, "41c8"},
        {"{" + base + R"(,"elapsed_seconds":1,"raw_mac":"aa","rawMAC":"bb","unknown":[1]})", 1, 1, "aa"},
    };
    for (const auto& c : cases) {
        const CTSDataRecord read = coding::record(view(c.line));
        EXPECT_EQ(read.schemaVersion, c.schemaVersion) << c.line;
        EXPECT_EQ(read.elapsedSeconds, c.elapsed) << c.line;
        EXPECT_EQ(read.rawMAC, c.rawMAC) << c.line;
        EXPECT_FALSE(read.date().has_value());
    }
    const auto legacy = coding::record(view("{" + base + R"(,"elapsedSeconds":2.5,"rawMAC":"41c8"})"));
    EXPECT_EQ(text(coding::line(legacy)),
              R"({"elapsed_seconds":2.5,"raw_mac":"41c8","schema_version":1,"timestamp":"t","type":"update"})" "\n");
}

TEST(CTSDataRecordingTest, RefusesRecordsAndDocumentsItCannotRead) {
    const std::string base = R"("type":"update","timestamp":"t")";
    // A missing elapsed time has its own message, and null is treated the same way, because
    // neither key name supplied a number.
    EXPECT_EQ(errorOf([&] { coding::record(view("{" + base + "}")); }), "Missing elapsed_seconds");
    EXPECT_EQ(errorOf([&] { coding::record(view("{" + base + R"(,"elapsed_seconds":null})")); }),
              "Missing elapsed_seconds");
    // The JSON reader's own errors, passed on as PoloError.
    for (const std::string& line : std::vector<std::string>{R"({"timestamp":"t","elapsed_seconds":1})", "{" + base + R"(,"elapsed_seconds":"1"})",
                                   "{" + base + R"(,"elapsed_seconds":1,"fields":{"clock":5}})",
                                   "{" + base + R"(,"elapsed_seconds":1,"identity":{"channel":15,"pan":1}})",
                                   "{" + base + R"(,"elapsed_seconds":1,"schema_version":1.5})", "[1]", "{", "",
                                   "{" + base + R"(,"elapsed_seconds":1} {})"}) {
        const std::string message = errorOf([&] { coding::record(view(line)); });
        EXPECT_NE(message, "(no error)") << line;
        EXPECT_NE(message, "Missing elapsed_seconds") << line;
    }

    // Left open on purpose: each use adds the sessions value and the closing brace.
    const std::string header = R"({"format":"CTSDataRecording","schema_version":1,"sessions":)";
    const std::string session = R"({"id":"a","started_at":"2025-03-14T18:05:09.250Z","events":[]})";
    EXPECT_EQ(coding::sessions(view(header + "[" + session + "]}")).size(), 1u);
    // The shape is right in these four and the content is not: the format name in the wrong case,
    // a schema version other than 1, and start times that do not parse.
    for (const std::string& document : std::vector<std::string>{
             R"({"format":"ctsdatarecording","schema_version":1,"sessions":[]})",
          R"({"format":"CTSDataRecording","schema_version":2,"sessions":[]})",
          header + R"([{"id":"a","started_at":"2025-03-14T18:05:09Z","events":[]}]})",
          header + R"([{"id":"a","started_at":"yesterday","events":[]}]})"})
        EXPECT_EQ(errorOf([&] { coding::sessions(view(document)); }), unsupported) << document;
    // A shape error is the reader's, even when the format is also wrong.
    for (const std::string& document : std::vector<std::string>{
             R"({"format":"Other","schema_version":1,"sessions":[{"id":"a","started_at":"x"}]})",
          R"({"schema_version":1,"sessions":[]})", header + "{}}", header + R"([{"id":"a","events":[]}]})", "[]"}) {
        const std::string message = errorOf([&] { coding::sessions(view(document)); });
        EXPECT_NE(message, "(no error)") << document;
        EXPECT_NE(message, unsupported) << document;
    }
}

// JSON has no NaN or infinity. Writing null in their place would produce a record that the reader
// refuses as lacking its elapsed time, so the writer must throw.
TEST(CTSDataRecordingTest, WritingFailsForNumbersJSONCannotHold) {
    EXPECT_THROW(coding::line(CTSDataRecord("update", at(0), std::nan(""))), PoloError);
    EXPECT_THROW(coding::documentElement(CTSDataRecord("update", at(0), INFINITY), true), PoloError);
}

TEST(CTSDataRecordingTest, FormatsAndIdentities) {
    EXPECT_EQ(allCTSDataFormats[0], CTSDataFormat::json);
    EXPECT_EQ(rawText(CTSDataFormat::json), "json");
    EXPECT_EQ(rawText(CTSDataFormat::jsonl), "jsonl");
    EXPECT_EQ(ctsDataFormat("jsonl"), CTSDataFormat::jsonl);
    EXPECT_EQ(ctsDataFormat("json"), CTSDataFormat::json);
    // Format names match in lower case only, and an unknown name gives an empty optional and no
    // exception.
    EXPECT_EQ(ctsDataFormat("JSON"), std::nullopt);
    EXPECT_EQ(ctsDataFormat("csv"), std::nullopt);
    EXPECT_EQ(CTSDataError::unsupported().message, unsupported);

    const RadioIdentity radio{15, 0xAB, "00:12:4b:00:01:02:03:04"};
    EXPECT_EQ(CTSDataIdentity::from(radio), (CTSDataIdentity{15, 171, "00:12:4b:00:01:02:03:04"}));
}
