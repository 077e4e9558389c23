// The OBS push against an obs-websocket 5 server in the test. Sockets run on this
// thread's event loop; retries and time-outs run on the manual queue's fake clock.

#include "app/obs/ObsPush.h"
#include "app/transports/ManualWorkQueue.h"
#include "tests/app/obs/FakeObs.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace obs_test;
using Texts = std::map<std::string, std::string>;

namespace {

// The manual queue, also noting the delay of every delayed job asked for.
class TimerLog final : public tg::WorkQueue {
public:
    // Its clock moves only through advance(), so delays of seconds pass at once and in a known
    // order.
    tg::ManualWorkQueue queue;
    std::vector<double> delays;

    void async(Job job) override { queue.async(std::move(job)); }
    void sync(Job job) override { queue.sync(std::move(job)); }
    std::shared_ptr<Cancellable> repeating(double interval, double leeway, Job job) override {
        return queue.repeating(interval, leeway, std::move(job));
    }
    std::shared_ptr<Cancellable> after(double delay, Job job) override {
        // Noted in the order asked, so back() is the latest delay; repeating jobs are not noted.
        delays.push_back(delay);
        return queue.after(delay, std::move(job));
    }
};

// Keyed by field, as the push is given them; the map below holds the same texts keyed by default
// input name, as OBS receives them.
const Texts fiveSeven = {{"shotclock", "24"}, {"clock", "5:07"}, {"light_score", "1"}, {"dark_score", "3"},
                         {"period", "2nd"}};
const Texts fiveSevenInObs = {{"Tallyglass Shot Clock", "24"}, {"Tallyglass Game Clock", "5:07"},
                              {"Tallyglass Light Score", "1"}, {"Tallyglass Dark Score", "3"},
                              {"Tallyglass Period", "2nd"}};

// The exact request expected for one text. The input's name doubles as requestId, and overlay
// makes OBS lay the text over the input's present settings instead of resetting them first, so
// font and colour stay.
json setText(const std::string& input, const std::string& text) {
    return {{"requestType", "SetInputSettings"},
            {"requestId", input},
            {"requestData", {{"inputName", input}, {"inputSettings", {{"text", text}}}, {"overlay", true}}}};
}

// A port nothing listens on.
quint16 closedPort() {
    // The system picks a free port, and the server gives it up on return, so a connection there is
    // refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Member order matters: push works through timers, so it is built after and destroyed before it,
// and before the server too.
struct ObsPushTest : ::testing::Test {
    TimerLog timers;
    FakeObs obs;
    tg::ObsPush push{timers};

    tg::ObsSettings settings() const {
        tg::ObsSettings settings;
        settings.enabled = true;
        settings.url = obs.url();
        return settings;
    }

    // Waits for any status, errors included, not just for a connection; false after waitFor's
    // limit.
    bool connectedTo(const std::string& status = "Connected to OBS 29.0.2") {
        return waitFor([&] { return push.status() == status; });
    }

    // The password goes in first because configure() starts connecting, and the greeting will ask
    // for it.
    void connect() {
        push.setPassword(knownPassword);
        push.configure(settings());
        ASSERT_TRUE(connectedTo());
    }

    // Returns once the server has the batch, which may be before the push has read the answer; a
    // status that depends on the answer needs its own wait.
    void publishAndWait(const Texts& changed) {
        const auto before = obs.textBatches.size();
        push.publish(changed);
        ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() > before; }));
    }
};

} // namespace

TEST_F(ObsPushTest, IdentifiesWithTheChallengeAndSaltAndNoEvents) {
    EXPECT_EQ(tg::ObsPush::authentication(knownPassword, knownSalt, knownChallenge), knownAuthentication);

    EXPECT_EQ(push.status(), "Off");
    push.setPassword(knownPassword);
    push.configure(settings());
    // No event loop has run yet, so this status is set within configure().
    EXPECT_EQ(push.status(), "Connecting…");
    ASSERT_TRUE(connectedTo());
    EXPECT_TRUE(push.connected());
    ASSERT_EQ(obs.identifies.size(), 1u);
    EXPECT_EQ(obs.identifies[0],
              (json{{"rpcVersion", 1}, {"authentication", knownAuthentication}, {"eventSubscriptions", 0}}));

    // A server without a password is sent none.
    FakeObs open;
    open.requirePassword = false;
    tg::ObsPush other(timers);
    auto unprotected = settings();
    unprotected.url = open.url();
    other.configure(unprotected);
    ASSERT_TRUE(waitFor([&] { return other.connected(); }));
    // The greeting carries no challenge, so Identify must leave out the authentication key
    // altogether.
    EXPECT_EQ(open.identifies.at(0), (json{{"rpcVersion", 1}, {"eventSubscriptions", 0}}));
}

TEST_F(ObsPushTest, OneBatchPerPublicationWithOnlyTheChangedFields) {
    connect();
    publishAndWait(fiveSeven);
    ASSERT_EQ(obs.textBatches.size(), 1u);
    // The requests follow a fixed order, shot clock first, not the alphabetical order of the map,
    // which would put the clock first.
    EXPECT_EQ(obs.textBatches[0], (json{setText("Tallyglass Shot Clock", "24"), setText("Tallyglass Game Clock", "5:07"),
                                        setText("Tallyglass Light Score", "1"), setText("Tallyglass Dark Score", "3"),
                                        setText("Tallyglass Period", "2nd")}));
    EXPECT_EQ(obs.texts, fiveSevenInObs);

    publishAndWait({{"clock", "5:06"}});
    EXPECT_EQ(obs.textBatches.back(), json{setText("Tallyglass Game Clock", "5:06")});

    // Published while a batch awaits its answer: OBS gets them in order, one batch each.
    push.publish({{"clock", "5:05"}});
    // Both are published before the event loop runs again; they must stay two batches, not merge
    // into one with 5:04.
    push.publish({{"clock", "5:04"}, {"shotclock", "23"}});
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 4; }));
    EXPECT_EQ(obs.textBatches[2], json{setText("Tallyglass Game Clock", "5:05")});
    EXPECT_EQ(obs.textBatches[3], (json{setText("Tallyglass Shot Clock", "23"), setText("Tallyglass Game Clock", "5:04")}));
    EXPECT_EQ(obs.texts.at("Tallyglass Game Clock"), "5:04");
    EXPECT_EQ(push.status(), "Connected to OBS 29.0.2");
}

TEST_F(ObsPushTest, ReconnectsAfterOBSRestartsAndSendsEveryTextAgain) {
    push.publish(fiveSeven); // before any connection: kept for it
    connect();
    ASSERT_TRUE(waitFor([&] { return obs.texts == fiveSevenInObs; }));
    EXPECT_EQ(obs.textBatches.size(), 1u);

    obs.stop();
    ASSERT_TRUE(connectedTo("Lost the connection to OBS at " + obs.url()));
    EXPECT_FALSE(push.connected());
    // Published with no connection: it updates the remembered texts and goes out with them on
    // reconnecting.
    push.publish({{"clock", "5:06"}});

    obs.texts.clear(); // a new OBS knows nothing of the old texts
    obs.listen();
    // The retry is already scheduled on the fake clock, so the server can be listening again
    // before it comes.
    EXPECT_EQ(timers.delays.back(), 1.0);
    timers.queue.advance(1.0);
    ASSERT_TRUE(connectedTo());
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 2; }));
    Texts expected = fiveSevenInObs;
    expected["Tallyglass Game Clock"] = "5:06";
    EXPECT_EQ(obs.texts, expected);
    EXPECT_EQ(obs.textBatches.back().size(), 5u);
}

TEST_F(ObsPushTest, RetriesWaitOneTwoFiveThenTenSeconds) {
    obs.refuse = true;
    push.setPassword(knownPassword);
    // Each attempt asks for its answer time-out, and each failure for the next retry.
    auto asked = timers.delays.size();
    push.configure(settings());
    // Each round sees one attempt fail: two delays are added, the answer time-out at asked and the
    // retry after it. Starting from n delays, the first round waits for n + 2 and checks 1.0;
    // advancing 1.0 starts the next attempt, which must ask for 2.0. The repeated 10.0 shows that
    // the wait stops growing.
    for (const double expected : {1.0, 2.0, 5.0, 10.0, 10.0}) {
        ASSERT_TRUE(waitFor([&] { return timers.delays.size() == asked + 2; }));
        EXPECT_EQ(timers.delays[asked], tg::ObsPush::answerSeconds);
        EXPECT_EQ(timers.delays.back(), expected);
        EXPECT_EQ(push.status(), "OBS not reachable at " + obs.url());
        timers.queue.advance(expected);
        asked += 2;
    }
    // A success starts the count again.
    obs.refuse = false;
    // The last advance has started a sixth attempt, but the server takes it only when the event
    // loop runs, which is after refuse was cleared.
    ASSERT_TRUE(connectedTo());
    obs.stop();
    obs.listen();
    ASSERT_TRUE(waitFor([&] { return !push.connected(); }));
    EXPECT_EQ(timers.delays.back(), 1.0);
}

TEST_F(ObsPushTest, FailuresInPlainWords) {
    FakeObs refusing;
    refusing.refuse = true;
    const std::string closed = "ws://127.0.0.1:" + std::to_string(closedPort());
    const struct {
        const char* name;
        std::string url, password, status;
    } cases[] = {
        {"wrong password", obs.url(), "not the password", "Wrong OBS password"},
        {"no password", obs.url(), "", "OBS asks for a password"},
        {"nobody listening", closed, knownPassword, "OBS not reachable at " + closed},
        {"dropped before the greeting", refusing.url(), knownPassword, "OBS not reachable at " + refusing.url()},
        {"not a websocket address", "http://127.0.0.1:4455", knownPassword,
         "Not an OBS address: http://127.0.0.1:4455 (for example ws://127.0.0.1:4455)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tg::ObsPush failing(timers);
        auto chosen = settings();
        chosen.url = c.url;
        failing.setPassword(c.password);
        failing.configure(chosen);
        ASSERT_TRUE(waitFor([&] { return failing.status() == c.status; })) << failing.status();
        EXPECT_FALSE(failing.connected());
    }
    // A wrong password is retried, and the right one connects at once.
    const auto identifies = obs.identifies.size();
    push.setPassword("not the password");
    push.configure(settings());
    ASSERT_TRUE(connectedTo("Wrong OBS password"));
    timers.queue.advance(1.0);
    // Counted from here because the cases above reached this server too: one Identify for the
    // first attempt and one for the retry a second later.
    ASSERT_TRUE(waitFor([&] { return obs.identifies.size() == identifies + 2; }));
    EXPECT_EQ(push.status(), "Wrong OBS password");
    // The clock is not advanced: a new password by itself starts a new attempt.
    push.setPassword(knownPassword);
    ASSERT_TRUE(connectedTo());
}

TEST_F(ObsPushTest, AMissingInputIsNamedAndCanBeCreated) {
    obs.inputs.erase("Tallyglass Period");
    connect();
    publishAndWait(fiveSeven);
    // The other four texts are accepted, and a refused one is a status, not a reason to
    // disconnect.
    ASSERT_TRUE(connectedTo("OBS has no input named “Tallyglass Period”"));
    EXPECT_TRUE(push.connected());
    EXPECT_EQ(obs.texts.at("Tallyglass Game Clock"), "5:07"); // the others are shown

    obs.inputs.erase("Tallyglass Dark Score");
    publishAndWait({{"dark_score", "4"}, {"period", "3rd"}});
    ASSERT_TRUE(connectedTo("OBS has no inputs named “Tallyglass Dark Score”, “Tallyglass Period”"));

    // Makes just the two missing inputs, each with the text last published for it, although OBS
    // had refused that text.
    push.createInputs();
    ASSERT_TRUE(connectedTo("Created 2 text sources in OBS scene “Scene”"));
    ASSERT_EQ(obs.creations.size(), 2u);
    EXPECT_EQ(obs.creations[1], (json{{"sceneName", "Scene"},
                                      {"inputName", "Tallyglass Period"},
                                      {"inputKind", "text_ft2_source_v2"},
                                      {"inputSettings", {{"text", "3rd"}}},
                                      {"sceneItemEnabled", true}}));
    EXPECT_EQ(obs.texts.at("Tallyglass Dark Score"), "4");

    push.createInputs(); // nothing left to make
    ASSERT_TRUE(connectedTo("OBS already has all five text sources"));
    EXPECT_EQ(obs.creations.size(), 2u);
}

TEST_F(ObsPushTest, AnOBSThatStopsAnsweringIsLeftAndTriedAgain) {
    connect();
    obs.answer = false;
    push.publish(fiveSeven);
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 1; }));
    // One step short of the five-second answer limit, then up to it: 4.9 + 0.1 = 5.0.
    timers.queue.advance(4.9);
    EXPECT_TRUE(push.connected());
    timers.queue.advance(0.1);
    // The time-out runs inside advance(), so the status is there without waiting on the event
    // loop.
    EXPECT_EQ(push.status(), "OBS stopped answering at " + obs.url());
    EXPECT_FALSE(push.connected());

    obs.answer = true;
    timers.queue.advance(1.0);
    ASSERT_TRUE(connectedTo());
    ASSERT_TRUE(waitFor([&] { return obs.texts == fiveSevenInObs; }));
}

TEST_F(ObsPushTest, TurningOffDisconnectsAndRenamingResends) {
    connect();
    publishAndWait(fiveSeven);
    auto off = settings();
    off.enabled = false;
    push.configure(off);
    // Turning off takes effect within configure(); the server learns of the closed socket only
    // through the event loop, hence the wait below.
    EXPECT_EQ(push.status(), "Off");
    EXPECT_FALSE(push.connected());
    ASSERT_TRUE(waitFor([&] { return !obs.connected(); }));
    // A minute is far past the longest retry wait of ten seconds: nothing may be left scheduled
    // that connects again.
    timers.queue.advance(60);
    EXPECT_EQ(obs.connections, 1);

    push.publish({{"clock", "5:06"}}); // remembered while off
    push.configure(settings());
    ASSERT_TRUE(connectedTo());
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 2; }));
    EXPECT_EQ(obs.texts.at("Tallyglass Game Clock"), "5:06");

    obs.inputs.insert("Big Clock");
    auto renamed = settings();
    renamed.inputs["clock"] = "Big Clock";
    // The clock's text was published before, yet the new input has never had it, so the rename
    // must send it.
    push.configure(renamed);
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 3; }));
    EXPECT_EQ(obs.texts.at("Big Clock"), "5:06");
    EXPECT_EQ(obs.connections, 2); // a rename needs no new connection
}

TEST_F(ObsPushTest, GoalCuesSaveTheReplayAndMarkAChapter) {
    push.saveReplayBuffer(); // not connected: dropped, a late replay would miss the goal
    connect();
    push.saveReplayBuffer();
    push.createRecordChapter("Goal Dark 4–3 Q2 3:12");
    // Two cues, not three: the one asked for before connecting never arrives.
    ASSERT_TRUE(waitFor([&] { return obs.cues.size() == 2; }));
    EXPECT_EQ(obs.cues[0]["requestType"], "SaveReplayBuffer");
    EXPECT_EQ(obs.cues[1]["requestType"], "CreateRecordChapter");
    EXPECT_EQ(obs.cues[1]["requestData"], (json{{"chapterName", "Goal Dark 4–3 Q2 3:12"}}));
    publishAndWait(fiveSeven);
    EXPECT_EQ(push.status(), "Connected to OBS 29.0.2");
}

TEST_F(ObsPushTest, ARefusedCueIsSaidAndTheTextsGoOn) {
    connect();
    // The server still records a refused cue, which is why two are counted at the end.
    obs.refusals["SaveReplayBuffer"] = {{"result", false}, {"code", 501}, {"comment", "Replay buffer is not active."}};
    push.saveReplayBuffer();
    ASSERT_TRUE(connectedTo("OBS did not save the replay: Replay buffer is not active."));
    publishAndWait(fiveSeven);
    EXPECT_EQ(obs.texts, fiveSevenInObs);
    EXPECT_TRUE(push.connected());

    // Once it works again, so does the status.
    obs.refusals.clear();
    push.saveReplayBuffer();
    ASSERT_TRUE(connectedTo());
    EXPECT_EQ(obs.cues.size(), 2u);
}

TEST_F(ObsPushTest, AnOBSWithoutChapterMarksIsToldOnceAndAskedNoMore) {
    obs.chapters = false; // before OBS 30.2
    connect();
    push.createRecordChapter("Goal Dark 4–3 Q2 3:12");
    ASSERT_TRUE(connectedTo("This OBS cannot add chapter marks to its recording; OBS 30.2 or later can"));

    // From here the server would accept and record a chapter request, so a count of one, the
    // replay sent after it, shows that the push no longer asks.
    obs.chapters = true;
    push.createRecordChapter("Goal Light 4–4 Q2 2:50");
    push.saveReplayBuffer();
    ASSERT_TRUE(waitFor([&] { return obs.cues.size() == 1; }));
    EXPECT_EQ(obs.cues[0]["requestType"], "SaveReplayBuffer");

    // An OBS that comes back (perhaps a newer one) is asked again.
    obs.stop();
    obs.listen();
    ASSERT_TRUE(waitFor([&] { return push.status().starts_with("Lost the connection"); }));
    timers.queue.advance(1.0);
    ASSERT_TRUE(connectedTo());
    push.createRecordChapter("Goal Light 4–5 Q2 2:10");
    ASSERT_TRUE(waitFor([&] { return obs.cues.size() == 2; }));
    EXPECT_EQ(obs.cues[1]["requestData"]["chapterName"], "Goal Light 4–5 Q2 2:10");
}

// Runs the four combinations of the two switches, which cueGameEvent() takes from the settings
// passed in; the push itself is not configured with them.
TEST_F(ObsPushTest, AGoalCuesWhatItsSwitchesAskFor) {
    connect();
    const json goal = {{"event", "goal"}, {"text", "Goal Dark 4–3 Q2 3:12"}};
    const json periodEnd = {{"event", "period_end"}, {"text", "End of Q2 · 4–3"}};
    struct Case {
        bool replay, chapter;
        std::vector<std::string> sent;
    };
    for (const Case& c : {Case{false, false, {}}, Case{true, false, {"SaveReplayBuffer"}},
                          Case{false, true, {"CreateRecordChapter"}},
                          Case{true, true, {"SaveReplayBuffer", "CreateRecordChapter"}}}) {
        SCOPED_TRACE(std::to_string(c.replay) + std::to_string(c.chapter));
        auto chosen = settings();
        chosen.replayOnGoal = c.replay;
        chosen.chapterOnGoal = c.chapter;
        obs.cues.clear();
        // The end of a period must cue nothing, whatever the switches; anything it caused would
        // show in the list ahead of the goal's cues.
        push.cueGameEvent(periodEnd, chosen);
        push.cueGameEvent(goal, chosen);
        // Whatever was cued has arrived once the texts sent after it have.
        publishAndWait({{"clock", "3:1" + std::to_string(obs.textBatches.size() % 10)}});
        std::vector<std::string> sent;
        for (const auto& cue : obs.cues) sent.push_back(cue["requestType"]);
        // Compared as a list, so with both switches on the replay must come before the chapter.
        EXPECT_EQ(sent, c.sent);
    }
}
