/* LINEPANE: a text-view engine that relates a text file of any size to a picture-box window of
 * the w16 stand-in. Plain C exports; window handles are 16-bit, file positions signed 32-bit
 * (1-based), strings results are host strings (see vbhost.h). */
#ifndef LINEPANE_H
#define LINEPANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define LP_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define LP_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* One keyword highlight: an element of the caller's highlight array, a record of the view's
 * table and of the highlight file. 18 bytes, packed, little-endian. */
#pragma pack(push, 1)
typedef struct HighlightEntry {
    int16_t Column;     /* 1-based column where the keyword must begin; 0: anywhere */
    int16_t WholeLine;  /* not 0: the whole line takes the colours */
    uint32_t BackColor; /* colour values, red in the low byte */
    uint32_t TextColor;
    uint32_t Text;       /* host string of the keyword */
    uint16_t PoolOffset; /* the library's own: where the keyword lies in its pool */
} HighlightEntry;
#pragma pack(pop)
LP_STATIC_ASSERT(sizeof(HighlightEntry) == 18, "a highlight record is 18 bytes");
LP_STATIC_ASSERT(offsetof(HighlightEntry, BackColor) == 4 && offsetof(HighlightEntry, Text) == 12 &&
                     offsetof(HighlightEntry, PoolOffset) == 16,
                 "the fields lie where files and callers have them");

/* The most highlights a view holds: its table is one block of at most 65,535 bytes. */
enum { LP_MAX_HIGHLIGHTS = 65535 / sizeof(HighlightEntry) };

/* Library entry: run when the library is loaded and unloaded; may be called again. */
int16_t LIBMAIN(uint16_t hInstance, uint16_t dataSegment, uint16_t heapSize, const char* cmdLine);
int16_t WEP(int16_t reason);
int16_t ___EXPORTEDSTUB(void);

/* Status codes of the view functions. */
enum {
    LP_NO_FREE_RECORD = -1, /* all 19 views in use, or the window is not a window */
    LP_NO_FILE = -2,        /* cannot open, size or read the file; nothing to move to */
    LP_NO_MEMORY = -3,      /* no memory, or no line end where the page fill needs one */
    LP_NO_VIEW = -4,        /* the window has no view */
    LP_LINE_OUT_OF_RANGE = -5
};

/* Relates a text file to a picture box and paints its first page. lineWidth is the most
 * characters of a line the page holds. The file size, or a status. */
int32_t RELATEFILETOPIC(const char* fileName, uint16_t hwnd, int16_t lineWidth);
/* Measures the window again, keeps the top line, refills and repaints: NextPos, or a status. */
int32_t RESIZETEXTPIC(uint16_t hwnd);
/* Ends the view of a window; 0 always. */
int16_t CLOSEPICFILE(uint16_t hwnd);

/* Repaints the page: 0, or LP_NO_VIEW. */
int16_t REWRITEPIC(uint16_t hwnd);
/* Shifts the text left by `value` columns and repaints unless noRepaint. */
void SETHORIZVALUE(uint16_t hwnd, int16_t value, uint16_t noRepaint);

/* Line moves: forward returns NextPos, backward the new top line's position. */
int32_t SCROLLFILEFWD(uint16_t hwnd);
int32_t SCROLLFILEBWD(uint16_t hwnd);
/* Page moves, overlapping by one line: NextPos after the refill. */
int32_t SCROLLFILEFWDPAGE(uint16_t hwnd);
int32_t SCROLLFILEBWDPAGE(uint16_t hwnd);
/* The page starts at the line before the one holding position; NextPos. */
int32_t SETFILEPOS(uint16_t hwnd, int32_t position);
/* The page starts exactly at position; NextPos. */
int32_t SETFILEPOSTO(uint16_t hwnd, int32_t position);

/* Marks page line n: n, or 0 when it cannot be marked (the mark is cleared then). */
int16_t MARKLINE(uint16_t hwnd, int16_t n);
/* Shows count characters of page line n from column inverted, until the line is repainted. */
void MARKAREA(uint16_t hwnd, int16_t n, int16_t column, int16_t count);
/* Repaints page line n in the given colours, without highlights: 0, -4 or -5. */
int16_t REWRITEPICLINE(uint16_t hwnd, int16_t n, uint32_t backColor, uint32_t textColor);

/* The range from the marked line to the end of the line at position goes to the clipboard as
 * text, or is appended to a file (after a CR LF when the file exists). */
void COPYTOCLIP(uint16_t hwnd, int32_t position);
void COPYTOFILE(uint16_t hwnd, const char* fileName, int32_t position);

int32_t GETFILESIZE(uint16_t hwnd);
/* The position just after the last line on the page. */
int32_t GETNEXTFILEPOS(uint16_t hwnd);
/* The page line under pixel row y. */
int16_t GETLINENBR(uint16_t hwnd, int16_t y);
/* The file position of page line n (negative: the last); 0 for an empty line. */
int32_t GETLINEPOS(uint16_t hwnd, int16_t n);
/* The whole slot of page line n as a host string; empty for an empty or absent line. */
uint32_t GETLINETEXT(uint16_t hwnd, int16_t n);
/* At most size - 1 bytes from position, cut after the last LF read, as a host string. */
uint32_t READBUFFER(uint16_t hwnd, int16_t size, int32_t position);

/* The caller's array of 18-byte highlight records becomes the view's highlights. */
void STOREHIGHLIGHTS(uint16_t hwnd, uint32_t array);
/* Writes the view's highlights to a highlight file (whole, or not at all). */
void SAVEHIGHLIGHTS(uint16_t hwnd, const char* fileName);
/* The entry count of a highlight file, or LP_NO_FILE. */
int16_t TESTHIGHLIGHTS(const char* fileName);
/* Loads a highlight file into the view and into elements 1 to count of the array, whose upper
 * bound must equal the file's count. */
void LOADHIGHLIGHTS(uint16_t hwnd, const char* fileName, uint32_t array);

/* The Open dialog: "PATH DIRECTORY TITLE" as a host string; empty when cancelled; "Filter too
 * long" for a filter of 256 characters or more; "-1" without memory. The filter's last character
 * separates its descriptions and patterns. */
uint32_t SELECTAFILE(uint16_t owner, const char* title, const char* initialDir,
                     const char* fileName, const char* defaultExt, const char* filter);
/* The colour dialog, started on the text colour (which != 0) or the background colour; -1 when
 * cancelled. */
int32_t SELECTPICCOLOR(uint16_t hwnd, int16_t which);
/* The font dialog, started on the window's font: "FACE: TENTHS [BOLD ][ITALIC]"; empty when
 * cancelled. */
uint32_t SELECTPICFONT(uint16_t hwnd);

/* ---- Extensions beside the exports above ----
 * Mode 0, where every view starts, reads lines as the exports above describe: CR LF line ends,
 * lines that fit the line width, no zero bytes. The text mode reads the files of other systems
 * with these flags: */
enum {
    LP_TEXT_LF = 0x0001, /* a line ends at LF; a CR just before it belongs to the line end */
    LP_TEXT_LONG_LINES = 0x0002, /* lines of any length: cut at the line width ... */
    LP_TEXT_WRAP = 0x0004,       /* ... or, with this flag too, wrapped over several page lines */
    LP_TEXT_CONTROL = 0x0008,    /* zero and control bytes are characters */
    LP_TEXT_MODES = 0x000F       /* every defined flag */
};
/* The status of an extension given an argument it does not take (an undefined flag, a column
 * offset in mode 0); nothing changes. */
enum { LP_INVALID_ARGUMENT = -6 };
/* Sets the text mode of the window's view and refills the page at its top line (at position 1
 * when the page has none), as a resize does: NextPos, or a status. Without LP_TEXT_LF a line
 * ends at CR LF and a lone CR is text. Going back to mode 0 clears the column offset.
 *
 * In the text mode (any flag set):
 * - the fill and the moves start every page line at a line start or, wrapped, at a wrap point
 *   (SETFILEPOSTO alone starts the page exactly where it is told, also inside a line; past
 *   FileSize + 1 at FileSize + 1, the empty page): a wrapped line breaks
 *   before the first character that would not be whole inside the window's client width, less
 *   the one-character margin (tabs expanded, a wide character never split), and within the line
 *   width's bytes (in UTF-8 a character is never split, however narrow the line width);
 *   RESIZETEXTPIC moves the breaks with the window (and a new font), its top row becoming the
 *   row that holds the old top row's first byte, and SETTEXTMODE from wrapped to cut starts
 *   the page at the line that holds its top row;
 * - NextPos is never past FileSize + 1, with or without a line end after the last line;
 * - SETFILEPOS at any position past FileSize starts the page at the last line of the file;
 * - a line move onto a line the mode refuses (a long line without LP_TEXT_LONG_LINES, a zero
 *   byte without LP_TEXT_CONTROL) changes nothing and returns LP_NO_MEMORY, as the page fill
 *   refuses it, and so does a page move or SETFILEPOS onto a page that holds one; moving
 *   back in an empty file returns LP_NO_FILE;
 * - READBUFFER ends its chunk after the mode's last line end, and with LP_TEXT_CONTROL reads
 *   on over zero bytes; highlights are found after zero bytes too;
 * - a copy ends before the far line's line end, its CR included. */
int32_t SETTEXTMODE(uint16_t hwnd, uint16_t mode);

/* Extension: the first column each page line shows, in the text mode without LP_TEXT_WRAP. The
 * slots hold every line from that column on, read as the mode reads lines, at about the cost of
 * column 0 at any column; page positions stay the lines' own. A column is a character: a byte
 * in code page 1252, a UTF-8 sequence in 65001, a tab one column. Refills and repaints the page
 * at its top line: NextPos, or a status; LP_INVALID_ARGUMENT in mode 0 (where a zero offset
 * is no change: NextPos) or for a negative column.
 * The shift of SETHORIZVALUE is taken from there on. */
int32_t SETCOLUMNOFFSET(uint16_t hwnd, int32_t column);

/* Extension: the first `records` records of the highlight table colour every place they occur
 * on a page line (a record with a column: there alone), painted over what the other records
 * paint as the exports above describe, an earlier record over a later one where places overlap;
 * whole-line records among them colour nothing. 0, where every view starts, paints as the
 * exports above describe. Takes effect at the next painting (REWRITEPIC): 0, LP_NO_VIEW, or
 * LP_INVALID_ARGUMENT for a negative count. */
int32_t SETEVERYPLACE(uint16_t hwnd, int16_t records);

/* The n-th space-separated word of text as a host string (empty when there is none). */
uint32_t WORD(const char* text, int16_t n);
/* 1-based position of the last occurrence of the first byte of character in text, 0 if none. */
int32_t LASTOC(const char* text, const char* character);

#ifdef __cplusplus
}
#endif

#endif
