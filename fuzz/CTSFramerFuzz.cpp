// The radio-only framer over arbitrary bytes in arbitrary pieces: the same frames
// and count whatever the cut, as the plain algorithm finds them, and a bounded buffer.

#include "CTSProtocol/CTSFramer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/Pieces.h"
#include "fuzz/ReferenceFramers.h"

#include <cstddef>
#include <cstdint>

// Feeds the input to one framer in a single call and holds the result against the reference
// algorithm first, so the later comparison with the cut-up input tests only the state carried
// between calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cts::ByteView input(data, size);

    cts::CTSFramer whole;
    const auto expected = whole.feed(input);
    const auto plain = reference::cts(input);
    FUZZ_CHECK(expected == plain.frames, "%zu frames, the plain algorithm finds %zu", expected.size(),
               plain.frames.size());
    // Equal frames can still hide a different tail, so the corrupt count and the bytes left
    // waiting must match too.
    FUZZ_CHECK(whole.corruptRecords() == plain.corrupt && whole.buffered() == plain.rest,
               "corrupt %llu buffered %zu, plain %llu %zu", (unsigned long long)whole.corruptRecords(),
               whole.buffered(), (unsigned long long)plain.corrupt, plain.rest);
    for (const auto& frame : expected)
        FUZZ_CHECK(frame.channel >= 11 && frame.channel <= 26 && !frame.mac.empty() && frame.mac.size() <= 125,
                   "frame on channel %d with %zu bytes", frame.channel, frame.mac.size());

    cts::CTSFramer cut;
    std::vector<cts::CTSFramer::Frame> frames;
    // One framer takes all the pieces in order, since a frame may begin in one piece and end in
    // another.
    for (const auto piece : fuzz::pieces(input)) {
        auto got = cut.feed(piece);
        // Checked after each piece, because a buffer that swells midway and drains again would
        // pass the final comparison.
        FUZZ_CHECK(cut.buffered() < 155, "buffer holds %zu bytes", cut.buffered());
        frames.insert(frames.end(), got.begin(), got.end());
    }
    FUZZ_CHECK(frames == expected && cut.corruptRecords() == whole.corruptRecords() &&
                   cut.buffered() == whole.buffered(),
               "cut into pieces: %zu frames instead of %zu", frames.size(), expected.size());
    return 0;
}
