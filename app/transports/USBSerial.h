#pragma once

#include "CTSProtocol/Bytes.h"

#include <termios.h>

#include <optional>
#include <string>

namespace tg {

// A USB receiver's serial port, claimed exclusively (advisory lock and exclusive
// terminal use) and set raw at 115200 baud. Reads never block. The settings the
// device had at open are put back when the port is closed or destroyed.
class USBSerial {
public:
    static constexpr std::size_t readLimit = 16384;

    // Opens and configures `path`; throws cts::PoloError naming the failed step.
    explicit USBSerial(const std::string& path);
    ~USBSerial();
    USBSerial(const USBSerial&) = delete;
    USBSerial& operator=(const USBSerial&) = delete;

    // The bytes that have arrived (at most readLimit), or nothing when none are
    // waiting right now. Throws cts::PoloError when the device is gone or fails.
    std::optional<cts::Bytes> readAvailable();

    // Restores the original settings, releases the claims and closes; a second
    // call does nothing.
    void close();

    // The open descriptor, −1 once closed.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    termios original_{};
    bool hasOriginal_ = false;
};

} // namespace tg
