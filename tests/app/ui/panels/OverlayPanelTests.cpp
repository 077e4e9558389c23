// The browser overlay's panel, through its widgets.

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/OverlayPanel.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Holds the panel on its own, without the view around it. The panel refers to the model, so it is
// declared after it and destroyed before it.
struct OverlayPanelTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    tg::CompanionModel model{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()),
                             {QStringLiteral("/home/op"), {}, nullptr}};
    tg::OverlayPanel panel{model};

    // The default type is enough for focus, keys and isEnabled(). Reading a value or a text needs
    // the widget's real class as T. A missing widget is reported by its object name.
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = panel.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::vector<json> sent() { return std::exchange(service->sent, {}); }

    // Replaces a field's content by keys alone, which works for a spin box as well as a line edit.
    // An empty text just clears the field. Return and the loss of focus can both commit an edit,
    // and the tests expect a single command from the two together.
    void type(QWidget* field, const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        panel.setFocus(); // leaves the field, as the operator would
    }

    // Builds a state from idle defaults. Null settings leave the "settings" key out altogether,
    // which differs from sending default settings.
    void receive(const json& settings, const json& changes = json::object()) {
        json state{{"writing", false}, {"overlay_status", "Off"}, {"overlay_url", ""}, {"overlay_token", ""}};
        if (!settings.is_null()) state["settings"] = settings;
        // The changes go in last and replace whole top-level keys. A key not named falls back to
        // the default above, so a state without "overlay_url" has an empty address.
        state.update(changes);
        model.receive(state);
    }
};

// Takes its argument by value and adds the action, so a test names just the keys it expects to
// change.
json configure(json keys) {
    keys["action"] = "overlay_configure";
    return keys;
}

} // namespace

TEST_F(OverlayPanelTest, ShowsTheSavedSettingsTheAddressAndTheStatus) {
    tg::OverlaySettings saved;
    saved.enabled = true;
    saved.port = 9000;
    saved.teamNames["dark"] = "Riverside";
    receive(saved.json(), {{"overlay_status", "Serving on this computer at port 9000"},
                           {"overlay_url", "http://127.0.0.1:9000/overlay"}});
    EXPECT_TRUE(find<QCheckBox>("overlayToggle")->isChecked());
    EXPECT_EQ(find<QSpinBox>("overlayPort")->value(), 9000);
    EXPECT_FALSE(find<QCheckBox>("overlayAllowLan")->isChecked());
    EXPECT_EQ(find<QLabel>("overlayStatus")->text(), QStringLiteral("Serving on this computer at port 9000"));
    EXPECT_EQ(find<QLineEdit>("overlayUrl")->text(), QStringLiteral("http://127.0.0.1:9000/overlay"));
    EXPECT_EQ(find<QLineEdit>("teamName_dark")->text(), QStringLiteral("Riverside"));
    EXPECT_EQ(find<QLineEdit>("teamName_light")->text(), QString());
    EXPECT_EQ(find<QLineEdit>("teamName_light")->placeholderText(), QStringLiteral("Light"));
    EXPECT_TRUE(find<QLabel>("overlayToken")->isHidden()) << "no token on this computer alone";
    EXPECT_TRUE(find<QPushButton>("overlayCopy")->isEnabled());

    find<QPushButton>("overlayCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:9000/overlay"));

    // Other computers: the token is shown, a new one arrives with a state.
    saved.allowLan = true;
    saved.token = "0123";
    receive(saved.json(), {{"overlay_token", "0123"}});
    EXPECT_FALSE(find<QLabel>("overlayToken")->isHidden());
    EXPECT_EQ(find<QLabel>("overlayToken")->text(), QStringLiteral("Access token: 0123"));
    // This state has no settings, and the saved token was 0123. The label still turns to 4567, so
    // it follows "overlay_token" and not the settings.
    receive(nullptr, {{"overlay_token", "4567"}});
    EXPECT_EQ(find<QLabel>("overlayToken")->text(), QStringLiteral("Access token: 4567"));

    // A port in use: the status says so and there is no address to copy.
    receive(nullptr, {{"overlay_status", "Port 9000 is in use. Choose another port."}, {"overlay_url", ""}});
    EXPECT_EQ(find<QLabel>("overlayStatus")->text(), QStringLiteral("Port 9000 is in use. Choose another port."));
    // The empty address is what the copy button goes by here; the status is only text to show.
    EXPECT_FALSE(find<QPushButton>("overlayCopy")->isEnabled());
}

TEST_F(OverlayPanelTest, EachControlSendsItsCommand) {
    receive(tg::OverlaySettings().json());
    // Clears the list so that the comparisons below, which match the whole list, see one command
    // per action.
    sent();
    find<QCheckBox>("overlayToggle")->click();
    EXPECT_EQ(sent(), std::vector<json>{configure({{"overlay_enabled", true}})});

    type(find("overlayPort"), QStringLiteral("9100"));
    // The digits pass through 9, 91 and 910 on the way to 9100, but just the finished port is
    // sent, as a number.
    EXPECT_EQ(sent(), std::vector<json>{configure({{"overlay_port", 9100}})});

    find<QCheckBox>("overlayAllowLan")->click();
    EXPECT_EQ(sent(), std::vector<json>{configure({{"overlay_allow_lan", true}})});

    type(find("teamName_light"), QStringLiteral("  Lakeview "));
    // The spaces around the name are trimmed before sending, and the other team's name is not sent
    // along.
    EXPECT_EQ(sent(), std::vector<json>{configure({{"team_names", {{"light", "Lakeview"}}}})});
    type(find("teamName_light"), QString());
    // An emptied field is sent as an empty string rather than left out; leaving it out would not
    // tell the service to clear the name.
    EXPECT_EQ(sent(), std::vector<json>{configure({{"team_names", {{"light", ""}}}})}) << "back to the default";

    receive(nullptr, {{"overlay_token", "0123"}});
    find<QPushButton>("overlayRenew")->click();
    // The command asks for a new token without proposing one.
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "overlay_renew_token"}}}));
}

TEST_F(OverlayPanelTest, TheSwitchChangesOnlyWhileNotWriting) {
    receive(tg::OverlaySettings().json());
    EXPECT_TRUE(find("overlayToggle")->isEnabled());
    // Just the writing flag differs from the state before, so the change in the switch comes from
    // it alone.
    receive(nullptr, {{"writing", true}});
    EXPECT_FALSE(find("overlayToggle")->isEnabled());
    EXPECT_TRUE(find("teamName_dark")->isEnabled()) << "names may change while writing";
    EXPECT_TRUE(find("overlayPort")->isEnabled());
}
