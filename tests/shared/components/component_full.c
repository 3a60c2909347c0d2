/* A component with both registration entry points. Each appends a line to
   the file named by TONVIK_COMPONENT_LOG, so a test sees that it ran. */
#include <stdio.h>
#include <stdlib.h>

static long note(const char *what)
{
    const char *path = getenv("TONVIK_COMPONENT_LOG");
    if (path) {
        FILE *f = fopen(path, "a");
        if (f) {
            fprintf(f, "%s\n", what);
            fclose(f);
        }
    }
    return 0x80004005L; /* a failure code, which the caller must not look at */
}

long DllRegisterServer(void) { return note("register"); }
long DllUnregisterServer(void) { return note("unregister"); }
