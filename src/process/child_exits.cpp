// The SIGCHLD recorder: what each signal tells, and how each watched child
// ended, written only by the handler (async-signal-safe: plain stores and
// waitid(), no allocation, errno kept), read by R.
#include "child_exits.h"

#if defined(__unix__) || defined(__APPLE__)

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

// Records how child processes end, through a SIGCHLD handler placed in front of the one already
// set. It fills two rings: recent endings, taken from the signals themselves, and pids named to
// watchChild(), which it asks about at each signal because several endings can merge into one.
// childExit() searches the watched ring, then the recent one, then asks the system. Code outside
// the handler touches the rings with SIGCHLD blocked.
struct Exit {
    volatile sig_atomic_t pid;
    volatile sig_atomic_t how;    // 0 not ended, 1 exited, 2 killed
    volatile sig_atomic_t value;  // exit status or signal
};

const int recentSlots = 256;
const int watchedSlots = 64;
Exit recent[recentSlots];
Exit watched[watchedSlots];
volatile sig_atomic_t nextRecent = 0;
volatile sig_atomic_t nextWatched = 0;
volatile sig_atomic_t passing = 0;
struct sigaction passedTo;

bool ended(const siginfo_t& info)
{
    return info.si_code == CLD_EXITED || info.si_code == CLD_KILLED ||
           info.si_code == CLD_DUMPED;
}

// Whether the child has ended, asked without reaping it.
bool askChild(pid_t pid, siginfo_t* info)
{
    // With WNOHANG, waitid() also returns 0 when the child is still running; a pid left at 0 tells
    // that case apart.
    info->si_pid = 0;
    return waitid(P_PID, (id_t)pid, info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info->si_pid == pid && ended(*info);
}

void note(Exit* e, const siginfo_t& info)
{
    // The value goes in before `how`, whose nonzero state marks the entry as filled.
    e->value = info.si_status;
    e->how = info.si_code == CLD_EXITED ? 1 : 2;
}

void askWatched()
{
    for (int i = 0; i < watchedSlots; i++) {
        const pid_t pid = watched[i].pid;
        siginfo_t info;
        if (pid > 0 && watched[i].how == 0 && askChild(pid, &info)) note(&watched[i], info);
    }
}

void onChild(int sig, siginfo_t* info, void* context)
{
    const int saved = errno;
    if (info != nullptr && ended(*info)) {
        const int k = nextRecent;
        nextRecent = (k + 1) % recentSlots;
        // A pid of 0 marks the slot empty while it is rewritten; the real pid goes in last.
        recent[k].pid = 0;
        note(&recent[k], *info);
        recent[k].pid = info->si_pid;
    }
    askWatched();
    // A handler that passes the signal back to this one ends the chain.
    if (!passing) {
        passing = 1;
        if (passedTo.sa_flags & SA_SIGINFO) {
            if (passedTo.sa_sigaction != nullptr) passedTo.sa_sigaction(sig, info, context);
        } else if (passedTo.sa_handler != SIG_DFL && passedTo.sa_handler != SIG_IGN) {
            passedTo.sa_handler(sig);
        }
        passing = 0;
    }
    errno = saved;
}

bool current(const struct sigaction& action)
{
    // The two handler fields may share storage, so the flag has to say which one is in use.
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == onChild;
}

// SIGCHLD held off while the handler's data change.
struct ChildSignalsHeld {
    sigset_t old;
    ChildSignalsHeld()
    {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGCHLD);
        sigprocmask(SIG_BLOCK, &block, &old);
    }
    ~ChildSignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

}

int watchChildExits()
{
    struct sigaction now;
    if (sigaction(SIGCHLD, nullptr, &now) != 0) return 0;
    if (current(now)) return 1;
    // While SIGCHLD is ignored the system discards exit statuses; a handler would change that, so
    // the setting is left alone.
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) return 0;
    struct sigaction action = now;
    action.sa_sigaction = onChild;
    action.sa_flags = now.sa_flags | SA_SIGINFO;
    // Held so that onChild() cannot run before passedTo is set.
    ChildSignalsHeld held;
    passedTo = now;
    return sigaction(SIGCHLD, &action, nullptr) == 0;
}

void watchChild(long pid)
{
    if (pid <= 0) return;
    ChildSignalsHeld held;
    const int k = nextWatched;
    nextWatched = (k + 1) % watchedSlots;
    watched[k].pid = 0;
    watched[k].how = 0;
    watched[k].pid = (sig_atomic_t)pid;
    // It may have ended already.
    siginfo_t info;
    if (askChild((pid_t)pid, &info)) note(&watched[k], info);
}

void releaseChildExits()
{
    struct sigaction now;
    // Restores only while onChild is still the installed handler; one set later by other code
    // stays.
    if (sigaction(SIGCHLD, nullptr, &now) == 0 && current(now))
        sigaction(SIGCHLD, &passedTo, nullptr);
}

int childExit(long pid, int* value)
{
    ChildSignalsHeld held;
    for (int i = 0; i < watchedSlots; i++)
        if (watched[i].pid == pid && watched[i].how != 0) {
            *value = watched[i].value;
            return watched[i].how;
        }
    for (int i = 1; i <= recentSlots; i++) {
        // Newest first, since the system reuses pids. With nextRecent 0 and i 1 the index is 255.
        const Exit& e = recent[(nextRecent - i + recentSlots) % recentSlots];
        if (e.pid != 0 && (long)e.pid == pid) {
            *value = e.value;
            return e.how;
        }
    }
    siginfo_t info;
    if (pid > 0 && askChild((pid_t)pid, &info)) {
        *value = info.si_status;
        return info.si_code == CLD_EXITED ? 1 : 2;
    }
    return 0;
}

#else

int watchChildExits() { return 0; }
void watchChild(long) {}
void releaseChildExits() {}
int childExit(long, int*) { return 0; }

#endif
