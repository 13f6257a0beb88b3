/* Drawing stand-in (GDI, and the text output that USER offers): display contexts, fonts from
 * fontconfig rendered with FreeType, text with tab expansion, rectangular clip regions, pens with
 * the sixteen drawing modes. Text bytes are Windows code page 1252. */
#ifndef W16_GDI_H
#define W16_GDI_H

#include "w16_user.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TRANSPARENT = 1,
    OPAQUE = 2,
    SYSTEM_FONT = 13,
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    R2_NOTXORPEN = 10,
    R2_COPYPEN = 13,
    ETO_OPAQUE = 2,
    ETO_CLIPPED = 4,
    NULLREGION = 1,
    SIMPLEREGION = 2,
    ERROR_REGION = 0,
    LF_FACESIZE = 32
};

#pragma pack(push, 1)
typedef struct TEXTMETRIC {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
    uint8_t tmItalic;
    uint8_t tmUnderlined;
    uint8_t tmStruckOut;
    uint8_t tmFirstChar;
    uint8_t tmLastChar;
    uint8_t tmDefaultChar;
    uint8_t tmBreakChar;
    uint8_t tmPitchAndFamily;
    uint8_t tmCharSet;
    int16_t tmOverhang;
    int16_t tmDigitizedAspectX;
    int16_t tmDigitizedAspectY;
} TEXTMETRIC;

typedef struct LOGFONT {
    int16_t lfHeight; /* below 0: character height in pixels; above 0: cell height */
    int16_t lfWidth;
    int16_t lfEscapement;
    int16_t lfOrientation;
    int16_t lfWeight; /* 400 regular, 700 bold */
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE]; /* at most 31 characters and a zero */
} LOGFONT;
#pragma pack(pop)

W16_API int16_t GetTextMetrics(uint16_t hdc, TEXTMETRIC* tm);
W16_API int16_t SetBkMode(uint16_t hdc, int16_t mode);
W16_API int16_t GetBkMode(uint16_t hdc);
W16_API uint32_t SetBkColor(uint16_t hdc, uint32_t color);
W16_API uint32_t SetTextColor(uint16_t hdc, uint32_t color);
W16_API uint32_t GetBkColor(uint16_t hdc);
W16_API uint32_t GetTextColor(uint16_t hdc);

W16_API uint16_t GetStockObject(int16_t object);
W16_API uint16_t SelectObject(uint16_t hdc, uint16_t object);
W16_API int16_t DeleteObject(uint16_t object);
/* Copies up to `size` bytes of the object's record (a font: its LOGFONT); bytes copied. */
W16_API int16_t GetObject(uint16_t object, int16_t size, void* record);
W16_API uint16_t CreateFontIndirect(const LOGFONT* font);

/* Draws `count` bytes at (x, y); tabs go to the next stop (every 8 average character widths
 * from `tabOrigin` when no stops are given). Low 16 bits: width, high 16 bits: height. */
W16_API int32_t TabbedTextOut(uint16_t hdc, int16_t x, int16_t y, const char* text, int16_t count,
                              int16_t tabCount, const int16_t* tabStops, int16_t tabOrigin);
W16_API uint32_t GetTabbedTextExtent(uint16_t hdc, const char* text, int16_t count,
                                     int16_t tabCount, const int16_t* tabStops);
/* How many of the first count bytes of text are whole characters whose tabbed extent (stops
 * from the start of the text, as GetTabbedTextExtent measures) stays within maxWidth pixels: a
 * character is never split, and marks without width go with the character before them. At
 * least the first character when it alone is wider. 0 for no context or no text. */
W16_API int16_t w16FitTabbedText(uint16_t hdc, const char* text, int16_t count, int16_t maxWidth);
W16_API int16_t ExtTextOut(uint16_t hdc, int16_t x, int16_t y, uint16_t options, const RECT* rect,
                           const char* text, uint16_t count, const int16_t* dx);

W16_API int16_t GetClipBox(uint16_t hdc, RECT* rect);
W16_API uint16_t CreateRectRgn(int16_t left, int16_t top, int16_t right, int16_t bottom);
/* A copy of the region becomes the context's clip region; 0 selects none. */
W16_API int16_t SelectClipRgn(uint16_t hdc, uint16_t region);

W16_API uint16_t CreatePen(int16_t style, int16_t width, uint32_t color);
W16_API int16_t SetROP2(uint16_t hdc, int16_t mode);
W16_API uint32_t MoveTo(uint16_t hdc, int16_t x, int16_t y);
W16_API int16_t LineTo(uint16_t hdc, int16_t x, int16_t y);

/* Loads the font configuration and finds the default face on a thread of its own, so that a
   program that calls this first, early, has its first window's font without waiting. */
W16_API void w16PrepareFonts(void);

#ifdef __cplusplus
}
#endif

#endif
