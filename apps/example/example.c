/* A small calling program: takes words out of a text and finds the last occurrence of a
 * character with LINEPANE, loads PEERLINK at run time, and binds each library's LIBMAIN both by
 * name and by ordinal. */
#include <dlfcn.h>
#include <stdio.h>

#include "linepane.h"
#include "vbhost.h"
#include "w16.h"

typedef int16_t (*LibMainProc)(uint16_t, uint16_t, uint16_t, const char*);

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "  the quick  brown fox";
    for (int16_t n = 1; n <= 5; ++n) {
        uint32_t word = WORD(text, n);
        printf("WORD(\"%s\", %d) = \"%s\"\n", text, n, vbStringBytes(word));
        vbStringFree(word);
    }
    printf("LASTOC(\"%s\", \"o\") = %d\n", text, (int)LASTOC(text, "o"));

    void* peerlink = dlopen("libpeerlink.so", RTLD_NOW | RTLD_LOCAL);
    if (!peerlink) {
        fprintf(stderr, "cannot load libpeerlink.so: %s\n", dlerror());
        return 1;
    }
    LibMainProc byName = (LibMainProc)dlsym(peerlink, "LIBMAIN");
    LibMainProc linepaneMain = (LibMainProc)w16GetProcAddress("LINEPANE", 1);
    LibMainProc peerlinkMain = (LibMainProc)w16GetProcAddress("PEERLINK", 1);
    if (!byName || !linepaneMain || !peerlinkMain || linepaneMain == peerlinkMain ||
        byName != peerlinkMain) {
        fprintf(stderr, "cannot bind each library's own LIBMAIN\n");
        return 1;
    }
    printf("LINEPANE LIBMAIN = %d, PEERLINK LIBMAIN = %d\n", linepaneMain(1, 1, 0, ""),
           peerlinkMain(1, 1, 0, ""));
    dlclose(peerlink);
    return 0;
}
