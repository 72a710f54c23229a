// Rows of a table as tab-separated text, values formatted as the results
// files have always had them: doubles exact (exact_double.cpp), NA, NaN,
// Inf and -Inf spelt as R spells them, logicals TRUE/FALSE, strings as
// they are (unquoted).
#include "tsv_block.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// R's NA for doubles is a NaN whose low 32 bits are 1954; any other NaN is
// NaN.
bool isRMissing(double x)
{
    if (!std::isnan(x)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0xffffffffu) == 1954;
}

char* put(char* out, const char* text, std::size_t n)
{
    std::memcpy(out, text, n);
    return out + n;
}

char* writeDouble(char* out, double x, DoubleReader alsoReads)
{
    if (std::isnan(x)) return isRMissing(x) ? put(out, "NA", 2) : put(out, "NaN", 3);
    if (std::isinf(x)) return x > 0 ? put(out, "Inf", 3) : put(out, "-Inf", 4);
    char text[exactDoubleMaxChars + 1];
    const char* end = writeExactDouble(text, x, alsoReads);
    return put(out, text, (std::size_t)(end - text));
}

} // namespace

int tsvFixedWidth(TsvKind kind)
{
    switch (kind) {
    case tsvDouble: return exactDoubleMaxChars;
    case tsvInteger: return 11; // "-2147483647"
    case tsvLogical: return 5;  // "FALSE"
    case tsvString: break;
    }
    return 0;
}

std::size_t writeTsvRows(const TsvColumn* columns, int ncol, std::size_t n,
                         char* out, DoubleReader alsoReads)
{
    char* const start = out;
    for (std::size_t i = 0; i < n; ++i) {
        for (int j = 0; j < ncol; ++j) {
            if (j) *out++ = '\t';
            const TsvColumn& c = columns[j];
            switch (c.kind) {
            case tsvDouble:
                out = writeDouble(out, c.reals[i], alsoReads);
                break;
            case tsvInteger:
                if (c.ints[i] == INT_MIN) out = put(out, "NA", 2);
                else out = std::to_chars(out, out + 11, c.ints[i]).ptr;
                break;
            case tsvLogical:
                if (c.ints[i] == INT_MIN) out = put(out, "NA", 2);
                else if (c.ints[i]) out = put(out, "TRUE", 4);
                else out = put(out, "FALSE", 5);
                break;
            case tsvString:
                if (!c.bytes[i]) out = put(out, "NA", 2);
                else out = put(out, c.bytes[i], (std::size_t)c.lengths[i]);
                break;
            }
        }
        *out++ = '\n';
    }
    return (std::size_t)(out - start);
}
