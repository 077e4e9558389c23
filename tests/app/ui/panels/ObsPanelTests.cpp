// The OBS push in the Outputs box, through its widgets.

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "tests/app/obs/FakePasswordStore.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The key joins channel, PAN and address: channel 15 stays decimal, while PAN 171 is written in
// hex as 00ab. The candidate in receive() repeats these values as separate fields, so change them
// together.
const std::string clockKey = "15|00ab|00:12:4b:00:01:02:03:04";

// Members are built in declaration order: the model needs the service and the store, and the view
// needs the model. The fixture keeps its own shared pointers to both fakes, so a test can read
// what was sent and answer keychain requests by hand.
struct ObsPanelTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<obs_test::FakePasswordStore> store = std::make_shared<obs_test::FakePasswordStore>();
    tg::CompanionModel model{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()),
                             {QStringLiteral("/home/op"), {}, store}};
    tg::CompanionView view{model};

    // A missing widget, or one of another type than T, gives null. EXPECT_NE only records the
    // failure with the name and carries on, so a caller that dereferences the result would then
    // crash.
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The commands sent since the last look.
    std::vector<json> sent() { return std::exchange(service->sent, {}); }

    // Clears first, since typed keys would otherwise be added to the text already there. Return is
    // what finishes the edit, as it would for a user.
    void type(const char* field, const QString& text) {
        auto* edit = find<QLineEdit>(field);
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // An idle, ready service with a clock selected that has packets, and these settings.
    void receive(const json& settings, const json& changes = json::object()) {
        json state{{"mode", "replay"},
                   {"running", false},
                   {"writing", false},
                   {"packets", 1},
                   {"selected", clockKey},
                   {"candidates", json::array({{{"id", clockKey}, {"source", "00:12:4b:00:01:02:03:04"},
                                                {"pan", 171}, {"channel", 15}, {"packets", 5}}})},
                   {"obs_status", "Off"},
                   {"obs_connected", false}};
        // Null settings leave the key out altogether, which stands for a state that says nothing
        // about settings.
        if (!settings.is_null()) state["settings"] = settings;
        // Merged last, so changes win over the defaults above. Each call starts from those
        // defaults again: a "writing" set to true in one call is back to false in the next unless
        // repeated.
        state.update(changes);
        model.receive(state);
    }
};

// A configure command carries the full settings, not just the changed field, so an expected value
// must hold every earlier change too.
json configure(const tg::ObsSettings& settings) {
    json command = settings.json();
    command["action"] = "obs_configure";
    return command;
}

} // namespace

TEST_F(ObsPanelTest, ShowsTheSavedSettingsAndTheStatus) {
    tg::ObsSettings saved;
    saved.enabled = true;
    saved.url = "ws://studio.local:4455";
    saved.inputs["clock"] = "Big Clock";
    receive(saved.json(), {{"obs_status", "Connecting…"}});
    EXPECT_TRUE(find<QCheckBox>("obsToggle")->isChecked());
    EXPECT_EQ(find<QLineEdit>("obsUrl")->text(), QStringLiteral("ws://studio.local:4455"));
    EXPECT_EQ(find<QLineEdit>("obsInput_clock")->text(), QStringLiteral("Big Clock"));
    // Only the clock input was named above, so this one shows the default from ObsSettings.
    EXPECT_EQ(find<QLineEdit>("obsInput_period")->text(), QStringLiteral("Tallyglass Period"));
    EXPECT_EQ(find<QLabel>("obsStatus")->text(), QStringLiteral("Connecting…"));
    // The push is switched on here, but creating inputs needs a connection, and obs_connected is
    // still false.
    EXPECT_FALSE(find("obsCreateButton")->isEnabled());

    receive(nullptr, {{"obs_status", "Connected to OBS 29.0.2"}, {"obs_connected", true}});
    EXPECT_EQ(find<QLabel>("obsStatus")->text(), QStringLiteral("Connected to OBS 29.0.2"));
    EXPECT_TRUE(find("obsCreateButton")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>("obsToggle")->isChecked()); // a state without settings keeps them
}

TEST_F(ObsPanelTest, EachControlSendsItsCommand) {
    receive(tg::ObsSettings().json());
    // Drops whatever was sent so far, so the next comparison sees only the toggle's command.
    sent();
    tg::ObsSettings expected;
    find<QCheckBox>("obsToggle")->click();
    expected.enabled = true;
    // Comparing the whole vector also checks the count: a second, repeated command would fail.
    EXPECT_EQ(sent(), std::vector<json>{configure(expected)});

    type("obsUrl", QStringLiteral("ws://10.0.0.5:4455"));
    expected.url = "ws://10.0.0.5:4455";
    EXPECT_EQ(sent(), std::vector<json>{configure(expected)});

    type("obsInput_shotclock", QStringLiteral("Shot"));
    expected.inputs["shotclock"] = "Shot";
    EXPECT_EQ(sent(), std::vector<json>{configure(expected)});

    // The goal cues: off by default, each its own switch, also while writing.
    EXPECT_FALSE(find<QCheckBox>("obsReplayOnGoal")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("obsChapterOnGoal")->isChecked());
    receive(nullptr, {{"writing", true}});
    find<QCheckBox>("obsReplayOnGoal")->click();
    expected.replayOnGoal = true;
    EXPECT_EQ(sent(), std::vector<json>{configure(expected)});
    find<QCheckBox>("obsChapterOnGoal")->click();
    expected.chapterOnGoal = true;
    EXPECT_EQ(sent(), std::vector<json>{configure(expected)});
    // Both sides of the comparisons above come from ObsSettings::json(), so a wrong key name would
    // match itself. This pins the name literally.
    EXPECT_EQ(configure(expected)["obs_chapter_on_goal"], true);
    receive(nullptr, {{"writing", false}});

    // The button must be enabled first, because click() does nothing on a disabled one.
    receive(nullptr, {{"obs_connected", true}});
    find<QPushButton>("obsCreateButton")->click();
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "obs_create_inputs"}}}));
}

TEST_F(ObsPanelTest, ThePasswordGoesOutAndIsNeverShown) {
    receive(tg::ObsSettings().json());
    // Answers the first load request with no stored password. at() throws if none was made.
    store->loads.at(0)(std::nullopt, true);
    sent();
    type("obsPassword", QStringLiteral("s3cret"));
    // The password travels in a command of its own. The extra parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "obs_password"}, {"password", "s3cret"}}}));
    EXPECT_EQ(find<QLineEdit>("obsPassword")->text(), QString());
    EXPECT_EQ(find<QLineEdit>("obsPassword")->echoMode(), QLineEdit::Password);
    // Stops the test here if the count is wrong, before saves[0] is indexed.
    ASSERT_EQ(store->saves.size(), 1u);
    // The save is answered through its callback: true means the keychain kept the password, and
    // the placeholder follows that answer.
    store->saves[0].second(true);
    EXPECT_EQ(find<QLineEdit>("obsPassword")->placeholderText(), QStringLiteral("Kept in the keychain"));

    // A keychain that cannot keep it: the window says it lasts for this session.
    type("obsPassword", QStringLiteral("other"));
    store->saves.at(1).second(false);
    EXPECT_EQ(find<QLineEdit>("obsPassword")->placeholderText(), QStringLiteral("Kept for this session"));
    EXPECT_EQ(find<QLabel>("obsPasswordNote")->text(),
              QStringLiteral("No keychain is available on this computer: the OBS password is kept only until "
                             "Tallyglass quits."));
}

TEST_F(ObsPanelTest, ThePushAloneLetsWritingStartAndIsSwitchedOnlyWhileNotWriting) {
    json settings = tg::ObsSettings().json();
    settings["text_enabled"] = false;
    settings["json_enabled"] = false;
    receive(settings);
    EXPECT_FALSE(find("writeButton")->isEnabled()); // no output at all
    settings["obs_enabled"] = true;
    // The defaults in receive() already give an idle service and a selected clock with packets, so
    // the output switch alone decides whether writing can start.
    receive(settings);
    EXPECT_TRUE(find("writeButton")->isEnabled());
    EXPECT_TRUE(find("obsToggle")->isEnabled());

    receive(nullptr, {{"writing", true}});
    // Unlike the goal cues, which can still be switched while writing.
    EXPECT_FALSE(find("obsToggle")->isEnabled());
    EXPECT_TRUE(find("obsUrl")->isEnabled()); // the address may change while writing
}
