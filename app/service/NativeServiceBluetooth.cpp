/*
 * Runs a live session from a Bluetooth receiver. A scan fills the receiver list, a connect accepts
 * an id from that list and opens the capture before the transport is told to connect, and
 * transport events carry the session from there. Three flags mark the stages: requested lets
 * events in, in use ties the link to a session, and ready lets bytes through to the capture
 * pipeline and the engine. The commands throw on failure, while a failure inside an event becomes
 * error state for the next emission.
 */
#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/capture/CaptureFiles.h"
#include "app/service/JsonFields.h"

#include <algorithm>

namespace tg {

BluetoothTransport& NativeService::ensureBluetooth() {
    if (!bluetooth_) {
        if (!bluetoothFactory_) throw cts::PoloError("Bluetooth is unavailable on this computer.");
        // Made once with the service queue, so its events arrive here without a hop.
        bluetooth_ = bluetoothFactory_(*queue_, [weak = weak_from_this()](const BluetoothEvent& event) {
            // The service owns the transport that holds this callback, so a strong reference here
            // would form a cycle and keep both alive.
            if (auto self = weak.lock()) self->bluetoothEvent(event);
        });
    }
    return *bluetooth_;
}

void NativeService::bluetoothScan() {
    // Scanning goes through stopSource, which would end a running session, so it is refused while
    // one is active.
    if (running_) throw cts::PoloError("Disconnect the active receiver before scanning.");
    stopSource();
    engine_.error.clear();
    BluetoothTransport& transport = ensureBluetooth();
    // Set before scan(), because bluetoothEvent drops whatever arrives while this flag is false.
    // It comes after ensureBluetooth, so a missing transport leaves it off.
    bluetoothRequested_ = true;
    transport.scan();
}

void NativeService::connectBluetooth(const nlohmann::json& command) {
    const auto id = JsonFields::text(command, "id");
    const bool listed = id && std::any_of(bluetoothReceivers_.begin(), bluetoothReceivers_.end(), [&](const auto& entry) {
                            auto found = entry.find("id");
                            return found != entry.end() && found->second == *id;
                        });
    if (!listed) throw cts::PoloError("Find and choose a Bluetooth receiver first.");
    // Resolved while the old session still runs, so a destination that throws does not cost the
    // user that session.
    const std::string destination = captureDestination(command);

    stopSource();
    engine_.error.clear();
    openLive(destination, !JsonFields::text(command, "capture_path").value_or("").empty());
    // The base and the id outlast a dropped link: inputLost copies the id for the reconnect, and a
    // ready event names the next capture from the base.
    captureBase_ = destination;
    bluetoothID_ = *id;
    enterLive();
    bluetoothRequested_ = bluetoothInUse_ = true;
    bluetoothReady_ = false;
    try {
        ensureBluetooth().connect(*id);
    } catch (...) {
        // Takes back the flags and closes the capture opened above. The settings below are written
        // after a connect that did not throw.
        stopSource();
        throw;
    }

    settings_["transport"] = "bluetooth";
    settings_["bluetooth_receiver"] = *id;
    settings_["capture_path"] = JsonFields::text(command, "capture_path").value_or("");
    save();
}

void NativeService::bluetoothEvent(const BluetoothEvent& event) {
    if (!bluetoothRequested_) return; // a late event after "stop" changes nothing
    try {
        switch (event.kind) {
        case BluetoothEvent::Kind::receivers:
            bluetoothReceivers_ = event.receiverList();
            receiversChanged_ = true;
            break;
        case BluetoothEvent::Kind::status:
            bluetoothStatus_ = event.text();
            if (bluetoothInUse_) radio_ = event.text();
            break;
        case BluetoothEvent::Kind::ready:
            if (reconnect_ && reconnect_->attempting) {
                // The dropped receiver is back: a new session, numbered on the lost one's capture.
                try {
                    live_ = std::make_unique<SerialCapturePipeline>(captureBase_, now(), CaptureFiles::Naming::nextFree);
                } catch (const std::exception& e) {
                    stopReconnecting(std::string("The receiver is back, but its capture could not be created: ") +
                                     e.what());
                    break;
                }
                bluetoothInUse_ = true;
                reconnected(now());
            }
            // Without a session there is nothing to make ready, and the return skips the emission
            // too.
            if (!bluetoothInUse_) return;
            bluetoothReady_ = true;
            bluetoothName_ = event.text();
            bluetoothStatus_ = "Linkfob Connected · " + bluetoothName_;
            radio_ = "Searching for Pool Scoreboard…";
            if (bluetooth_) bluetooth_->selectChannel(0);
            bluetoothChannel_ = 0; // it starts out searching
            // A receiver that came back keeps the reconnect's message.
            if (!resume_) message_ = "Linkfob Connected. Select the pool scoreboard to lock its channel.";
            break;
        case BluetoothEvent::Kind::bytes: {
            if (!bluetoothInUse_ || !bluetoothReady_ || !live_) return;
            const double t = now();
            lastSerial_ = t;
            try {
                accept(live_->feed(event.data(), clocks_.wallUS(), t));
            } catch (const std::exception& e) {
                // The feed failed in the capture or the engine, not in the link, so unlike the
                // failed event below this one does not report the receiver as gone.
                inputLost(e.what());
                break;
            }
            // Comes after the feed, since the packets just accepted may have made a selected
            // scoreboard known to the engine.
            lockBluetoothChannel();
            break;
        }
        case BluetoothEvent::Kind::failed:
            bluetoothStatus_ = event.text();
            if (reconnect_ && reconnect_->attempting) {
                bluetoothAttemptFailed(now()); // not back yet; the loss stays what it was
            } else if (bluetoothInUse_) {
                // The true says that the receiver itself is gone, which is what allows inputLost
                // to start a reconnect.
                inputLost(event.text(), true);
            } else {
                engine_.error = event.text();
                bluetoothRequested_ = false;
            }
            break;
        }
    } catch (const std::exception& e) {
        engine_.error = e.what();
    }
    emit(false, nullptr);
}

} // namespace tg
