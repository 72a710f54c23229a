// Doubles as text that reads back to the same bits, in the form results
// files have always had: "%.15g" where fifteen significant digits identify
// the double, "%.17g" where they do not. The shortest round-trip digits
// decide: fifteen digits identify x exactly when its shortest digits number
// fifteen or fewer, and then (for a normal x) "%.15g" is those digits laid
// out as printf lays them out, so most values need one conversion only.
// No floating-point arithmetic happens here: the conversions are exact.
#include "exact_double.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// printf's "%.{precision}g" layout of the significant digits d[0..nd)
// (no trailing zeros) times 10^exponent: scientific when the exponent is
// below -4 or at least the precision, fixed otherwise.
char* layOutGeneral(char* out, bool negative, const char* d, int nd,
                    int exponent, int precision)
{
    if (negative) *out++ = '-';
    if (exponent < -4 || exponent >= precision) {
        *out++ = d[0];
        if (nd > 1) {
            *out++ = '.';
            std::memcpy(out, d + 1, nd - 1);
            out += nd - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) {
            *out++ = (char)('0' + e / 100);
            e %= 100;
        }
        *out++ = (char)('0' + e / 10);
        *out++ = (char)('0' + e % 10);
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 1; i < -exponent; ++i) *out++ = '0';
        std::memcpy(out, d, nd);
        out += nd;
    } else {
        const int whole = exponent + 1;
        if (nd <= whole) {
            std::memcpy(out, d, nd);
            out += nd;
            for (int i = nd; i < whole; ++i) *out++ = '0';
        } else {
            std::memcpy(out, d, whole);
            out += whole;
            *out++ = '.';
            std::memcpy(out, d + whole, nd - whole);
            out += nd - whole;
        }
    }
    return out;
}

char* writeGeneral(char* out, double x, int precision)
{
    return std::to_chars(out, out + exactDoubleMaxChars, x,
                         std::chars_format::general, precision).ptr;
}

} // namespace

char* writeExactDouble(char* out, double x, DoubleReader alsoReads)
{
    // Shortest digits in scientific form: [-]d[.ddd]e(+|-)dd[d].
    char sci[32];
    const char* end = std::to_chars(sci, sci + sizeof sci, x,
                                    std::chars_format::scientific).ptr;
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[20];
    int nd = 0;
    digits[nd++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p) digits[nd++] = *p;
    ++p;
    const bool negativeExponent = *p == '-';
    int exponent = 0;
    for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;

    // Below the normal range the double grid is coarser than fifteen
    // digits, so "%.15g" need not be the shortest digits: convert again.
    const bool normal = std::fabs(x) >= DBL_MIN;
    if (nd <= 15) {
        char* text = normal ? layOutGeneral(out, negative, digits, nd, exponent, 15)
                            : writeGeneral(out, x, 15);
        // A whole number below 1e15 is laid out as its digits alone, which
        // any parser accumulates exactly: no need to ask the second one.
        if (!alsoReads || (std::fabs(x) < 1e15 && std::trunc(x) == x)) return text;
        *text = '\0';
        if (alsoReads(out, nullptr) == x) return text;
    } else if (nd == 17 && normal) {
        // Seventeen shortest digits are the correctly rounded ones.
        return layOutGeneral(out, negative, digits, nd, exponent, 17);
    }
    return writeGeneral(out, x, 17);
}
