// Memory the allocator holds after it was freed, given back to the system.
// A scan's worker processes are forked from the main session and share its
// pages; what the session has read and let go of (the file checks, the
// expression table as text) need not weigh on every one of them.
#ifndef MORVANE_PROCESS_FREE_MEMORY_H
#define MORVANE_PROCESS_FREE_MEMORY_H

// Returns 1 when memory was given back, 0 when there was none to give or
// the C library cannot.
int releaseFreeMemory();

#endif
