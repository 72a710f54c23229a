// .Call entry point of the output checks: for each path, what it names and
// which file it leads to.
#include "../files/file_kind.h"
#include "support_entries.h"

#include <R_ext/Utils.h>

#include <climits>

// A numeric matrix, one row per path: its kind (FileKind), then the device
// and inode numbers of the file it leads to, each as two 32-bit halves so
// that every bit survives as a double; NA where there is no such file.
extern "C" SEXP fileFactsC(SEXP paths)
{
    if (!Rf_isString(paths))
        Rf_error("`paths` must be a character vector");
    const R_xlen_t n = Rf_xlength(paths);
    if (n > INT_MAX) Rf_error("too many paths");
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)n, 5));
    double* facts = REAL(out);
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP path = STRING_ELT(paths, i);
        FileFacts f = {fileUnknown, false, 0, 0};
        if (path != NA_STRING)
            f = fileFacts(R_ExpandFileName(Rf_translateChar(path)));
        facts[i] = path == NA_STRING ? NA_REAL : (double)f.kind;
        const double halves[4] = {(double)(f.device >> 32), (double)(f.device & 0xffffffffu),
                                  (double)(f.inode >> 32), (double)(f.inode & 0xffffffffu)};
        for (int k = 0; k < 4; k++)
            facts[i + (k + 1) * n] = f.identified ? halves[k] : NA_REAL;
    }
    UNPROTECT(1);
    return out;
}
