// A forked worker ends with the process that forked it. A worker whose main
// process is killed outright (SIGKILL, the out-of-memory killer) would
// otherwise wait for ever for a parent that will not answer, holding its
// memory and its share of the job's cores.
#ifndef MORVANE_PROCESS_PARENT_WATCH_H
#define MORVANE_PROCESS_PARENT_WATCH_H

// Called in `parent` itself, marks it as the process whose forked children
// will follow it, and returns 0. Called in a child forked from the marked
// `parent` (whose memory holds the mark), asks the system to kill the
// child (SIGKILL, which no handler or deferred interrupt can hold up) once
// that parent is gone, and kills it now if the parent went before the
// request was made, as it does when the parent dies just after the fork;
// returns 1. Returns 0 in any other process (a fresh worker session, not a
// fork) and where the system offers no such request.
int followParent(long parent);

#endif
