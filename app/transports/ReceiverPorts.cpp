#include "app/transports/ReceiverPorts.h"

#include "CTSProtocol/ReceiverIdentity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace tg {

namespace {

#ifdef __APPLE__
// Callout devices of USB modem-class devices and common USB-to-serial bridges.
constexpr std::array<std::string_view, 4> prefixes{"/dev/cu.usbmodem", "/dev/cu.usbserial", "/dev/cu.SLAB_USB",
                                                   "/dev/cu.wchusbserial"};

// Serial numbers come from the I/O Kit registry, which this build does not read
// yet: ports are listed without receiver ids.
std::optional<std::string> usbSerialNumber(const std::string&, const std::string&) { return std::nullopt; }
#else
// USB modem-class devices (CDC ACM) and USB-to-serial bridges.
constexpr std::array<std::string_view, 2> prefixes{"/dev/ttyACM", "/dev/ttyUSB"};

// The `serial` attribute of the USB device above tty `name` in sysfs: the tty's
// device link points at a USB interface (or a serial port under one), and the
// USB device is the first directory above it that has an idVendor attribute.
std::optional<std::string> usbSerialNumber(const std::string& name, const std::string& sysfsRoot) {
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error) return std::nullopt;
    fs::path dir = fs::canonical(root / "class" / "tty" / name / "device", error);
    if (error) return std::nullopt;
    for (; dir != root && dir.has_relative_path(); dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", error)) continue;
        std::ifstream in(dir / "serial");
        std::string serial;
        if (!std::getline(in, serial)) return std::nullopt;
        while (!serial.empty() && std::isspace(static_cast<unsigned char>(serial.back()))) serial.pop_back();
        return serial;
    }
    return std::nullopt;
}
#endif

} // namespace

bool ReceiverPorts::supportedPath(const std::string& path) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return path.starts_with(prefix); });
}

std::vector<PortEntry> ReceiverPorts::available(const std::string& deviceFolder, const std::string& serialRoot) {
    // The rule is stated for /dev; a test folder stands in for it by name.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(deviceFolder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (supportedPath("/dev/" + name)) names.push_back(std::move(name));
    }
    if (error) names.clear();
    std::sort(names.begin(), names.end());

    std::vector<PortEntry> ports;
    for (const auto& name : names) {
        const std::string path = (fs::path(deviceFolder) / name).string();
        PortEntry entry{{"path", path}, {"label", path}};
        if (const auto serial = usbSerialNumber(name, serialRoot))
            if (const auto id = cts::ReceiverIdentity::normalizedID(*serial)) entry["receiver_id"] = *id;
        ports.push_back(std::move(entry));
    }
    return ports;
}

} // namespace tg
