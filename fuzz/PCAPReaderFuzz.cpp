// The capture reader over an arbitrary buffer: it either refuses the data with a
// PoloError or returns packets that the writer encodes and the reader reads back
// unchanged (time, channel and frame).

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<cts::PCAPCapture> capture;
    try {
        capture.emplace(cts::ByteView(data, size));
    } catch (const cts::PoloError& error) {
        FUZZ_CHECK(!error.message.empty(), "an error without a message");
        return 0;
    }
    FUZZ_CHECK(capture->warning.empty() || capture->warning == "Ignoring incomplete trailing PCAP header." ||
                   capture->warning == "Ignoring incomplete trailing PCAP packet.",
               "warning %s", capture->warning.c_str());

    cts::Bytes file(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
    for (const auto& packet : capture->packets) {
        FUZZ_CHECK(packet.epochUS >= 0 && packet.channel >= 0 && packet.channel <= 65535 && packet.mac.size() < size,
                   "packet at %lld on channel %d", (long long)packet.epochUS, packet.channel);
        const cts::Bytes record = cts::PCAPCapture::encoded(packet, -40, 255);
        file.insert(file.end(), record.begin(), record.end());
    }
    const cts::PCAPCapture again{cts::ByteView(file)};
    FUZZ_CHECK(again.warning.empty() && cts::owned(again.packets) == cts::owned(capture->packets), "%zu packets read back as %zu",
               capture->packets.size(), again.packets.size());
    return 0;
}
