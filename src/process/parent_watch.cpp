// Linux's parent-death signal; elsewhere nothing is asked.
#include "parent_watch.h"

#if defined(__linux__)

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Copied into every child forked after it is set: a process whose mark is
// another process's ID is a fork of that process.
long marked = 0;

}

int followParent(long parent)
{
    if (parent <= 0) return 0;
    if ((long)getpid() == parent) {
        marked = parent;
        return 0;
    }
    if (marked != parent) return 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 0;
    // A forked child whose parent is no longer its parent has lost it:
    // before the request, or at any time since the fork.
    if ((long)getppid() != parent) raise(SIGKILL);
    return 1;
}

#else

int followParent(long) { return 0; }

#endif
