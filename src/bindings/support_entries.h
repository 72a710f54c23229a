// The .Call entry points of the support library (see Makevars): the
// pipeline's compiled helpers, each converting and checking its arguments
// before it calls code that sees only raw arrays and counts.
#ifndef MORVANE_BINDINGS_SUPPORT_ENTRIES_H
#define MORVANE_BINDINGS_SUPPORT_ENTRIES_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" {

void R_init_MorvaneSupport(DllInfo* dll);

}

#endif
