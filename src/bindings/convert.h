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

// Rows and columns of a samples x columns matrix argument, checked (a
// plain vector is one column); `name` is the argument, `columns` what its
// columns are ("genes"). Returns its dimension vector, or R_NilValue for a
// plain vector.
SEXP readSamplesShape(SEXP x, const char* name, const char* columns,
                      int* rows, int* cols);

// True when `out` lives in the same memory as one of the inputs.
bool sharesStorage(SEXP out, const SEXP* inputs, int count);

// A `out` argument filled in place must be a double vector already:
// converting it would fill a copy nobody sees.
void requireDoubleOutput(SEXP out);

// One file name, translated to the native encoding and with ~ expanded.
const char* pathArgument(SEXP path);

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
