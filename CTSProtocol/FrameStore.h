#pragma once

#include "CTSProtocol/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cts {

// The MAC frames of a capture, copied one after another into large blocks that never
// move, so a view of a frame stays valid for as long as the store lives. One frame
// per heap allocation would cost a million small allocations for a large capture,
// each touching fresh memory page by page.
class FrameStore {
public:
    // `expectedBytes` is a guess at the total (more is fine): blocks are sized to it,
    // so a small capture does not take a large block.
    explicit FrameStore(std::uint64_t expectedBytes) : expected_(expectedBytes) {}
    ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // A copy of `frame` in the store. Throws std::bad_alloc when the system has no
    // memory for another block.
    ByteView add(ByteView frame) {
        if (frame.size() > static_cast<std::size_t>(end_ - next_)) grow(frame.size());
        std::uint8_t* const at = next_;
        if (!frame.empty()) std::memcpy(at, frame.data(), frame.size());
        next_ += frame.size();
        return {at, frame.size()};
    }

    // Address space taken by the blocks, whether touched or not.
    std::size_t reserved() const;

    static constexpr std::size_t blockSize = std::size_t{4} << 20;

private:
    struct Block {
        void* start;
        std::size_t size;
    };

    void grow(std::size_t atLeast);

    std::vector<Block> blocks_;
    std::uint8_t* next_ = nullptr;
    std::uint8_t* end_ = nullptr;
    std::uint64_t expected_;
};

} // namespace cts
