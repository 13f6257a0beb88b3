// 16:16 far addresses. A selector names one 64 KB tile of a mapping; a mapping larger than
// 64 KB takes consecutive selectors, so that selector + 1 continues where the last tile ends.
#include <array>

#include "export_guard.h"
#include "w16.h"
#include "w16_test.h"

namespace {

struct Tile {
    const unsigned char* base = nullptr; // start of the whole mapping
    uint32_t size = 0;                   // bytes of the whole mapping
    uint16_t first = 0;                  // selector of the mapping's first tile; 0 = free
};

constexpr uint32_t kSelectors = 65536;
constexpr uint32_t kTile = 65536;
// Zero until used, in the library's zero-filled data: the pages of selectors never handed out
// take no memory (a table made at run time touched all 1 MB of it).
std::array<Tile, kSelectors>& Tiles() {
    static constinit std::array<Tile, kSelectors> tiles{};
    return tiles;
}
uint32_t g_cursor = 1;
int g_mappings = 0;

// First selector of `count` consecutive free ones, searching on from the cursor; 0 if none.
uint32_t FindRun(uint32_t count) {
    auto& tiles = Tiles();
    for (uint32_t scanned = 0; scanned < kSelectors;) {
        uint32_t start = g_cursor;
        if (start + count > kSelectors) {
            scanned += kSelectors - start;
            g_cursor = 1;
            continue;
        }
        uint32_t n = 0;
        while (n < count && tiles[start + n].first == 0) ++n;
        if (n == count) {
            g_cursor = start + count == kSelectors ? 1 : start + count;
            return start;
        }
        g_cursor = start + n + 1 >= kSelectors ? 1 : start + n + 1;
        scanned += n + 1;
    }
    return 0;
}

const Tile* Lookup(uint32_t far, uint32_t* index) {
    uint32_t sel = far >> 16;
    if (sel == 0) return nullptr;
    const Tile& t = Tiles()[sel];
    if (t.first == 0) return nullptr;
    uint64_t at = uint64_t(sel - t.first) * kTile + (far & 0xFFFF);
    if (at >= t.size && !(at == 0 && t.size == 0)) return nullptr;
    *index = static_cast<uint32_t>(at);
    return &t;
}

} // namespace

extern "C" {

uint32_t w16MapFar(const void* p, uint32_t size) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        if (!p) return 0;
        uint32_t count = size == 0 ? 1 : (size + kTile - 1) / kTile;
        uint32_t first = FindRun(count);
        if (first == 0) return 0;
        auto& tiles = Tiles();
        for (uint32_t i = 0; i < count; ++i) {
            tiles[first + i] =
                Tile{static_cast<const unsigned char*>(p), size, static_cast<uint16_t>(first)};
        }
        ++g_mappings;
        return first << 16;
    });
}

void* w16FarToPtr(uint32_t far) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        uint32_t index;
        const Tile* t = Lookup(far, &index);
        return t ? const_cast<unsigned char*>(t->base + index) : nullptr;
    });
}

void* w16FarToPtrLen(uint32_t far, uint32_t length) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        uint32_t index;
        const Tile* t = Lookup(far, &index);
        if (!t || length > t->size - index) return nullptr;
        return const_cast<unsigned char*>(t->base + index);
    });
}

uint32_t w16FarRemaining(uint32_t far) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        uint32_t index;
        const Tile* t = Lookup(far, &index);
        return t ? t->size - index : 0;
    });
}

void w16UnmapFar(uint32_t far) {
    w16::Guard([&] {
        uint32_t sel = far >> 16;
        if (sel == 0) return;
        auto& tiles = Tiles();
        uint16_t first = tiles[sel].first;
        if (first == 0) return;
        uint32_t count = tiles[first].size == 0 ? 1 : (tiles[first].size + kTile - 1) / kTile;
        for (uint32_t i = 0; i < count; ++i) tiles[first + i] = Tile{};
        --g_mappings;
    });
}

int w16LiveFarMappings(void) {
    return g_mappings;
}

} // extern "C"
