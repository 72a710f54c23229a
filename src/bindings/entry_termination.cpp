// .Call entry points for how processes end: SIGTERM taken as an
// interrupt, forked workers ended with their parent, and how each forked
// worker ended, recorded (process/).
#include "support_entries.h"
#include "../process/termination.h"
#include "../process/parent_watch.h"
#include "../process/child_exits.h"

// Arguments are checked strictly, handed to the process routines as plain ints, and the status
// codes that return become R values. NA is refused explicitly because R stores a logical NA as a
// nonzero int, which a bare test would take for TRUE.
extern "C" SEXP catchTerminationC(SEXP on)
{
    if (TYPEOF(on) != LGLSXP || Rf_xlength(on) != 1 || LOGICAL(on)[0] == NA_LOGICAL)
        Rf_error("`on` must be TRUE or FALSE");
    if (LOGICAL(on)[0]) {
        const int caught = catchTermination();
        if (caught < 0) Rf_error("cannot install a SIGTERM handler");
        // A negative status has already raised an error, so 1 gives TRUE and 0 gives a quiet
        // FALSE.
        return Rf_ScalarLogical(caught == 1);
    }
    return Rf_ScalarLogical(releaseTermination() == 1);
}

extern "C" SEXP followParentC(SEXP parent)
{
    if (TYPEOF(parent) != INTSXP || Rf_xlength(parent) != 1 ||
        INTEGER(parent)[0] == NA_INTEGER)
        Rf_error("`parent` must be one process ID");
    return Rf_ScalarLogical(followParent(INTEGER(parent)[0]) == 1);
}

extern "C" SEXP watchChildExitsC(SEXP on, SEXP pid)
{
    if (TYPEOF(on) != LGLSXP || Rf_xlength(on) != 1 || LOGICAL(on)[0] == NA_LOGICAL)
        Rf_error("`on` must be TRUE or FALSE");
    if (TYPEOF(pid) != INTSXP || Rf_xlength(pid) != 1)
        Rf_error("`pid` must be one process ID or NA");
    // Switching off ignores the value of `pid`, though its type and length must still pass the
    // check above.
    if (!LOGICAL(on)[0]) {
        releaseChildExits();
        return Rf_ScalarLogical(FALSE);
    }
    const int placed = watchChildExits();
    // An NA `pid` sets up the watch without naming a child.
    if (placed && INTEGER(pid)[0] != NA_INTEGER) watchChild(INTEGER(pid)[0]);
    return Rf_ScalarLogical(placed == 1);
}

extern "C" SEXP childExitC(SEXP pid)
{
    if (TYPEOF(pid) != INTSXP || Rf_xlength(pid) != 1 || INTEGER(pid)[0] == NA_INTEGER)
        Rf_error("`pid` must be one process ID");
    int value = 0;
    const int how = childExit(INTEGER(pid)[0], &value);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = how;
    // When `how` is 0 the second element is NA, so the initial 0 in `value` cannot pass for a
    // reported one.
    INTEGER(out)[1] = how ? value : NA_INTEGER;
    UNPROTECT(1);
    return out;
}
