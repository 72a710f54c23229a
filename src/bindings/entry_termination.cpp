// .Call entry points for how the process ends: SIGTERM taken as an
// interrupt, and forked workers ended with their parent (process/).
#include "support_entries.h"
#include "../process/termination.h"
#include "../process/parent_watch.h"

extern "C" SEXP catchTerminationC(SEXP on)
{
    if (TYPEOF(on) != LGLSXP || Rf_xlength(on) != 1 || LOGICAL(on)[0] == NA_LOGICAL)
        Rf_error("`on` must be TRUE or FALSE");
    if (LOGICAL(on)[0]) {
        const int caught = catchTermination();
        if (caught < 0) Rf_error("cannot install a SIGTERM handler");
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
