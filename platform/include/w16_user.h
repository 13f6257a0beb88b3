/* Window system stand-in (USER): windows of the classes "PictureBox" and "ListBox", messages,
 * scrolling with immediate repaint, the clipboard, message boxes and beeps. Headless: every
 * window draws into a framebuffer of 32-bit colour values (0x00BBGGRR). */
#ifndef W16_USER_H
#define W16_USER_H

#include <stddef.h>

#include "w16_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct RECT {
    int16_t left, top, right, bottom;
} RECT;
#pragma pack(pop)

enum {
    WM_ERASEBKGND = 0x0014,
    LB_ADDSTRING = 0x0401,
    LB_GETCOUNT = 0x040C,
    CF_TEXT = 1,
    MB_OK = 0x0000,
    MB_ICONEXCLAMATION = 0x0030,
    IDOK = 1
};

/* ---- Calling-program API ---- */
/* A top-level window of class "PictureBox" or "ListBox" with that client size; 0 on failure.
 * A picture box starts with the default face (DejaVu Sans Mono, 16 pixels), black text on white. */
W16_API uint16_t w16CreateWindow(const char* cls, int width, int height);
W16_API int w16DestroyWindow(uint16_t hwnd);
/* New client size; the pixels that still fit are kept, the new area takes the background. */
W16_API int w16ResizeWindow(uint16_t hwnd, int width, int height);
/* 0, or -1 when there is no such window or fontconfig has no such face. Heights above 512
 * pixels give the 512-pixel face. */
W16_API int w16SetWindowFont(uint16_t hwnd, const char* face, int pixelHeight, int bold,
                             int italic);
W16_API int w16SetWindowColors(uint16_t hwnd, uint32_t text, uint32_t back);
/* The code page of the texts that contexts of the window draw and measure: 1252 (the default)
 * or 65001, UTF-8. In UTF-8 a character takes one cell, an East Asian wide one two, a
 * combining mark none after a character (one, as it is drawn, where it starts a text), and a
 * byte that begins no valid sequence one replacement cell. In both,
 * control bytes (0 to 31 but tab, and 127) are drawn as their caret letter, inverted. 0, or
 * -1 for no such window or code page. */
W16_API int w16SetWindowCodePage(uint16_t hwnd, int codePage);
/* The window's code page, or -1 for no such window. */
W16_API int w16GetWindowCodePage(uint16_t hwnd);
/* While frozen, a window's pixels stay as they are: drawing, erasing and scrolling in it do
 * nothing (and report no change). For a calling program that relates a view again to the page
 * already on screen. 0, or -1 for no such window. */
W16_API int w16FreezeWindow(uint16_t hwnd, int frozen);
W16_API int w16GetWindowColors(uint16_t hwnd, uint32_t* text, uint32_t* back);
/* The window's pixels, row by row: colour values (0x00BBGGRR), or 0x00RRGGBB once shared. */
W16_API const uint32_t* w16WindowPixels(uint16_t hwnd, int* width, int* height);
/* For a display that maps the pixels where they are drawn. From now on the window keeps its
 * pixels in a memory file, and as 0x00RRGGBB (red in bits 16-23, as X true colour takes
 * them); what it shows stays, and colours given to drawing stay colour values. 0, or -1 for
 * no such window or no memory. */
W16_API int w16ShareWindowPixels(uint16_t hwnd);
/* Makes the memory file of a shared window of width x height pixels on a thread of its own, its
 * pages made, for a program to call early: the next shared window that grows to about that size
 * takes it. Until then, a shared window destroyed meanwhile leaves its file for the next one
 * in the same way. 0 x 0 lets go of one not taken. 0, or -1 for a size out of range. */
W16_API int w16PrepareWindowPixels(int width, int height);
/* The memory file of a shared window's pixels and its length in bytes; the pixels start at
 * w16WindowPixelStart. -1 for a window not shared. A window that grows past the file's length gets
 * a new file. The descriptor stays the window's: a display that keeps it takes a duplicate. */
W16_API int w16WindowPixelFile(uint16_t hwnd, size_t* bytes);
/* Where the window's first pixel lies in its memory file, in pixels: a shared window's pixels
 * form a ring that a vertical scroll of the whole window turns, so pixel i is at (start + i)
 * modulo the file's pixels, and a row may go on at the file's start. 0 for a window not
 * shared. */
W16_API size_t w16WindowPixelStart(uint16_t hwnd);
/* A PNG of the client area, saved whole as w16SaveFileWhole saves (no partial file on a full
 * disk). 0, or -1 with errno set when the file could not be written. */
W16_API int w16SaveWindowPng(uint16_t hwnd, const char* path);
/* The same PNG in memory: its size in bytes, written to `buffer` when it holds `capacity` bytes
 * or more (a capacity of 0 only measures); -1 for no such window or a failed encoding. */
W16_API int32_t w16WindowPng(uint16_t hwnd, void* buffer, int32_t capacity);
W16_API int w16ListBoxCount(uint16_t hwnd);
W16_API const char* w16ListBoxItem(uint16_t hwnd, int i);
W16_API int w16IsWindow(uint16_t hwnd);
/* Is called with the bounding rectangle of every change to a window's pixels. */
typedef void (*W16WindowChangeHook)(uint16_t hwnd, const RECT* changed, void* user);
W16_API void w16SetWindowChangeHook(W16WindowChangeHook hook, void* user);
/* Is called when ScrollWindow moves pixels by (dx, dy) inside `area`, in place of the change
 * hook for the moved pixels, so that a display can move what it shows instead of redrawing it.
 * It is called just before the frame's pixels move, so that both can move at once. */
typedef void (*W16WindowScrollHook)(uint16_t hwnd, int dx, int dy, const RECT* area, void* user);
W16_API void w16SetWindowScrollHook(W16WindowScrollHook hook, void* user);
/* The same two hooks for one window, called with `user` (its owner, say): a program with
 * several windows needs no map from handles to its own objects. A hook set for all windows
 * above is called in their place. 0, or -1 for no such window. */
W16_API int w16SetWindowHooks(uint16_t hwnd, W16WindowChangeHook change, W16WindowScrollHook scroll,
                              void* user);

W16_API const char* w16ClipboardText(void);
/* Is called whenever the clipboard is closed after a change. */
typedef void (*W16ClipboardHook)(void* user);
W16_API void w16SetClipboardHook(W16ClipboardHook hook, void* user);

typedef int (*W16MessageBoxProvider)(uint16_t owner, const char* text, const char* caption,
                                     uint16_t type, void* user);
typedef void (*W16BeepProvider)(uint16_t type, void* user);
/* Null restores the headless default, which records and answers IDOK. */
W16_API void w16SetMessageBoxProvider(W16MessageBoxProvider provider, void* user);
W16_API void w16SetBeepProvider(W16BeepProvider provider, void* user);
W16_API int w16MessageBoxCount(void);
W16_API const char* w16LastMessageBoxText(void);
W16_API const char* w16LastMessageBoxCaption(void);
W16_API int w16LastMessageBoxType(void);
W16_API int w16BeepCount(void);

/* ---- The services ---- */
W16_API uint16_t GetDC(uint16_t hwnd);
W16_API int16_t ReleaseDC(uint16_t hwnd, uint16_t hdc);
W16_API void GetClientRect(uint16_t hwnd, RECT* rect);
W16_API int32_t SendMessage(uint16_t hwnd, uint16_t msg, uint16_t wParam, uint32_t lParam);
W16_API void ScrollWindow(uint16_t hwnd, int16_t dx, int16_t dy, const RECT* scroll,
                          const RECT* clip);
W16_API void InvalidateRect(uint16_t hwnd, const RECT* rect, int16_t erase);
W16_API void UpdateWindow(uint16_t hwnd);

W16_API int16_t OpenClipboard(uint16_t hwnd);
W16_API int16_t EmptyClipboard(void);
W16_API uint16_t SetClipboardData(uint16_t format, uint16_t hMem);
W16_API uint16_t GetClipboardData(uint16_t format);
W16_API int16_t CloseClipboard(void);

W16_API int16_t MessageBox(uint16_t owner, const char* text, const char* caption, uint16_t type);
W16_API void MessageBeep(uint16_t type);

#ifdef __cplusplus
}
#endif

#endif
