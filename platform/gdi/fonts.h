// Faces found by fontconfig and rendered by FreeType, with a glyph cache per face and size.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdi.h"
#include "w16.h"

namespace w16 {

// One glyph rendered into its character cell: `advance` columns by the face's height rows of
// coverage (0 to 255), baseline at the face's ascent.
struct Glyph {
    int advance = 0;
    std::vector<uint8_t> coverage;
    // The cell as last drawn opaque: its pixels in one pair of colours, kept so that the next
    // cell in those colours is a copy of rows (most text is drawn in one pair).
    mutable std::vector<uint32_t> shaded;
    mutable uint32_t shadedText = 0, shadedBack = 0;
    // Whether it has no ink (a space): drawn opaque it is the background alone.
    bool Blank() const {
        if (blank < 0)
            blank = std::all_of(coverage.begin(), coverage.end(), [](uint8_t c) { return c == 0; });
        return blank > 0;
    }
    mutable int8_t blank = -1; // -1: not yet known
};

class FontFace {
  public:
    ~FontFace();
    int height() const { return ascent_ + descent_; }
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int averageWidth() const { return averageWidth_; }
    int maxWidth() const { return maxWidth_; }
    int pixelSize() const { return pixelSize_; }
    bool bold() const { return bold_; }
    bool italic() const { return italic_; }
    const std::string& family() const { return family_; }
    // The glyph of a code page 1252 byte, rendered on first use.
    const Glyph& GlyphOf(uint8_t byte);
    // Its advance alone, kept in a table once known: what measuring a text needs.
    int AdvanceOf(uint8_t byte) {
        if (advances_[byte] < 0) advances_[byte] = int16_t(GlyphOf(byte).advance);
        return advances_[byte];
    }
    // The glyph of a Unicode character in a cell of `cells` average widths, rendered on first
    // use: from this face, else from a face that fontconfig finds for the character, else the
    // replacement character.
    const Glyph& GlyphOfCharacter(char32_t character, int cells);

    // Looks the face up by family name (exactly that family, never a substitute), weight and
    // slant, at a height in pixels: of the characters (the em), or of the whole character cell
    // when `cellHeight`. Null with `error` set when there is none.
    static std::shared_ptr<FontFace> Open(const std::string& family, int height, bool cellHeight,
                                          bool bold, bool italic, std::string* error);

  private:
    FontFace() = default;
    void* face_ = nullptr; // FT_Face
    std::string family_;
    int pixelSize_ = 0, ascent_ = 0, descent_ = 0, averageWidth_ = 0, maxWidth_ = 0;
    bool bold_ = false, italic_ = false;
    std::array<std::unique_ptr<Glyph>, 256> glyphs_;
    std::array<int16_t, 256> advances_ = MakeUnknownAdvances();
    static constexpr std::array<int16_t, 256> MakeUnknownAdvances() {
        std::array<int16_t, 256> a{};
        a.fill(-1);
        return a;
    }
    std::map<std::pair<char32_t, int>, std::unique_ptr<Glyph>> characters_;
    std::map<std::string, void*> fallbacks_; // FT_Face by file, at this face's size
};

// Faces are made at most this high: a line no screen can show only costs glyph memory.
constexpr int kMaxPixelSize = 512;

} // namespace w16
