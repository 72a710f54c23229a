// How forked workers ended. The session's fork library reaps its children
// as they end and keeps no record of how; the kernel tells it with each
// SIGCHLD (the signal that killed the child, or its exit status), so a
// handler placed in front of the library's own notes that down and passes
// the signal on. A worker killed outright (SIGKILL, the out-of-memory
// killer) can then be named as such.
#ifndef MORVANE_PROCESS_CHILD_EXITS_H
#define MORVANE_PROCESS_CHILD_EXITS_H

// Puts the recording handler in front of whatever SIGCHLD handler is
// current, unless it is already there or children are not waited for at
// all (SIGCHLD ignored). Returns 1 when it is in place.
int watchChildExits();

// Watches the child `pid` by name as well: signals of children that end
// together arrive as one, which tells of one child only, so at each signal
// the handler asks every watched child that has ended, before the fork
// library reaps it. The last 64 children watched are kept.
void watchChild(long pid);

// Puts back the handler the recording one passes the signal to, if the
// recording one is current.
void releaseChildExits();

// How the child `pid` ended, as recorded or as the child itself, ended but
// not reaped yet, tells: 1 with its exit status in *value, 2 with the
// signal that ended it, 0 when nothing is known.
int childExit(long pid, int* value);

#endif
