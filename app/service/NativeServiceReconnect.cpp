#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/capture/CaptureFiles.h"
#include "app/service/JsonFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tg {

namespace {

constexpr double usbLookInterval = 0.5; // at least once a second, as promised
constexpr double bluetoothFirstWait = 1.0;
constexpr double bluetoothLongestWait = 30.0;
constexpr double shortestGiveUp = 60;
constexpr double longestGiveUp = 7200;

// "10 minutes", "1 minute", "90 seconds".
std::string duration(double seconds) {
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole % 60 == 0) return std::to_string(whole / 60) + (whole == 60 ? " minute" : " minutes");
    return std::to_string(whole) + " seconds";
}

std::string tenths(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace

void NativeService::applyReconnectSettings(const nlohmann::json& keys, bool loading) {
    if (auto seconds = JsonFields::number(keys, "reconnect_give_up_seconds")) {
        const bool valid = std::isfinite(*seconds) && *seconds >= shortestGiveUp && *seconds <= longestGiveUp;
        // A stored time out of range keeps the default; the next change writes a good one.
        if (!valid && !loading) throw cts::PoloError(reconnectTimeRefused);
        if (valid) reconnectGiveUpSeconds_ = *seconds;
    }
    if (auto enabled = JsonFields::boolean(keys, "auto_reconnect")) {
        autoReconnect_ = *enabled;
        // Off means today's behaviour, also for a receiver that is being looked for now.
        if (!autoReconnect_ && reconnect_) stopReconnecting("");
    }
}

void NativeService::startReconnect(Reconnect lost) {
    lost.lostAt = now();
    lost.backoff = bluetoothFirstWait;
    // A Bluetooth link that just dropped gets a moment before it is asked again.
    lost.nextAttempt = lost.lostAt + (lost.bluetooth ? bluetoothFirstWait : 0.0);
    message_ = !lost.writing.empty() ? "Receiver lost. Reconnecting automatically; writing resumes when it is back."
                            : "Receiver lost. Reconnecting automatically.";
    reconnect_ = std::move(lost);
}

void NativeService::pollReconnect(double t) {
    if (!reconnect_) return;
    if (t - reconnect_->lostAt >= reconnectGiveUpSeconds_) {
        stopReconnecting("The receiver did not come back within " + duration(reconnectGiveUpSeconds_) +
                         "; reconnecting stopped. Connect it again to continue.");
        return;
    }
    if (reconnect_->attempting || t < reconnect_->nextAttempt) return;
    if (reconnect_->bluetooth) tryBluetoothReceiver(t);
    else lookForUSBReceiver(t);
}

void NativeService::lookForUSBReceiver(double t) {
    reconnect_->nextAttempt = t + usbLookInterval;
    scanPorts();
    std::optional<std::string> path;
    for (const auto& port : ports_) {
        const auto found = port.find("path");
        if (found == port.end()) continue;
        bool same = false;
        if (reconnect_->receiverID) {
            // The same receiver, on whatever path it came back.
            const auto id = port.find("receiver_id");
            same = id != port.end() && cts::ReceiverIdentity::normalizedID(id->second) == reconnect_->receiverID;
        } else {
            same = found->second == reconnect_->port;
        }
        if (same) {
            path = found->second;
            break;
        }
    }
    if (!path) return;

    // The port first: capture files are made only for a receiver that answers.
    std::unique_ptr<USBSerial> serial;
    try {
        serial = std::make_unique<USBSerial>(*path);
    } catch (const std::exception&) {
        return; // listed but not ready yet; the next look tries again
    }
    try {
        live_ = std::make_unique<SerialCapturePipeline>(captureBase_, now(), CaptureFiles::Naming::nextFree);
    } catch (const std::exception& e) {
        serial->close();
        stopReconnecting(std::string("The receiver is back, but its capture could not be created: ") + e.what());
        return;
    }
    serial_ = std::move(serial);
    activePort_ = *path;
    receiverIdentity_.reset();
    scanPorts();
    reconnected(t);
}

void NativeService::tryBluetoothReceiver(double t) {
    reconnect_->attempting = true;
    bluetoothRequested_ = true; // its events are handled, but it is no live source yet
    bluetoothInUse_ = bluetoothReady_ = false;
    try {
        ensureBluetooth().connect(reconnect_->bluetoothID);
    } catch (const std::exception& e) {
        bluetoothStatus_ = e.what();
        bluetoothAttemptFailed(t);
    }
}

void NativeService::bluetoothAttemptFailed(double t) {
    bluetoothRequested_ = false;
    reconnect_->attempting = false;
    reconnect_->nextAttempt = t + reconnect_->backoff;
    reconnect_->backoff = std::min(reconnect_->backoff * 2, bluetoothLongestWait);
}

void NativeService::reconnected(double t) {
    const Reconnect lost = *reconnect_;
    reconnect_.reset();
    enterLive();
    resume_ = Resume{lost.lostAt, t, lost.writing};
    engine_.error.clear(); // the loss is over; the window keeps it in its history
    radio_ = "Receiver reconnected";
    receiverBack_ = "Receiver back after " + tenths(t - lost.lostAt) + " s";
    message_ = !lost.writing.empty() ? "Linkfob reconnected. Writing resumes with the first fresh value."
                            : "Linkfob reconnected.";
}

void NativeService::stopReconnecting(const std::string& why) {
    if (reconnect_->attempting && bluetooth_) bluetooth_->disconnect();
    if (reconnect_->bluetooth) bluetoothRequested_ = bluetoothInUse_ = bluetoothReady_ = false;
    reconnect_.reset();
    if (!why.empty()) engine_.error = why;
    message_ = "Receiver stopped. Writing is off; existing capture files were preserved. Reconnect to continue.";
}

void NativeService::resumeIfFresh() {
    if (!resume_) return;
    // An output's selected scoreboard's first value since the return; without a selection, any.
    const auto freshSince = [this](const NativeCandidate& candidate) {
        return std::any_of(candidate.fields.begin(), candidate.fields.end(),
                           [this](const auto& field) { return field.second.updated >= resume_->backAt; });
    };
    const auto freshFor = [&](const PoolOutput& output) {
        if (output.selected && engine_.candidates.contains(*output.selected))
            return freshSince(engine_.candidates.at(*output.selected));
        return std::any_of(engine_.candidates.begin(), engine_.candidates.end(),
                           [&](const auto& entry) { return freshSince(entry.second); });
    };

    // The dropout ends with the first fresh value of an output that was writing (of the
    // first output when none was); each of those outputs resumes with its own board's.
    if (engine_.inputDisconnected) {
        bool fresh = false;
        for (const auto& output : engine_.outputs())
            if (resume_->writing.contains(output->id) && freshFor(*output)) fresh = true;
        if (resume_->writing.empty()) fresh = freshFor(engine_.first());
        if (!fresh) return;
        engine_.inputDisconnected = false;
    }
    bool resumed = false;
    for (const auto& output : engine_.outputs()) {
        if (!resume_->writing.contains(output->id) || !freshFor(*output)) continue;
        resume_->writing.erase(output->id);
        try {
            // Scores and period keep what the files hold until the fresh output replaces them.
            output->startWriting(true);
            resumed = true;
        } catch (const std::exception& e) {
            output->alert(std::string("Writing did not resume: ") + e.what());
        }
    }
    if (resumed && !receiverBack_.ends_with("; writing resumed")) {
        receiverBack_ += "; writing resumed";
        message_ = "Linkfob reconnected. Writing resumed.";
    }
    // Outputs that were removed or stopped meanwhile are not waited for.
    std::erase_if(resume_->writing, [this](const std::string& id) { return !engine_.output(id); });
    if (resume_->writing.empty()) resume_.reset();
}

} // namespace tg
