// The overlay page in a real headless Chromium, driven through its DevTools
// protocol: it shows what the text files hold, blanks and "[STALE]" included, after
// the video-sync delay, and hides itself when writing stops. The service runs on
// the manual queue and the server on this thread's event loop. Without Chromium
// the test fails.

#include "app/web/OverlayServer.h"
#include "tests/app/service/ServiceHarness.h"
#include "tests/app/web/Countdown.h"
#include "tests/app/web/WebClient.h"
#include "tools/chromium/HeadlessChromium.h"

#include <gtest/gtest.h>

#include <set>

using namespace service_test;

namespace {

// The five field texts the page shows.
const char* const shownTexts = "JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll('[data-field]'),"
                               " e => [e.getAttribute('data-field'), e.textContent])))";
// Asks for the computed style, so it tells whether the element is really displayed, whatever rule
// or attribute hides it. The element with the id "bug" must exist, or the expression throws in the
// page.
const char* const shown = "getComputedStyle(document.getElementById('bug')).display !== 'none'";

} // namespace

// The replay moves on when h.advance is called, while the browser runs in real time. After a move
// the test therefore polls the page until it agrees with the files, instead of sleeping for a
// fixed time.
TEST(OverlayChromium, ThePageShowsWhatTheTextFilesHoldAndHidesWhenWritingStops) {
    ServiceHarness h;
    const std::string capture = h.dir / "game.pcap";
    writeCapture(capture, web_test::countdownWithAGap());
    const int port = web_test::freePort();
    auto setup = h.setup();
    setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
    h.start(std::move(setup));
    // Only the dark team is given a name, so the checks further down see both cases: the given
    // "Riverside" and the default "Light".
    EXPECT_EQ(h.send(h.command("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", port},
                                                     {"team_names", {{"dark", "Riverside"}}}}))["error"], "");

    tg::HeadlessChromium chromium;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    chromium.open(base + "/overlay");
    const auto files = [&] {
        json texts = json::object();
        for (const auto& field : tg::poloFields) texts[field] = h.text(field);
        return texts;
    };
    // The page follows by itself; this only waits for it.
    const auto pageShowsFiles = [&] {
        // The files are read once, before the wait; they stay as they are during it, since nothing
        // advances the service's queue. The page's texts arrive as a string that holds JSON, so
        // they are parsed before the comparison.
        const json expected = files();
        return web_test::waitFor([&] { return json::parse(chromium.evaluate(shownTexts).get<std::string>()) == expected; });
    };
    EXPECT_EQ(chromium.evaluate(shown), false) << "hidden while not writing";

    h.send(h.command("home_team", {{"home_team", "light"}}));
    h.send(h.command("load_replay", {{"path", capture}}));
    h.send(h.command("select", {{"id", poolA.key()}}));
    h.send(h.command("replay", {{"path", capture}}));
    h.advance(0.05);
    // The delay of 500 ms is two of the 0.25 s steps below, and a clock goes stale after 1 s.
    // Under the policy "show" the last clock stays visible with its mark.
    json options = h.options(false);
    options["video_sync_delay_ms"] = 500;
    options["stale_seconds"] = 1;
    options["policy"] = "show";
    EXPECT_EQ(h.send(h.command("write", options))["writing"], true);

    // Blank until the first delayed output is due, and shown.
    ASSERT_TRUE(pageShowsFiles());
    // Nothing has been advanced since the write command, so the 500 ms are not over yet. The page
    // has to be visible all the same, with an empty clock.
    EXPECT_EQ(files()["clock"], "");
    EXPECT_TRUE(web_test::waitFor([&] { return chromium.evaluate(shown) == true; }));
    EXPECT_EQ(chromium.evaluate("document.querySelector('[data-team=\"dark\"]').textContent"), "Riverside");
    EXPECT_EQ(chromium.evaluate("document.querySelector('[data-team=\"light\"]').textContent"), "Light");
    EXPECT_EQ(chromium.evaluate("document.querySelector('[data-role=\"light\"]').textContent"), "Home");

    std::set<std::string> clocks;
    for (int step = 0; step < 40; ++step) {
        h.advance(0.25);
        // An assertion rather than an expectation: after one mismatch, the later steps could each
        // wait out the full timeout as well.
        ASSERT_TRUE(pageShowsFiles()) << "at step " << step << ": files " << files().dump() << ", page "
                                      << chromium.evaluate(shownTexts).dump();
        clocks.insert(files()["clock"].get<std::string>());
    }
    // The 40 steps of 0.25 s cover 10 s. The set gathers the clocks seen on the way, because by
    // the end of the run "7:50" is long gone.
    EXPECT_TRUE(clocks.contains("7:50"));
    EXPECT_TRUE(clocks.contains("7:45 [STALE]"));
    EXPECT_EQ(chromium.evaluate("document.querySelector('[data-field=\"clock\"]').classList.contains('stale')"), true);

    h.send(h.command("stop_writing"));
    ASSERT_TRUE(pageShowsFiles());
    EXPECT_EQ(files()["clock"], "");
    EXPECT_TRUE(web_test::waitFor([&] { return chromium.evaluate(shown) == false; })) << "hidden once writing stops";

    // The query options place and size the bug on the 1920 × 1080 page.
    chromium.open(base + "/overlay?layout=compact&corner=top-right&scale=0.5");
    // The page has hidden itself because writing stopped, and an element that is not displayed
    // measures zero, so it is unhidden before it is measured.
    const json box = chromium.evaluate("(() => { const b = document.getElementById('bug'); b.hidden = false;"
                                       " const r = b.getBoundingClientRect(); return [r.top, r.right, r.width,"
                                       " getComputedStyle(b).flexDirection]; })()");
    EXPECT_NEAR(box[0].get<double>(), 48, 1);
    // The rectangle's right edge is counted from the left of the window: a margin of 64 on a width
    // of 1920 puts it at 1856. The last check confirms that width.
    EXPECT_NEAR(box[1].get<double>(), 1920 - 64, 1);
    EXPECT_EQ(box[3], "column");
    EXPECT_EQ(chromium.evaluate("innerWidth"), 1920);
}

// Two outputs' pages side by side: each follows its own output's feed, and a page
// whose output goes hides itself.
TEST(OverlayChromium, EachOutputsPageShowsItsOwnValues) {
    tg::OverlayServer server;
    tg::OverlaySettings settings;
    settings.enabled = true;
    settings.port = web_test::freePort();
    ASSERT_EQ(server.configure(settings), "");
    // The outputs are listed before anything is published for them, because a document for an
    // unlisted id is ignored.
    server.setOutputs({{"pool-a", "Pool A"}, {"pool-b", "Pool B"}});
    const auto document = [](const std::string& clock, const std::string& dark) {
        return json{{"values", {{"clock", clock}, {"dark_score", dark}}}, {"writing", true},
                    {"team_names", {{"dark", "Dark"}, {"light", "Light"}}}};
    };
    server.publish("pool-a", document("7:50", "3"));
    server.publish("pool-b", document("2:05", "11"));

    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    tg::HeadlessChromium a, b;
    a.open(base + "/overlay/pool-a");
    b.open(base + "/overlay/pool-b");
    // One poll has to find both texts right and the page visible, so a page that has the values
    // but is still hidden keeps the wait going.
    const auto shows = [](tg::HeadlessChromium& page, const std::string& clock, const std::string& dark) {
        return web_test::waitFor([&] {
            const json texts = json::parse(page.evaluate(shownTexts).get<std::string>());
            return texts["clock"] == clock && texts["dark_score"] == dark && page.evaluate(shown) == true;
        });
    };
    EXPECT_TRUE(shows(a, "7:50", "3"));
    EXPECT_TRUE(shows(b, "2:05", "11"));
    server.publish("pool-b", document("2:04", "12"));
    EXPECT_TRUE(shows(b, "2:04", "12"));
    server.publish("pool-a", document("7:49", "3"));
    EXPECT_TRUE(shows(a, "7:49", "3"));
    // Pool A's page has already been seen to change, so a copy sent to the wrong page has had its
    // chance to show up here.
    EXPECT_TRUE(shows(b, "2:04", "12")) << "pool B's page took nothing of pool A's";

    server.setOutputs({{"pool-a", "Pool A"}});
    EXPECT_TRUE(web_test::waitFor([&] { return b.evaluate(shown) == false; })) << "pool B's page hides once it goes";
    EXPECT_TRUE(shows(a, "7:49", "3"));
}
