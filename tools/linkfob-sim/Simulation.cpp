/*
 * Runs the scoreboards and the receiver as a queue of timed events: next() picks the earliest
 * pending time, carries out that one event and sets the time of its successor. Ticks advance a
 * game and queue truth lines in pendingTruth_, which next() hands out with the event. Scoreboard
 * and foreign frames both go through hear(), which counts them and may lose or spoil them. Random
 * numbers come from separate streams, radio_ for the receiver's side and two for each board, so an
 * added or removed draw shifts the later script of its own stream.
 */
#include "tools/linkfob-sim/Simulation.h"

#include "tools/linkfob-sim/LinkfobFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>
#include <stdexcept>

namespace tg::sim {

namespace {

constexpr std::int64_t second = 1'000'000;
constexpr std::int64_t identityEveryUS = 30 * second;
constexpr std::int64_t statusEveryUS = second;
// Must stay below the shortest frameEveryUS below, or a board's next frame could fall at or before
// its last one. The tightest case is 150'000 - 10'000 = 140'000.
constexpr std::int64_t frameJitterUS = 10'000;
constexpr double dropRate = 0.005;     // receiver could not pass the frame on
constexpr double damageRate = 0.004;   // one byte changed on the serial link
constexpr double truncateRate = 0.002; // frame cut short on the serial link

// The order matters: a run with fewer boards takes the first entries, and the random streams are
// handed out in this order.
constexpr Simulation::BoardSpec boardSpecs[] = {
    {BoardLayout::Short15, 15, 0x2A01, 0x00124B000A1C0F01ULL, -48, 200'000, 137'000, 1, 0},
    {BoardLayout::Long63, 20, 0x2A02, 0x00124B000A1C0F02ULL, -63, 250'000, 562'000, 1, 6},
    {BoardLayout::Long65, 25, 0x2A03, 0x00124B000A1C0F03ULL, -77, 150'000, 871'000, 2, 10},
    {BoardLayout::Long63, 26, 0x2A04, 0x00124B000A1C0F04ULL, -58, 220'000, 311'000, 3, 4},
};

std::string keyText(int channel, int pan, std::uint64_t source) {
    // A two-digit channel and four-digit pan need 2 + 1 + 4 + 1 + 23 = 31 characters, so the
    // buffer has room to spare.
    char text[64];
    int n = std::snprintf(text, sizeof text, "%d|%04x|", channel, pan);
    for (int shift = 56; shift >= 0; shift -= 8)
        n += std::snprintf(text + n, sizeof text - n, shift ? "%02x:" : "%02x", static_cast<unsigned>((source >> shift) & 0xFF));
    return text;
}

// Linear between the clamps: -48 gives (47) * 4 = 188, -95 and weaker give 0, -31 and stronger
// give 255.
int lqiFor(int rssi) { return std::clamp((rssi + 95) * 4, 0, 255); }

} // namespace

// The draws from radio_ here come before those of the first event, so adding or reordering one
// changes every later loss, noise burst and foreign frame for the same seed.
Simulation::Simulation(const SimulationOptions& options)
    : startUS_(options.startUS), gameRate_(options.gameRate), radio_(options.seed ^ 0xA5A5F00DCAFE0001ULL) {
    Random games(options.seed);
    bootUS_ = radio_.between(5 * second, 3600 * second);
    // The last three bytes are the low 24 bits of the seed, so seeds that differ only above those
    // bits share a receiver identity.
    receiverID_ = {0x5E, 0xA1, 0x0F, static_cast<std::uint8_t>(options.seed), static_cast<std::uint8_t>(options.seed >> 8),
                   static_cast<std::uint8_t>(options.seed >> 16)};
    foreignAtUS_ = radio_.between(3 * second, 12 * second);
    noiseAtUS_ = radio_.between(5 * second, 20 * second);

    // Must come before first(), whose count may not exceed the table's length.
    if (options.boards < 1 || options.boards > static_cast<int>(std::size(boardSpecs)))
        throw std::invalid_argument("The simulation has one to four scoreboards.");
    std::uint64_t salt = 1;
    for (const BoardSpec& setup : std::span(boardSpecs).first(static_cast<std::size_t>(options.boards))) {
        Board board(setup, Game(options.timing, games.fork(salt)), games.fork(salt + 1));
        salt += 2;
        if (setup.startClockDivisor > 0) {
            // With 480-second periods a divisor of 6 winds the game on to 80 seconds left. At
            // least 1 is kept, so a short period still has a clock value to stop at. These ticks
            // are not counted in board.ticks, so the schedule below starts from the tick phase
            // alone.
            const int left = std::max(1, options.timing.periodSeconds / setup.startClockDivisor);
            Game& game = board.game;
            while (!(game.stage() == Game::Stage::Playing && game.period() == setup.startPeriod && game.clock() <= left))
                game.tick();
        }
        board.tickAtUS = std::llround(static_cast<double>(setup.tickPhaseUS) / gameRate_);
        board.frameAtUS = board.jitter.between(0, setup.frameEveryUS);
        boards_.push_back(std::move(board));
        // Queues the opening display. It leaves with the first event, the identity record at time
        // 0.
        show(boards_.back(), 0);
    }
}

Simulation::Board::Board(const BoardSpec& setup, Game game, Random jitter)
    : setup(setup), key(keyText(setup.channel, setup.pan, setup.source)), game(game), jitter(jitter) {}

SimEvent Simulation::next() {
    enum Source { Identity, Status, Tick, Frame, Foreign, Noise };
    std::int64_t at = identityAtUS_;
    Source source = Identity;
    std::size_t index = 0;
    // Earlier in this order wins a tie, so a frame sent in the same microsecond as a
    // tick already shows the new second.
    auto consider = [&](std::int64_t time, Source what, std::size_t i) {
        if (time < at) {
            at = time;
            source = what;
            index = i;
        }
    };
    consider(statusAtUS_, Status, 0);
    for (std::size_t i = 0; i < boards_.size(); ++i) consider(boards_[i].tickAtUS, Tick, i);
    for (std::size_t i = 0; i < boards_.size(); ++i) consider(boards_[i].frameAtUS, Frame, i);
    consider(foreignAtUS_, Foreign, 0);
    consider(noiseAtUS_, Noise, 0);

    SimEvent event;
    // Set before the handlers run, because hear() and record() take their timestamps from the
    // event.
    event.timeUS = at;
    switch (source) {
    case Identity:
        record(event, LinkfobFrame::identity, LinkfobFrame::identityTail(receiverID_, receiverName));
        identityAtUS_ += identityEveryUS;
        break;
    case Status:
        record(event, LinkfobFrame::status, {});
        statusAtUS_ += statusEveryUS;
        break;
    case Tick:
        tick(boards_[index], at);
        break;
    case Frame:
        send(boards_[index], event);
        break;
    case Foreign:
        foreign(event);
        foreignAtUS_ += radio_.between(3 * second, 12 * second);
        break;
    case Noise: {
        const auto count = radio_.between(1, 24);
        // Noise goes straight to the serial bytes: no packet is set and the receiver's counters do
        // not move.
        for (std::int64_t i = 0; i < count; ++i) event.serial.push_back(static_cast<std::uint8_t>(radio_.next()));
        noiseAtUS_ += radio_.between(5 * second, 20 * second);
        break;
    }
    }
    event.truth = std::move(pendingTruth_);
    // A moved-from vector has no guaranteed content, so it is emptied before the next event adds
    // to it.
    pendingTruth_.clear();
    return event;
}

// With a phase of 137'000 and a rate of 3 the ticks fall at 45'667, 379'000, 712'333 and
// 1'045'667: each is rounded by itself, so the errors do not add up.
void Simulation::tick(Board& board, std::int64_t timeUS) {
    board.game.tick();
    // From the count, so a rate that does not divide a second does not drift.
    board.tickAtUS = std::llround(static_cast<double>(board.setup.tickPhaseUS + ++board.ticks * second) / gameRate_);
    show(board, timeUS);
}

// A change the layout cannot carry gives no line: a goal on a "short15" board, for instance.
void Simulation::show(Board& board, std::int64_t timeUS) {
    nlohmann::json shown = readableFields(board.setup.layout, board.game.display());
    if (shown == board.shown) return;
    board.shown = std::move(shown);
    pendingTruth_.push_back({{"epoch_us", startUS_ + timeUS}, {"key", board.key},
                             {"layout", layoutName(board.setup.layout)}, {"fields", board.shown}});
}

// The turn for Long65 comes from frames, not sequence: sequence wraps after 256, which is no
// multiple of three, so the rhythm would slip at each wrap.
void Simulation::send(Board& board, SimEvent& event) {
    PayloadKind kind = PayloadKind::Short15;
    switch (board.setup.layout) {
    case BoardLayout::Short15: kind = PayloadKind::Short15; break;
    case BoardLayout::Long63: kind = PayloadKind::Long63; break;
    case BoardLayout::Long65:
        // Two clock frames to one score frame.
        kind = board.frames % 3 == 2 ? PayloadKind::Long65Scores : PayloadKind::Long65Clocks;
        break;
    }
    const std::uint8_t sequence = board.sequence++;
    const cts::Bytes payload =
        BoardPayload::encode(kind, board.game.display(), static_cast<std::uint8_t>(sequence * 13 + board.setup.channel));
    ++board.frames;
    board.frameAtUS += board.setup.frameEveryUS + board.jitter.between(-frameJitterUS, frameJitterUS);
    // Both jitter draws are made before hear() decides the frame's fate, so losses do not disturb
    // the board's timing.
    const int rssi = board.setup.rssi + static_cast<int>(board.jitter.between(-3, 3));
    hear(event, board.setup.channel, rssi, BoardPayload::macFrame(sequence, board.setup.pan, board.setup.source, payload));
}

// IEEE 802.15.4 traffic that is not a scoreboard display: acknowledgements, another
// network's data frames, and a scoreboard frame of a layout nobody decodes.
void Simulation::foreign(SimEvent& event) {
    const Board& board = boards_[static_cast<std::size_t>(radio_.between(0, static_cast<std::int64_t>(boards_.size()) - 1))];
    const std::uint8_t sequence = foreignSequence_++;
    cts::Bytes mac;
    switch (radio_.between(0, 2)) {
    case 0:
        mac = {0x02, 0x00, sequence}; // acknowledgement
        break;
    case 1:
        mac = {0x41, 0x88, sequence, 0x34, 0x12, 0xFF, 0xFF, 0x01, 0x00}; // short source address
        for (int i = 0; i < 10; ++i) mac.push_back(static_cast<std::uint8_t>(radio_.next()));
        break;
    default: {
        cts::Bytes payload{0x82, 0x10};
        for (int i = 0; i < 18; ++i) payload.push_back(static_cast<std::uint8_t>(radio_.next()));
        // Uses a real board's pan and source, so the payload has to tell it apart.
        mac = BoardPayload::macFrame(sequence, board.setup.pan, board.setup.source, payload);
        break;
    }
    }
    hear(event, board.setup.channel, board.setup.rssi - 5, std::move(mac));
}

// Dropped frames count in received_ as well as dropped_, and still set lastChannel_. They leave no
// bytes; the raised counts show up in the next frame or record.
void Simulation::hear(SimEvent& event, int channel, int rssi, cts::Bytes mac) {
    ++received_;
    lastChannel_ = channel;
    if (radio_.chance(dropRate)) {
        ++dropped_;
        return;
    }
    LinkfobFrame frame{LinkfobFrame::radio, deviceUS(event.timeUS), received_, dropped_, rssi, lqiFor(rssi), channel,
                       true, mac};
    cts::Bytes bytes = frame.encoded();
    if (radio_.chance(damageRate)) {
        const auto at = static_cast<std::size_t>(radio_.between(0, static_cast<std::int64_t>(bytes.size()) - 1));
        // XOR with a non-zero value, so the byte is sure to change.
        bytes[at] ^= static_cast<std::uint8_t>(radio_.between(1, 255));
    } else if (radio_.chance(truncateRate)) {
        // Cuts off at least one byte and keeps at least three.
        bytes.resize(static_cast<std::size_t>(radio_.between(3, static_cast<std::int64_t>(bytes.size()) - 1)));
    } else {
        // Only an undamaged frame becomes a packet, while the serial link gets bytes in all three
        // cases. The frame is already encoded, so mac can be moved.
        event.packet = cts::CapturePacket{startUS_ + event.timeUS, channel, std::move(mac)};
        event.rssi = rssi;
        event.lqi = frame.lqi;
    }
    event.serial.insert(event.serial.end(), bytes.begin(), bytes.end());
}

// Identity and status records skip the losses in hear() and do not raise received_. They repeat
// the channel last heard, 15 before the first frame.
void Simulation::record(SimEvent& event, std::uint8_t kind, cts::Bytes tail) {
    LinkfobFrame frame{kind, deviceUS(event.timeUS), received_, dropped_, 0, 0, lastChannel_, true, std::move(tail)};
    const cts::Bytes bytes = frame.encoded();
    event.serial.insert(event.serial.end(), bytes.begin(), bytes.end());
}

} // namespace tg::sim
