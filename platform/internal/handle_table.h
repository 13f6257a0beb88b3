// Tables of objects named by 16-bit handles. Handles are handed out round-robin over the
// whole 16-bit space, never 0, so that a stale handle is unlikely to name a new object soon
// after its own was freed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace w16 {

// `Free(slot)` says whether a slot holds nothing. A table lives for the whole process.
// Slots are kept in chunks of 256, made when a handle in them is first handed out and given
// back when the cursor leaves a chunk that holds nothing: a process holds a few live objects,
// not 65,536 slots.
template <typename Slot, bool (*Free)(const Slot&)> class HandleTable {
  public:
    static constexpr uint32_t kCount = 65536;

    // The slot of a live handle, or null (0, or nothing there).
    Slot* Find(uint16_t h) {
        Slot* s = At(h);
        return h && s && !Free(*s) ? s : nullptr;
    }
    // The slot of a handle, made if its chunk is not there.
    Slot& operator[](uint16_t h) {
        auto& chunk = chunks_[h / kChunk];
        if (!chunk) chunk = std::make_unique<Chunk>();
        return (*chunk)[h % kChunk];
    }
    // The next free handle from the cursor on, or 0 when every one is taken.
    uint16_t Take() {
        for (uint32_t tried = 0; tried < kCount - 1; ++tried) {
            const uint32_t h = cursor_;
            // The chunk the cursor leaves: its last handle was handed out by an earlier call,
            // so what holds it has been stored by now.
            if (h / kChunk != chunk_) {
                ReleaseIfEmpty(chunk_);
                chunk_ = h / kChunk;
            }
            cursor_ = cursor_ == kCount - 1 ? 1 : cursor_ + 1;
            const Slot* s = At(uint16_t(h));
            if (!s || Free(*s)) return static_cast<uint16_t>(h);
        }
        return 0;
    }

  private:
    static constexpr uint32_t kChunk = 256;
    using Chunk = std::array<Slot, kChunk>;

    Slot* At(uint16_t h) {
        const auto& chunk = chunks_[h / kChunk];
        return chunk ? &(*chunk)[h % kChunk] : nullptr;
    }
    void ReleaseIfEmpty(uint32_t c) {
        if (!chunks_[c]) return;
        for (const Slot& s : *chunks_[c])
            if (!Free(s)) return;
        chunks_[c].reset();
    }

    std::array<std::unique_ptr<Chunk>, kCount / kChunk> chunks_;
    uint32_t cursor_ = 1;
    uint32_t chunk_ = 0; // the cursor's chunk
};

} // namespace w16
