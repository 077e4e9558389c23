#pragma once

#include "tools/linkfob-sim/BoardPayload.h"
#include "tools/linkfob-sim/Game.h"
#include "tools/linkfob-sim/Random.h"

#include "CTSProtocol/PCAPCapture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tg::sim {

struct SimulationOptions {
    std::uint64_t seed = 1;
    GameTiming timing;
    std::int64_t startUS = 1717264800000000; // capture time of the start: 2024-06-01 18:00:00 UTC
    // Game seconds per second of the receiver's clock. The radio keeps its pace and
    // every timestamp follows the receiver's clock; only the games run faster.
    double gameRate = 1;
    // Three pools, or a fourth for a tournament ("long63" on channel 26); fewer take
    // the first ones. Three gives the same events as ever.
    int boards = 3;
};

// What happens at one moment of the simulation.
struct SimEvent {
    std::int64_t timeUS = 0;                   // since the start
    cts::Bytes serial;                         // what the receiver writes to its serial link
    std::optional<cts::CapturePacket> packet;  // the radio frame, when it reaches the host intact
    int rssi = 0;
    int lqi = 0;
    std::vector<nlohmann::json> truth;         // scoreboard displays that changed, one object each
};

// A Linkfob beside three pools (or up to four), each with its own game and scoreboard
// on its own channel: "short15" on 15, "long63" on 20, "long65" on 25, and "long63"
// on 26 for a fourth. Event times are the receiver's time since the start. The
// receiver hears them all, sends an identity record at once and every 30 s, a status record every
// second, and now and then drops a frame, damages or cuts one on the serial link,
// or lets line noise through; other IEEE 802.15.4 traffic shares the channels.
// The same options always give the same events.
class Simulation {
public:
    explicit Simulation(const SimulationOptions& options);

    // The next event in time order; the simulation never ends by itself.
    SimEvent next();

    // One scoreboard's radio, and how far into its game the script starts.
    struct BoardSpec {
        BoardLayout layout;
        int channel;
        int pan;
        std::uint64_t source;
        int rssi;
        std::int64_t frameEveryUS;
        std::int64_t tickPhaseUS; // the boards' seconds do not line up
        int startPeriod;
        int startClockDivisor;    // at most periodSeconds / divisor left; 0: before the game
    };

    struct Board {
        Board(const BoardSpec& setup, Game game, Random jitter);

        BoardSpec setup;
        std::string key; // as the radio identity writes it: "15|2a01|00:12:4b:00:0a:1c:0f:01"
        Game game;
        Random jitter;
        std::int64_t tickAtUS = 0;
        std::int64_t ticks = 0;
        std::int64_t frameAtUS = 0;
        std::uint8_t sequence = 0;
        std::uint64_t frames = 0;
        nlohmann::json shown; // last readable fields
    };
    const std::vector<Board>& boards() const { return boards_; }

    static constexpr char receiverName[] = "Kestrin-Sim";

private:
    void tick(Board& board, std::int64_t timeUS);
    void show(Board& board, std::int64_t timeUS); // a truth line when what it shows changed
    void send(Board& board, SimEvent& event);
    void foreign(SimEvent& event);
    void hear(SimEvent& event, int channel, int rssi, cts::Bytes mac);
    void record(SimEvent& event, std::uint8_t kind, cts::Bytes tail);
    std::int64_t deviceUS(std::int64_t timeUS) const { return bootUS_ + timeUS; }

    std::int64_t startUS_;
    double gameRate_;
    std::vector<Board> boards_;
    Random radio_;  // drops, damage, noise, other traffic
    std::int64_t bootUS_;
    std::array<std::uint8_t, 6> receiverID_;
    std::uint32_t received_ = 0;
    std::uint32_t dropped_ = 0;
    int lastChannel_ = 15;
    std::uint8_t foreignSequence_ = 0;
    std::int64_t identityAtUS_ = 0;
    std::int64_t statusAtUS_ = 500'000;
    std::int64_t foreignAtUS_;
    std::int64_t noiseAtUS_;
    std::vector<nlohmann::json> pendingTruth_;
};

} // namespace tg::sim
