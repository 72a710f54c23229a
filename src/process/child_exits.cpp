// The SIGCHLD recorder: a ring of the last exits, written only by the
// handler (async-signal-safe: plain stores, no allocation), read by R; a
// child that has ended but not been reaped is asked directly.
#include "child_exits.h"

#if defined(__unix__) || defined(__APPLE__)

#include <signal.h>
#include <sys/wait.h>

namespace {

const int slots = 256;

struct Exit {
    volatile sig_atomic_t pid;
    volatile sig_atomic_t how;
    volatile sig_atomic_t value;
};

Exit exits[slots];
volatile sig_atomic_t next = 0;
volatile sig_atomic_t passing = 0;
struct sigaction passedTo;

void onChild(int sig, siginfo_t* info, void* context)
{
    if (info != nullptr && info->si_code != CLD_STOPPED &&
        info->si_code != CLD_CONTINUED && info->si_code != CLD_TRAPPED) {
        const int k = next;
        next = (k + 1) % slots;
        exits[k].pid = 0;
        exits[k].how = info->si_code == CLD_EXITED ? 1 : 2;
        exits[k].value = info->si_status;
        exits[k].pid = info->si_pid;
    }
    // A handler that passes the signal back to this one ends the chain.
    if (passing) return;
    passing = 1;
    if (passedTo.sa_flags & SA_SIGINFO) {
        if (passedTo.sa_sigaction != nullptr) passedTo.sa_sigaction(sig, info, context);
    } else if (passedTo.sa_handler != SIG_DFL && passedTo.sa_handler != SIG_IGN) {
        passedTo.sa_handler(sig);
    }
    passing = 0;
}

bool current(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onChild;
}

}

int watchChildExits()
{
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) != 0) return 0;
    if (current(now)) return 1;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) return 0;
    struct sigaction action = now;
    action.sa_sigaction = onChild;
    action.sa_flags = now.sa_flags | SA_SIGINFO;
    // The passed-to handler is set before ours can run.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &old);
    passedTo = now;
    const int placed = sigaction(SIGCHLD, &action, nullptr) == 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return placed;
}

void releaseChildExits()
{
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) == 0 && current(now))
        sigaction(SIGCHLD, &passedTo, nullptr);
}

int childExit(long pid, int* value)
{
    for (int i = 1; i <= slots; i++) {
        const Exit& e = exits[(next - i + slots) % slots];
        if (e.pid != 0 && (long)e.pid == pid) {
            *value = e.value;
            return e.how;
        }
    }
    // A child not yet reaped tells how it ended, and stays for its reaper.
    siginfo_t info;
    info.si_pid = 0;
    if (pid > 0 && waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == (pid_t)pid) {
        *value = info.si_status;
        return info.si_code == CLD_EXITED ? 1 : 2;
    }
    return 0;
}

#else

int watchChildExits() { return 0; }
void releaseChildExits() {}
int childExit(long, int*) { return 0; }

#endif
