// SIGTERM taken as an interrupt by the process that asks for it, so that a
// run ended by a scheduler (scancel, a time limit) or by kill cleans up as
// after Ctrl-C instead of dying with its temporary files in place.
#ifndef MORVANE_PROCESS_TERMINATION_H
#define MORVANE_PROCESS_TERMINATION_H

// Installs the handler (or keeps it) and forgets an earlier SIGTERM.
// Returns 1 when it is in place, 0 when SIGINT has no handler of its own
// (ignored or default: SIGTERM is then left as it is), -1 on failure.
int catchTermination();

// Puts back the handler found by catchTermination(). Returns 1 when a
// SIGTERM arrived while it was caught, else 0.
int releaseTermination();

#endif
