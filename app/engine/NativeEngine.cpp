/*
 * Routes decoded radio frames to the outputs that publish them. ingest() updates the candidate of
 * the frame's source and notifies the outputs, which compare it with their own selection; tick()
 * and publishDue() later let them publish from the shared candidates map. The outputs read the
 * candidates, mode, input-loss flag and clocks through their reference to the engine. The list
 * starts with one output and removal refuses the last, which keeps first() valid.
 */
#include "app/engine/NativeEngine.h"

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tg {

using nlohmann::json;

namespace {

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// An output's id: its name in lower case, with a dash for every run of other characters.
std::string slug(const std::string& name) {
    // Bytes of 0x80 and above count as other characters, so an accented UTF-8 letter becomes a
    // dash. "Pool A" gives "pool-a", and a name with no ASCII letter or digit gives "output".
    std::string id;
    for (const unsigned char c : name) {
        if (std::isalnum(c) && c < 0x80) id += static_cast<char>(std::tolower(c));
        else if (!id.empty() && id.back() != '-') id += '-';
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    return id.empty() ? "output" : id;
}

} // namespace

NativeEngine::NativeEngine() : NativeEngine(monotonic, monotonic) {}

NativeEngine::NativeEngine(Clock now, Clock publicationNow)
    : now(std::move(now)), publicationNow(std::move(publicationNow)), wallNowUS(wallClockUS) {
    outputs_.push_back(std::make_unique<PoolOutput>(*this, "pool-a", "Pool A"));
}

NativeEngine::~NativeEngine() = default;

PoolOutput* NativeEngine::output(const std::string& id) {
    for (const auto& output : outputs_)
        if (output->id == id) return output.get();
    return nullptr;
}

std::string NativeEngine::nextOutputName() const {
    for (int n = 0;; ++n) {
        // Pool A … Pool Z, then Pool 27 and on.
        const std::string name = n < 26 ? "Pool " + std::string(1, static_cast<char>('A' + n)) : "Pool " + std::to_string(n + 1);
        if (std::none_of(outputs_.begin(), outputs_.end(), [&](const auto& output) { return output->name == name; }))
            return name;
    }
}

bool NativeEngine::validID(const std::string& id) {
    if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-' || id.find("--") != std::string::npos)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

PoolOutput& NativeEngine::addOutput(const std::string& name, const OutputOptions& options, const std::string& wantedID) {
    OutputOptions validated = options;
    validated.validate();
    std::string id = wantedID;
    if (!validID(id) || output(id)) {
        // Cutting the base to 56 characters leaves eight for a numeric suffix within the 64 that
        // validID() allows. If pool-a is taken, the loop tries pool-a-2, then pool-a-3.
        const std::string base = slug(name).substr(0, 56);
        id = base;
        for (int n = 2; output(id); ++n) id = base + "-" + std::to_string(n);
    }
    outputs_.push_back(std::make_unique<PoolOutput>(*this, id, name, std::move(validated)));
    return *outputs_.back();
}

void NativeEngine::restoreFirst(const std::string& id, const std::string& name) {
    if (outputs_.size() != 1 || first().writing) throw cts::PoloError("Outputs can be restored only before writing.");
    // This refers to the object that the last assignment destroys, so everything worth keeping is
    // copied before it. Pointers and references to the earlier first output are invalid
    // afterwards.
    const PoolOutput& old = first();
    auto restored = std::make_unique<PoolOutput>(*this, validID(id) ? id : old.id, name, old.options);
    restored->selected = old.selected;
    restored->homeTeam = old.homeTeam;
    restored->textsPublished = old.textsPublished;
    restored->statePublished = old.statePublished;
    outputs_.front() = std::move(restored);
}

void NativeEngine::removeOutput(const std::string& id) {
    const auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& output) { return output->id == id; });
    if (found == outputs_.end()) throw cts::PoloError("There is no such output.");
    if ((*found)->writing) throw cts::PoloError("Stop writing " + (*found)->name + " before removing it.");
    if (outputs_.size() == 1) throw cts::PoloError("The last output cannot be removed.");
    if (found == outputs_.begin()) {
        // The next output becomes the first and takes on the engine's alert beside its own.
        const std::string& own = outputs_[1]->ownError_;
        // Needed because PoolOutput::error() reads the engine's text for whichever output is
        // first, so the successor's own text would no longer be shown. The engine's text stays in
        // front: "A" and "B" become "A B".
        if (!own.empty()) error = error.empty() ? own : error + " " + own;
    }
    outputs_.erase(found);
}

void NativeEngine::clearErrors() {
    error.clear();
    for (const auto& output : outputs_) output->ownError_.clear();
}

bool NativeEngine::writingAny() const {
    return std::any_of(outputs_.begin(), outputs_.end(), [](const auto& output) { return output->writing; });
}

// Looking at the front of each queue is enough: PoolOutput keeps due times from decreasing along
// its queue, both when it queues a state and when the delay changes.
std::optional<double> NativeEngine::nextDue() const {
    std::optional<double> due;
    for (const auto& output : outputs_)
        if (output->writing && !output->pendingOutput.empty())
            due = due ? std::min(*due, output->pendingOutput.front().due) : output->pendingOutput.front().due;
    return due;
}

void NativeEngine::ingest(const cts::CapturedPacket& packet, std::optional<double> at, std::optional<int> rssi,
                          std::optional<std::int64_t> wallUS, std::optional<double> arrival) {
    const auto identity = cts::RadioIdentity::parse(packet.mac, packet.channel);
    if (!identity) return;
    // A parsed identity guarantees the header in front of the payload.
    const auto scoreboard =
        cts::CTSDecoder::scoreboard(packet.mac.subspan(cts::RadioIdentity::headerSize));
    if (scoreboard.empty()) return;

    const std::string key = identity->key();
    NativeCandidate& candidate = candidates.try_emplace(key, *identity).first->second;
    const double t = at ? *at : now();
    // Comes before the age check below, so frames too old to store still count in the packets,
    // signal and link history.
    candidate.heard(t, rssi);

    if (mode == "live") {
        // Counted but not stored: a live value this old (or from too far in the future)
        // would be published as current. Outputs may wait differently long before a
        // value counts as stale; the most patient one decides.
        double staleSeconds = 0;
        for (const auto& output : outputs_) staleSeconds = std::max(staleSeconds, output->options.staleSeconds);
        const double wall = static_cast<double>(wallUS ? *wallUS : wallNowUS());
        const double age = (wall - static_cast<double>(packet.epochUS)) / 1'000'000.0;
        // With outputs set to 3 and 10 seconds, a packet 5 seconds old is stored and one 10.5
        // seconds old is not. Up to one second ahead of the wall clock is tolerated.
        if (age > staleSeconds || age < -1.0) return;
    }
    bool stored = false;
    bool shotClock = false;
    for (const auto& [field, text] : scoreboard) {
        const auto found = candidate.fields.find(field);
        // An equal capture time is skipped too, so ingesting the same packet twice changes no
        // reading. The test is per field: one packet may update some fields and not others.
        if (found != candidate.fields.end() && found->second.epochUS >= packet.epochUS) continue;
        if (field == "shotclock" && (found == candidate.fields.end() || found->second.value != text)) shotClock = true;
        candidate.fields[field] = FieldReading{text, packet.epochUS, t};
        stored = true;
    }
    if (!stored) return;
    const double arrived = arrival ? *arrival : publicationNow();
    // The raw optional goes along with the defaulted time because PoolOutput records a shot clock
    // change only when the caller really gave an arrival.
    for (const auto& output : outputs_) output->heard(key, shotClock, arrival, arrived);
}

// A source listed this way has zero packets, and PoolOutput::startWriting() refuses it until a
// frame has been heard.
void NativeEngine::discover(const cts::RadioIdentity& identity) { candidates.try_emplace(identity.key(), identity); }

void NativeEngine::reset(const std::string& newMode) {
    // The outputs go first: their reset reads inputDisconnected to know that files left by an
    // input loss must be blanked, so the flag may be cleared only afterwards.
    for (const auto& output : outputs_) output->reset();
    inputDisconnected = false;
    candidates.clear();
    mode = newMode;
}

std::string NativeEngine::ordinal(const std::string& value) {
    if (value.empty()) return value;
    std::string_view digits = value;
    const bool minus = digits.front() == '-';
    if (digits.front() == '+' || minus) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return value;
    std::int64_t n = 0;
    // from_chars accepts no plus sign, which is why the sign was removed above. Leading zeros
    // vanish, so "+03" comes out as "3rd".
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Out of range, or negative: only "-0" parses to a number that is not below zero.
    if (parsed.ec != std::errc() || (minus && n != 0)) return value;
    const char* suffix = "th";
    // The teens keep "th": 11 and 112 leave remainders 11 and 12 and skip the switch, while 22 and
    // 101 enter it and give "22nd" and "101st".
    if (n % 100 < 10 || n % 100 > 20) {
        switch (n % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return std::to_string(n) + suffix;
}

void NativeEngine::publishDue() {
    const double n = now();
    for (const auto& output : outputs_)
        if (output->writing) output->publishSelected(n);
}

void NativeEngine::stopForInputLoss() {
    // Set before the outputs are stopped, because it is what makes their last snapshot stale and
    // sends it past the sync delay.
    inputDisconnected = true;
    for (const auto& output : outputs_) output->stopForInputLoss();
}

json NativeEngine::outputState(PoolOutput& output, double at) {
    PoolOutput::SelectedOutput selectedOutput = output.publishSelected(at);
    json roles = json::object();
    // Without a home team the roles stay an empty object. With "dark" at home, dark_score is
    // "Home" and light_score is "Away".
    if (output.homeTeam) {
        roles["dark_score"] = *output.homeTeam == "dark" ? "Home" : "Away";
        roles["light_score"] = *output.homeTeam == "light" ? "Home" : "Away";
    }
    return {
        {"id", output.id},
        {"name", output.name},
        {"values", std::move(selectedOutput.values)},
        {"freshness", std::move(selectedOutput.freshness)},
        {"phase", selectedOutput.phase},
        {"home_team", optionalText(output.homeTeam)},
        {"team_roles", std::move(roles)},
        {"selected", optionalText(output.selected)},
        {"selection_required", output.selectionRequired()},
        {"writing", output.writing},
        // Read after publishing: a failed write is this state's news.
        {"error", output.error()},
    };
}

json NativeEngine::tick() {
    const double n = now();
    json outputs = json::array();
    for (const auto& output : outputs_) outputs.push_back(outputState(*output, n));
    json state = outputs.front();
    state.erase("id");
    state.erase("name");
    state["candidates"] = candidateRows(n);
    state["input_disconnected"] = inputDisconnected;
    state["error"] = error;
    state["outputs"] = std::move(outputs);
    return state;
}

json NativeEngine::candidateRows(double at) const {
    json rows = json::array();
    for (const auto& [key, candidate] : candidates) rows.push_back(candidateRow(candidate, at));
    return rows;
}

json NativeEngine::candidateRow(const NativeCandidate& candidate, double at) const {
    const double age = at - candidate.lastSeen;
    json row = candidate.identity.json();
    row["id"] = candidate.identity.key();
    row["packets"] = candidate.packets;
    row["rssi"] = candidate.rssi ? json(*candidate.rssi) : json(nullptr);
    // After a replay seek backwards lastSeen can lie ahead of `at`; the age then shows as 0 rather
    // than negative.
    row["age"] = age >= 0 ? age : 0.0; // also catches NaN
    // The rows follow the first output's stale policy and timeout, whatever the other outputs use.
    row["clock"] = candidate.value("clock", at, first().options, inputDisconnected);
    row["shotclock"] = candidate.value("shotclock", at, first().options, inputDisconnected);
    row["dark_score"] = candidate.value("dark_score", at, first().options, inputDisconnected);
    row["light_score"] = candidate.value("light_score", at, first().options, inputDisconnected);
    row["link"] = candidate.linkHistory(at);
    return row;
}

} // namespace tg
