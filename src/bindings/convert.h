// Conversions and checks shared by the .Call entry points. Every helper
// that can raise an R error is meant to run before any scratch exists.
#ifndef MORVANE_BINDINGS_CONVERT_H
#define MORVANE_BINDINGS_CONVERT_H

#include <Rinternals.h>

#include <cstddef>

// Converts to a double vector and protects it; the caller counts the
// protection. A double argument comes back as the caller's own object.
// Anything R cannot convert is an R error.
SEXP protectAsDouble(SEXP x);

// Sample count taken from an argument's length; an empty one is an error.
int sampleCount(SEXP x, const char* name);

// Columns of an n-row column-major matrix held in x: length / n, truncated.
int columnCount(SEXP x, int n, const char* name);

// The three scratch arrays of one fit. Plain pointers, so nothing needs
// destroying when R unwinds.
struct FitScratch {
    double* bufn1;
    double* bufn2;
    double* bufc;
};

// Allocates n, n and m doubles. On failure frees what it obtained and raises
// an R error, so callers must hold no other malloc'd memory.
void allocateFitScratch(FitScratch* scratch, int n, int m);
void freeFitScratch(FitScratch* scratch);

#endif
