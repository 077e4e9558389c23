#pragma once

#include <map>
#include <string>
#include <vector>

namespace tg {

// A USB serial device offered to the operator: "path", "label" (the path) and,
// when its USB serial number is a valid receiver id, "receiver_id".
using PortEntry = std::map<std::string, std::string>;

// Lists the USB serial devices a receiver can be on.
struct ReceiverPorts {
#ifdef __APPLE__
    static constexpr const char* defaultSerialRoot = "";
#else
    static constexpr const char* defaultSerialRoot = "/sys";
#endif

    // True when `path` starts with one of the platform's USB serial device prefixes.
    static bool supportedPath(const std::string& path);

    // The supported devices in `deviceFolder`, sorted by path. A device whose
    // serial number is missing or no receiver id is still listed, without
    // "receiver_id"; a folder that cannot be listed gives an empty list.
    // `serialRoot` is where serial numbers are looked up (sysfs on Linux).
    static std::vector<PortEntry> available(const std::string& deviceFolder = "/dev",
                                            const std::string& serialRoot = defaultSerialRoot);
};

} // namespace tg
