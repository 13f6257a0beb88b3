/* A calling program that knows nothing of the libraries at link time: it loads them with
 * dlopen, relates a file, reads its size and first line, ends the view and returns from main.
 * With "twice" it unloads both libraries and does it all again in the same process; with
 * "load" it only loads them and returns.
 * Usage: dlopen_caller LINEPANE.so PEERLINK.so FILE once|twice|load */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint16_t (*CreateWindowFn)(const char*, int, int);
typedef int (*DestroyWindowFn)(uint16_t);
typedef int32_t (*RelateFn)(const char*, uint16_t, int16_t);
typedef int32_t (*SizeFn)(uint16_t);
typedef uint32_t (*LineTextFn)(uint16_t, int16_t);
typedef const char* (*StringBytesFn)(uint32_t);
typedef void (*StringFreeFn)(uint32_t);
typedef int16_t (*CloseFn)(uint16_t);
typedef uint16_t (*NodeNameFn)(void);

static void* Bind(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) fprintf(stderr, "cannot bind %s: %s\n", name, dlerror());
    return p;
}

static int Round(const char* linepanePath, const char* peerlinkPath, const char* file, int round) {
    void* linepane = dlopen(linepanePath, RTLD_NOW | RTLD_LOCAL);
    void* peerlink = dlopen(peerlinkPath, RTLD_NOW | RTLD_LOCAL);
    if (!linepane || !peerlink) {
        fprintf(stderr, "cannot load: %s\n", dlerror());
        return 1;
    }
    CreateWindowFn createWindow = (CreateWindowFn)Bind(linepane, "w16CreateWindow");
    DestroyWindowFn destroyWindow = (DestroyWindowFn)Bind(linepane, "w16DestroyWindow");
    RelateFn relate = (RelateFn)Bind(linepane, "RELATEFILETOPIC");
    SizeFn fileSize = (SizeFn)Bind(linepane, "GETFILESIZE");
    LineTextFn lineText = (LineTextFn)Bind(linepane, "GETLINETEXT");
    StringBytesFn bytes = (StringBytesFn)Bind(linepane, "vbStringBytes");
    StringFreeFn freeString = (StringFreeFn)Bind(linepane, "vbStringFree");
    CloseFn close = (CloseFn)Bind(linepane, "CLOSEPICFILE");
    if (!createWindow || !destroyWindow || !relate || !fileSize || !lineText || !bytes ||
        !freeString || !close || !Bind(peerlink, "VBSHAREENUM"))
        return 1;

    uint16_t hwnd = createWindow("PictureBox", 400, 200);
    int32_t related = relate(file, hwnd, 40);
    uint32_t text = lineText(hwnd, 1);
    char first[41] = {0};
    strncpy(first, bytes(text), 40);
    freeString(text);
    /* Buffered on purpose: the output must survive the libraries' unloading at exit. */
    printf("round %d: related %d, size %d, line 1 \"%s\"\n", round, (int)related,
           (int)fileSize(hwnd), first);
    close(hwnd);
    destroyWindow(hwnd);
    if (round == 1) return 0; /* the last round leaves the libraries loaded until exit */
    dlclose(peerlink);
    dlclose(linepane);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: dlopen_caller LINEPANE.so PEERLINK.so FILE once|twice|load\n");
        return 2;
    }
    const char* mode = argc > 4 ? argv[4] : "";
    if (strcmp(mode, "load") == 0) {
        int loaded = dlopen(argv[1], RTLD_NOW) && dlopen(argv[2], RTLD_NOW);
        printf("loaded %d\n", loaded);
        return loaded ? 0 : 1;
    }
    int twice = strcmp(mode, "twice") == 0;
    if (!twice && strcmp(mode, "once") != 0) {
        fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    if (twice && Round(argv[1], argv[2], argv[3], 0)) return 1;
    if (Round(argv[1], argv[2], argv[3], 1)) return 1;
    printf("done\n");
    return 0;
}
