// .Call entry point for giving freed memory back to the system (process/).
#include "support_entries.h"
#include "../process/free_memory.h"

extern "C" SEXP releaseFreeMemoryC()
{
    return Rf_ScalarLogical(releaseFreeMemory() == 1);
}
