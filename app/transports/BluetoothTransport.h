#pragma once

#include <cstdint>
#include <string>

namespace tg {

// How the service drives a Bluetooth receiver. Everything the transport has to
// say comes back as BluetoothEvent values through the callback it was made with,
// on the service queue; every call here is made on that queue too.
class BluetoothTransport {
public:
    virtual ~BluetoothTransport() = default;

    // Starts a fresh search for receivers, ending any earlier scan or connection.
    virtual void scan() = 0;
    // Connects to a receiver found by the current scan; throws cts::PoloError when
    // Bluetooth is not ready or the id is unknown. Later failures arrive as events.
    virtual void connect(const std::string& id) = 0;
    // Sends a channel command (0 = search, 11 to 26 = stay on that channel).
    virtual void selectChannel(std::uint8_t channel) = 0;
    // Ends scanning and any connection, silently.
    virtual void disconnect() = 0;
};

} // namespace tg
