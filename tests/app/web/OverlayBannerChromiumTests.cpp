// The overlay page's goal banner in a real headless Chromium: a game event on the
// live socket ({"type": "event", "event": {…}}) shows "GOAL" with the scorer's name
// and the score for six seconds; a withdrawn goal takes it away; banner=0 turns it
// off. The server alone serves the page; the page's timers are recorded, not waited for.

#include "app/publication/GameLog.h"
#include "app/web/OverlayServer.h"
#include "tests/app/web/WebClient.h"
#include "tools/chromium/HeadlessChromium.h"

#include <gtest/gtest.h>

using namespace web_test;

namespace {

// Every timer of six seconds is kept for the test to run, the rest run as usual.
const char* const recordTimers = R"(
window.__sixSeconds = [];
const realSetTimeout = window.setTimeout.bind(window);
window.setTimeout = (callback, ms, ...rest) => {
  if (ms === 6000) { window.__sixSeconds.push(callback); return 100000 + window.__sixSeconds.length; }
  return realSetTimeout(callback, ms, ...rest);
};
)";

const char* const bannerShown = "getComputedStyle(document.getElementById('banner')).display !== 'none'";
const char* const bannerText = "document.getElementById('banner').innerText.replace(/\\s+/g, ' ').trim()";

json goal(int seq, const std::string& side, int dark, int light) {
    return tg::GameLog::liveMessage({{"seq", seq}, {"event", "goal"}, {"side", side}, {"dark_score", dark},
                                     {"light_score", light}, {"text", "Goal"}, {"game_clock", "3:12"}, {"period", 2}});
}

struct OverlayBanner : ::testing::Test {
    tg::OverlayServer server;
    tg::HeadlessChromium chromium;

    void SetUp() override {
        tg::OverlaySettings settings;
        settings.enabled = true;
        settings.port = freePort();
        ASSERT_EQ(server.configure(settings), "");
        server.publish({{"values", {{"clock", "3:12"}}},
                        {"writing", true},
                        {"team_names", {{"dark", "Riverside"}, {"light", ""}}}});
    }

    // Opens the overlay with `query`, its six-second timers recorded, and waits for its feed.
    void open(const std::string& query) {
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/overlay" + query;
        chromium.open("about:blank");
        chromium.call("Page.addScriptToEvaluateOnNewDocument", {{"source", recordTimers}});
        chromium.call("Page.navigate", {{"url", url}});
        // Asked in one go: the new document may still be loading between two questions.
        const std::string ready = "location.href === '" + url + "' && document.readyState === 'complete' && "
                                  "getComputedStyle(document.getElementById('bug')).display !== 'none'";
        ASSERT_TRUE(waitFor([&] { return chromium.evaluate(ready) == true; }));
    }

    bool shown(bool expected) {
        return waitFor([&] { return chromium.evaluate(bannerShown) == expected; });
    }
};

} // namespace

TEST_F(OverlayBanner, AGoalShowsForSixSecondsWithTheScorerAndTheScore) {
    open("");
    EXPECT_EQ(chromium.evaluate(bannerShown), false);

    server.publish(goal(3, "dark", 4, 3));
    ASSERT_TRUE(shown(true));
    EXPECT_EQ(chromium.evaluate(bannerText), "GOAL Riverside 4–3");
    EXPECT_EQ(chromium.evaluate("document.getElementById('banner').getAttribute('role')"), "status");

    // A second goal keeps it up with the new one; the first one's time is cleared.
    server.publish(goal(4, "light", 4, 4));
    ASSERT_TRUE(waitFor([&] { return chromium.evaluate(bannerText) == "GOAL Light 4–4"; }));
    ASSERT_EQ(chromium.evaluate("window.__sixSeconds.length"), 2);
    chromium.evaluate("window.__sixSeconds[1]()");
    EXPECT_EQ(chromium.evaluate(bannerShown), false);

    // A goal withdrawn while it shows goes at once; a state keeps the page as it was.
    server.publish(goal(5, "dark", 5, 4));
    ASSERT_TRUE(shown(true));
    server.publish(tg::GameLog::liveMessage(
        {{"seq", 6}, {"event", "correction"}, {"side", "dark"}, {"retracts", 5}, {"dark_score", 4}, {"light_score", 4}}));
    ASSERT_TRUE(shown(false));
    EXPECT_EQ(chromium.evaluate("document.querySelector('[data-field=\"clock\"]').textContent"), "3:12");
}

TEST_F(OverlayBanner, BannerZeroTurnsItOff) {
    open("?banner=0");
    server.publish(goal(1, "dark", 1, 0));
    server.publish({{"values", {{"clock", "3:11"}}}, {"writing", true}});
    ASSERT_TRUE(waitFor([&] { return chromium.evaluate("document.querySelector('[data-field=\"clock\"]').textContent") == "3:11"; }));
    EXPECT_EQ(chromium.evaluate(bannerShown), false);
    EXPECT_EQ(chromium.evaluate("window.__sixSeconds.length"), 0);
}
