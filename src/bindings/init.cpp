// Library initialisation: the one .Call registration table. It is
// constant-initialised, so loading runs no code of ours before
// R_init_Morvane.
#include "../morvane.h"

#include <R_ext/Rdynload.h>

extern "C" {

static const R_CallMethodDef CallEntries[] = {
    {"vecmatProductC", (DL_FUNC)&vecmatProductC, 2},
    {"orthogonolizeVectorC", (DL_FUNC)&orthogonolizeVectorC, 2},
    {"effectSizeSingleC", (DL_FUNC)&effectSizeSingleC, 3},
    {"effectSizeManyC", (DL_FUNC)&effectSizeManyC, 6},
    {NULL, NULL, 0}
};

void R_init_Morvane(DllInfo* dll)
{
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, TRUE);
}

}
