// Rows of a table as tab-separated text (declarations).
#ifndef MORVANE_TEXT_TSV_BLOCK_H
#define MORVANE_TEXT_TSV_BLOCK_H

#include "exact_double.h"

#include <cstddef>

enum TsvKind { tsvDouble, tsvInteger, tsvLogical, tsvString };

// One column of n values. Doubles are R's (NA is the NaN R marks as
// missing), integers and logicals carry R's NA (INT_MIN); a string is
// bytes[i] of length lengths[i], or missing when bytes[i] is NULL.
struct TsvColumn {
    TsvKind kind;
    const double* reals;
    const int* ints;
    const char* const* bytes;
    const int* lengths;
};

// Most bytes one value of a double, integer or logical column takes.
int tsvFixedWidth(TsvKind kind);

// Writes rows [0, n) of the columns, each row ending in a newline, into out,
// which must hold the bound the caller computed from tsvFixedWidth and the
// string lengths (plus one separator per value). Returns the bytes written.
// Doubles are written by writeExactDouble with alsoReads.
std::size_t writeTsvRows(const TsvColumn* columns, int ncol, std::size_t n,
                         char* out, DoubleReader alsoReads);

#endif
