#include "CTSProtocol/FrameStore.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace cts {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// Below this a block is not worth a mapping of its own; also the step once the
// guess is used up.
constexpr std::size_t smallestBlock = std::size_t{64} << 10;

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// Anonymous memory of `size` bytes; from 2 MB on it starts on a 2 MB boundary and is
// advised for transparent huge pages, so the system can fault it in 2 MB at a time
// instead of 4 KB at a time. The mapping is private to the store, so it never takes
// part in the heap's fragmentation either.
void* mapBlock(std::size_t size) {
    if (size < hugePage) {
        void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        return start;
    }
    const std::size_t mapped = size + hugePage;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (base + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
    const std::size_t head = aligned - base;
    const std::size_t tail = mapped - head - size;
    if (head > 0) ::munmap(raw, head);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

} // namespace

FrameStore::~FrameStore() {
    for (const Block& block : blocks_) ::munmap(block.start, block.size);
}

std::size_t FrameStore::reserved() const {
    std::size_t total = 0;
    for (const Block& block : blocks_) total += block.size;
    return total;
}

void FrameStore::grow(std::size_t atLeast) {
    const auto guess = static_cast<std::size_t>(std::min<std::uint64_t>(expected_, blockSize));
    const std::size_t size = roundUp(std::max({guess, smallestBlock, atLeast}), pageSize());
    blocks_.reserve(blocks_.size() + 1); // so that a failure here cannot leak the block
    void* start = mapBlock(size);
    blocks_.push_back({start, size});
    expected_ -= std::min<std::uint64_t>(expected_, size);
    next_ = static_cast<std::uint8_t*>(start);
    end_ = next_ + size;
}

} // namespace cts
