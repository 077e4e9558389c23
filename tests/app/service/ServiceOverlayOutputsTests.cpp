// The service's side of the overlay with several outputs, against a server that only
// records what it is told: the routes follow adding, renaming and removing outputs,
// and each output's documents carry its own board, delay and team names. The server
// serves the first output (the first route) without an id too, from the same documents.

#include "tests/app/service/ServiceHarness.h"

#include "app/publication/OverlayOutput.h"

#include <gtest/gtest.h>

#include <map>

using namespace service_test;

namespace {

class OverlayLog final : public tg::OverlayOutput {
public:
    int configured = 0;
    tg::OverlaySettings settings;
    std::vector<std::vector<Route>> routes;  // every setOutputs
    std::vector<json> firstDocuments;        // every publish without an id
    std::map<std::string, std::vector<json>> documents;
    std::map<std::string, std::vector<json>> events; // as the server would serve them now
    std::map<std::string, std::vector<json>> liveEvents; // every event sent to live clients

    std::string configure(const tg::OverlaySettings& s) override {
        ++configured;
        settings = s;
        return "";
    }
    void setOutputs(const std::vector<Route>& outputs) override { routes.push_back(outputs); }
    void publish(const json& document) override { firstDocuments.push_back(document); }
    void publish(const std::string& id, const json& document) override { documents[id].push_back(document); }
    void setEvents(const std::string& id, const std::vector<json>& list) override { events[id] = list; }
    void publishEvent(const std::string& id, const json& event) override {
        events[id].push_back(event);
        liveEvents[id].push_back(event);
    }
    std::string status() const override { return settings.enabled ? "Serving" : "Off"; }
    std::string overlayUrl() const override { return "http://127.0.0.1/overlay"; }
    std::string overlayUrl(const std::string& id) const override { return "http://127.0.0.1/overlay/" + id; }
    std::string newToken() override { return "token"; }

    const json& last(const std::string& id) const { return documents.at(id).back(); }
};

using Route = tg::OverlayOutput::Route;

} // namespace

TEST(ServiceOverlayOutputs, EachOutputHasItsRoutesAndDocuments) {
    ServiceHarness h;
    const std::string capture = h.dir / "game.pcap";
    writeCapture(capture, twoPools(10, [](int second) { return Board{"7:" + std::to_string(50 - second), 30, '1', 2, 3}; },
                                   [](int second) { return Board{"5:" + std::to_string(30 - second), 20, '3', 6, 5}; }));
    auto overlay = std::make_shared<OverlayLog>();
    auto setup = h.setup();
    setup.overlay = [overlay](tg::WorkQueue&) { return overlay; };
    h.start(std::move(setup));
    ASSERT_EQ(overlay->routes.back(), (std::vector<Route>{{"pool-a", "Pool A"}}));

    h.send(h.command("overlay_configure", {{"overlay_enabled", true}, {"team_names", {{"dark", "Sharks"}}}}));
    const int configured = overlay->configured;
    json state = h.send(h.command("output_add", {{"name", "Court 2"}}));
    EXPECT_EQ(overlay->routes.back(), (std::vector<Route>{{"pool-a", "Pool A"}, {"court-2", "Court 2"}}));
    EXPECT_EQ(overlay->configured, configured) << "adding an output leaves the server and its clients alone";
    EXPECT_EQ(state["outputs"][1]["overlay_url"], "http://127.0.0.1/overlay/court-2");
    EXPECT_EQ(state["overlay_url"], "http://127.0.0.1/overlay");
    h.send(h.command("output_rename", {{"output", "court-2"}, {"name", "East pool"}}));
    EXPECT_EQ(overlay->routes.back(), (std::vector<Route>{{"pool-a", "Pool A"}, {"court-2", "East pool"}}));
    h.send(h.command("overlay_configure", {{"output", "court-2"}, {"team_names", {{"light", "Rays"}}}}));

    h.send(h.command("replay", {{"path", capture}, {"speed", 1}}));
    h.advance(0.6);
    h.send(h.command("select", {{"id", poolA.key()}}));
    h.send(h.command("select", {{"output", "court-2"}, {"id", poolB.key()}}));
    json options = h.options(false);
    h.send(h.command("write", options));
    options["output"] = "court-2";
    options["paths"] = tg::defaultTextPaths(h.dir / "b");
    options["video_sync_delay_ms"] = 1000;
    h.send(h.command("write", options));
    h.advance(2.0);

    const json& a = overlay->last("pool-a");
    const json& b = overlay->last("court-2");
    EXPECT_EQ(a["values"]["clock"], h.text("clock"));
    EXPECT_EQ(a["values"]["clock"], "7:48");
    EXPECT_EQ(b["values"]["clock"], slurp(h.dir / "b/clock.txt"));
    EXPECT_EQ(b["values"]["clock"], "5:29") << "a second behind its board";
    EXPECT_EQ(a["team_names"], json({{"dark", "Sharks"}, {"light", "Light"}}));
    EXPECT_EQ(b["team_names"], json({{"dark", "Dark"}, {"light", "Rays"}}));
    for (const auto& document : overlay->documents.at("pool-a"))
        EXPECT_FALSE(document["values"]["clock"].get<std::string>().starts_with("5:")) << document;

    // Stopping one output says so on its routes alone.
    h.send(h.command("stop_writing", {{"output", "court-2"}}));
    EXPECT_EQ(overlay->last("court-2")["writing"], false);
    EXPECT_EQ(overlay->last("pool-a")["writing"], true);

    // The first output goes: the other takes over the routes without an id.
    h.send(h.command("stop_writing"));
    h.send(h.command("output_remove", {{"output", "pool-a"}}));
    EXPECT_EQ(overlay->routes.back(), (std::vector<Route>{{"court-2", "East pool"}}));
    EXPECT_EQ(overlay->last("court-2")["team_names"]["light"], "Rays");
    // Every document once, by id: a copy without one would reach the live clients twice.
    EXPECT_TRUE(overlay->firstDocuments.empty());
}
