/*
 * Turns a request for family, size, weight and slant into an open FreeType face, and renders its
 * characters into cells of coverage as they are first asked for. FontFace::Open has fontconfig
 * name the file, fits the size, and shares one face among equal requests through a cache of weak
 * pointers. The face then keeps its finished glyphs, together with the fallback faces it opened
 * for characters it lacks. w16PrepareFonts may start fontconfig early on a thread; the first Open
 * waits for that thread before it calls fontconfig itself.
 */
#include "fonts.h"

#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <tuple>
#include FT_FREETYPE_H

#include "export_guard.h"
#include "gdi.h"

namespace w16 {
namespace {

// Fontconfig's configuration loaded on a thread of its own while the program starts, and the
// default face matched once, so that the first window finds its font without the wait.
struct FontPreparation {
    // Guards the thread handle, which the starting code assigns and Wait joins.
    std::mutex lock;
    std::thread thread;
    // Destroying a std::thread that is still joinable ends the process, so it is joined here at
    // the latest.
    ~FontPreparation() { Wait(); }
    void Wait() {
        std::lock_guard hold(lock);
        if (thread.joinable()) thread.join();
    }
};
FontPreparation& Preparation() {
    static FontPreparation preparation;
    return preparation;
}

FT_Library Library() {
    // If FreeType fails to start, the null stays for good and each Open reports the error.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// Code page 1252 bytes 0x80 to 0x9F; the other bytes are Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t Unicode(uint8_t byte) {
    // For example 0x80 becomes 0x20AC, while 0x41 and 0xE9 stay as they are.
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

// The face fontconfig matches to a pattern, which it takes: null when none.
FcPattern* Match(FcPattern* pattern) {
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to come before FcFontMatch, which expects a pattern already
    // completed with the configured rules and defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

// Fontconfig returns its nearest face even when the family is unknown, so the name has to be
// compared. A face can carry several family names, hence the walk by index.
bool HasFamily(FcPattern* match, const std::string& family) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0) return true;
    return false;
}

using FaceKey = std::tuple<std::string, int, int, bool, bool>;
// Weak pointers let a face close when its last user drops it; the expired entry stays until the
// same key is opened again. The map itself is never destroyed, so it remains usable while the
// program exits.
std::map<FaceKey, std::weak_ptr<FontFace>>& FaceCache() {
    static auto& cache = *new std::map<FaceKey, std::weak_ptr<FontFace>>;
    return cache;
}

// FreeType's 26.6 numbers count 64ths of a pixel, rounded up here: 64 gives 1 and 65 gives 2.
int Ceil26(FT_Pos v) {
    return static_cast<int>((v + 63) >> 6);
}

} // namespace

FontFace::~FontFace() {
    for (auto& [file, ft] : fallbacks_)
        if (ft) FT_Done_Face(static_cast<FT_Face>(ft));
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

std::shared_ptr<FontFace> FontFace::Open(const std::string& family, int height, bool cellHeight,
                                         bool bold, bool italic, std::string* error) {
    // The comma puts the wait first, so this FcInit cannot run alongside the one on the
    // preparation thread.
    static bool fcReady = (Preparation().Wait(), FcInit());
    if (!fcReady || !Library()) {
        *error = "fontconfig or FreeType cannot be initialised";
        return nullptr;
    }
    if (height <= 0) height = kDefaultPixelSize;
    height = std::min(height, kMaxPixelSize);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPattern* match = Match(pattern);
    FcChar8* file = nullptr;
    int index = 0;
    if (!match || !HasFamily(match, family) ||
        FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        if (match) FcPatternDestroy(match);
        *error = "fontconfig has no face \"" + family + "\"";
        return nullptr;
    }
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The string belongs to the match, so it is copied before the match is destroyed.
    std::string path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);

    FT_Face ft = nullptr;
    if (FT_New_Face(Library(), path.c_str(), index, &ft) != 0) {
        *error = "FreeType cannot open " + path;
        return nullptr;
    }
    int pixelSize = height;
    FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(pixelSize));
    if (cellHeight) {
        // The largest character size whose cell is no higher than asked.
        auto cell = [&] {
            // The descender is negative below the baseline. Both parts are rounded separately, as
            // ascent_ and descent_ are below, so this sum equals the later height().
            return Ceil26(ft->size->metrics.ascender) + Ceil26(-ft->size->metrics.descender);
        };
        // If a face needs 19, 18, 17 and 16 rows at 16, 15, 14 and 13 pixels, a request for 16
        // ends at 13. At one pixel the search stops even if the cell is still too high.
        while (pixelSize > 1 && cell() > height)
            FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(--pixelSize));
    }
    // The key holds the size finally reached, so a request by cell height and one by em height can
    // share a face.
    FaceKey key{path, index, pixelSize, bold, italic};
    if (auto cached = FaceCache()[key].lock()) {
        FT_Done_Face(ft);
        return cached;
    }
    std::shared_ptr<FontFace> f(new FontFace);
    f->face_ = ft;
    f->family_ = family;
    f->pixelSize_ = pixelSize;
    f->bold_ = bold;
    f->italic_ = italic;
    const FT_Size_Metrics& m = ft->size->metrics;
    f->ascent_ = Ceil26(m.ascender);
    f->descent_ = Ceil26(-m.descender);
    f->maxWidth_ = Ceil26(m.max_advance);
    // GlyphOf sizes its cell from face_, ascent_ and descent_, so these must be set before this
    // call.
    f->averageWidth_ = f->GlyphOf('x').advance;
    if (f->averageWidth_ <= 0) f->averageWidth_ = std::max(1, pixelSize / 2);
    FaceCache()[key] = f;
    return f;
}

namespace {

// Renders a character of `ft` into a cell `width` columns wide and `height` rows high, baseline
// at `ascent`; coverage outside the cell is cut off: a cell is all that a character draws.
// False when the face has no such character.
bool Render(FT_Face ft, uint32_t character, int width, int height, int ascent, Glyph* out) {
    if (FT_Load_Char(ft, character, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return false;
    FT_GlyphSlot g = ft->glyph;
    // Width 0 asks for the natural advance, rounded to the nearest pixel: 500 64ths give (500 +
    // 32) >> 6 = 8.
    out->advance = width > 0 ? width : static_cast<int>((g->advance.x + 32) >> 6);
    const int w = out->advance, h = height;
    out->coverage.assign(size_t(std::max(w, 0)) * size_t(h), 0);
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return true;
    for (unsigned row = 0; row < bm.rows; ++row) {
        // bitmap_top counts rows from the baseline up to the bitmap's top: with ascent 15 and top
        // 12, the first row lands on y = 3.
        int y = ascent - g->bitmap_top + int(row);
        if (y < 0 || y >= h) continue;
        for (unsigned col = 0; col < bm.width; ++col) {
            int x = g->bitmap_left + int(col);
            if (x < 0 || x >= w) continue;
            out->coverage[size_t(y) * size_t(w) + size_t(x)] =
                bm.buffer[row * unsigned(bm.pitch) + col];
        }
    }
    return true;
}

// The file of a face that has the character, as fontconfig judges it; empty when none has.
std::string FaceFileFor(char32_t character) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, character);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPattern* match = Match(pattern);
    FcCharSetDestroy(set);
    std::string file;
    FcCharSet* has = nullptr;
    FcChar8* path = nullptr;
    // The best match may still lack the character, so its own character set is checked before its
    // file is used.
    if (match && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetHasChar(has, character) &&
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    return file;
}

} // namespace

const Glyph& FontFace::GlyphOf(uint8_t byte) {
    std::unique_ptr<Glyph>& slot = glyphs_[byte];
    // Slots are filled once and never replaced, so a returned reference holds as long as the face
    // lives.
    if (slot) return *slot;
    slot = std::make_unique<Glyph>();
    Render(static_cast<FT_Face>(face_), Unicode(byte), 0, height(), ascent_, slot.get());
    return *slot;
}

const Glyph& FontFace::GlyphOfCharacter(char32_t character, int cells) {
    std::unique_ptr<Glyph>& slot = characters_[{character, cells}];
    if (slot) return *slot;
    slot = std::make_unique<Glyph>();
    const int width = cells * averageWidth_;
    auto own = static_cast<FT_Face>(face_);
    // The index is checked first because FT_Load_Char succeeds for an absent character too,
    // loading the face's missing-character glyph.
    if (FT_Get_Char_Index(own, character) != 0 &&
        Render(own, character, width, height(), ascent_, slot.get()))
        return *slot;
    const std::string file = FaceFileFor(character);
    if (!file.empty()) {
        // A reference into the map, so an opened face is kept for later characters from the same
        // file. After a failed open it stays null, and the next such character tries again.
        void*& fallback = fallbacks_[file];
        if (!fallback) {
            FT_Face ft = nullptr;
            if (FT_New_Face(Library(), file.c_str(), 0, &ft) == 0) {
                FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(pixelSize_));
                fallback = ft;
            }
        }
        if (fallback &&
            Render(static_cast<FT_Face>(fallback), character, width, height(), ascent_, slot.get()))
            return *slot;
    }
    Render(own, 0xFFFD, width, height(), ascent_, slot.get());
    slot->advance = width;
    // Even if no replacement character could be rendered, the glyph gets a full cell, filled with
    // zeros.
    slot->coverage.resize(size_t(width) * size_t(height()), 0);
    return *slot;
}

} // namespace w16

extern "C" void w16PrepareFonts(void) {
    w16::Guard([] {
        static std::once_flag once;
        std::call_once(once, [] {
            auto& p = w16::Preparation();
            // Held during the assignment, so that a concurrent Wait sees either no thread or a
            // complete handle.
            std::lock_guard hold(p.lock);
            p.thread = std::thread([] {
                if (!FcInit()) return;
                FcPattern* pattern = FcPatternCreate();
                FcPatternAddString(pattern, FC_FAMILY,
                                   reinterpret_cast<const FcChar8*>(w16::kDefaultFace));
                // The match is thrown away: the work fontconfig does to find it is what counts.
                if (FcPattern* match = w16::Match(pattern)) FcPatternDestroy(match);
            });
        });
    });
}
