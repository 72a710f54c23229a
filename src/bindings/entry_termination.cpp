// .Call entry point for taking SIGTERM as an interrupt (process/).
#include "support_entries.h"
#include "../process/termination.h"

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
