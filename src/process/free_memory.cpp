// Giving freed memory back to the system (see free_memory.h). Only the GNU
// C library keeps freed memory of large blocks in its heap for reuse and
// offers to release it; elsewhere there is nothing to do.
#include "free_memory.h"

// Any C library header says which library it is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int releaseFreeMemory()
{
#if defined(__GLIBC__)
    return malloc_trim(0) ? 1 : 0;
#else
    return 0;
#endif
}
