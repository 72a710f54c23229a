// .Call entry point of the data-line count (files/data_lines.h).
#include "../files/data_lines.h"
#include "convert.h"
#include "support_entries.h"

extern "C" SEXP dataLineCountC(SEXP path)
{
    double lines;
    const DataLinesStatus status = countDataLines(pathArgument(path), &lines);
    // Rf_error does not return, so `lines` is read only when neither failure status was reported.
    if (status == dataLinesCannotOpen) Rf_error("cannot be opened");
    if (status == dataLinesReadFailed) Rf_error("cannot be read to its end");
    return Rf_ScalarReal(lines);
}
