/*
 * Carries a request to find or use a receiver through a chain of Bluetooth LE steps and turns each
 * outcome into an event. Scanning fills the table of receivers, and connect() picks one of them by
 * id. Each callback then starts the next step: link up, service found, characteristics found,
 * notifications on, then `ready` and incoming bytes. The chosen peripheral is the shared guard,
 * since link callbacks for another id are dropped. Failures in the chain pass through fail(),
 * which tears the attempt down before reporting, so the next attempt starts from a clean state.
 */
#include "app/transports/NativeBluetooth.h"

#include "CTSProtocol/PoloError.h"

#include <algorithm>

namespace tg {

NativeBluetooth::NativeBluetooth(WorkQueue& queue, EventSink event, BleCentral::Factory makeCentral)
    : queue_(queue), event_(std::move(event)), makeCentral_(std::move(makeCentral)) {}

NativeBluetooth::~NativeBluetooth() {
    // Expires the weak pointers held by delayed jobs before teardown starts, so a time-out job
    // that still runs returns without touching this object.
    alive_.reset();
    disconnect();
}

// Drops the present connection and the old results first, and the empty list tells the listener to
// forget them too. A central that already exists may have no state change to report, so its
// present state is read here instead of waited for.
void NativeBluetooth::scan() {
    disconnect();
    receivers_.clear();
    names_.clear();
    wantsScan_ = true;
    event_(BluetoothEvent::receivers({}));
    if (!central_) {
        // Scanning starts once the new central reports that it is powered on.
        central_ = makeCentral_(*this, queue_);
        return;
    }
    reportState(central_->state());
}

// Both checks throw before disconnect() runs, so a refused request leaves an existing connection
// or scan as it was. The id must come from the latest scan, because scan() empties the table.
void NativeBluetooth::connect(const std::string& id) {
    if (!central_ || central_->state() != BleState::poweredOn)
        throw cts::PoloError("Bluetooth is unavailable. Turn it on and find Linkfob again.");
    const auto found = receivers_.find(id);
    if (found == receivers_.end()) throw cts::PoloError("Find and choose a Bluetooth Linkfob first.");
    const BlePeripheral chosen = found->second;

    disconnect();
    peripheral_ = chosen;
    const auto name = names_.find(id);
    event_(BluetoothEvent::status("Connecting to " + (name != names_.end() ? name->second : "Linkfob") + "…"));
    central_->connect(id);
    std::weak_ptr<bool> alive = alive_;
    // One timer spans the whole chain, not just the radio link: it is cancelled when the
    // subscription is confirmed or when disconnect() runs.
    timeout_ = queue_.after(connectionTimeoutSeconds, [this, alive] {
        if (alive.expired()) return;
        fail("Bluetooth connection timed out. Disconnect the iPhone from this Linkfob, then find Linkfob and retry.");
    });
}

// Accepts 0 and 11 to 26, so 10 and 27 are dropped without an event. A request made before the
// control characteristic was found is dropped too, not kept for later. The command is the channel
// number as a single byte.
void NativeBluetooth::selectChannel(std::uint8_t channel) {
    if (channel != 0 && (channel < 11 || channel > 26)) return;
    if (!peripheral_ || !control_) return;
    central_->writeWithResponse(peripheral_->id, *control_, cts::Bytes{channel});
}

void NativeBluetooth::disconnect() {
    if (timeout_) timeout_->cancel();
    timeout_.reset();
    wantsScan_ = false;
    if (central_) central_->stopScan();
    // Cleared before cancelling, so the disconnection the central reports for
    // this peripheral afterwards is ignored.
    const auto dropped = std::exchange(peripheral_, std::nullopt);
    control_.reset();
    if (dropped && central_) central_->cancelConnection(dropped->id);
}

// The failing states go through fail(), which also clears the scan request: after `poweredOff`, a
// later `poweredOn` does nothing until scan() is called again. With `unknown` the request survives
// and `poweredOn` starts the search. While connected no scan is wanted, so a repeated `poweredOn`
// has no effect.
void NativeBluetooth::reportState(BleState state) {
    switch (state) {
    case BleState::resetting:
        fail("Bluetooth is resetting. Find Linkfob again when it is ready.");
        return;
    case BleState::unsupported:
        fail("Bluetooth is unavailable on this computer.");
        return;
    case BleState::unauthorized:
        fail("Allow Tallyglass in System Settings → Privacy & Security → Bluetooth, then find Linkfob again.");
        return;
    case BleState::poweredOff:
        fail("Bluetooth is off. Turn it on and find Linkfob again.");
        return;
    case BleState::poweredOn:
        if (wantsScan_) startScanning();
        return;
    case BleState::unknown:
        break;
    }
    // The scan request stays, so scanning starts once the central is powered on.
    event_(BluetoothEvent::status("Waiting for Bluetooth…"));
}

void NativeBluetooth::startScanning() {
    event_(BluetoothEvent::status("Searching for Linkfob…"));
    central_->scanForPeripherals(serviceUUID);
}

// After disconnect() there is no current peripheral, so late callbacks are rejected here. The test
// compares ids and cannot tell two attempts at the same receiver apart.
bool NativeBluetooth::isCurrent(const std::string& peripheral) const {
    return peripheral_ && peripheral_->id == peripheral;
}

std::string NativeBluetooth::displayName(const std::string& id) const {
    if (const auto name = names_.find(id); name != names_.end()) return name->second;
    if (peripheral_ && peripheral_->id == id && peripheral_->name) return *peripheral_->name;
    return "Linkfob";
}

void NativeBluetooth::fail(const std::string& reason) {
    disconnect();
    event_(BluetoothEvent::failed(reason));
}

void NativeBluetooth::centralDidUpdateState(BleState state) { reportState(state); }

void NativeBluetooth::didDiscover(const BlePeripheral& peripheral, const std::optional<std::string>& localName) {
    // A discovery can still arrive after the scan was stopped; adding it then would change the
    // list during a connection.
    if (!wantsScan_) return;
    receivers_[peripheral.id] = peripheral;
    names_[peripheral.id] = localName ? *localName : peripheral.name ? *peripheral.name : "Linkfob";
    // Sends the complete list, ordered by id, not just the new receiver. A receiver seen again
    // replaces its entry, so a changed name gives a new label and no duplicate.
    BluetoothEvent::ReceiverList list;
    for (const auto& [id, name] : names_) list.push_back({{"id", id}, {"label", name}});
    event_(BluetoothEvent::receivers(std::move(list)));
}

void NativeBluetooth::didConnect(const std::string& peripheral) {
    if (!isCurrent(peripheral)) return;
    central_->discoverServices(peripheral, {serviceUUID});
}

void NativeBluetooth::didDiscoverServices(const std::string& peripheral, const std::vector<std::string>& services,
                                          const std::optional<std::string>& error) {
    if (!isCurrent(peripheral)) return;
    if (error || std::find(services.begin(), services.end(), serviceUUID) == services.end()) {
        fail("CTS Bluetooth service unavailable.");
        return;
    }
    central_->discoverCharacteristics(peripheral, serviceUUID, {dataUUID, controlUUID});
}

void NativeBluetooth::didDiscoverCharacteristics(const std::string& peripheral, const std::string& service,
                                                 const std::vector<BleCharacteristic>& characteristics,
                                                 const std::optional<std::string>& error) {
    if (!isCurrent(peripheral) || service != serviceUUID) return;
    const auto first = [&](const char* uuid) {
        return std::find_if(characteristics.begin(), characteristics.end(),
                            [uuid](const BleCharacteristic& c) { return c.uuid == uuid; });
    };
    const auto data = first(dataUUID);
    const auto control = first(controlUUID);
    // The end checks must stay ahead of the property checks, because dereferencing the end
    // iterator is undefined. Data must support notifications and control must be writable, or the
    // receiver is refused.
    if (error || data == characteristics.end() || !data->canNotify() || control == characteristics.end() ||
        !control->canWrite()) {
        fail("Receiver firmware is incompatible with CTS Bluetooth.");
        return;
    }
    // From here selectChannel() has a target, even though the subscription is not yet confirmed.
    control_ = *control;
    central_->setNotify(peripheral, *data, true);
}

void NativeBluetooth::didUpdateNotificationState(const std::string& peripheral, const BleCharacteristic& characteristic,
                                                 bool notifying, const std::optional<std::string>& error) {
    if (!isCurrent(peripheral) || characteristic.uuid != dataUUID) return;
    if (error || !notifying) {
        fail("Could not subscribe to CTS Bluetooth data.");
        return;
    }
    // The chain is complete, so the time-out must go, or it would end a working connection 20
    // seconds after connect().
    if (timeout_) timeout_->cancel();
    timeout_.reset();
    event_(BluetoothEvent::ready(displayName(peripheral)));
}

void NativeBluetooth::didUpdateValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                                     const std::optional<cts::Bytes>& value, const std::optional<std::string>& error) {
    if (!isCurrent(peripheral) || characteristic.uuid != dataUUID) return;
    if (error || !value) {
        fail("CTS Bluetooth data failed.");
        return;
    }
    event_(BluetoothEvent::bytes(*value));
}

void NativeBluetooth::didWriteValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                                    const std::optional<std::string>& error) {
    if (!isCurrent(peripheral) || characteristic.uuid != controlUUID) return;
    // A refused channel command ends the whole connection, while a successful write needs no
    // event.
    if (error) fail("Receiver channel command failed: " + *error);
}

void NativeBluetooth::didFailToConnect(const std::string& peripheral, const std::optional<std::string>&) {
    if (!isCurrent(peripheral)) return;
    fail("Could not connect to the Bluetooth Linkfob. Disconnect the iPhone and retry.");
}

void NativeBluetooth::didDisconnect(const std::string& peripheral, const std::optional<std::string>&) {
    if (!isCurrent(peripheral)) return;
    fail("Linkfob disconnected. Find Linkfob and reconnect to continue.");
}

} // namespace tg
