/*
 * Owns the service's life on its work queue and moves data from the receiver or a saved capture to
 * the engine and the sink. A repeating poll reads the active source, passes records to the engine,
 * publishes outputs that are due and emits state about ten times a second, with a one-shot job for
 * outputs due between polls. Callers reach it by queueing commands, so the members are used from
 * the queue without locks. Stopping a source and losing one both close the capture through
 * closeLive, but a loss also remembers which receiver and which writing outputs to bring back.
 */
#include "app/service/NativeService.h"

#include "app/files/OutputFiles.h"
#include "app/transports/NativeBluetooth.h"
#include "app/transports/ReceiverPorts.h"

#include <algorithm>
#include <cmath>

namespace tg {

namespace {

// In seconds: fifty polls a second, with 3 ms of slack for the timer.
constexpr double pollInterval = 0.020;
constexpr double pollLeeway = 0.003;
constexpr double emitInterval = 0.1;
// Polls wake a little late or early; without this the fifth poll after an emission
// would often fall just short and the state would come every 120 ms.
constexpr double emitTolerance = 0.001;
constexpr double portsInterval = 5.0;
constexpr double silenceSeconds = 3.0;
// Bounds one poll's reading, so a port that keeps delivering cannot hold the queue; the rest waits
// for the next poll.
constexpr int maxReadsPerPoll = 64;
// At fifty polls a second this allows up to 500,000 replayed packets a second.
constexpr int maxReplayPacketsPerPoll = 10'000;

// Whole seconds of a silence, truncated toward zero, as the status line shows them.
std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

} // namespace

Clocks Clocks::real() { return {&tg::monotonic, &tg::wallClockUS}; }

// Built in two steps because weak_from_this() is still empty inside the constructor; the engine
// clock needs it and is therefore installed once the shared pointer exists.
std::shared_ptr<NativeService> NativeService::make(std::shared_ptr<WorkQueue> queue, Setup setup) {
    std::shared_ptr<NativeService> service(new NativeService(std::move(queue), std::move(setup)));
    service->installEngineClock();
    return service;
}

std::shared_ptr<NativeService> NativeService::make(std::shared_ptr<WorkQueue> queue) {
    return make(std::move(queue), Setup{});
}

// Fills in what the setup leaves out. The previous settings path is looked up just when neither
// path was given, so a caller that names its own settings file does not pull in the user's older
// one.
NativeService::NativeService(std::shared_ptr<WorkQueue> queue, Setup setup)
    : queue_(std::move(queue)),
      clocks_(std::move(setup.clocks)),
      settingsPath_(setup.settingsPath ? *setup.settingsPath : preferencesPath()),
      legacySettingsPath_(!setup.settingsPath && !setup.legacySettingsPath ? std::optional(previousPreferencesPath())
                                                                            : setup.legacySettingsPath),
      portsProvider_(setup.portsProvider ? std::move(setup.portsProvider) : PortsProvider(&NativeService::usbPorts)),
      bluetoothFactory_(std::move(setup.bluetoothFactory)),
      home_(setup.home ? *setup.home : homeDirectory()),
      obsFactory_(std::move(setup.obs)),
      overlayFactory_(std::move(setup.overlay)) {
    // A factory given in the setup wins; a bare central is wrapped into one.
    if (!bluetoothFactory_ && setup.bleCentral) {
        bluetoothFactory_ = [central = std::move(setup.bleCentral)](WorkQueue& queue, BluetoothEvents events) {
            return std::make_shared<NativeBluetooth>(queue, std::move(events), central);
        };
    }
    // The publication clock stays on real time, unlike engine_.now, which follows the replay
    // timeline once installEngineClock has run.
    engine_.publicationNow = clocks_.monotonic;
    engine_.wallNowUS = clocks_.wallUS;
}

// Each object is moved into a queued job, so its last reference held here is dropped on the queue
// and not on the thread that destroys the service.
NativeService::~NativeService() {
    // Platform Bluetooth objects belong to the queue's thread; let them go there.
    if (bluetooth_) queue_->async([transport = std::move(bluetooth_)]() mutable { transport.reset(); });
    for (auto& [id, link] : links_)
        if (link.obs) queue_->async([output = std::move(link.obs)]() mutable { output.reset(); });
    if (overlay_) queue_->async([output = std::move(overlay_)]() mutable { output.reset(); });
}

void NativeService::installEngineClock() {
    // During a replay the engine measures staleness and delays on the replay
    // timeline, which stands still while paused and runs at the replay speed.
    engine_.now = [weak = weak_from_this(), monotonic = clocks_.monotonic] {
        auto self = weak.lock();
        if (!self || self->mode_ != "replay") return monotonic();
        // Packets are ingested at their offset plus the same origin, so the two agree: with an
        // origin of 1000 and a position of 12.5 s the engine reads 1012.5.
        return self->replayOrigin_ + self->position();
    };
}

// The order counts: settings are loaded before the OBS and overlay starts and before the port
// scan, which takes receiver names from them. The first emission, the one with settings, goes out
// before polling begins.
void NativeService::start(Sink sink) {
    queue_->async([weak = weak_from_this(), sink = std::move(sink)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->sink_ = std::move(sink);
        self->loadSettings();
        self->startObs();
        self->startOverlay();
        self->scanPorts();
        self->emit(true, nullptr);
        // A second start replaces the timer, so two polls never run side by side.
        if (self->timer_) self->timer_->cancel();
        self->timer_ = self->queue_->repeating(pollInterval, pollLeeway, [weak] {
            if (auto service = weak.lock()) service->poll();
        });
    });
}

// Returns before the command has run; its outcome reaches the caller through the sink.
void NativeService::send(nlohmann::json command) {
    queue_->async([weak = weak_from_this(), command = std::move(command)] {
        if (auto self = weak.lock()) self->dispatch(command);
    });
}

// Waits for the queue, which is why the job may use a plain this. Afterwards both timers are
// cancelled and no state reaches the old sink.
void NativeService::shutdown() {
    queue_->sync([this] {
        stopSource();
        if (timer_) timer_->cancel();
        timer_.reset();
        if (dueJob_) dueJob_->cancel();
        dueJob_.reset();
        sink_ = nullptr;
    });
}

void NativeService::setPorts(std::vector<PortMap> ports) {
    ports_ = std::move(ports);
    portsChanged_ = true;
}

std::vector<NativeService::PortMap> NativeService::usbPorts() { return ReceiverPorts::available(); }

// The stored position counts while paused; during play the time since the anchor is added at the
// replay speed. From 30 s, five seconds at speed 2 give 40 s, held to the capture's length.
double NativeService::position() const {
    if (mode_ != "replay" || !running_ || !replay_) return replayPosition_;
    return std::min(replay_->duration(), replayPosition_ + (now() - replayAnchor_) * speed_);
}

// One tick of the service. Reconnecting goes first, then whichever source is active, then the
// publishing, so data read in this tick can go out in it.
void NativeService::poll() {
    const double t = now();
    try {
        pollReconnect(t);
        if (serial_ && live_) pollUSB(t);
        if (bluetoothInUse_ && bluetoothReady_ && live_) pollBluetooth(t);
        if (mode_ == "replay" && running_ && replay_) pollReplay();
        if (t - lastPorts_ >= portsInterval) scanPorts();
        // A clock that went stale changes the output without a frame.
        publishChanges();
    } catch (const std::exception& e) {
        // The tick never stops: whatever failed becomes state.
        engine_.error = e.what();
    }
    refreshOverlay(); // an input loss ends writing here
    if (t - lastEmit_ >= emitInterval - emitTolerance) emit(false, nullptr);
}

void NativeService::publishChanges() {
    if (!engine_.writingAny()) return;
    engine_.publishDue();
    scheduleDue();
}

// Keeps one job armed for the earliest due output. Polls alone could be up to 20 ms late for it.
void NativeService::scheduleDue() {
    const std::optional<double> next = engine_.nextDue();
    if (!next) {
        if (dueJob_) dueJob_->cancel();
        dueJob_.reset();
        return;
    }
    // The oldest held-back output of any output falls due first; the timer is set in
    // whole milliseconds, rounded up, so that it never fires before the output is due.
    const double due = *next;
    // Emissions and polls come here often; an unchanged due time keeps the job that is already
    // waiting.
    if (dueJob_ && dueAt_ == due) return;
    if (dueJob_) dueJob_->cancel();
    dueAt_ = due;
    // Counted in milliseconds: 12.3 ms becomes 13. The small subtraction absorbs rounding noise,
    // so 12.0000001 stays 12, and a time already past gives 0.
    const double wait = std::max(0.0, std::ceil((due - now()) * 1000.0 - 1e-3) / 1000.0);
    dueJob_ = queue_->after(wait, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Dropped before publishing, since scheduleDue would otherwise take this finished job for
        // a pending one whenever the due time is the same.
        self->dueJob_.reset();
        try {
            self->publishChanges();
        } catch (const std::exception& e) {
            self->engine_.error = e.what();
        }
        self->refreshOverlay();
        // The window learns of the publication now, unless it heard from us very recently.
        if (self->now() - self->lastEmit_ >= emitInterval) self->emit(false, nullptr);
    });
}

// Drains the port and passes the bytes on. The flag is true just during the read, so the handler
// can tell a vanished receiver, which may be reconnected, from a capture failure.
void NativeService::pollUSB(double t) {
    bool reading = false; // a failed read is the receiver gone; anything else is the capture
    try {
        for (int read = 0; read < maxReadsPerPoll; ++read) {
            reading = true;
            auto bytes = serial_->readAvailable();
            reading = false;
            if (!bytes) break;
            lastSerial_ = t;
            // The moment of this read, not of the poll: delayed outputs are due from it.
            accept(live_->feed(*bytes, clocks_.wallUS(), now()));
        }
        // Runs without new bytes as well, giving the pipeline the current time and letting accept
        // look at a pending resume on each tick.
        accept(live_->accept({}, t, false));
    } catch (const std::exception& e) {
        inputLost(e.what(), reading);
        return;
    }
    // Appears after more than three seconds without data; a silence of 4.7 s reads as 4 s.
    if (lastSerial_ && t - *lastSerial_ > silenceSeconds)
        radio_ = "Receiver silent · " + wholeSeconds(t - *lastSerial_) + " s since serial data";
}

// The bytes themselves arrive through bluetoothEvent. This tick keeps the pipeline's time moving,
// retries a channel lock that had no candidate yet and notices silence.
void NativeService::pollBluetooth(double t) {
    try {
        accept(live_->accept({}, t, false));
    } catch (const std::exception& e) {
        inputLost(e.what());
        return;
    }
    lockBluetoothChannel();
    if (lastSerial_ && t - *lastSerial_ > silenceSeconds)
        radio_ = "Bluetooth receiver silent · " + wholeSeconds(t - *lastSerial_) + " s since data";
}

void NativeService::pollReplay() {
    // Read once, so packets that fall due while this loop runs wait for the next poll.
    const double target = position();
    const auto& packets = replay_->packets();
    const auto& offsets = replay_->offsets();
    // A dense capture at high speed catches up over several ticks instead of
    // stalling the queue.
    for (int fed = 0; fed < maxReplayPacketsPerPoll && replayIndex_ < packets.size() && offsets[replayIndex_] <= target;
         ++fed) {
        // The real moment the packet's offset was reached, as if it had just been received.
        const double arrival =
            std::clamp(replayAnchor_ + (offsets[replayIndex_] - replayPosition_) / speed_, replayAnchor_, now());
        // With the anchor at 100 s, a stored position of 10 s and speed 2, a packet at offset 14 s
        // counts as received at 102 s. The clamp keeps that moment between the anchor and now.
        engine_.ingest(packets[replayIndex_], offsets[replayIndex_] + replayOrigin_, std::nullopt, std::nullopt, arrival);
        ++replayIndex_;
        ++packets_;
    }
    publishChanges();
    // Reached once every packet is fed, at once for an empty capture. The position is stored as
    // the full length because position() returns the stored value when running_ is false.
    if (replayIndex_ == packets.size()) {
        replayPosition_ = replay_->duration();
        running_ = false;
        message_ = "Replay complete.";
    }
}

// Gathers the engine's, the source's and the overlay's state into state_ and hands it to the sink.
// The document persists between calls, so keys set just on change keep their last value, and keys
// meant for one emission must be erased.
void NativeService::emit(bool initial, const std::string* completedAction) {
    const double t = now();
    nlohmann::json engineState = engine_.tick();
    nameCandidates(engineState["candidates"]);
    // Must yield at least one entry, because the first is read below for the keys of the top
    // level.
    engineState["outputs"] = outputEntries(std::move(engineState["outputs"]));
    for (auto entry = engineState.begin(); entry != engineState.end(); ++entry)
        state_[entry.key()] = std::move(entry.value());
    scheduleDue(); // a command may have queued, re-timed or dropped outputs
    const bool replaying = mode_ == "replay";
    state_["type"] = "state";
    state_["mode"] = mode_;
    state_["running"] = running_;
    state_["message"] = message_;
    // Copied just when a scan replaced the list; the earlier copy in state_ serves the emissions
    // between.
    if (portsChanged_) {
        state_["ports"] = ports_;
        portsChanged_ = false;
    }
    state_["radio"] = radio_;
    state_["capture"] = capturePath_;
    state_["packets"] = packets_;
    state_["replay_position"] = position();
    if (replaying) state_["replay_duration"] = replay_ ? replay_->duration() : 0.0;
    else state_["replay_duration"] = 0;
    if (receiversChanged_) {
        state_["bluetooth_receivers"] = bluetoothReceivers_;
        receiversChanged_ = false;
    }
    state_["bluetooth_status"] = bluetoothStatus_;
    state_["receiver_ready"] = bluetoothInUse_ ? bluetoothReady_ : serial_ != nullptr;
    if (lastRadioPacket_) state_["last_radio_packet_age"] = std::max(0.0, t - *lastRadioPacket_);
    else state_["last_radio_packet_age"] = nullptr;
    state_["receiver_name"] = receiverIdentity_ ? receiverIdentity_->name : bluetoothName_;
    state_["receiver_id"] = receiverIdentity_ ? receiverIdentity_->id : std::string();
    state_["reconnecting"] = reconnect_.has_value();
    state_["receiver_back"] = receiverBack_;

    state_["selection_restored"] = replaying && selectionRestored_;
    if (replaying) state_["replay_path"] = capturePath_;
    else state_.erase("replay_path");
    // The first output's, like every key of the top level; each entry of "outputs" has its own.
    for (const char* key : {"output_warning", "on_air", "obs_status", "obs_connected", "shot_clock_changes", "events",
                            "period_scores"})
        state_[key] = state_["outputs"].front()[key];
    refreshOverlay();
    state_["overlay_status"] = overlay_ ? overlay_->status() : "Off";
    state_["overlay_url"] = overlay_ ? overlay_->overlayUrl() : "";
    state_["overlay_token"] = overlaySettings_.token;
    // Present in the one emission that follows the command; left in place, it would look completed
    // again on each later state.
    if (completedAction) state_["completed_action"] = *completedAction;
    else state_.erase("completed_action");
    if (initial) {
        // The live values are laid over the stored ones, so on a shared key the overlay, the first
        // output and the reconnect settings in use win.
        nlohmann::json settings = settings_;
        settings.update(overlaySettings_.json());
        settings.update(outputKeys(engine_.first()));
        settings["auto_reconnect"] = autoReconnect_;
        settings["reconnect_give_up_seconds"] = reconnectGiveUpSeconds_;
        state_["settings"] = std::move(settings);
    } else {
        state_.erase("settings");
    }

    if (sink_) sink_(state_);
    // From the start of this emission, so that the fifth poll after it emits again.
    lastEmit_ = t;
}

// Lists the ports afresh and labels the known ones: the active port by the identity its receiver
// sent, others by the name stored under their normalized id.
void NativeService::scanPorts() {
    const nlohmann::json* names = nullptr;
    // Points into settings_, so nothing in this function may change the settings while names is in
    // use.
    if (auto found = settings_.find("receiver_names"); found != settings_.end() && found->is_object()) names = &*found;
    std::vector<PortMap> scanned = portsProvider_();
    for (auto& port : scanned) {
        auto path = port.find("path");
        // An entry without a path matches just when no port is active.
        const bool active = path == port.end() ? !activePort_ : activePort_ && *activePort_ == path->second;
        std::optional<std::string> name;
        if (active && receiverIdentity_) {
            name = receiverIdentity_->name;
        } else if (auto id = port.find("receiver_id"); id != port.end() && names) {
            if (auto normalized = cts::ReceiverIdentity::normalizedID(id->second)) {
                auto known = names->find(*normalized);
                if (known != names->end() && known->is_string()) name = known->get<std::string>();
            }
        }
        // A name taken from settings is checked like one from a receiver; if it fails, the port
        // keeps the label it came with.
        if (name && cts::ReceiverIdentity::validName(*name))
            port["label"] = *name + " · " + (path == port.end() ? std::string() : path->second);
    }
    setPorts(std::move(scanned));
    // Scans asked for by a command restart the five-second wait too.
    lastPorts_ = now();
}

// The pointer leads into ports_ and dies with the next setPorts, so callers must be done with it
// before they scan.
const NativeService::PortMap* NativeService::activePortEntry() const {
    for (const auto& port : ports_) {
        auto path = port.find("path");
        if (path == port.end() ? !activePort_ : activePort_ && *activePort_ == path->second) return &port;
    }
    return nullptr;
}

// The common way in for records from USB, Bluetooth and the final flush. Kind 1 is a radio packet
// for the engine, kind 2 updates the radio line, kind 3 carries the receiver's identity, and other
// kinds are passed over.
void NativeService::accept(std::vector<TimedSerialRecord> records) {
    bool radio = false;
    for (auto& timed : records) {
        auto& record = timed.record;
        switch (record.kind) {
        case 1:
            ++packets_;
            lastRadioPacket_ = now();
            engine_.ingest(cts::CapturedPacket{timed.epochUS, record.channel, record.mac}, std::nullopt,
                           record.rssi, std::nullopt, timed.arrival);
            radio = true;
            break;
        case 2:
            radio_ = std::string(record.scanning.value_or(false) ? "Scanning" : "Fixed") + " · Channel " +
                     std::to_string(record.channel) + " · Queue drops " + std::to_string(record.dropped.value_or(0));
            break;
        case 3:
            if (auto identity = record.receiverIdentity()) acceptIdentity(*identity);
            break;
        default:
            break;
        }
    }
    // Before publishing, since publishChanges does nothing while no output writes; an output that
    // resumes here can go out with this very frame.
    resumeIfFresh();
    // Published in the poll that read the frame, not at the next emission.
    if (radio) publishChanges();
}

// Takes on the name and id the receiver sent. If the port lists a valid id of its own, the two
// must agree; without one there is nothing to compare and the identity is accepted.
void NativeService::acceptIdentity(const cts::ReceiverIdentity& identity) {
    if (const PortMap* port = activePortEntry()) {
        if (auto serial = port->find("receiver_id"); serial != port->end()) {
            auto normalized = cts::ReceiverIdentity::normalizedID(serial->second);
            if (normalized && *normalized != identity.id) {
                engine_.error = "Receiver identity does not match its USB serial number. Name was not saved.";
                return;
            }
        }
    }
    // A receiver may repeat its identity; the repeat ends here without a scan or a save.
    if (receiverIdentity_ == identity) return;
    receiverIdentity_ = identity;

    auto& names = settings_["receiver_names"];
    if (!names.is_object()) names = nlohmann::json::object();
    auto known = names.find(identity.id);
    // Compared before the assignment below overwrites the stored name, after which it would look
    // unchanged every time.
    const bool unchanged = known != names.end() && known->is_string() && *known == identity.name;
    names[identity.id] = identity.name;
    scanPorts();
    if (!unchanged) {
        // Caught here because an exception leaving accept would be taken by the polls for a lost
        // input, and a settings file that cannot be written would end the capture.
        try {
            save();
        } catch (const std::exception& e) {
            engine_.error = std::string("Could not save receiver name: ") + e.what();
        }
    }
}

// Ends the session's input and finishes its capture; does nothing harmful when neither is open, as
// each part checks for itself.
void NativeService::closeLive() {
    if (serial_) {
        serial_->close();
        serial_.reset();
    }
    if (live_) {
        try {
            // The last records still go to the engine and may name the receiver, so the session's
            // fields must be intact at this point.
            accept(live_->flush(now()));
        } catch (const std::exception& e) {
            // Kept as state and not thrown, so the files are still closed and the callers can
            // finish their own steps.
            engine_.error = std::string("Capture finalization failed: ") + e.what();
        }
        live_->files().close();
        live_.reset();
    }
    // Cleared after the flush, whose records can set the packet time and the identity again.
    lastSerial_.reset();
    lastRadioPacket_.reset();
    activePort_.reset();
    receiverIdentity_.reset();
}

// Returns the service to idle from any source, and gives up a pending reconnect or resume along
// with it.
void NativeService::stopSource() {
    // Taken while running_ still holds; afterwards position() would return the old stored value.
    replayPosition_ = position();
    running_ = false;
    if (bluetoothRequested_) bluetoothStatus_ = "Disconnected";
    bluetoothRequested_ = bluetoothInUse_ = bluetoothReady_ = false;
    // The request flag is already off, so events the transport raises while disconnecting are
    // ignored by bluetoothEvent.
    if (bluetooth_) bluetooth_->disconnect();
    bluetoothName_.clear();
    bluetoothChannel_.reset();
    reconnect_.reset();
    resume_.reset();
    receiverBack_.clear();
    closeLive();
    // Follows closeLive, which may still feed packets to the engine and rewrite the radio line;
    // resetting earlier would leave traces of the old session.
    engine_.reset("idle");
    mode_ = "idle";
    radio_ = "Not connected";
}

// Ends a session that failed by itself, keeps the reasons for the user and, for a vanished
// receiver, begins to look for it again. What the search needs is copied first, because the steps
// below clear it.
void NativeService::inputLost(const std::string& reason, bool receiverGone) {
    // What is needed to find the receiver again, before the session forgets it.
    Reconnect lost;
    lost.bluetooth = bluetoothInUse_;
    lost.bluetoothID = bluetoothID_;
    lost.port = activePort_.value_or("");
    // The entry must belong to a real active port; activePortEntry can also return an entry
    // without a path when none is active.
    if (const PortMap* port = activePortEntry(); port && activePort_)
        if (auto id = port->find("receiver_id"); id != port->end())
            lost.receiverID = cts::ReceiverIdentity::normalizedID(id->second);
    // Every output that writes, and every one still waiting to resume from an earlier loss.
    for (const auto& output : engine_.outputs())
        if (output->writing) lost.writing.insert(output->id);
    // A second loss before the first resume would otherwise forget the outputs still waiting.
    if (resume_) lost.writing.insert(resume_->writing.begin(), resume_->writing.end());
    const bool wasLive = live_ != nullptr;
    resume_.reset();
    receiverBack_.clear();

    if (bluetoothInUse_) bluetoothStatus_ = reason;
    bluetoothRequested_ = bluetoothInUse_ = bluetoothReady_ = false;
    if (bluetooth_) bluetooth_->disconnect();

    // closeLive reports through engine_.error, so it is emptied first and read afterwards to tell
    // a failed finalization from an older error.
    engine_.error.clear();
    closeLive();
    const std::string closeError = std::move(engine_.error);
    engine_.error.clear();

    running_ = false;
    radio_ = "Receiver disconnected";
    engine_.stopForInputLoss();

    std::string joined;
    // Empty parts are skipped and the others joined by a space, the cause first: "Port closed."
    // and "Capture finalization failed: disk full" become one line.
    for (const std::string* text : std::initializer_list<const std::string*>{&reason, &closeError, &engine_.error}) {
        if (text->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *text;
    }
    engine_.error = std::move(joined);
    message_ = "Receiver stopped. Writing is off; existing capture files were preserved. Reconnect to continue.";

    const bool findable = lost.bluetooth ? !lost.bluetoothID.empty() : !lost.port.empty();
    // A search needs the setting on, a receiver reported gone, a capture that was open and an id
    // or port to look for. A capture failure therefore stays stopped until the user acts.
    if (!autoReconnect_ || !receiverGone || !wasLive || !findable) return;
    startReconnect(std::move(lost));
}

// Tells the receiver which channel to listen on, judged from all outputs together. It is called
// after new data, on ticks and on a selection, so it must be cheap to repeat.
void NativeService::lockBluetoothChannel() {
    if (!bluetoothInUse_ || !bluetoothReady_) return;
    // The receiver stays on the channel of the selected scoreboards; outputs on boards
    // of different channels need it to keep searching, or all but one would go deaf.
    std::set<std::uint8_t> channels;
    for (const auto& output : engine_.outputs()) {
        if (!output->selected) continue;
        auto candidate = engine_.candidates.find(*output->selected);
        if (candidate == engine_.candidates.end()) return; // retried on the next bytes or tick
        channels.insert(static_cast<std::uint8_t>(candidate->second.identity.channel));
    }
    // With no scoreboard selected the receiver is left on whatever it is doing.
    if (channels.empty()) return;
    // Selections on channel 5 alone give 5; selections on 5 and 9 give 0, which means searching.
    const std::uint8_t channel = channels.size() == 1 ? *channels.begin() : 0;
    // The channel last requested is remembered, so repeated calls send nothing new; stopSource
    // empties it, and the next session starts without a remembered channel.
    if (bluetoothChannel_ == channel) return;
    bluetoothChannel_ = channel;
    if (bluetooth_) bluetooth_->selectChannel(channel);
}

} // namespace tg
