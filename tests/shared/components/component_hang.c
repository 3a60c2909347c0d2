/* A component whose registration never returns. */
#include <unistd.h>

long DllRegisterServer(void)
{
    for (;;)
        pause();
    return 0;
}
