#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/capture/CaptureFiles.h"
#include "app/service/JsonFields.h"

#include <algorithm>
#include <ctime>
#include <random>

namespace tg {

namespace {

constexpr auto text = &JsonFields::text;

// The first 8 characters of a random UUID's upper-case text: its first four
// bytes, which carry no version or variant bits.
std::string randomSuffix() {
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
        const unsigned value = byte(generator);
        suffix += digits[value >> 4];
        suffix += digits[value & 0xF];
    }
    return suffix;
}

// Local date and time as yyyyMMdd-HHmmss.
std::string localStamp(std::int64_t wallUS) {
    const std::time_t seconds = static_cast<std::time_t>(wallUS / 1'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

std::string NativeService::captureDestination(const nlohmann::json& command) {
    const std::string requested = text(command, "capture_path").value_or("");
    // A name in use is not a refusal: the files get the next free number (openLive).
    if (!requested.empty()) return validatePath(requested, "pcap");
    const auto name = localStamp(clocks_.wallUS()) + "-" + randomSuffix() + ".pcap";
    return (defaultCaptureDirectory(home_) / name).string();
}

void NativeService::openLive(const std::string& destination, bool named) {
    // A reconnect with the same chosen name is one click: name-2.pcap, name-3.pcap, …
    live_ = std::make_unique<SerialCapturePipeline>(
        destination, now(), named ? CaptureFiles::Naming::nextFree : CaptureFiles::Naming::exact);
}

void NativeService::enterLive() {
    mode_ = "live";
    engine_.mode = "live";
    packets_ = 0;
    capturePath_ = live_->files().path();
    running_ = true;
    lastSerial_ = now(); // silence is measured from the connect
}

void NativeService::connect(const nlohmann::json& command) {
    scanPorts();
    const auto port = text(command, "port");
    const bool listed = port && std::any_of(ports_.begin(), ports_.end(), [&](const PortMap& entry) {
                            auto path = entry.find("path");
                            return path != entry.end() && path->second == *port;
                        });
    if (!listed) throw cts::PoloError("Choose an available USB receiver.");
    const bool named = !text(command, "capture_path").value_or("").empty();
    const std::string destination = captureDestination(command);

    engine_.error.clear();
    stopSource();
    openLive(destination, named);
    try {
        serial_ = std::make_unique<USBSerial>(*port);
    } catch (...) {
        live_->files().close();
        live_.reset();
        throw;
    }

    activePort_ = *port;
    receiverIdentity_.reset();
    captureBase_ = destination;
    enterLive();
    message_ = "Linkfob Connected. Select the pool scoreboard to preview and write.";

    settings_["transport"] = "usb";
    settings_["port"] = *port;
    // The chosen name, not its numbered form, so the numbers keep counting from it.
    settings_["capture_path"] = named ? destination : std::string();
    save();
}

} // namespace tg
