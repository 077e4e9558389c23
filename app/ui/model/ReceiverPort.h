#pragma once

#include <QString>

namespace tg {

// One receiver the window can offer: a USB device (id = device path) or a
// Bluetooth receiver (id = its receiver id).
struct ReceiverPort {
    QString id;
    QString label;

    bool operator==(const ReceiverPort&) const = default;
};

} // namespace tg
