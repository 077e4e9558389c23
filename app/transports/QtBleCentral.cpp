/*
 * Runs a Bluetooth LE central on Qt's discovery agent, low energy controller and service objects,
 * and reports their signals to a delegate. A scan remembers the device info by id, and connect()
 * needs that entry to build a controller. One Link holds the state of the current attempt, and its
 * flags tell which request a signal or error answers. Reports are queued on the context object,
 * and those about a link carry its number, so they are dropped once that link is replaced. Calls
 * must follow the order connect, discover services, discover characteristics, then subscribe or
 * write.
 */
#include "app/transports/QtBleCentral.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaObject>

#include <algorithm>
#include <deque>

namespace tg {

namespace {

QBluetoothUuid toUuid(const std::string& text) { return QBluetoothUuid(QString::fromStdString(text)); }

std::string uuidText(const QBluetoothUuid& uuid) {
    // Upper case matters because callers compare UUIDs as plain strings, and Qt's own text is
    // lower case.
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The platform identifier: a UUID where the platform hides addresses (macOS),
// else the device address.
std::string peripheralID(const QBluetoothDeviceInfo& info) {
    return info.deviceUuid().isNull() ? info.address().toString().toStdString() : uuidText(info.deviceUuid());
}

// BlueZ stands in the address, with dashes, for a device that gave no name.
std::optional<std::string> advertisedName(const QBluetoothDeviceInfo& info) {
    const QString name = info.name();
    if (name.isEmpty() || name == info.address().toString().replace(':', '-')) return std::nullopt;
    return name.toStdString();
}

cts::Bytes bytes(const QByteArray& value) { return cts::Bytes(value.begin(), value.end()); }

BleCharacteristic characteristic(const QLowEnergyService& service, const QLowEnergyCharacteristic& c) {
    // Qt's property flags run from 0x01 to 0x80, so they fit in one byte.
    return {uuidText(service.serviceUuid()), uuidText(c.uuid()), static_cast<std::uint8_t>(c.properties().toInt())};
}

std::string serviceErrorText(QLowEnergyService::ServiceError error) {
    switch (error) {
    case QLowEnergyService::OperationError: return "The operation is not possible in the current state.";
    case QLowEnergyService::CharacteristicWriteError: return "The receiver refused the write.";
    case QLowEnergyService::DescriptorWriteError: return "The receiver refused the descriptor write.";
    case QLowEnergyService::CharacteristicReadError:
    case QLowEnergyService::DescriptorReadError: return "Reading from the receiver failed.";
    default: return "Unknown Bluetooth error.";
    }
}

} // namespace

// One connection attempt to one peripheral, from connect to its cancellation.
struct QtBleCentral::Link {
    // Tells apart two attempts at the same peripheral, which share an id.
    quint64 number = 0;
    std::string id;
    // The controller and service are children of the context object, not owned by the Link;
    // dropLink() arranges their deletion.
    QLowEnergyController* controller = nullptr;
    QLowEnergyService* service = nullptr;
    bool connected = false;
    bool ended = false; // its failure or disconnection was reported
    // Set while an answer is due. The first signal that answers clears it, so a request is
    // reported once, as either a result or an error.
    bool discoveringServices = false;
    std::vector<std::string> wantedCharacteristics;
    bool discoveringCharacteristics = false;
    // The characteristic whose descriptor write is pending; it is needed because the descriptor
    // signal does not name it.
    std::optional<BleCharacteristic> subscribing;
    // Writes awaiting an answer, oldest first. Qt's error signal names no characteristic, so the
    // front entry supplies it.
    std::deque<BleCharacteristic> writes;
};

QtBleCentral::QtBleCentral(BleCentralDelegate& delegate)
    : delegate_(delegate), context_(std::make_unique<QObject>()) {
    QObject* context = context_.get();
    adapter_ = new QBluetoothLocalDevice(context);
    QObject::connect(adapter_, &QBluetoothLocalDevice::hostModeStateChanged, context,
                     [this] { post([this] { delegate_.centralDidUpdateState(state()); }); });

    agent_ = new QBluetoothDeviceDiscoveryAgent(context);
    agent_->setLowEnergyDiscoveryTimeout(0); // until stopped
    QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, context,
                     [this](const QBluetoothDeviceInfo& info) { discovered(info); });
    QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, context,
                     [this](const QBluetoothDeviceInfo& info) { discovered(info); });
    QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, context, [this] { scanFailed(); });
    // The search has no time limit, so an end that nobody asked for is treated like an error.
    QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::finished, context, [this] { scanFailed(); });

    // Posted, not called directly, so the delegate hears the state only after the constructor has
    // returned and the owner has stored the central it will call back into.
    post([this] { delegate_.centralDidUpdateState(state()); });
}

QtBleCentral::~QtBleCentral() {
    // The handlers hold a raw pointer to the Link, so they are cut before it is freed. Resetting
    // the context explicitly matters as well: by member order it would otherwise be destroyed
    // after the maps its handlers use.
    dropLink();
    scanService_.clear();
    if (agent_->isActive()) agent_->stop();
    context_.reset();
}

BleCentral::Factory QtBleCentral::factory() {
    return [](BleCentralDelegate& delegate, WorkQueue&) { return std::make_unique<QtBleCentral>(delegate); };
}

// The queued connection defers the call even on the same thread, and Qt discards it if the context
// object is deleted first.
void QtBleCentral::post(std::function<void()> report) {
    QMetaObject::invokeMethod(context_.get(), std::move(report), Qt::QueuedConnection);
}

void QtBleCentral::postForLink(std::function<void(Link&)> report) {
    // Numbers start at 1, and 0 means there was no link. If link 3 is dropped and the same
    // peripheral gets link 4, a report still queued for 3 finds 4 and is discarded; comparing ids
    // would let it through.
    const quint64 number = link_ ? link_->number : 0;
    post([this, number, report = std::move(report)] {
        if (link_ && link_->number == number) report(*link_);
    });
}

BleState QtBleCentral::state() const {
    if (!adapter_->isValid()) return BleState::unsupported;
    if (adapter_->hostMode() == QBluetoothLocalDevice::HostPoweredOff) return BleState::poweredOff;
    return BleState::poweredOn;
}

void QtBleCentral::scanForPeripherals(const std::string& serviceUUID) {
    scanService_ = serviceUUID;
    // Forgetting the reported names lets a new scan report known receivers again. The device info
    // is kept, since connect() looks it up there. If the agent is already running, just the filter
    // changes.
    reportedNames_.clear();
    if (!agent_->isActive()) agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleCentral::stopScan() {
    // Cleared before the agent stops, so a signal raised by stopping is not taken for a failed
    // scan.
    scanService_.clear();
    if (agent_->isActive()) agent_->stop();
}

void QtBleCentral::discovered(const QBluetoothDeviceInfo& info) {
    // A device whose advertised services are not known yet is skipped here, but a later update
    // signal brings it back through this same check.
    if (scanService_.empty() || !info.serviceUuids().contains(toUuid(scanService_))) return;
    const std::string id = peripheralID(info);
    found_[id] = info;
    const auto name = advertisedName(info);
    // Report each receiver once per scan, and again only when its name changes.
    if (const auto seen = reportedNames_.find(id); seen != reportedNames_.end() && seen->second == name) return;
    reportedNames_[id] = name;
    post([this, id, name] { delegate_.didDiscover({id, std::nullopt}, name); });
}

void QtBleCentral::scanFailed() {
    // Both the error and the finished signal lead here. The first one clears the filter, so the
    // second returns and the failure is reported once.
    if (scanService_.empty()) return;
    scanService_.clear();
    // An adapter that looks usable but cannot scan: ask the operator to search again.
    post([this] {
        const BleState now = state();
        delegate_.centralDidUpdateState(now == BleState::poweredOn ? BleState::resetting : now);
    });
}

QtBleCentral::Link* QtBleCentral::linkTo(const std::string& peripheral) {
    // An ended link counts as absent, so requests made between its end and its cancellation do
    // nothing.
    return link_ && link_->id == peripheral && !link_->ended ? link_.get() : nullptr;
}

void QtBleCentral::dropLink() {
    if (!link_) return;
    // Moving the link out first makes the member null, so reports already queued for it find no
    // link and are dropped. The Link itself lives until this method returns, after its handlers
    // are cut.
    const auto link = std::move(link_);
    if (link->service) {
        QObject::disconnect(link->service, nullptr, context_.get(), nullptr);
        link->service->deleteLater();
    }
    QLowEnergyController* controller = link->controller;
    // Removes just the connections received by the context object. The one made next has the
    // controller as its receiver and is there to delete it.
    QObject::disconnect(controller, nullptr, context_.get(), nullptr);
    // Deleted once the link is down; whatever is left goes with the central.
    QObject::connect(controller, &QLowEnergyController::disconnected, controller, &QObject::deleteLater);
    // A controller that is not connected would not emit `disconnected`, so it is deleted here
    // instead of waiting for that signal.
    if (controller->state() == QLowEnergyController::UnconnectedState) controller->deleteLater();
    else controller->disconnectFromDevice();
}

void QtBleCentral::connect(const std::string& peripheral) {
    dropLink();
    const auto info = found_.find(peripheral);
    if (info == found_.end()) {
        // There is no link at this point, so postForLink() would discard this report; it has to
        // use post().
        post([this, peripheral] { delegate_.didFailToConnect(peripheral, "The receiver is not known."); });
        return;
    }
    link_ = std::make_unique<Link>();
    Link* link = link_.get();
    link->number = ++linkNumber_;
    link->id = peripheral;
    link->controller = QLowEnergyController::createCentral(info->second, context_.get());
    QLowEnergyController* controller = link->controller;
    QObject* context = context_.get();

    QObject::connect(controller, &QLowEnergyController::connected, context, [this, link] {
        link->connected = true;
        postForLink([this](Link& l) { delegate_.didConnect(l.id); });
    });
    QObject::connect(controller, &QLowEnergyController::disconnected, context, [this, link, controller] {
        // An error before the connection was up has already reported the failure and set the flag,
        // so the disconnection that may follow adds no second report.
        if (std::exchange(link->ended, true)) return;
        const std::string error = controller->errorString().toStdString();
        if (!link->connected)
            postForLink([this, error](Link& l) { delegate_.didFailToConnect(l.id, error); });
        else
            postForLink([this](Link& l) { delegate_.didDisconnect(l.id, std::nullopt); });
    });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, context, [this, link, controller] {
        if (link->ended) return;
        const std::string error = controller->errorString().toStdString();
        // Before the link is up, an error means the attempt failed. Once it is up, the error is
        // reported here just when it answers a pending service discovery.
        if (!link->connected) {
            link->ended = true;
            postForLink([this, error](Link& l) { delegate_.didFailToConnect(l.id, error); });
        } else if (std::exchange(link->discoveringServices, false)) {
            postForLink([this, error](Link& l) { delegate_.didDiscoverServices(l.id, {}, error); });
        }
        // Otherwise the disconnection that follows reports it.
    });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, context, [this, link, controller] {
        if (!std::exchange(link->discoveringServices, false)) return;
        std::vector<std::string> services;
        for (const auto& uuid : controller->services()) services.push_back(uuidText(uuid));
        postForLink([this, services](Link& l) { delegate_.didDiscoverServices(l.id, services, std::nullopt); });
    });
    controller->connectToDevice();
}

void QtBleCentral::cancelConnection(const std::string& peripheral) {
    // Looks at the link directly instead of through linkTo(), so a link that has already ended is
    // still cleaned up.
    if (link_ && link_->id == peripheral) dropLink();
}

// The requested UUIDs are not used: all services found are reported, and the delegate picks out
// its own.
void QtBleCentral::discoverServices(const std::string& peripheral, const std::vector<std::string>&) {
    Link* link = linkTo(peripheral);
    if (!link) return;
    link->discoveringServices = true;
    link->controller->discoverServices();
}

void QtBleCentral::discoverCharacteristics(const std::string& peripheral, const std::string& serviceUUID,
                                           const std::vector<std::string>& characteristicUUIDs) {
    Link* link = linkTo(peripheral);
    if (!link) return;
    // A repeated discovery replaces the service object. Its handlers are cut first, so late
    // signals from the old one cannot answer the new request.
    if (link->service) {
        QObject::disconnect(link->service, nullptr, context_.get(), nullptr);
        link->service->deleteLater();
    }
    QLowEnergyService* service = link->service = link->controller->createServiceObject(toUuid(serviceUUID), context_.get());
    if (!service) {
        postForLink([this, serviceUUID](Link& l) {
            delegate_.didDiscoverCharacteristics(l.id, serviceUUID, {}, "The service is not available.");
        });
        return;
    }
    link->wantedCharacteristics = characteristicUUIDs;
    link->discoveringCharacteristics = true;
    QObject* context = context_.get();

    QObject::connect(service, &QLowEnergyService::stateChanged, context,
                     [this, link, service, serviceUUID](QLowEnergyService::ServiceState state) {
        // The state also passes through intermediate values during discovery; the characteristics
        // are complete only in this one.
        if (state != QLowEnergyService::RemoteServiceDiscovered) return;
        if (!std::exchange(link->discoveringCharacteristics, false)) return;
        std::vector<BleCharacteristic> found;
        for (const auto& c : service->characteristics()) {
            auto entry = characteristic(*service, c);
            // An empty list of wanted characteristics means that all of them are reported.
            const auto& wanted = link->wantedCharacteristics;
            if (wanted.empty() || std::find(wanted.begin(), wanted.end(), entry.uuid) != wanted.end())
                found.push_back(std::move(entry));
        }
        postForLink([this, serviceUUID, found](Link& l) {
            delegate_.didDiscoverCharacteristics(l.id, serviceUUID, found, std::nullopt);
        });
    });
    QObject::connect(service, &QLowEnergyService::characteristicChanged, context,
                     [this, service](const QLowEnergyCharacteristic& c, const QByteArray& value) {
        // The value is copied into the report because it is delivered later, after the signal's
        // arguments are gone.
        postForLink([this, ch = characteristic(*service, c), value = bytes(value)](Link& l) {
            delegate_.didUpdateValue(l.id, ch, value, std::nullopt);
        });
    });
    QObject::connect(service, &QLowEnergyService::characteristicWritten, context,
                     [this, link, service](const QLowEnergyCharacteristic& c) {
        // Takes off the oldest write, which is the one this confirmation answers, so the queue
        // keeps matching the writes still open.
        if (!link->writes.empty()) link->writes.pop_front();
        postForLink([this, ch = characteristic(*service, c)](Link& l) { delegate_.didWriteValue(l.id, ch, std::nullopt); });
    });
    QObject::connect(service, &QLowEnergyService::descriptorWritten, context,
                     [this, link](const QLowEnergyDescriptor& d, const QByteArray& value) {
        if (d.uuid() != QBluetoothUuid(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration)) return;
        if (!link->subscribing) return;
        const BleCharacteristic ch = *std::exchange(link->subscribing, std::nullopt);
        // The low two bits of the first byte stand for notifications and indications. Enabling
        // writes 01 00, so 0x01 & 0x03 is 1 and counts as notifying; 00 00 gives 0, as does an
        // empty value.
        const bool notifying = value.size() >= 1 && (value[0] & 0x03) != 0;
        postForLink([this, ch, notifying](Link& l) {
            delegate_.didUpdateNotificationState(l.id, ch, notifying, std::nullopt);
        });
    });
    QObject::connect(service, &QLowEnergyService::errorOccurred, context,
                     [this, link, serviceUUID](QLowEnergyService::ServiceError error) {
        const std::string text = serviceErrorText(error);
        // The error does not say which request failed, so the pending ones are tried in turn:
        // discovery, then subscription, then the oldest write. A characteristic write error cannot
        // come from the descriptor write of a subscription, so it goes on to the writes. An error
        // with nothing pending is not reported.
        if (std::exchange(link->discoveringCharacteristics, false)) {
            postForLink([this, serviceUUID, text](Link& l) {
                delegate_.didDiscoverCharacteristics(l.id, serviceUUID, {}, text);
            });
        } else if (link->subscribing && error != QLowEnergyService::CharacteristicWriteError) {
            const BleCharacteristic ch = *std::exchange(link->subscribing, std::nullopt);
            postForLink([this, ch, text](Link& l) { delegate_.didUpdateNotificationState(l.id, ch, false, text); });
        } else if (!link->writes.empty()) {
            const BleCharacteristic ch = link->writes.front();
            link->writes.pop_front();
            postForLink([this, ch, text](Link& l) { delegate_.didWriteValue(l.id, ch, text); });
        }
    });
    // Skips reading the value of each characteristic, as only their UUIDs, properties and
    // descriptors are needed.
    service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
}

void QtBleCentral::setNotify(const std::string& peripheral, const BleCharacteristic& ch, bool enabled) {
    Link* link = linkTo(peripheral);
    if (!link || !link->service) return;
    const auto descriptor = link->service->characteristic(toUuid(ch.uuid))
                                .descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // Without this descriptor there is nothing to write and no signal would follow, so the refusal
    // is posted here and the delegate still gets an answer.
    if (!descriptor.isValid()) {
        postForLink([this, ch](Link& l) {
            delegate_.didUpdateNotificationState(l.id, ch, false, "The characteristic cannot be subscribed to.");
        });
        return;
    }
    // Recorded before the write starts, so an error raised during the call is matched to this
    // subscription.
    link->subscribing = ch;
    link->service->writeDescriptor(descriptor, enabled ? QByteArray::fromHex("0100") : QByteArray::fromHex("0000"));
}

void QtBleCentral::writeWithResponse(const std::string& peripheral, const BleCharacteristic& ch,
                                     const cts::Bytes& value) {
    Link* link = linkTo(peripheral);
    if (!link || !link->service) return;
    const auto target = link->service->characteristic(toUuid(ch.uuid));
    if (!target.isValid()) {
        postForLink([this, ch](Link& l) { delegate_.didWriteValue(l.id, ch, "The characteristic is not available."); });
        return;
    }
    // Queued before the write for the same reason: an immediate error must find its entry. An
    // unavailable characteristic is answered above and is not queued, which would shift later
    // answers by one.
    link->writes.push_back(ch);
    link->service->writeCharacteristic(
        target, QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())),
        QLowEnergyService::WriteWithResponse);
}

} // namespace tg
