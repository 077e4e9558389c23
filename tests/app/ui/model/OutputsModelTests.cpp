// The window's model with several outputs: the open output is read from its entry
// of the outputs list, and every command about an output names it.

#include "app/ui/model/CompanionModel.h"

#include "tests/app/obs/FakePasswordStore.h"
#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/FourPools.h"
#include "tests/app/ui/QtPrinting.h"

#include <gtest/gtest.h>

using nlohmann::json;
using tg::CompanionModel;

namespace {

struct OutputsModelTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<obs_test::FakePasswordStore> keychain = std::make_shared<obs_test::FakePasswordStore>();
    CompanionModel model{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()),
                         {QStringLiteral("/home/op"), [] { return qint64(1700000000); }, keychain}};

    // The commands sent since the last look.
    std::vector<json> sent() { return std::exchange(service->sent, {}); }
};

TEST_F(OutputsModelTest, TheOpenOutputIsReadFromItsEntryAndOpeningSendsNothing) {
    auto initial = four_pools::state();
    initial["settings"] = {{"transport", "usb"}, {"port", "/dev/ttyACM0"}, {"video_sync_delay_ms", 0}};
    initial["ports"] = json::array({{{"path", "/dev/ttyACM0"}, {"label", "Linkfob"}}});
    model.receive(initial);
    sent();
    ASSERT_EQ(model.outputs().size(), 4);
    EXPECT_EQ(model.outputs()[1].name, QStringLiteral("Pool B"));
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-a"));
    EXPECT_EQ(model.values().value("clock"), QStringLiteral("7:42"));
    EXPECT_TRUE(model.writing());

    model.openOutput(QStringLiteral("pool-b"));
    EXPECT_TRUE(sent().empty()) << "opening another output changes nothing on air";
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-b"));
    EXPECT_EQ(model.values().value("clock"), QStringLiteral("3:10"));
    EXPECT_EQ(model.selectedID(), QString::fromStdString(four_pools::boardKey(2)));
    EXPECT_FALSE(model.writing());
    EXPECT_TRUE(model.onAir().isEmpty());
    EXPECT_EQ(model.error(), QString::fromStdString(four_pools::poolBAlert));
    EXPECT_TRUE(model.globalError().isEmpty()) << "the receiver's alert is not Pool B's";
    EXPECT_TRUE(model.outputWarning()) << "live values of a selected board that is not written";
    EXPECT_EQ(model.overlay().url(), QStringLiteral("http://127.0.0.1:8787/overlay/pool-b"));
    EXPECT_EQ(model.overlay().settings().teamNames.at("dark"), "Dark Pool B");
    // The form holds Pool B's settings; the program's own stay.
    EXPECT_EQ(model.videoSyncDelayMS(), 2000);
    EXPECT_EQ(model.paths().value("clock"), QStringLiteral("/home/op/Documents/Tallyglass/Pool B/clock.txt"));
    EXPECT_EQ(model.transport(), QStringLiteral("usb"));
    EXPECT_EQ(model.port(), QStringLiteral("/dev/ttyACM0"));

    // A later state keeps Pool B open and leaves the form alone.
    model.setVideoSyncDelayMS(1500);
    model.receive(four_pools::state());
    EXPECT_EQ(model.values().value("clock"), QStringLiteral("3:10"));
    EXPECT_EQ(model.videoSyncDelayMS(), 1500);

    // Opening the first again reads the top level, and its form comes back as it was
    // left (here as the first state's settings filled it), sent or not.
    model.openOutput(QStringLiteral("pool-a"));
    EXPECT_TRUE(model.firstOutputOpen());
    EXPECT_EQ(model.values().value("clock"), QStringLiteral("7:42"));
    EXPECT_EQ(model.videoSyncDelayMS(), 0);
    EXPECT_EQ(model.paths().value("clock"), QStringLiteral("/home/op/Documents/clock.txt"));
    // Pool B's form too, with the delay typed for it and never sent.
    model.openOutput(QStringLiteral("pool-b"));
    EXPECT_EQ(model.videoSyncDelayMS(), 1500);
    EXPECT_EQ(model.paths().value("clock"), QStringLiteral("/home/op/Documents/Tallyglass/Pool B/clock.txt"));
    model.openOutput(QStringLiteral("pool-a"));
    EXPECT_EQ(model.overlay().settings().teamNames.at("dark"), "Dark Pool A");

    // An id the state does not list opens nothing.
    model.openOutput(QStringLiteral("pool-z"));
    EXPECT_TRUE(model.firstOutputOpen());
}

TEST_F(OutputsModelTest, ARemovedOpenOutputGivesWayToTheFirst) {
    model.receive(four_pools::state());
    model.openOutput(QStringLiteral("pool-c"));
    EXPECT_EQ(model.videoSyncDelayMS(), 500);
    auto without = four_pools::state();
    without["outputs"].erase(2);
    model.receive(without);
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-a"));
    EXPECT_EQ(model.values().value("clock"), QStringLiteral("7:42"));
    EXPECT_EQ(model.videoSyncDelayMS(), 0);
}

TEST_F(OutputsModelTest, EveryOutputScopedCommandNamesTheOpenOutput) {
    model.receive(four_pools::state());
    const auto commands = [this] {
        sent();
        model.choose(QString::fromStdString(four_pools::boardKey(4)));
        model.chooseHomeTeam(QStringLiteral("light"));
        model.saveSettings();
        model.toggleWriting();
        model.applyVideoSyncDelay(250);
        model.obs().setEnabled(true);
        model.obs().setPassword(QStringLiteral("secret"));
        model.obs().createInputs();
        model.overlay().setTeamName("dark", QStringLiteral("Sharks"));
        return sent();
    };
    // The first output's commands are today's: no output named.
    for (const auto& command : commands())
        EXPECT_FALSE(command.contains("output")) << command.dump();

    model.openOutput(QStringLiteral("pool-c")); // writing: Stop Writing and the delay are sent at once
    const auto scoped = commands();
    std::vector<std::string> actions;
    for (const auto& command : scoped) {
        actions.push_back(command["action"]);
        EXPECT_EQ(command.value("output", ""), "pool-c") << command.dump();
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"select", "home_team", "configure", "stop_writing",
                                                 "video_sync_delay", "obs_configure", "obs_password",
                                                 "obs_create_inputs", "overlay_configure"}));
    // The one server's switch is the program's, not an output's.
    model.overlay().setEnabled(true);
    EXPECT_FALSE(sent().at(0).contains("output"));

    model.addOutput();
    model.renameOutput(QStringLiteral("pool-b"), QStringLiteral("  Pool 2  "));
    model.removeOutput(QStringLiteral("pool-d"));
    model.nameBoard(QString::fromStdString(four_pools::boardKey(3)), QStringLiteral("Pool 3 – west"));
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "output_add"}},
                                         {{"action", "output_rename"}, {"output", "pool-b"}, {"name", "Pool 2"}},
                                         {{"action", "output_remove"}, {"output", "pool-d"}},
                                         {{"action", "board_name"}, {"id", four_pools::boardKey(3)},
                                          {"name", "Pool 3 – west"}}}));
}

TEST_F(OutputsModelTest, AFurtherOutputsObsPasswordComesFromItsOwnKeychainEntry) {
    model.receive(four_pools::state());
    ASSERT_EQ(keychain->loads.size(), 1u) << "the first output's entry, as today";
    ASSERT_EQ(keychain->entries.size(), 3u);
    sent();
    keychain->entries.at("pool-b")->loads.at(0)(std::string("b-secret"), true);
    keychain->entries.at("pool-c")->loads.at(0)(std::nullopt, true);
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "obs_password"}, {"password", "b-secret"}, {"output", "pool-b"}}}));

    // A password typed for Pool C is kept under Pool C's entry only.
    model.openOutput(QStringLiteral("pool-c"));
    model.obs().setPassword(QStringLiteral("c-secret"));
    EXPECT_EQ(keychain->entries.at("pool-c")->saves.at(0).first, "c-secret");
    EXPECT_TRUE(keychain->saves.empty());
    EXPECT_TRUE(keychain->entries.at("pool-b")->saves.empty());

    // A removed output's stored password goes with it.
    auto without = four_pools::state();
    without["outputs"].erase(1);
    model.receive(without);
    ASSERT_EQ(keychain->entries.at("pool-b")->saves.size(), 1u);
    EXPECT_EQ(keychain->entries.at("pool-b")->saves.at(0).first, "");
}

TEST(OutputSummaryRow, CandidatesCarryTheirNameScoresAndLink) {
    const auto row = tg::ClockCandidate::fromJSON(four_pools::board(2, "Pool 2 – east", "3:10", "8", "9"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->summary(), QStringLiteral("Pool 2 – east · 3:10 · Dark 8 – 9 Light"));
    EXPECT_EQ(row->label(), QStringLiteral("00:12:4b:00:0a:1c:0f:02 · Ch 12 · PAN 2A02"));
    EXPECT_EQ(row->linkPackets.size(), 60u);
    EXPECT_EQ(row->heard(), QStringLiteral("last heard 0 s ago"));
    const auto quiet = tg::ClockCandidate::fromJSON(four_pools::board(3, "", "0:55", "2", "2", true));
    EXPECT_EQ(quiet->title(), QStringLiteral("Board 0F03 · Ch 13"));
    EXPECT_FALSE(quiet->linkRssi.back().has_value()) << "an unheard second has no RSSI";
    EXPECT_EQ(quiet->heard(), QStringLiteral("last heard 21 s ago"));
}

} // namespace

// The game log shown is the open output's: newest first, with its period scores,
// and nothing for an output that has not written.
TEST_F(OutputsModelTest, TheGameLogIsTheOpenOutputsNewestFirst) {
    model.receive(four_pools::state());
    ASSERT_EQ(model.gameEvents().size(), 12);
    EXPECT_EQ(model.gameEvents().front(), QStringLiteral("Goal Light 5–4 Q2 7:43"));
    EXPECT_EQ(model.gameEvents().back(), QStringLiteral("Start of Q1"));
    EXPECT_EQ(model.periodScores(), QStringLiteral("Q1 3–1, Q2 2–3"));

    model.openOutput(QStringLiteral("pool-b"));
    EXPECT_TRUE(model.gameEvents().isEmpty());
    EXPECT_TRUE(model.periodScores().isEmpty());
    model.openOutput(QStringLiteral("pool-c"));
    EXPECT_EQ(model.gameEvents(), (QStringList{"Scoreboard data stale Q2 0:57", "Goal Dark 2–1 Q2 1:05",
                                               "Goal Light 1–1 Q2 6:30", "Start of Q2", "End of Q1 · 1–0",
                                               "Goal Dark 1–0 Q1 4:12", "Start of Q1"}));
    EXPECT_EQ(model.periodScores(), QStringLiteral("Q1 1–0, Q2 1–1"));
    EXPECT_TRUE(sent().empty()) << "reading the log sends nothing";

    // A new event on the next state comes first.
    json next = four_pools::state();
    next["outputs"][2]["events"].push_back({{"seq", 8}, {"event", "recovered"}, {"text", "Scoreboard data back Q2 0:55"}});
    model.receive(next);
    EXPECT_EQ(model.gameEvents().front(), QStringLiteral("Scoreboard data back Q2 0:55"));
}
