// A forked worker ends with the process that forked it. A worker whose main
// process is killed outright (SIGKILL, the out-of-memory killer) would
// otherwise wait for ever for a parent that will not answer, holding its
// memory and its share of the job's cores.
#ifndef MORVANE_PROCESS_PARENT_WATCH_H
#define MORVANE_PROCESS_PARENT_WATCH_H

// When this process's parent is `parent`, asks the system to send it SIGTERM
// once that parent is gone (and sends it now if it went meanwhile). Returns
// 1 when asked, 0 when the parent is another process or the system offers
// no such request.
int followParent(long parent);

#endif
