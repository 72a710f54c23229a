// Linux's parent-death signal; elsewhere nothing is asked.
#include "parent_watch.h"

#if defined(__linux__)

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int followParent(long parent)
{
    if (parent <= 0 || (long)getppid() != parent) return 0;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return 0;
    // The parent may have gone between the check and the request.
    if ((long)getppid() != parent) raise(SIGTERM);
    return 1;
}

#else

int followParent(long) { return 0; }

#endif
