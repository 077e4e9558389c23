// The recording reader over arbitrary text, as one JSON Lines line and as a whole
// document: it either fails with a PoloError or gives values that the writer writes
// and the reader reads back unchanged, with one line feed per line.

#include "CTSProtocol/CTSDataRecording.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

bool finite(const cts::CTSDataRecord& record) { return std::isfinite(record.elapsedSeconds); }

void line(cts::ByteView input) {
    std::optional<cts::CTSDataRecord> record;
    try {
        record = cts::CTSDataCoding::record(input);
    } catch (const cts::PoloError& error) {
        FUZZ_CHECK(!error.message.empty(), "an error without a message");
        return;
    }
    FUZZ_CHECK(finite(*record), "elapsed_seconds read as %f", record->elapsedSeconds);
    const cts::Bytes written = cts::CTSDataCoding::line(*record);
    FUZZ_CHECK(std::count(written.begin(), written.end(), '\n') == 1 && written.back() == '\n',
               "a written line holds a line feed of its own");
    const auto again = cts::CTSDataCoding::record(written);
    FUZZ_CHECK(again == *record, "a record does not read back as written");
}

void document(cts::ByteView input) {
    std::vector<cts::CTSDataDocumentSession> sessions;
    try {
        sessions = cts::CTSDataCoding::sessions(input);
    } catch (const cts::PoloError& error) {
        FUZZ_CHECK(!error.message.empty(), "an error without a message");
        return;
    }
    for (const auto& session : sessions)
        for (const auto& event : session.events) FUZZ_CHECK(finite(event), "elapsed_seconds not finite");
    const cts::Bytes written = cts::CTSDataCoding::document(sessions);
    const auto again = cts::CTSDataCoding::sessions(written);
    FUZZ_CHECK(again == sessions, "%zu sessions read back as %zu", sessions.size(), again.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cts::ByteView input(data, size);
    line(input);
    document(input);
    return 0;
}
