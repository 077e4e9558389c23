#pragma once

#include "app/transports/BleCentral.h"
#include "app/transports/BluetoothEvent.h"
#include "app/transports/BluetoothTransport.h"
#include "app/transports/WorkQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tg {

// The Bluetooth LE central that finds Linkfob receivers, connects to one,
// subscribes to its data and sends its channel commands. All its calls, the
// central's callbacks and the connection time-out run on `queue`; it reports
// through `event` only.
class NativeBluetooth final : public BluetoothTransport, private BleCentralDelegate {
public:
    using EventSink = std::function<void(const BluetoothEvent&)>;

    static constexpr const char* serviceUUID = "B7451001-7D86-4A58-9C2F-6E0D2C51B38A";
    static constexpr const char* dataUUID = "B7451002-7D86-4A58-9C2F-6E0D2C51B38A";
    static constexpr const char* controlUUID = "B7451003-7D86-4A58-9C2F-6E0D2C51B38A";
    static constexpr double connectionTimeoutSeconds = 20;

    // Stores its arguments and makes no radio call; the central is made with
    // `makeCentral` on the first scan. `queue` must outlive this object.
    NativeBluetooth(WorkQueue& queue, EventSink event, BleCentral::Factory makeCentral);
    ~NativeBluetooth() override;
    NativeBluetooth(const NativeBluetooth&) = delete;
    NativeBluetooth& operator=(const NativeBluetooth&) = delete;

    void scan() override;
    void connect(const std::string& id) override;
    void selectChannel(std::uint8_t channel) override;
    void disconnect() override;

private:
    void centralDidUpdateState(BleState state) override;
    void didDiscover(const BlePeripheral& peripheral, const std::optional<std::string>& localName) override;
    void didConnect(const std::string& peripheral) override;
    void didFailToConnect(const std::string& peripheral, const std::optional<std::string>& error) override;
    void didDisconnect(const std::string& peripheral, const std::optional<std::string>& error) override;
    void didDiscoverServices(const std::string& peripheral, const std::vector<std::string>& services,
                             const std::optional<std::string>& error) override;
    void didDiscoverCharacteristics(const std::string& peripheral, const std::string& service,
                                    const std::vector<BleCharacteristic>& characteristics,
                                    const std::optional<std::string>& error) override;
    void didUpdateNotificationState(const std::string& peripheral, const BleCharacteristic& characteristic,
                                    bool notifying, const std::optional<std::string>& error) override;
    void didUpdateValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                        const std::optional<cts::Bytes>& value, const std::optional<std::string>& error) override;
    void didWriteValue(const std::string& peripheral, const BleCharacteristic& characteristic,
                       const std::optional<std::string>& error) override;

    void reportState(BleState state);
    void startScanning();
    bool isCurrent(const std::string& peripheral) const;
    std::string displayName(const std::string& id) const;
    // disconnect(), then tell the service why.
    void fail(const std::string& reason);

    WorkQueue& queue_;
    EventSink event_;
    BleCentral::Factory makeCentral_;
    std::unique_ptr<BleCentral> central_;
    std::map<std::string, BlePeripheral> receivers_;
    std::map<std::string, std::string> names_;
    std::optional<BlePeripheral> peripheral_;
    std::optional<BleCharacteristic> control_;
    bool wantsScan_ = false;
    std::shared_ptr<WorkQueue::Cancellable> timeout_;
    // Delayed jobs hold this weakly, so they do nothing once the object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tg
