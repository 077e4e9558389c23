// A tournament venue: linkfob-sim hears four scoreboards through one pseudo-terminal
// receiver, and four outputs each publish one of them with a delay of their own, to
// text files, a recording and the overlay server's routes. Each output must show its
// own board's values, held back by its own delay, and the session keeps one capture.

#include "tests/app/web/WebClient.h"
#include "tests/tools/ToolRun.h"

#include "app/service/NativeService.h"
#include "app/transports/ManualWorkQueue.h"
#include "app/transports/ReceiverPorts.h"
#include "app/web/OverlayServer.h"

#include "CTSProtocol/PCAPCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

using namespace tools_test;

namespace {

const std::string sim = LINKFOB_SIM;
const char* const fields[] = {"shotclock", "clock", "light_score", "dark_score", "period"};
constexpr std::int64_t wallStartUS = 1'800'000'000'000'000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr double slower = 2.5;
#else
constexpr double slower = 1;
#endif

struct Output {
    std::string id, key;
    double delayMS = 0;
    double wroteAt = 0; // engine seconds when writing started
    fs::path folder;

    std::map<std::string, std::string> texts() const {
        std::map<std::string, std::string> values;
        for (const char* field : fields) values[field] = readFile(folder / (std::string(field) + ".txt"));
        return values;
    }
};

// The values a state document or recording event carries, as the text files hold them.
std::map<std::string, std::string> fiveOf(const json& values) {
    std::map<std::string, std::string> five;
    for (const char* field : fields) five[field] = values.value(field, "");
    return five;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

} // namespace

TEST(FourPools, EachOutputPublishesItsOwnBoardAfterItsOwnDelay) {
    Folder home;
    fs::create_directories(home.path / "dev");
    auto queue = std::make_shared<tg::ManualWorkQueue>();
    tg::NativeService::Setup setup;
    setup.settingsPath = home / "settings.json";
    setup.portsProvider = [&home] { return tg::ReceiverPorts::available(home / "dev", home / "sys"); };
    setup.clocks = {[queue] { return queue->now(); }, [queue] { return wallStartUS + std::llround(queue->now() * 1e6); }};
    setup.home = home.path;
    setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
    auto service = tg::NativeService::make(queue, std::move(setup));
    json state;
    service->start([&state](const json& emitted) { state = emitted; });
    queue->runPending();
    const auto send = [&](const std::string& action, json arguments = json::object()) {
        arguments["action"] = action;
        service->send(arguments);
        queue->runPending();
        EXPECT_EQ(state["error"], "") << arguments.dump();
        for (const json& output : state.value("outputs", json::array()))
            EXPECT_EQ(output.value("error", ""), "") << output["id"] << " after " << arguments.dump();
        return state;
    };
    const int port = web_test::freePort();
    send("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", port}});
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const std::string simPCAP = home / "sim.pcap", truth = home / "truth.jsonl";
    Started simulator;
    start(simulator,
          {sim, "--pty", "--link", home / "dev", "--boards", "4", "--speed", std::to_string(20 / slower), "--seed", "7",
           "--duration", "300", "--period-seconds", "60", "--break-seconds", "20", "--halftime-seconds", "30", "--pcap",
           simPCAP, "--truth", truth},
          2);
    const std::string device = home / "dev/ttyACM0";
    ASSERT_TRUE(fs::is_symlink(device));
    ASSERT_EQ(send("connect", {{"port", device}, {"capture_path", home / "live.pcap"}})["mode"], "live");

    // Four outputs: the first is there already.
    std::vector<Output> outputs(4);
    const double delays[] = {0, 500, 1000, 2000};
    for (std::size_t i = 1; i < outputs.size(); ++i) send("output_add");
    ASSERT_EQ(state["outputs"].size(), outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        outputs[i].id = state["outputs"][i]["id"];
        outputs[i].delayMS = delays[i];
        outputs[i].folder = home / ("out-" + std::to_string(i));
    }

    // As in the live replay test, the fake clocks follow real time while the bytes come.
    const auto startWriting = [&] {
        std::vector<std::string> keys;
        for (const json& row : state.value("candidates", json::array())) keys.push_back(row["id"]);
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            Output& o = outputs[i];
            o.key = keys[i];
            json paths = json::object();
            for (const char* field : fields) paths[field] = o.folder / (std::string(field) + ".txt");
            send("select", {{"output", o.id}, {"id", o.key}});
            o.wroteAt = queue->now();
            send("write", {{"output", o.id},          {"paths", paths},           {"stale_seconds", 60},
                           {"video_sync_delay_ms", o.delayMS}, {"policy", "hold"}, {"text_enabled", true},
                           {"json_enabled", true},    {"json_format", "jsonl"},   {"json_path", o.folder / "recording.jsonl"}});
            ASSERT_EQ(state["outputs"][i]["writing"], true) << o.id;
        }
    };
    // Between two turns of the queue, each output's files and its /api/<id>/state agree.
    int compared = 0;
    const auto compareFeeds = [&] {
        for (const Output& o : outputs) {
            const web_test::Reply reply = web_test::request(base + "/api/" + o.id + "/state");
            ASSERT_EQ(reply.status, 200) << o.id;
            EXPECT_EQ(fiveOf(json::parse(reply.body.toStdString())["values"]), o.texts()) << o.id;
        }
        ++compared;
    };
    const int watch = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    bool writing = false;
    auto before = std::chrono::steady_clock::now();
    for (int step = 0; state["running"] == true; ++step) {
        ASSERT_LT(step, 1'000'000) << "the live session never ended";
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, 1, 200);
        const auto now = std::chrono::steady_clock::now();
        queue->advance(std::chrono::duration<double>(now - before).count());
        before = now;
        if (!writing && state.value("candidates", json::array()).size() >= outputs.size()) {
            ASSERT_NO_FATAL_FAILURE(startWriting());
            writing = true;
        } else if (writing && step % 25 == 0) {
            ASSERT_NO_FATAL_FAILURE(compareFeeds());
        }
    }
    ::close(watch);
    ASSERT_EQ(simulator.wait(), 0);
    ASSERT_TRUE(writing) << "four scoreboards never showed up";
    EXPECT_GE(compared, 5);
    compareFeeds();

    // One capture for the session, holding every frame the simulator sent, on the
    // receiver's clock: the simulator's times shifted by the anchor.
    std::vector<fs::path> captures;
    for (const auto& entry : fs::recursive_directory_iterator(home.path))
        if (entry.path().extension() == ".pcap" && entry.path() != simPCAP) captures.push_back(entry.path());
    EXPECT_EQ(captures, std::vector<fs::path>{home / "live.pcap"});
    const cts::PCAPCapture expected(simPCAP), captured(home / "live.pcap");
    ASSERT_EQ(captured.packets.size(), expected.packets.size());
    ASSERT_FALSE(captured.packets.empty());
    const std::int64_t anchorUS = captured.packets[0].epochUS - expected.packets[0].epochUS;

    const std::vector<json> script = jsonLines(readFile(truth));
    std::set<std::string> keys;
    for (const Output& o : outputs) keys.insert(o.key);
    EXPECT_EQ(keys.size(), outputs.size()) << "a board of its own for each output";
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.id + " on " + o.key + ", delay " + std::to_string(o.delayMS) + " ms");
        // What the board showed at a moment of the simulator's clock.
        const auto shownAt = [&](std::int64_t simUS) {
            json shown;
            for (const json& line : script)
                if (line["key"] == o.key && line["epoch_us"].get<std::int64_t>() <= simUS) shown = line;
            return shown;
        };
        // Every update of the recording: the values the board showed when the newest
        // frame behind them was sent, published the output's delay after its arrival.
        const std::vector<json> events = jsonLines(readFile(o.folder / "recording.jsonl"));
        json lastUpdate;
        std::vector<double> lag;
        int checked = 0;
        for (const json& event : events) {
            if (event["type"] != "update") continue;
            lastUpdate = event;
            const json& details = event["details"];
            EXPECT_EQ(std::stod(details.value("video_sync_delay_ms", "-1")), o.delayMS);
            std::int64_t packetUS = 0;
            for (const char* field : fields)
                if (const std::string at = details.value("last_packet_epoch_us." + std::string(field), ""); !at.empty())
                    packetUS = std::max<std::int64_t>(packetUS, std::stoll(at));
            // Until the receiver's clock has its anchor, 2 s in, arrival times are provisional.
            if (packetUS == 0 || packetUS - anchorUS < expected.packets[0].epochUS + 2'500'000) continue;
            const json shown = shownAt(packetUS - anchorUS);
            // A "long65" board's clocks travel in frames that give no field map; a
            // "short15" board has no scores.
            const bool clocks = shown["layout"] != "long65";
            const auto values = fiveOf(event["fields"]);
            EXPECT_EQ(values.at("clock"), clocks ? shown["fields"]["clock"] : "") << event.dump();
            EXPECT_EQ(values.at("shotclock"), clocks ? shown["fields"]["shotclock"] : "") << event.dump();
            EXPECT_EQ(values.at("dark_score"), shown["fields"].value("dark_score", "")) << event.dump();
            EXPECT_EQ(values.at("light_score"), shown["fields"].value("light_score", "")) << event.dump();
            ++checked;
            // At the input's loss the newest values are published at once, as the files were.
            if (details.value("input_disconnected", "") == "true") continue;
            lag.push_back(o.wroteAt + event["elapsed_seconds"].get<double>() -
                          static_cast<double>(packetUS - wallStartUS) / 1e6);
        }
        ASSERT_TRUE(lastUpdate.is_object());
        EXPECT_EQ(fiveOf(lastUpdate["fields"]), o.texts()) << "the files hold the last update";
        EXPECT_GE(checked, 2);
        ASSERT_FALSE(lag.empty());
        // The arrival is on the receiver's clock, anchored to the fake wall clock; the
        // read steps of up to 200 ms come on top.
        const double middle = median(lag);
        RecordProperty("median_lag_ms_" + o.id, static_cast<int>(std::lround(middle * 1000)));
        EXPECT_GE(middle, o.delayMS / 1000 - 0.05);
        EXPECT_LE(middle, o.delayMS / 1000 + 0.25);
    }
    service->shutdown();
}
