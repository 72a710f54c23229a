// Initialisation of the support library: its one .Call registration table.
// Constant-initialised, like the core's, so loading runs no code of ours
// before R_init_MorvaneSupport.
#include "support_entries.h"

#include <R_ext/Rdynload.h>

extern "C" {

// Each row gives the name, the address and the number of arguments, which R checks at .Call. The
// cast to DL_FUNC hides the real signature from the compiler, so the count must be kept equal to
// the declaration in support_entries.h by hand: vcfWholeStartC takes path, subset, hasDs and
// threads, hence 4. The row of NULLs ends the table; R reads up to it, so new rows go above.
static const R_CallMethodDef SupportEntries[] = {
    {"permutationRoundC", (DL_FUNC)&permutationRoundC, 9},
    {"permutationWindowC", (DL_FUNC)&permutationWindowC, 4},
    {"permutedBestC", (DL_FUNC)&permutedBestC, 9},
    {"permutationLanesC", (DL_FUNC)&permutationLanesC, 0},
    {"seededPermutationsC", (DL_FUNC)&seededPermutationsC, 5},
    {"orderedSumC", (DL_FUNC)&orderedSumC, 1},
    {"jointFitC", (DL_FUNC)&jointFitC, 3},
    {"fileFactsC", (DL_FUNC)&fileFactsC, 1},
    {"gzipStreamFactsC", (DL_FUNC)&gzipStreamFactsC, 1},
    {"dataLineCountC", (DL_FUNC)&dataLineCountC, 1},
    {"formatTsvBlockC", (DL_FUNC)&formatTsvBlockC, 3},
    {"formatTsvBlocksC", (DL_FUNC)&formatTsvBlocksC, 4},
    {"catchTerminationC", (DL_FUNC) &catchTerminationC, 1},
    {"followParentC", (DL_FUNC) &followParentC, 1},
    {"watchChildExitsC", (DL_FUNC) &watchChildExitsC, 2},
    {"childExitC", (DL_FUNC) &childExitC, 1},
    {"vcfTextDosageC", (DL_FUNC)&vcfTextDosageC, 3},
    {"vcfSitesC", (DL_FUNC)&vcfSitesC, 3},
    {"vcfRegionStartsC", (DL_FUNC)&vcfRegionStartsC, 3},
    {"vcfWholeStartC", (DL_FUNC)&vcfWholeStartC, 4},
    {"vcfWholeStepC", (DL_FUNC)&vcfWholeStepC, 2},
    {"vcfWholeResultC", (DL_FUNC)&vcfWholeResultC, 1},
    {"vcfWholeDosageC", (DL_FUNC)&vcfWholeDosageC, 4},
    {"releaseFreeMemoryC", (DL_FUNC)&releaseFreeMemoryC, 0},
    {"alleleFrequencyC", (DL_FUNC)&alleleFrequencyC, 1},
    {"scanEngineStartC", (DL_FUNC)&scanEngineStartC, 1},
    {"scanEngineStepC", (DL_FUNC)&scanEngineStepC, 2},
    {"scanEngineFinishC", (DL_FUNC)&scanEngineFinishC, 2},
    {"scanEngineStopC", (DL_FUNC)&scanEngineStopC, 1},
    {"scanEngineFeedC", (DL_FUNC)&scanEngineFeedC, 4},
    {"scanEngineFactsC", (DL_FUNC)&scanEngineFactsC, 0},
    {"imputeDosageC", (DL_FUNC)&imputeDosageC, 1},
    {"singleValuedC", (DL_FUNC)&singleValuedC, 1},
    {"groupedFitC", (DL_FUNC)&groupedFitC, 9},
    {NULL, NULL, 0}
};

// R finds this function by its name when it loads the library, so the part after R_init_ must stay
// the library's name.
void R_init_MorvaneSupport(DllInfo* dll)
{
    // The table sits in the .Call place; the NULLs say that there are no .C, .Fortran or .External
    // routines.
    R_registerRoutines(dll, NULL, SupportEntries, NULL, NULL);
    // Every routine is reached through its registration, never by name.
    R_useDynamicSymbols(dll, FALSE);
    // .Call must now be given the registered symbol object; a routine's name as a string is
    // refused.
    R_forceSymbols(dll, TRUE);
}

}
