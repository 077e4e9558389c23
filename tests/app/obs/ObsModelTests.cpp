// The window's side of the OBS push: settings restored from the service, the
// commands it sends, and where the password goes (the service and the keychain,
// nowhere else).

#include "app/obs/KeychainPasswordStore.h"
#include "app/obs/ObsModel.h"
#include "tests/app/obs/EventLoop.h"
#include "tests/app/obs/FakePasswordStore.h"
#include "tests/app/publication/TestSupport.h"
#include "tests/support/Programs.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <vector>

using nlohmann::json;
using obs_test::waitFor;

namespace {

using FakeStore = obs_test::FakePasswordStore;

// Each test builds its model with make(), so it can choose the password store, then reads the
// commands in sent. The fake store holds the model's callbacks until the test calls them, which
// lets a test place the keychain's answer before or after other steps.
struct ObsModelTest : ::testing::Test {
    std::vector<json> sent;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::unique_ptr<tg::ObsModel> model;
    int changes = 0;

    // Calling it again replaces the model but keeps sent, changes and the store, so with the same
    // store the second model's load is loads[1].
    void make(std::shared_ptr<tg::ObsPasswordStore> passwords) {
        model = std::make_unique<tg::ObsModel>([this](json command) { sent.push_back(std::move(command)); },
                                               std::move(passwords));
        QObject::connect(model.get(), &tg::ObsModel::changed, [this] { ++changes; });
    }
};

} // namespace

TEST_F(ObsModelTest, TheStoredPasswordGoesToTheServiceAtStart) {
    make(store);
    // The model asks for the password as it is built; the command goes out only once the store
    // answers.
    ASSERT_EQ(store->loads.size(), 1u);
    EXPECT_TRUE(sent.empty());
    // The second argument says whether a keychain is there, apart from whether it held a password.
    store->loads[0]("hunter2", true);
    EXPECT_EQ(sent, (std::vector<json>{{{"action", "obs_password"}, {"password", "hunter2"}}}));
    EXPECT_TRUE(model->passwordKnown());
    EXPECT_EQ(model->passwordNote(), "The OBS password is kept in the keychain.");

    // Nothing stored: nothing sent, nothing to say.
    sent.clear();
    make(store);
    store->loads[1](std::nullopt, true);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(model->passwordKnown());
    EXPECT_EQ(model->passwordNote(), "");
}

TEST_F(ObsModelTest, WithoutAKeychainThePasswordLastsForTheSession) {
    const std::string sessionOnly =
        "No keychain is available on this computer: the OBS password is kept only until Tallyglass quits.";
    // A store that reports no keychain and no store at all must lead to the same note and the same
    // behaviour.
    for (const bool storeGiven : {true, false}) {
        SCOPED_TRACE(storeGiven);
        sent.clear();
        store = std::make_shared<FakeStore>();
        make(storeGiven ? store : nullptr);
        if (storeGiven) store->loads.at(0)(std::nullopt, false);
        EXPECT_FALSE(model->keychain());
        EXPECT_EQ(model->passwordNote().toStdString(), sessionOnly);
        model->setPassword("s3cret");
        EXPECT_EQ(sent, (std::vector<json>{{{"action", "obs_password"}, {"password", "s3cret"}}}));
        EXPECT_TRUE(store->saves.empty()); // never kept anywhere else
    }
}

TEST_F(ObsModelTest, ATypedPasswordIsSavedAndWinsOverALateStoredOne) {
    make(store);
    model->setPassword("typed");
    // The keychain answers after the user has typed, so its password must not be sent.
    store->loads.at(0)("stored", true);
    EXPECT_EQ(sent, (std::vector<json>{{{"action", "obs_password"}, {"password", "typed"}}}));
    ASSERT_EQ(store->saves.size(), 1u);
    EXPECT_EQ(store->saves[0].first, "typed");
    store->saves[0].second(true);
    EXPECT_TRUE(model->keychain());

    // A keychain that refuses to keep it: from then on the password is for the session.
    model->setPassword("again");
    store->saves.at(1).second(false);
    EXPECT_FALSE(model->keychain());
    model->setPassword("third");
    // Still two saves: after the refusal, the third password no longer goes to the store.
    EXPECT_EQ(store->saves.size(), 2u);
    // An empty password clears it.
    model->setPassword("");
    EXPECT_FALSE(model->passwordKnown());
}

TEST_F(ObsModelTest, SettingsFromTheServiceAndTheCommandsThatChangeThem) {
    make(nullptr);
    tg::ObsSettings saved;
    saved.enabled = true;
    saved.url = "ws://studio.local:4455";
    json settings = saved.json();
    settings["paths"] = json::object(); // other keys of the document are no concern here
    model->receive({{"settings", settings}, {"obs_status", "Connecting…"}, {"obs_connected", false}});
    EXPECT_EQ(model->settings(), saved);
    EXPECT_EQ(model->status(), "Connecting…");
    // Three new values in one message make one change signal.
    EXPECT_EQ(changes, 1);
    model->receive({{"obs_status", "Connecting…"}, {"obs_connected", false}});
    EXPECT_EQ(changes, 1); // nothing new
    model->receive({{"obs_status", "Connected to OBS 29.0.2"}, {"obs_connected", true}});
    EXPECT_TRUE(model->connected());
    EXPECT_EQ(changes, 2);

    // Six calls, four commands: the url is trimmed, and the blank name and the repeated "Big
    // Clock" send nothing.
    model->setUrl(" ws://studio.local:4460 ");
    model->setInput("clock", "Big Clock");
    model->setInput("clock", "  "); // an input needs a name
    model->setInput("clock", "Big Clock");
    model->setEnabled(false);
    model->createInputs();
    // Each obs_configure carries the whole settings, so the expectations build up: the second has
    // the new url as well as the new input.
    tg::ObsSettings expected = saved;
    expected.url = "ws://studio.local:4460";
    json first = expected.json();
    first["action"] = "obs_configure";
    expected.inputs["clock"] = "Big Clock";
    json second = expected.json();
    second["action"] = "obs_configure";
    expected.enabled = false;
    json third = expected.json();
    third["action"] = "obs_configure";
    EXPECT_EQ(sent, (std::vector<json>{first, second, third, {{"action", "obs_create_inputs"}}}));
}

// The real keychain store on a session bus where no keychain service runs (as on a
// build machine): it says so, keeps nothing, and writes no file instead.
TEST(KeychainPasswordStore, WithoutAKeychainServiceNothingIsKept) {
    TempDirectory home;
    // Points the usual places for a user's files at the empty directory that the walk at the end
    // searches.
    qputenv("HOME", home.path.c_str());
    qputenv("XDG_CONFIG_HOME", (home.path / ".config").c_str());
    ASSERT_TRUE(test_support::installed("dbus-daemon"));
    QProcess bus;
    // --nofork keeps the daemon as this process's child, so the kill below ends it;
    // --print-address puts the bus address on its output, which is read next.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(bus.waitForStarted(5000) && bus.waitForReadyRead(5000)) << "no session bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());

    // Made after the address is set, so the store meets this bus and not the session's own.
    tg::KeychainPasswordStore store;
    // Empty means not answered yet, which a plain bool could not tell from a refusal.
    std::optional<bool> saved;
    store.save("s3cret", [&](bool kept) { saved = kept; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    std::optional<std::pair<std::optional<std::string>, bool>> loaded;
    store.load([&](std::optional<std::string> password, bool keychain) { loaded.emplace(password, keychain); });
    ASSERT_TRUE(waitFor([&] { return loaded.has_value(); }));
    EXPECT_EQ(loaded->first, std::nullopt);
    EXPECT_FALSE(loaded->second);
    // Directories may appear; a regular file fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was written";
    bus.kill();
    bus.waitForFinished(5000);
}
