/* Common dialogs stand-in (COMMDLG): the Open, colour and font dialogs. Each takes its
 * description record as the platform lays it out (pointers in it are 16:16 far addresses) and
 * hands the request to a dialog provider that the calling program installs; without one every
 * dialog is cancelled. */
#ifndef W16_COMMDLG_H
#define W16_COMMDLG_H

#include "w16_gdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of the colour and font dialogs, and the font types of the font dialog's answer. */
enum {
    CC_RGBINIT = 0x0001,         /* open on rgbResult */
    CC_PREVENTFULLOPEN = 0x0004, /* no custom colour definition */
    CF_SCREENFONTS = 0x0001,
    CF_INITTOLOGFONTSTRUCT = 0x0040, /* open on the given logical font */
    BOLD_FONTTYPE = 0x0100,
    ITALIC_FONTTYPE = 0x0200,
    REGULAR_FONTTYPE = 0x0400,
    SCREEN_FONTTYPE = 0x2000
};

#pragma pack(push, 1)
typedef struct OPENFILENAME {
    uint32_t lStructSize; /* 72 */
    uint16_t hwndOwner;
    uint16_t hInstance;
    uint32_t lpstrFilter; /* description, zero, pattern, zero, ..., zero */
    uint32_t lpstrCustomFilter;
    uint32_t nMaxCustFilter;
    uint32_t nFilterIndex;
    uint32_t lpstrFile; /* in: the initial name; out: the full path */
    uint32_t nMaxFile;
    uint32_t lpstrFileTitle; /* out: the name without drive and directory */
    uint32_t nMaxFileTitle;
    uint32_t lpstrInitialDir;
    uint32_t lpstrTitle;
    uint32_t Flags;
    uint16_t nFileOffset; /* out: where the name starts in the path */
    uint16_t nFileExtension;
    uint32_t lpstrDefExt;
    uint32_t lCustData;
    uint32_t lpfnHook;
    uint32_t lpTemplateName;
} OPENFILENAME;

typedef struct CHOOSECOLOR {
    uint32_t lStructSize; /* 32 */
    uint16_t hwndOwner;
    uint16_t hInstance;
    uint32_t rgbResult;
    uint32_t lpCustColors; /* 16 colours */
    uint32_t Flags;
    uint32_t lCustData;
    uint32_t lpfnHook;
    uint32_t lpTemplateName;
} CHOOSECOLOR;

typedef struct CHOOSEFONT {
    uint32_t lStructSize; /* 46 */
    uint16_t hwndOwner;
    uint16_t hDC;
    uint32_t lpLogFont;
    int16_t iPointSize; /* tenths of a point */
    uint32_t Flags;
    uint32_t rgbColors;
    uint32_t lCustData;
    uint32_t lpfnHook;
    uint32_t lpTemplateName;
    uint16_t hInstance;
    uint32_t lpszStyle;
    uint16_t nFontType; /* 0x0100 bold, 0x0200 italic */
    int16_t nSizeMin;
    int16_t nSizeMax;
} CHOOSEFONT;
#pragma pack(pop)

W16_API int16_t GetOpenFileName(OPENFILENAME* ofn);
W16_API int16_t ChooseColor(CHOOSECOLOR* cc);
W16_API int16_t ChooseFont(CHOOSEFONT* cf);

/* ---- Dialog provider (calling-program API) ---- */
typedef struct W16FileRequest {
    uint16_t owner;
    const char* title;      /* null when none */
    const char* initialDir; /* null when none */
    const char* fileName;   /* the initial name, "" when none */
    const char* defaultExt; /* null when none */
    const char* filter;     /* the pair list as given, or null */
    uint32_t filterBytes;   /* bytes of the list up to and including its final zero */
    uint32_t filterIndex;
    uint32_t flags;
} W16FileRequest;

typedef struct W16FileAnswer {
    char path[1024];
    uint16_t nameOffset; /* where the name starts in the path */
    char title[256];
} W16FileAnswer;

typedef struct W16ColorRequest {
    uint16_t owner;
    uint32_t color;
    uint32_t flags;
    uint32_t customColors[16];
} W16ColorRequest;

typedef struct W16FontRequest {
    uint16_t owner;
    LOGFONT font;
    uint32_t flags;
    uint16_t fontType;
} W16FontRequest;

typedef struct W16FontAnswer {
    LOGFONT font;
    int16_t pointSize; /* tenths of a point */
    uint16_t fontType; /* 0x0100 bold, 0x0200 italic, with the request's other bits */
} W16FontAnswer;

/* Each returns 1 when the user chose, 0 when the dialog was cancelled. */
typedef struct W16DialogProvider {
    int (*openFile)(void* user, const W16FileRequest* request, W16FileAnswer* answer);
    int (*chooseColor)(void* user, const W16ColorRequest* request, uint32_t* color);
    int (*chooseFont)(void* user, const W16FontRequest* request, W16FontAnswer* answer);
    void* user;
} W16DialogProvider;

/* Installs a provider (copied); null removes it, and every dialog is cancelled again. */
W16_API void w16SetDialogProvider(const W16DialogProvider* provider);

#ifdef __cplusplus
}
#endif

#endif
