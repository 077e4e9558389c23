#pragma once

#include "CTSProtocol/Bytes.h"

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tg {

// One thing the Bluetooth receiver has to tell the service. Exactly one payload
// per kind: the receiver list, a text (status, ready, failed) or the bytes.
struct BluetoothEvent {
    enum class Kind { receivers, status, ready, bytes, failed };
    // Each entry has "id" and "label"; the list is sorted by id.
    using ReceiverList = std::vector<std::map<std::string, std::string>>;

    Kind kind = Kind::status;
    std::variant<ReceiverList, std::string, cts::Bytes> payload = std::string();

    static BluetoothEvent receivers(ReceiverList list) { return {Kind::receivers, std::move(list)}; }
    static BluetoothEvent status(std::string text) { return {Kind::status, std::move(text)}; }
    static BluetoothEvent ready(std::string name) { return {Kind::ready, std::move(name)}; }
    static BluetoothEvent bytes(cts::Bytes data) { return {Kind::bytes, std::move(data)}; }
    static BluetoothEvent failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    // The payload of its kind; calling the wrong one throws std::bad_variant_access.
    const ReceiverList& receiverList() const { return std::get<ReceiverList>(payload); }
    const std::string& text() const { return std::get<std::string>(payload); }
    const cts::Bytes& data() const { return std::get<cts::Bytes>(payload); }

    bool operator==(const BluetoothEvent&) const = default;
};

} // namespace tg
