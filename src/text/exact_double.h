// Doubles as text that reads back to the same bits (declarations).
#ifndef MORVANE_TEXT_EXACT_DOUBLE_H
#define MORVANE_TEXT_EXACT_DOUBLE_H

// Longest text writeExactDouble produces ("-2.2250738585072014e-308").
const int exactDoubleMaxChars = 24;

// A second parser the text must also read back exactly, or NULL.
typedef double (*DoubleReader)(const char* text, char** end);

// Writes finite x as printf's "%.15g" when that text reads back to x, and
// as "%.17g" otherwise, at out, which has room for exactDoubleMaxChars + 1
// bytes; returns the end of the text (no terminating NUL is kept).
// "Reads back" means under correct rounding and, when alsoReads is given,
// through alsoReads as well.
char* writeExactDouble(char* out, double x, DoubleReader alsoReads);

#endif
