// SIGTERM as an interrupt: the handler raises SIGINT, which R's own handler
// turns into an interrupt at the next check, exactly as after Ctrl-C. Only
// the process that installed it does so: forked workers inherit the
// handler, but hold no files and end on SIGTERM as before.
#include "termination.h"

#ifdef _WIN32

// No SIGTERM to speak of: nothing to catch.
int catchTermination() { return 0; }
int releaseTermination() { return 0; }

#else

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t received = 0;
volatile pid_t owner = 0;
bool installed = false;
struct sigaction previous;

void onTerminate(int sig)
{
    if (getpid() != owner) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    received = 1;
    kill(getpid(), SIGINT);
}

}

int catchTermination()
{
    received = 0;
    owner = getpid();
    if (installed) return 1;
    struct sigaction interrupt;
    if (sigaction(SIGINT, nullptr, &interrupt) != 0) return -1;
    if (interrupt.sa_handler == SIG_IGN || interrupt.sa_handler == SIG_DFL) return 0;
    struct sigaction action;
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns, and R looks at the interrupt.
    action.sa_flags = 0;
    if (sigaction(SIGTERM, &action, &previous) != 0) return -1;
    installed = true;
    return 1;
}

int releaseTermination()
{
    if (installed) {
        sigaction(SIGTERM, &previous, nullptr);
        installed = false;
    }
    return received ? 1 : 0;
}

#endif
