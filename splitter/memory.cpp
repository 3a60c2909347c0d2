#include "splitter/memory.h"

#include <malloc.h>

namespace tonvik::splitter {

void tuneMemoryForSounds()
{
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

} // namespace tonvik::splitter
