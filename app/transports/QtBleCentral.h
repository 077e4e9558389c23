#pragma once

#include "app/transports/BleCentral.h"

#include <QBluetoothDeviceInfo>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;

namespace tg {

// The Bluetooth LE central of the app, on Qt Bluetooth (BlueZ over D-Bus on
// Linux, CoreBluetooth on macOS). Make it on the thread whose event loop runs the
// service queue: its Qt objects live there and every delegate call arrives there,
// posted, never from inside one of its own operations.
//
// The manager state comes from the default local adapter: none is "unsupported",
// one that is switched off is "powered off", anything else is "powered on".
class QtBleCentral final : public BleCentral {
public:
    explicit QtBleCentral(BleCentralDelegate& delegate);
    ~QtBleCentral() override;
    QtBleCentral(const QtBleCentral&) = delete;
    QtBleCentral& operator=(const QtBleCentral&) = delete;

    // A BleCentral::Factory making this central.
    static BleCentral::Factory factory();

    BleState state() const override;
    void scanForPeripherals(const std::string& serviceUUID) override;
    void stopScan() override;
    void connect(const std::string& peripheral) override;
    void cancelConnection(const std::string& peripheral) override;
    void discoverServices(const std::string& peripheral, const std::vector<std::string>& serviceUUIDs) override;
    void discoverCharacteristics(const std::string& peripheral, const std::string& serviceUUID,
                                 const std::vector<std::string>& characteristicUUIDs) override;
    void setNotify(const std::string& peripheral, const BleCharacteristic& characteristic, bool enabled) override;
    void writeWithResponse(const std::string& peripheral, const BleCharacteristic& characteristic,
                           const cts::Bytes& value) override;

private:
    struct Link;

    // Calls `report` later from the event loop, unless the link that was current
    // when it was posted has gone by then (linkBound) or this central is gone.
    void post(std::function<void()> report);
    void postForLink(std::function<void(Link&)> report);
    void discovered(const QBluetoothDeviceInfo& info);
    void scanFailed();
    Link* linkTo(const std::string& peripheral);
    void dropLink();

    BleCentralDelegate& delegate_;
    // Receiver of every connection and posted call: deleting it first cuts
    // them all, so nothing reaches the delegate during destruction.
    std::unique_ptr<QObject> context_;
    QBluetoothLocalDevice* adapter_ = nullptr;
    QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;
    std::string scanService_;
    std::map<std::string, QBluetoothDeviceInfo> found_;
    std::map<std::string, std::optional<std::string>> reportedNames_;
    std::unique_ptr<Link> link_;
    quint64 linkNumber_ = 0;
};

} // namespace tg
