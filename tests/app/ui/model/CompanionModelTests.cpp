/*
 * Checks how CompanionModel turns JSON states into the values a window shows, and how the
 * operator's actions become commands. States go in through receive(), or from another thread
 * through the service's sink. Commands come out in the fake service's sent list, and file dialogs
 * are answered from a queue in the fake dialogs' log, which also records each request. A state key
 * that is missing or has the wrong type falls back to a default, while the operator's controls
 * change only when a state carries "settings". No real service or dialog takes part, so an answer
 * arrives only when a test supplies it.
 */
#include "app/ui/model/CompanionModel.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"
#include "tests/TestFiles.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using nlohmann::json;
using tg::CompanionModel;

namespace {

// Has to agree with the home folder given to the model in ModelTest, since the default output
// paths are built from that folder plus "Documents".
const QString documents = QStringLiteral("/home/op/Documents");

// The order of the members matters: model is built from service and dialogs, so both must be
// declared before it, and it is destroyed before them. The log is shared because the FakeDialogs
// object itself is moved into the model, and the test still needs to queue answers and read
// requests afterwards.
struct ModelTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<FakeDialogs::Log> dialogs = std::make_shared<FakeDialogs::Log>();
    // The fixed clock makes the suggested capture name predictable: 1700000000 becomes
    // "Kestrin-1700000000.pcap" in the capture dialog test.
    CompanionModel model{service, std::make_unique<FakeDialogs>(dialogs),
                         {QStringLiteral("/home/op"), [] { return qint64(1700000000); }}};

    // A row with the identity keys and a packet count but no clock, shotclock, age or rssi, so
    // tests can erase or spoil a single key and see what the model makes of the row.
    json candidate(const std::string& id, int packets) {
        return {{"id", id}, {"source", "00:12:4b:00:01:02:03:04"}, {"pan", 171}, {"channel", 15}, {"packets", packets}};
    }
};

// Leaves out "settings", "replay_path" and "completed_action", which have rules of their own and
// are tested separately. The selected id joins channel, PAN in hex and source, so PAN 171 appears
// as 00ab, and it matches the one candidate. The lists need json::array: plain braces around pairs
// that begin with a string would become a JSON object instead.
json fullState() {
    return {
        {"type", "state"},
        {"values", {{"clock", "7:42"}, {"shotclock", "21"}}},
        {"freshness", {{"clock", "live"}, {"shotclock", "stale"}}},
        {"on_air", {{"clock", "7:43"}, {"shotclock", ""}}},
        {"home_team", "dark"},
        {"team_roles", {{"dark_score", "Home"}, {"light_score", "Away"}}},
        {"mode", "live"},
        {"running", true},
        {"writing", true},
        {"selected", "15|00ab|00:12:4b:00:01:02:03:04"},
        {"error", "Disk full."},
        {"message", "Connected."},
        {"radio", "Fixed · Channel 15 · Queue drops 0"},
        {"receiver_name", "Pool A"},
        {"phase", "period"},
        {"capture", "/captures/a.pcap"},
        {"packets", 1234},
        {"receiver_ready", true},
        {"last_radio_packet_age", 0.25},
        {"replay_position", 12.5},
        {"replay_duration", 60},
        {"selection_restored", true},
        {"ports", json::array({{{"path", "/dev/ttyACM0"}, {"label", "Linkfob · /dev/ttyACM0"}}})},
        {"bluetooth_status", "Scanning…"},
        {"bluetooth_receivers", json::array({{{"id", "AA11"}, {"label", "Kestrin-1"}}})},
        {"candidates", json::array({{{"id", "15|00ab|00:12:4b:00:01:02:03:04"},
                                     {"source", "00:12:4b:00:01:02:03:04"},
                                     {"pan", 171},
                                     {"channel", 15},
                                     {"clock", "7:42"},
                                     {"shotclock", "21"},
                                     {"age", 0.5},
                                     {"rssi", -61},
                                     {"packets", 90}}})},
        {"selection_required", true},
        {"output_warning", true},
    };
}

} // namespace

// Constructing the model is enough to start the service, but ready() stays false until a first
// state arrives. What is shown before then comes from the model itself.
TEST_F(ModelTest, StartsTheServiceAndShowsItsInitialValues) {
    EXPECT_EQ(service->starts, 1);
    EXPECT_FALSE(model.ready());
    EXPECT_EQ(model.message(), QStringLiteral("Starting companion\u2026"));
    EXPECT_EQ(model.transport(), QStringLiteral("bluetooth"));
    EXPECT_EQ(model.bluetoothStatus(), QStringLiteral("Find receivers to use Bluetooth."));
    EXPECT_EQ(model.radio(), QStringLiteral("Not connected"));
    EXPECT_EQ(model.mode(), QStringLiteral("idle"));
    EXPECT_EQ(model.sourceTab(), QStringLiteral("receiver"));
    EXPECT_EQ(model.stalePolicy(), QStringLiteral("blank"));
    EXPECT_EQ(model.staleSeconds(), 3.0);
    EXPECT_EQ(model.replaySpeed(), 1.0);
    EXPECT_TRUE(model.textEnabled());
    EXPECT_FALSE(model.jsonEnabled());
    EXPECT_EQ(model.jsonFormat(), QStringLiteral("json"));
    // The extension follows the default format, "json"; changing the format later renames this
    // path.
    EXPECT_EQ(model.jsonPath(), documents + QStringLiteral("/kestrin.json"));
    const tg::StringMap paths{{"shotclock", documents + "/shotclock.txt"},
                              {"clock", documents + "/clock.txt"},
                              {"light_score", documents + "/light_score.txt"},
                              {"dark_score", documents + "/dark_score.txt"},
                              {"period", documents + "/period.txt"}};
    EXPECT_EQ(model.paths(), paths);
    // The defaults stay local: nothing is sent until an operation such as saveSettings() or
    // connectReceiver() asks for it.
    EXPECT_TRUE(service->sent.empty());
}

// Starts from a freshly built model, so a key that receive() failed to copy would show up as the
// initial value instead of the one in fullState().
TEST_F(ModelTest, ReceiveCopiesEveryKeyOfTheState) {
    model.receive(fullState());
    EXPECT_TRUE(model.ready());
    EXPECT_EQ(model.values(), (tg::StringMap{{"clock", "7:42"}, {"shotclock", "21"}}));
    EXPECT_EQ(model.freshness(), (tg::StringMap{{"clock", "live"}, {"shotclock", "stale"}}));
    EXPECT_EQ(model.onAir(), (tg::StringMap{{"clock", "7:43"}, {"shotclock", ""}}));
    EXPECT_EQ(model.homeTeam(), QStringLiteral("dark"));
    EXPECT_EQ(model.teamRoles(), (tg::StringMap{{"dark_score", "Home"}, {"light_score", "Away"}}));
    EXPECT_EQ(model.mode(), QStringLiteral("live"));
    EXPECT_TRUE(model.running());
    EXPECT_TRUE(model.writing());
    EXPECT_EQ(model.selectedID(), QStringLiteral("15|00ab|00:12:4b:00:01:02:03:04"));
    EXPECT_EQ(model.error(), QStringLiteral("Disk full."));
    EXPECT_EQ(model.message(), QStringLiteral("Connected."));
    EXPECT_EQ(model.radio(), QStringLiteral("Fixed · Channel 15 · Queue drops 0"));
    EXPECT_EQ(model.receiverName(), QStringLiteral("Pool A"));
    EXPECT_EQ(model.phase(), QStringLiteral("period"));
    EXPECT_EQ(model.capture(), QStringLiteral("/captures/a.pcap"));
    EXPECT_EQ(model.packets(), 1234);
    EXPECT_TRUE(model.receiverReady());
    EXPECT_EQ(model.lastRadioPacketAge(), 0.25);
    EXPECT_EQ(model.replayPosition(), 12.5);
    EXPECT_EQ(model.replayDuration(), 60.0);
    EXPECT_TRUE(model.selectionRestored());
    EXPECT_EQ(model.ports(), (QList<tg::ReceiverPort>{{"/dev/ttyACM0", "Linkfob · /dev/ttyACM0"}}));
    EXPECT_EQ(model.bluetoothStatus(), QStringLiteral("Scanning…"));
    // Bluetooth receivers share the type of the serial ports: "id" takes the place that "path" has
    // for a port.
    EXPECT_EQ(model.bluetoothReceivers(), (QList<tg::ReceiverPort>{{"AA11", "Kestrin-1"}}));
    EXPECT_EQ(model.bluetoothReceiver(), QStringLiteral("AA11")); // the first receiver, as none was chosen
    ASSERT_EQ(model.candidates().size(), 1);
    const auto& row = model.candidates().first();
    EXPECT_EQ(row.clock, QStringLiteral("7:42"));
    // The row's shot member is filled from the key "shotclock".
    EXPECT_EQ(row.shot, QStringLiteral("21"));
    EXPECT_EQ(row.age, 0.5);
    EXPECT_EQ(row.rssi, -61);
    EXPECT_EQ(row.packets, 90);
    // The label is built from source, channel and PAN rather than taken from the id, which is why
    // the PAN is in upper case here and in lower case in the id.
    EXPECT_EQ(row.label(), QStringLiteral("00:12:4b:00:01:02:03:04 · Ch 15 · PAN 00AB"));
    EXPECT_TRUE(model.selectionRequired());
    EXPECT_TRUE(model.outputWarning());
}

// A state is a full picture and not a patch. The second state omits "radio", "capture",
// "replay_duration" and "bluetooth_status", and their earlier values must go. Sending fullState()
// first is what makes this visible, because untouched defaults would otherwise look the same as
// restored ones.
TEST_F(ModelTest, MissingOrWronglyTypedKeysFallBackToTheirDefaults) {
    model.receive(fullState());
    model.receive({
        {"values", {{"clock", "7:42"}, {"period", 2}}}, // one non-text value spoils the map
        {"freshness", "live"},
        {"on_air", {{"clock", nullptr}}},
        {"home_team", nullptr},
        {"team_roles", json::array()},
        {"mode", 3},
        {"running", "true"},
        {"writing", 1},
        {"selected", nullptr},
        {"error", nullptr},
        {"message", false},
        {"packets", 12.5},
        {"receiver_ready", "yes"},
        {"last_radio_packet_age", nullptr},
        {"replay_position", "12"},
        {"selection_restored", 1},
        {"ports", {{"path", "/dev/ttyACM0"}}},
        {"bluetooth_receivers", json::array({{{"id", 7}, {"label", "x"}}, "AA11"})},
        {"candidates", json::object()},
        {"selection_required", nullptr},
    });
    // Even a state made up largely of unusable values counts as an answer from the service, so the
    // model remains ready.
    EXPECT_TRUE(model.ready());
    // Text maps are taken whole or not at all: "clock" is valid here, but the number under
    // "period" empties the map instead of leaving out one entry.
    EXPECT_TRUE(model.values().isEmpty());
    EXPECT_TRUE(model.freshness().isEmpty());
    EXPECT_TRUE(model.onAir().isEmpty());
    EXPECT_EQ(model.homeTeam(), QString());
    EXPECT_TRUE(model.teamRoles().isEmpty());
    // Mode is the text value with a default other than empty: the number 3 gives "idle", while a
    // null error gives an empty string.
    EXPECT_EQ(model.mode(), QStringLiteral("idle"));
    EXPECT_FALSE(model.running());
    // Numbers are not read as booleans, so 1 does not mean true.
    EXPECT_FALSE(model.writing());
    EXPECT_EQ(model.selectedID(), QString());
    EXPECT_EQ(model.error(), QString());
    // Empty, not the "Starting companion…" text, which belongs to the time before the first state.
    EXPECT_EQ(model.message(), QString());
    EXPECT_EQ(model.radio(), QString());
    EXPECT_EQ(model.capture(), QString());
    // A fractional count is refused, not truncated: 12.5 gives 0 and not 12.
    EXPECT_EQ(model.packets(), 0);
    EXPECT_FALSE(model.receiverReady());
    EXPECT_EQ(model.lastRadioPacketAge(), std::nullopt);
    // Text is not parsed as a number, so "12" gives 0.
    EXPECT_EQ(model.replayPosition(), 0.0);
    EXPECT_EQ(model.replayDuration(), 0.0);
    EXPECT_FALSE(model.selectionRestored());
    // The value is a single port object where an array is required, so it is not treated as a list
    // of one.
    EXPECT_TRUE(model.ports().isEmpty());
    EXPECT_EQ(model.bluetoothStatus(), QString());
    // Both entries are dropped, the first because its id is a number, the second because it is not
    // an object.
    EXPECT_TRUE(model.bluetoothReceivers().isEmpty());
    EXPECT_EQ(model.bluetoothReceiver(), QStringLiteral("AA11")); // a chosen receiver stays chosen
    EXPECT_TRUE(model.candidates().isEmpty());
    EXPECT_FALSE(model.selectionRequired());
    EXPECT_FALSE(model.outputWarning());
}

// Of the four entries, one lacks "pan", one has its channel as text and one is a bare string. Each
// is skipped without spoiling the list, so just "c" is left, although it has no packet count.
TEST_F(ModelTest, CandidateRowsNeedIdentityKeysAndDefaultTheRest) {
    auto noPan = candidate("a", 1);
    noPan.erase("pan");
    auto textChannel = candidate("b", 1);
    textChannel["channel"] = "15";
    auto bare = candidate("c", 0);
    bare.erase("packets");
    model.receive({{"candidates", json::array({noPan, textChannel, bare, "junk"})}});
    ASSERT_EQ(model.candidates().size(), 1);
    const auto& row = model.candidates().first();
    EXPECT_EQ(row.id, QStringLiteral("c"));
    EXPECT_EQ(row.clock, QString());
    EXPECT_EQ(row.shot, QString());
    EXPECT_EQ(row.age, 0.0);
    // Absent signal strength stays empty instead of becoming 0, which could be read as a
    // measurement. Age and packets do default to 0.
    EXPECT_EQ(row.rssi, std::nullopt);
    EXPECT_EQ(row.packets, 0);
}

// Four digits is a minimum width, not a limit: 0 gives "0000" and 171 gives "00AB", but 0x12345
// keeps its five digits.
TEST(ClockCandidateLabel, PadsThePanToFourUpperCaseDigits) {
    tg::ClockCandidate row;
    row.source = QStringLiteral("S");
    row.channel = 26;
    // Naming std::pair in the first element fixes the type of the list, which lets the others be
    // bare braces.
    for (const auto& [pan, text] : {std::pair{0, "0000"}, {171, "00AB"}, {0xBEEF, "BEEF"}, {0x12345, "12345"}}) {
        row.pan = pan;
        EXPECT_EQ(row.label(), QStringLiteral("S · Ch 26 · PAN ") + QString::fromUtf8(text));
    }
}

// Restoring is tied to the "settings" key and not to being first: later tests send settings
// repeatedly to one model, and each set is applied.
TEST_F(ModelTest, TheFirstStateRestoresTheControlsFromItsSettings) {
    model.receive({{"settings",
                    {{"paths", {{"clock", "/show/clock.txt"}}},
                     {"text_enabled", false},
                     {"json_enabled", true},
                     {"game_log_enabled", false},
                     {"json_format", "jsonl"},
                     {"json_path", "/show/game.jsonl"},
                     {"stale_seconds", 5.5},
                     {"video_sync_delay_ms", 167},
                     {"policy", "hold"},
                     {"port", "/dev/ttyACM1"},
                     {"transport", "usb"},
                     {"bluetooth_receiver", "BB22"},
                     {"capture_path", "/captures/next.pcap"},
                     {"receiver_names", {{"0123456789ab", "Pool A"}}}}},
                   {"ports", json::array({{{"path", "/dev/ttyACM1"}, {"label", "A"}}})}});
    // The saved map replaces the default one instead of being merged into it, so the other four
    // fields are left without a path.
    EXPECT_EQ(model.paths(), (tg::StringMap{{"clock", "/show/clock.txt"}}));
    EXPECT_FALSE(model.textEnabled());
    EXPECT_TRUE(model.jsonEnabled());
    EXPECT_FALSE(model.gameLogEnabled());
    EXPECT_EQ(model.jsonFormat(), QStringLiteral("jsonl"));
    EXPECT_EQ(model.jsonPath(), QStringLiteral("/show/game.jsonl"));
    EXPECT_EQ(model.staleSeconds(), 5.5);
    // The delay arrives as the integer 167 and is accepted for a floating-point control.
    EXPECT_EQ(model.videoSyncDelayMS(), 167.0);
    EXPECT_EQ(model.stalePolicy(), QStringLiteral("hold"));
    // The saved port survives because the same state lists it among "ports"; an unlisted one would
    // be replaced, as PortFallsBackToAListedReceiver shows.
    EXPECT_EQ(model.port(), QStringLiteral("/dev/ttyACM1"));
    EXPECT_EQ(model.transport(), QStringLiteral("usb"));
    // Unlike the port, a saved Bluetooth receiver is kept although no list contains it. This state
    // has no "bluetooth_receivers" at all.
    EXPECT_EQ(model.bluetoothReceiver(), QStringLiteral("BB22"));
    EXPECT_EQ(model.capturePath(), QStringLiteral("/captures/next.pcap"));

    // A later state without "settings" leaves every control alone.
    model.receive({{"mode", "idle"}, {"ports", json::array({{{"path", "/dev/ttyACM1"}, {"label", "A"}}})}});
    // This is the opposite of the rule for ordinary state keys, where absence means the default.
    // Without it, the next status update would undo what the operator had set.
    EXPECT_FALSE(model.textEnabled());
    EXPECT_EQ(model.jsonPath(), QStringLiteral("/show/game.jsonl"));
    EXPECT_EQ(model.stalePolicy(), QStringLiteral("hold"));
    EXPECT_EQ(model.transport(), QStringLiteral("usb"));
}

// Once "settings" is present, a key missing inside it does reset its control, so the three changes
// made first are lost. The output paths and the recording path are the exceptions and keep their
// current values.
TEST_F(ModelTest, SettingsWithoutKeysGiveDefaultsButKeepPathsAndRecordingPath) {
    model.setTextEnabled(false);
    model.setStalePolicy(QStringLiteral("show"));
    model.setCapturePath(QStringLiteral("/x.pcap"));
    const auto paths = model.paths();
    model.receive({{"settings", {{"paths", {{"clock", 3}}}, {"stale_seconds", "9"}}}});
    // The number under "clock" makes the saved map unusable, and the paths already in the model
    // are kept instead of being emptied.
    EXPECT_EQ(model.paths(), paths);
    EXPECT_EQ(model.jsonPath(), documents + QStringLiteral("/kestrin.json"));
    EXPECT_TRUE(model.textEnabled());
    EXPECT_EQ(model.stalePolicy(), QStringLiteral("blank"));
    // The text "9" is not converted to a number, so the default of 3 seconds applies.
    EXPECT_EQ(model.staleSeconds(), 3.0);
    EXPECT_EQ(model.capturePath(), QString());
}

// No "json_path" is saved here, so the current /home/op/Documents/kestrin.json stays, but its
// extension follows the restored format.
TEST_F(ModelTest, RestoredFormatRenamesTheDefaultRecordingPath) {
    model.receive({{"settings", {{"json_format", "jsonl"}}}});
    EXPECT_EQ(model.jsonPath(), documents + QStringLiteral("/kestrin.jsonl"));
}

// A saved transport wins. Without one, a non-empty port means "usb", and an empty or absent port
// means "bluetooth". The fourth case has both keys and shows that the port does not override an
// explicit choice.
TEST_F(ModelTest, TransportFallsBackOnTheSavedPort) {
    const struct {
        json settings;
        const char* transport;
    } cases[] = {
        {{{"port", ""}}, "bluetooth"},
        {json::object(), "bluetooth"},
        {{{"port", "/dev/ttyACM0"}}, "usb"},
        {{{"port", "/dev/ttyACM0"}, {"transport", "bluetooth"}}, "bluetooth"},
        {{{"transport", "usb"}}, "usb"},
    };
    // The cases share one model, so each must be settled by its own settings and not by the
    // transport left over from the case before.
    for (const auto& c : cases) {
        model.receive({{"settings", c.settings}});
        EXPECT_EQ(model.transport(), QString::fromUtf8(c.transport)) << c.settings.dump();
    }
}

// The saved port is used if it is listed. Otherwise a /dev/cu.usbmodem entry is preferred, then
// the first port in the list, then an empty string. In the second case /dev/cu.usbmodem12 is
// chosen although /dev/ttyUSB0 comes before it; in the third there is no such entry and
// /dev/ttyUSB0 wins.
TEST_F(ModelTest, PortFallsBackToAListedReceiver) {
    const auto ports = [](std::initializer_list<const char*> paths) {
        auto list = json::array();
        for (const auto* path : paths) list.push_back({{"path", path}, {"label", path}});
        return list;
    };
    const struct {
        const char* saved;
        json ports;
        const char* port;
    } cases[] = {
        {"/dev/ttyACM1", ports({"/dev/ttyACM0", "/dev/ttyACM1"}), "/dev/ttyACM1"},
        {"/dev/gone", ports({"/dev/ttyUSB0", "/dev/cu.usbmodem12", "/dev/cu.usbmodem3"}), "/dev/cu.usbmodem12"},
        {"/dev/gone", ports({"/dev/ttyUSB0", "/dev/ttyACM0"}), "/dev/ttyUSB0"},
        {"/dev/gone", json::array(), ""},
        {"", ports({"/dev/ttyACM0"}), "/dev/ttyACM0"},
    };
    for (const auto& c : cases) {
        // Settings and ports travel in one state, and the saved port has to be judged against this
        // list, not the list from the previous case.
        model.receive({{"settings", {{"port", c.saved}}}, {"ports", c.ports}});
        EXPECT_EQ(model.port(), QString::fromUtf8(c.port)) << c.saved << " " << c.ports.dump();
    }
}

// While a load is pending, the path shown must not follow the states, since they may still
// describe the old replay. The state whose "completed_action" is "load_replay" ends the wait.
TEST_F(ModelTest, ReplayPathWaitsForTheAnswerToALoad) {
    model.receive({{"mode", "replay"}, {"replay_path", "/old.pcap"}});
    // The answer must be queued before chooseReplay(), because the fake dialog replies during that
    // call.
    dialogs->answers.push_back(QStringLiteral("/new.pcap"));
    model.setReplaySpeed(10);
    model.chooseReplay();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->requests[0].first, "open");
    EXPECT_EQ(dialogs->requests[0].second.title, QStringLiteral("Open a saved scoreboard capture"));
    EXPECT_EQ(dialogs->requests[0].second.filters, QStringList{QStringLiteral("Scoreboard captures (*.pcap)")});
    EXPECT_TRUE(model.loadingCapture());
    EXPECT_EQ(service->sent.back(), (json{{"action", "load_replay"}, {"path", "/new.pcap"}, {"speed", 10.0}}));

    // Completing another action, here "select", must not be taken for the answer to the load.
    model.receive({{"mode", "replay"}, {"replay_path", "/old.pcap"}, {"completed_action", "select"}});
    // Even a different path is ignored while loading: "/other.pcap" never reaches replayPath().
    model.receive({{"mode", "replay"}, {"replay_path", "/other.pcap"}});
    EXPECT_TRUE(model.loadingCapture());
    EXPECT_EQ(model.replayPath(), QStringLiteral("/old.pcap"));

    model.receive({{"mode", "replay"}, {"replay_path", "/new.pcap"}, {"completed_action", "load_replay"}});
    EXPECT_FALSE(model.loadingCapture());
    EXPECT_EQ(model.replayPath(), QStringLiteral("/new.pcap"));

    // A state without a replay path keeps the last one.
    model.receive({{"mode", "idle"}});
    EXPECT_EQ(model.replayPath(), QStringLiteral("/new.pcap"));
}

// The failure still carries "completed_action" but no "replay_path". Loading therefore ends, and
// the last path that did load is shown instead of the broken file that was asked for.
TEST_F(ModelTest, AFailedLoadEndsLoadingAndKeepsThePreviousPath) {
    model.receive({{"mode", "replay"}, {"replay_path", "/old.pcap"}});
    dialogs->answers.push_back(QStringLiteral("/broken.pcap"));
    model.chooseReplay();
    model.receive({{"mode", "replay"}, {"completed_action", "load_replay"}, {"error", "Not a capture."}});
    EXPECT_FALSE(model.loadingCapture());
    EXPECT_EQ(model.replayPath(), QStringLiteral("/old.pcap"));
}

// The start folder depends on what is on disk, so this test builds its own models on a temporary
// home instead of using the fixture's made-up /home/op. The folders are filled step by step, and
// the expected start moves from none to the samples and then to the operator's captures.
TEST(ModelReplayFolder, OpenCaptureOffersTheOperatorsCapturesOnceThereAreAnyElseTheDemoCaptures) {
    namespace fs = std::filesystem;
    test_files::TempFolder root;
    const auto home = root.path / "home";
    const auto captures = home / "Documents" / "Kestrin Captures";
    const auto samples = root.path / "share" / "tallyglass";
    // Builds a new model and log on each call, so no result depends on an earlier one. With no
    // answer queued the dialog counts as cancelled, but its request is still recorded, and the
    // start folder is read from that.
    const auto startFolder = [&] {
        auto log = std::make_shared<FakeDialogs::Log>();
        CompanionModel model(nullptr, std::make_unique<FakeDialogs>(log),
                             {QString::fromStdString(home.string()), {}, nullptr, QString::fromStdString(samples)});
        model.chooseReplay();
        // The placeholder text keeps "no dialog was opened" apart from "opened with an empty
        // start", which is a valid result in the first check.
        return log->requests.size() == 1 ? log->requests[0].second.start : QStringLiteral("(no request)");
    };

    EXPECT_EQ(startFolder(), QString()) << "neither folder exists: the dialog's own default";
    fs::create_directories(samples);
    // For the samples the folder's existence is enough, as it is empty here. The captures folder
    // must hold a capture before it is offered.
    EXPECT_EQ(startFolder(), QString::fromStdString(samples));
    // A capture's sidecars alone are not something to open.
    fs::create_directories(captures);
    // Both names contain ".pcap" but do not end in it, so a test for the substring alone would
    // wrongly offer this folder.
    std::ofstream(captures / "2024-06-01-a.pcap.serial.bin") << "x";
    std::ofstream(captures / "2024-06-01-a.pcap.records.jsonl") << "x";
    EXPECT_EQ(startFolder(), QString::fromStdString(samples));
    std::ofstream(captures / "2024-06-01-a.pcap") << "x";
    EXPECT_EQ(startFolder(), QString::fromStdString(captures.string()));
}

// No answer is queued, which the fake treats as a cancelled dialog. Loading must not begin in that
// case, because no answer from the service would ever come to end it.
TEST_F(ModelTest, CancellingTheReplayDialogSendsNothing) {
    model.chooseReplay();
    EXPECT_FALSE(model.loadingCapture());
    EXPECT_TRUE(service->sent.empty());
}

// The eleven are "action" and ten settings. Port, transport and Bluetooth receiver are not among
// them, although a state's "settings" can restore them.
TEST_F(ModelTest, SettingsCommandCarriesExactlyTheElevenKeysWithTheirTypes) {
    model.setVideoSyncDelayMS(167);
    model.setCapturePath(QStringLiteral("/c.pcap"));
    const auto command = model.settingsCommand(QStringLiteral("configure"));
    EXPECT_EQ(command.size(), 11u);
    EXPECT_EQ(command["action"], "configure");
    EXPECT_EQ(command["paths"]["clock"], (documents + QStringLiteral("/clock.txt")).toStdString());
    EXPECT_EQ(command["paths"].size(), 5u);
    EXPECT_TRUE(command["stale_seconds"].is_number_float());
    // The type needs its own check, because the JSON library compares 167 and 167.0 as equal and
    // the next line would pass for an integer too.
    EXPECT_TRUE(command["video_sync_delay_ms"].is_number_float());
    EXPECT_EQ(command["video_sync_delay_ms"], 167.0);
    EXPECT_EQ(command["policy"], "blank");
    EXPECT_EQ(command["text_enabled"], true);
    EXPECT_EQ(command["json_enabled"], false);
    EXPECT_EQ(command["game_log_enabled"], true); // on unless switched off
    EXPECT_EQ(command["json_format"], "json");
    EXPECT_EQ(command["json_path"], (documents + QStringLiteral("/kestrin.json")).toStdString());
    EXPECT_EQ(command["capture_path"], "/c.pcap");
    EXPECT_TRUE(service->sent.empty()); // building is not sending

    model.saveSettings();
    EXPECT_EQ(service->sent.back(), command);
}

// Runs the operations in a table against one model and compares the exact command each sends, or
// checks that it sends nothing.
TEST_F(ModelTest, CommandsOfTheOperations) {
    // Supplies what the cases rely on: a listed clock for choose() and a path for playReplay().
    // None of the setters below may send anything either, or the table's counts would not describe
    // the operations alone.
    model.receive({{"candidates", json::array({candidate("known", 1)})}, {"replay_path", "/r.pcap"}});
    model.setCapturePath(QStringLiteral("/c.pcap"));
    model.setBluetoothReceiver(QStringLiteral("AA11"));
    model.setPort(QStringLiteral("/dev/ttyACM0"));
    model.setReplaySpeed(50);

    struct Case {
        const char* what;
        std::function<void()> act;
        std::optional<json> sent; // nothing when absent
    };
    // The order of the cases matters. The USB case leaves the transport changed, and the state
    // received in "stop writing" has no candidates, so choosing a listed clock has to come
    // earlier. The expected "write" command is computed while the table is being built, which
    // works because no case before it changes a setting that command contains.
    const Case cases[] = {
        {"connect over Bluetooth", [&] { model.connectReceiver(); },
         json{{"action", "bluetooth_connect"}, {"id", "AA11"}, {"capture_path", "/c.pcap"}}},
        {"connect over USB",
         [&] {
             // Changing the transport is silent: the loop allows this case exactly one command,
             // the connect.
             model.setTransport(QStringLiteral("usb"));
             model.connectReceiver();
         },
         json{{"action", "connect"}, {"port", "/dev/ttyACM0"}, {"capture_path", "/c.pcap"}}},
        {"stop", [&] { model.stop(); }, json{{"action", "stop"}}},
        {"choose a listed clock", [&] { model.choose(QStringLiteral("known")); },
         json{{"action", "select"}, {"id", "known"}}},
        {"choose an unknown clock", [&] { model.choose(QStringLiteral("unknown")); }, std::nullopt},
        {"choose a home team", [&] { model.chooseHomeTeam(QStringLiteral("light")); },
         json{{"action", "home_team"}, {"home_team", "light"}}},
        {"choose no home team", [&] { model.chooseHomeTeam(QString()); }, std::nullopt},
        {"play", [&] { model.playReplay(); }, json{{"action", "replay"}, {"path", "/r.pcap"}, {"speed", 50.0}}},
        {"seek", [&] { model.seekReplay(42); }, json{{"action", "seek"}, {"seconds", 42.0}}},
        {"start writing", [&] { model.toggleWriting(); }, model.settingsCommand(QStringLiteral("write"))},
        {"stop writing",
         [&] {
             // toggleWriting() decides by the writing flag of the last state, so the service has
             // to report writing before the same call means stop.
             model.receive({{"writing", true}});
             model.toggleWriting();
         },
         json{{"action", "stop_writing"}}},
        {"use Documents", [&] { model.useDocumentsDefaults(); }, std::nullopt},
        {"reveal with no capture", [&] { model.revealCapture(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = service->sent.size();
        c.act();
        if (c.sent) {
            // Stops the test on a wrong count, since back() on an empty list would be undefined.
            ASSERT_EQ(service->sent.size(), before + 1) << c.what;
            EXPECT_EQ(service->sent.back(), *c.sent) << c.what;
        } else {
            EXPECT_EQ(service->sent.size(), before) << c.what;
        }
    }
    // With no capture reported, revealCapture() must not open the file manager on an empty path.
    EXPECT_TRUE(dialogs->revealed.empty());
}

// The fake service never replies by itself, so 42 can only come from the model moving the position
// ahead of the answer, from 3 to 42 within a duration of 100.
TEST_F(ModelTest, SeekShowsThePositionBeforeTheServiceAnswers) {
    model.receive({{"mode", "replay"}, {"replay_position", 3.0}, {"replay_duration", 100.0}});
    model.seekReplay(42);
    EXPECT_EQ(model.replayPosition(), 42.0);
}

TEST_F(ModelTest, CaptureDialogStartsAtTheCurrentPathOrATimestampedName) {
    // The queue is used in order, and nullopt stands for a cancelled dialog.
    dialogs->answers = {QStringLiteral("/captures/game.pcap"), std::nullopt};
    model.chooseCapture();
    EXPECT_EQ(model.capturePath(), QStringLiteral("/captures/game.pcap"));
    model.chooseCapture(); // cancelled
    EXPECT_EQ(model.capturePath(), QStringLiteral("/captures/game.pcap"));

    ASSERT_EQ(dialogs->requests.size(), 2u);
    const tg::FileRequest first{QStringLiteral("Save raw receiver capture"),
                                {QStringLiteral("Scoreboard captures (*.pcap)")},
                                QStringLiteral("Kestrin-1700000000.pcap")};
    EXPECT_EQ(dialogs->requests[0], std::make_pair(std::string("save"), first));
    // The second dialog starts at the path chosen in the first; the timestamped name is for when
    // there is no path yet.
    EXPECT_EQ(dialogs->requests[1].second.start, QStringLiteral("/captures/game.pcap"));
    // Choosing a capture path changes the control alone. The path goes out later, as
    // "capture_path" in a connect or settings command.
    EXPECT_TRUE(service->sent.empty());
}

// Follows one model through three queued answers: a file for the clock, a cancelled dialog and a
// folder for all fields.
TEST_F(ModelTest, TextFileDialogsSetOneOrAllPaths) {
    const auto& clock = tg::outputFields[1];
    dialogs->answers = {QStringLiteral("/show/game-clock.txt"), std::nullopt, QStringLiteral("/obs")};
    // Clears this path so that the later dialog for the field has no current path to start from.
    model.setPath(QStringLiteral("period"), QString());
    model.choosePath(clock);
    EXPECT_EQ(model.paths().value("clock"), QStringLiteral("/show/game-clock.txt"));
    EXPECT_EQ(dialogs->requests[0].second,
              (tg::FileRequest{QStringLiteral("Game clock text file"), {QStringLiteral("Text files (*.txt)")},
                               documents + QStringLiteral("/clock.txt")}));
    model.choosePath(tg::outputFields[4]); // cancelled; a field without a path starts at its file name
    EXPECT_EQ(dialogs->requests[1].second.start, QStringLiteral("period.txt"));

    model.chooseFolder();
    EXPECT_EQ(dialogs->requests[2].first, "folder");
    EXPECT_EQ(dialogs->requests[2].second.title, QStringLiteral("Choose the OBS output folder"));
    EXPECT_EQ(dialogs->requests[2].second.start, documents) << "the clock's folder /show does not exist";
    const tg::StringMap all{{"shotclock", "/obs/shotclock.txt"},
                            {"clock", "/obs/clock.txt"},
                            {"light_score", "/obs/light_score.txt"},
                            {"dark_score", "/obs/dark_score.txt"},
                            {"period", "/obs/period.txt"}};
    // The folder choice overwrites all five paths with each field's own file name, so the custom
    // game-clock.txt becomes clock.txt and the cleared period gets a path again.
    EXPECT_EQ(model.paths(), all);
    EXPECT_TRUE(service->sent.empty());

    // The folder the text files are in now, when it is there.
    test_files::TempFolder obs;
    // Replaces the whole map, leaving the clock as the one field whose folder can be offered. This
    // folder exists, unlike /show above.
    model.setPaths(tg::StringMap{{"clock", QString::fromStdString(obs / "clock.txt")}});
    model.chooseFolder();
    EXPECT_EQ(dialogs->requests[3].second.start, QString::fromStdString(obs.path.string()));
}

// The extension is compared without regard to case, and the chosen path is kept as given:
// game.JSON selects "json" and is not renamed. An unknown extension leaves the format alone, so
// the third case still has the "json" set by the second.
TEST_F(ModelTest, RecordingDialogTakesTheFormatFromTheExtension) {
    const struct {
        const char* chosen;
        const char* format;
        const char* path;
    } cases[] = {
        {"/rec/game.jsonl", "jsonl", "/rec/game.jsonl"},
        {"/rec/game.JSON", "json", "/rec/game.JSON"},
        {"/rec/game.data", "json", "/rec/game.data"}, // format kept
    };
    for (const auto& c : cases) {
        dialogs->answers.push_back(QString::fromLatin1(c.chosen));
        model.chooseJSON();
        EXPECT_EQ(model.jsonFormat(), QString::fromUtf8(c.format)) << c.chosen;
        EXPECT_EQ(model.jsonPath(), QString::fromUtf8(c.path)) << c.chosen;
    }
    EXPECT_EQ(dialogs->requests[0].second.title, QStringLiteral("Tallyglass data recording"));
    EXPECT_EQ(dialogs->requests[0].second.start, documents + QStringLiteral("/kestrin.json"));
    // Each dialog opens at the current recording path, here the one chosen in the previous case.
    EXPECT_EQ(dialogs->requests[1].second.start, QStringLiteral("/rec/game.jsonl"));
}

// The previous format must be the path's extension, in any case, for the new one to replace it:
// KESTRIN.JSON becomes KESTRIN.jsonl. A name such as game.data is the operator's own and stays,
// and so does /rec.json/game, where the match is in a folder name.
TEST_F(ModelTest, FormatRuleRenamesOnlyAPathEndingInThePreviousFormat) {
    const struct {
        const char* path;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"/rec/kestrin.json", "json", "jsonl", "/rec/kestrin.jsonl"},
        {"/rec/kestrin.jsonl", "jsonl", "json", "/rec/kestrin.json"},
        {"/rec/KESTRIN.JSON", "json", "jsonl", "/rec/KESTRIN.jsonl"},
        {"/rec/game.data", "json", "jsonl", "/rec/game.data"},
        {"/rec.json/game", "json", "jsonl", "/rec.json/game"},
        {"/rec/kestrin.json", "json", "json", "/rec/kestrin.json"},
        {"", "json", "jsonl", ""},
    };
    for (const auto& c : cases) {
        // The starting format is set before the path, because setting it afterwards could already
        // rename the path under test. Only the last call should act on it.
        model.setJsonFormat(QString::fromLatin1(c.from));
        model.setJsonPath(QString::fromLatin1(c.path));
        model.setJsonFormat(QString::fromLatin1(c.to));
        EXPECT_EQ(model.jsonPath(), QString::fromUtf8(c.expected)) << c.path << " " << c.from << "→" << c.to;
        EXPECT_EQ(model.jsonFormat(), QString::fromUtf8(c.to));
    }
}

// The defaults depend on the format in force: with "jsonl" selected, the recording goes back to
// kestrin.jsonl and not to the initial kestrin.json.
TEST_F(ModelTest, UseDocumentsDefaultsResetsPathsForTheCurrentFormat) {
    model.setPath(QStringLiteral("clock"), QStringLiteral("/elsewhere/clock.txt"));
    model.setJsonFormat(QStringLiteral("jsonl"));
    // The extension .data is out of reach of the renaming rule, so the expected path can only come
    // from the reset.
    model.setJsonPath(QStringLiteral("/elsewhere/rec.data"));
    model.useDocumentsDefaults();
    EXPECT_EQ(model.paths().value("clock"), documents + QStringLiteral("/clock.txt"));
    EXPECT_EQ(model.paths().size(), 5);
    EXPECT_EQ(model.jsonPath(), documents + QStringLiteral("/kestrin.jsonl"));
    EXPECT_TRUE(service->sent.empty());
}

// The path revealed is the "capture" reported by the service, not capturePath(), which is the
// operator's choice of where to save.
TEST_F(ModelTest, RevealShowsTheCaptureInTheFileManager) {
    model.receive({{"capture", "/captures/a.pcap"}});
    model.revealCapture();
    EXPECT_EQ(dialogs->revealed, std::vector<QString>{QStringLiteral("/captures/a.pcap")});
}

// Packets have a signal of their own beside the general one. However many values a state alters,
// changed fires once, and an identical state is recognised and fires nothing.
TEST_F(ModelTest, OneChangeNotificationPerStateAndNoneForARepeat) {
    QSignalSpy changed(&model, &CompanionModel::changed);
    QSignalSpy packets(&model, &CompanionModel::packetsChanged);
    model.receive(fullState());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(packets.count(), 1);
    model.receive(fullState());
    EXPECT_EQ(changed.count(), 1);
    model.setJsonFormat(QStringLiteral("jsonl")); // renames the path too: still one notification
    EXPECT_EQ(changed.count(), 2);
}

// The model has to remember that it has shut down, so that a second request does not reach the
// service again.
TEST_F(ModelTest, ShutdownReachesTheServiceOnce) {
    model.shutdown();
    model.shutdown();
    EXPECT_EQ(service->shutdowns, 1);
}

// Holds the model in a unique_ptr so it can be destroyed midway, while the test's own share of the
// service keeps the sink callable afterwards.
TEST(ModelSink, StatesFromTheServiceThreadAreAppliedOnTheMainThread) {
    auto service = std::make_shared<FakeService>();
    auto log = std::make_shared<FakeDialogs::Log>();
    auto model = std::make_unique<CompanionModel>(service, std::make_unique<FakeDialogs>(log));
    ASSERT_TRUE(service->sink);
    QThread* appliedOn = nullptr;
    // Without a context object the lambda runs directly in the thread that emits the signal, so it
    // records where the state was really applied.
    QObject::connect(model.get(), &CompanionModel::changed, [&] { appliedOn = QThread::currentThread(); });

    std::thread queue([&] { service->sink({{"mode", "live"}, {"packets", 7}}); });
    // Joining first means the sink call has finished, so the check that the model is not ready yet
    // cannot pass merely because the thread was slow.
    queue.join();
    EXPECT_FALSE(model->ready()); // posted, not applied on the service's thread
    // Runs the call that the sink posted to the main thread; until events are processed the state
    // just waits.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(model->packets(), 7);
    EXPECT_EQ(appliedOn, QCoreApplication::instance()->thread());

    // A state that arrives after the model is gone is dropped.
    model.reset();
    std::thread late([&] { service->sink({{"mode", "idle"}}); });
    late.join();
    // Gives anything the late call may have posted a chance to run, so that a use of the destroyed
    // model would happen inside this test.
    QCoreApplication::processEvents();
}
