#pragma once

#include "CTSProtocol/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tg {

class WorkQueue;

// States of the Bluetooth LE central, numbered like the platform's manager states.
enum class BleState { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, poweredOff = 4, poweredOn = 5 };

// A peripheral as discovered: its platform identifier text and the name the
// platform knows for it (not the advertised local name).
struct BlePeripheral {
    std::string id;
    std::optional<std::string> name;
    bool operator==(const BlePeripheral&) const = default;
};

// A characteristic of a discovered service. UUIDs are upper-case 128-bit text.
// Operations on a characteristic act on the first one with its UUID in its service.
struct BleCharacteristic {
    static constexpr std::uint8_t writeProperty = 0x08;
    static constexpr std::uint8_t notifyProperty = 0x10;

    std::string service;
    std::string uuid;
    std::uint8_t properties = 0; // GATT property bits

    bool canNotify() const { return (properties & notifyProperty) != 0; }
    bool canWrite() const { return (properties & writeProperty) != 0; }
    bool operator==(const BleCharacteristic&) const = default;
};

// What a central reports. Calls arrive on the queue the central was made for and
// never from inside one of the central's own operations, so the receiver of these
// calls may call the central back freely. Errors are the platform's message text.
class BleCentralDelegate {
public:
    virtual ~BleCentralDelegate() = default;

    virtual void centralDidUpdateState(BleState state) = 0;
    // `localName` is the advertised local name, when the advertisement carries one.
    virtual void didDiscover(const BlePeripheral& peripheral, const std::optional<std::string>& localName) = 0;
    virtual void didConnect(const std::string& peripheral) = 0;
    virtual void didFailToConnect(const std::string& peripheral, const std::optional<std::string>& error) = 0;
    virtual void didDisconnect(const std::string& peripheral, const std::optional<std::string>& error) = 0;
    // `services`: UUIDs of the peripheral's services found so far.
    virtual void didDiscoverServices(const std::string& peripheral, const std::vector<std::string>& services,
                                     const std::optional<std::string>& error) = 0;
    virtual void didDiscoverCharacteristics(const std::string& peripheral, const std::string& service,
                                            const std::vector<BleCharacteristic>& characteristics,
                                            const std::optional<std::string>& error) = 0;
    virtual void didUpdateNotificationState(const std::string& peripheral, const BleCharacteristic& characteristic,
                                            bool notifying, const std::optional<std::string>& error) = 0;
    virtual void didUpdateValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                                const std::optional<cts::Bytes>& value, const std::optional<std::string>& error) = 0;
    virtual void didWriteValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                               const std::optional<std::string>& error) = 0;
};

// The Bluetooth LE central role as the receiver logic needs it: manager state,
// scanning, connections and GATT operations on peripherals named by their id.
// Every operation completes through the delegate.
class BleCentral {
public:
    // Makes a central that reports to `delegate` on `queue`. A new central reports
    // its first state through centralDidUpdateState later, not during construction.
    using Factory = std::function<std::unique_ptr<BleCentral>(BleCentralDelegate& delegate, WorkQueue& queue)>;

    virtual ~BleCentral() = default;

    virtual BleState state() const = 0;
    // Reports only peripherals that advertise `serviceUUID`, until stopScan.
    virtual void scanForPeripherals(const std::string& serviceUUID) = 0;
    virtual void stopScan() = 0;
    // `peripheral` must have been discovered by this central.
    virtual void connect(const std::string& peripheral) = 0;
    virtual void cancelConnection(const std::string& peripheral) = 0;
    virtual void discoverServices(const std::string& peripheral, const std::vector<std::string>& serviceUUIDs) = 0;
    virtual void discoverCharacteristics(const std::string& peripheral, const std::string& serviceUUID,
                                         const std::vector<std::string>& characteristicUUIDs) = 0;
    virtual void setNotify(const std::string& peripheral, const BleCharacteristic& characteristic, bool enabled) = 0;
    virtual void writeWithResponse(const std::string& peripheral, const BleCharacteristic& characteristic,
                                   const cts::Bytes& value) = 0;
};

} // namespace tg
