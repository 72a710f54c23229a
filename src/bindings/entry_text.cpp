// formatTsvBlockC: the bytes of a finished results block -- a table's rows
// as tab-separated text with exact doubles, optionally after a header line,
// optionally compressed into one gzip member; formatTsvBlocksC: the same for
// consecutive runs of a table's rows at once, one block each, with the bytes
// each would have alone. Everything R-side (checks, pointers, scratch from
// R_alloc, which R frees when the call returns) comes first; zlib's own
// memory lives only between its init and end, with no R call in between.
#include "support_entries.h"
#include "../text/gzip_member.h"
#include "../text/tsv_block.h"

#include <R_ext/Utils.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// a + b, or an R error when the block's size would not fit in memory.
std::size_t addBytes(std::size_t a, std::size_t b)
{
    if (a > SIZE_MAX - b) Rf_error("the results block is too large to format in memory");
    return a + b;
}

std::size_t timesBytes(std::size_t a, std::size_t b)
{
    if (b && a > SIZE_MAX / b) Rf_error("the results block is too large to format in memory");
    return a * b;
}

// Describes column x of n values in *c, with the string pointers in R_alloc
// scratch, and returns the most bytes its values take.
std::size_t describeColumn(SEXP x, R_xlen_t n, TsvColumn* c)
{
    std::memset(c, 0, sizeof *c);
    switch (TYPEOF(x)) {
    case REALSXP:
        c->kind = tsvDouble;
        c->reals = REAL(x);
        break;
    case INTSXP:
        c->kind = tsvInteger;
        c->ints = INTEGER(x);
        break;
    case LGLSXP:
        c->kind = tsvLogical;
        c->ints = LOGICAL(x);
        break;
    default: { // STRSXP, checked by the caller
        c->kind = tsvString;
        const char** bytes = (const char**)R_alloc((std::size_t)n, sizeof(char*));
        int* lengths = (int*)R_alloc((std::size_t)n, sizeof(int));
        std::size_t total = 0;
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP s = STRING_ELT(x, i);
            bytes[i] = s == NA_STRING ? nullptr : CHAR(s);
            lengths[i] = s == NA_STRING ? 2 : LENGTH(s);
            total = addBytes(total, (std::size_t)lengths[i]);
        }
        c->bytes = bytes;
        c->lengths = lengths;
        return total;
    }
    }
    return timesBytes((std::size_t)n, (std::size_t)tsvFixedWidth(c->kind));
}

// The checked columns of a block: a list of n-value double, integer,
// logical or character vectors. Returns n; *ncolOut their number.
R_xlen_t checkColumns(SEXP columns, R_xlen_t* ncolOut)
{
    if (TYPEOF(columns) != VECSXP)
        Rf_error("`columns` must be a list of columns");
    const R_xlen_t ncol = XLENGTH(columns);
    if (ncol < 1 || ncol > INT_MAX)
        Rf_error("a results block needs between 1 and %d columns", INT_MAX);
    const R_xlen_t n = XLENGTH(VECTOR_ELT(columns, 0));
    for (R_xlen_t j = 0; j < ncol; ++j) {
        SEXP x = VECTOR_ELT(columns, j);
        const int type = TYPEOF(x);
        if ((type != REALSXP && type != INTSXP && type != LGLSXP && type != STRSXP) ||
            Rf_isFactor(x))
            Rf_error("column %d of the results block is of type %s: only double, "
                     "integer, logical and character columns can be written",
                     (int)j + 1, Rf_type2char((SEXPTYPE)type));
        if (XLENGTH(x) != n)
            Rf_error("column %d of the results block has %.0f values, column 1 "
                     "has %.0f", (int)j + 1, (double)XLENGTH(x), (double)n);
    }
    *ncolOut = ncol;
    return n;
}

int checkLevel(SEXP level)
{
    if (TYPEOF(level) != INTSXP || XLENGTH(level) != 1 || INTEGER(level)[0] < 0 ||
        INTEGER(level)[0] > 9)
        Rf_error("`level` must be one integer from 0 (no compression) to 9");
    return INTEGER(level)[0];
}

// The columns from row `first` on.
void shiftColumns(const TsvColumn* cols, int ncol, std::size_t first,
                  TsvColumn* out)
{
    for (int j = 0; j < ncol; ++j) {
        out[j] = cols[j];
        if (cols[j].reals) out[j].reals += first;
        if (cols[j].ints) out[j].ints += first;
        if (cols[j].bytes) out[j].bytes += first;
        if (cols[j].lengths) out[j].lengths += first;
    }
}

} // namespace

extern "C" SEXP formatTsvBlockC(SEXP columns, SEXP header, SEXP level)
{
    if (TYPEOF(columns) != VECSXP)
        Rf_error("`columns` must be a list of columns");
    const R_xlen_t ncol = XLENGTH(columns);
    if (ncol < 1 || ncol > INT_MAX)
        Rf_error("a results block needs between 1 and %d columns", INT_MAX);
    if (header != R_NilValue && (TYPEOF(header) != STRSXP || XLENGTH(header) != ncol))
        Rf_error("`header` must be NULL or one name per column");
    const int gzipLevel = checkLevel(level);
    R_xlen_t checkedCols;
    const R_xlen_t n = checkColumns(columns, &checkedCols);

    TsvColumn* cols = (TsvColumn*)R_alloc((std::size_t)ncol, sizeof(TsvColumn));
    // Each value is followed by one separator: a tab or the newline.
    std::size_t bound = timesBytes((std::size_t)n, (std::size_t)ncol);
    for (R_xlen_t j = 0; j < ncol; ++j)
        bound = addBytes(bound, describeColumn(VECTOR_ELT(columns, j), n, &cols[j]));
    TsvColumn* names = nullptr;
    if (header != R_NilValue) {
        // The header is one row of string columns, each holding one name.
        names = (TsvColumn*)R_alloc((std::size_t)ncol, sizeof(TsvColumn));
        const char** bytes = (const char**)R_alloc((std::size_t)ncol, sizeof(char*));
        int* lengths = (int*)R_alloc((std::size_t)ncol, sizeof(int));
        for (R_xlen_t j = 0; j < ncol; ++j) {
            SEXP s = STRING_ELT(header, j);
            bytes[j] = s == NA_STRING ? nullptr : CHAR(s);
            lengths[j] = LENGTH(s);
            std::memset(&names[j], 0, sizeof names[j]);
            names[j].kind = tsvString;
            names[j].bytes = bytes + j;
            names[j].lengths = lengths + j;
            bound = addBytes(bound, addBytes((std::size_t)lengths[j], 1));
        }
    }
    char* text = (char*)R_alloc(bound ? bound : 1, 1);
    unsigned char* packed = nullptr;
    std::size_t packedCapacity = 0;
    if (gzipLevel) {
        packedCapacity = gzipMemberBound(bound);
        if (!packedCapacity) Rf_error("the results block is too large to format in memory");
        packed = (unsigned char*)R_alloc(packedCapacity, 1);
    }

    // From here to the end no R call happens before the result is allocated.
    std::size_t length = 0;
    if (names) length = writeTsvRows(names, (int)ncol, 1, text, nullptr);
    length += writeTsvRows(cols, (int)ncol, (std::size_t)n, text + length, R_strtod);
    const unsigned char* bytes = (const unsigned char*)text;
    if (gzipLevel) {
        length = writeGzipMember(bytes, length, gzipLevel, packed, packedCapacity);
        if (!length) Rf_error("could not compress the results block (out of memory)");
        bytes = packed;
    }
    SEXP out = Rf_protect(Rf_allocVector(RAWSXP, (R_xlen_t)length));
    if (length) std::memcpy(RAW(out), bytes, length);
    Rf_unprotect(1);
    return out;
}

extern "C" SEXP formatTsvBlocksC(SEXP columns, SEXP ends, SEXP level,
                                 SEXP engine)
{
    R_xlen_t ncol;
    const R_xlen_t n = checkColumns(columns, &ncol);
    const int gzipLevel = checkLevel(level);
    if (!Rf_isString(engine) || XLENGTH(engine) != 1 ||
        STRING_ELT(engine, 0) == NA_STRING)
        Rf_error("`engine` must be \"zlib\" or \"libdeflate\"");
    const char* engineName = CHAR(STRING_ELT(engine, 0));
    if (std::strcmp(engineName, "zlib") && std::strcmp(engineName, "libdeflate"))
        Rf_error("`engine` must be \"zlib\" or \"libdeflate\"");
    const GzipEngine compressor =
        std::strcmp(engineName, "zlib") ? gzipLibdeflate : gzipZlib;
    if (TYPEOF(ends) != INTSXP)
        Rf_error("`ends` must be an integer vector of block ends");
    const R_xlen_t blocks = XLENGTH(ends);
    const int* end = INTEGER(ends);
    for (R_xlen_t b = 0; b < blocks; ++b) {
        const int before = b ? end[b - 1] : 0;
        if (end[b] == NA_INTEGER || end[b] < before || end[b] > n)
            Rf_error("`ends[%.0f]` is %d: block ends must rise from 0 to the "
                     "%.0f rows", (double)b + 1, end[b], (double)n);
    }
    if (blocks && end[blocks - 1] != n)
        Rf_error("the last block ends at row %d of %.0f", end[blocks - 1],
                 (double)n);

    TsvColumn* cols = (TsvColumn*)R_alloc((std::size_t)ncol, sizeof(TsvColumn));
    std::size_t fixedWidth = (std::size_t)ncol; // a separator per value
    for (R_xlen_t j = 0; j < ncol; ++j) {
        describeColumn(VECTOR_ELT(columns, j), n, &cols[j]);
        fixedWidth = addBytes(fixedWidth, (std::size_t)tsvFixedWidth(cols[j].kind));
    }
    // Each block's bound: its rows' fixed widths and its strings' lengths.
    std::size_t* bound = (std::size_t*)R_alloc(blocks ? (std::size_t)blocks : 1,
                                               sizeof(std::size_t));
    std::size_t* at = (std::size_t*)R_alloc((std::size_t)blocks + 1, sizeof(std::size_t));
    std::size_t largest = 1, total = 0;
    at[0] = 0;
    for (R_xlen_t b = 0; b < blocks; ++b) {
        const int first = b ? end[b - 1] : 0;
        std::size_t bytes = timesBytes((std::size_t)(end[b] - first), fixedWidth);
        for (R_xlen_t j = 0; j < ncol; ++j)
            if (cols[j].kind == tsvString)
                for (int i = first; i < end[b]; ++i)
                    bytes = addBytes(bytes, (std::size_t)cols[j].lengths[i]);
        bound[b] = bytes;
        if (bytes > largest) largest = bytes;
        const std::size_t room = gzipLevel ? gzipMemberBound(bytes) : bytes;
        if (gzipLevel && !room)
            Rf_error("the results block is too large to format in memory");
        total = addBytes(total, room);
        at[b + 1] = total;
    }
    char* text = gzipLevel ? (char*)R_alloc(largest, 1) : nullptr;
    unsigned char* packed = (unsigned char*)R_alloc(total ? total : 1, 1);
    std::size_t* length = (std::size_t*)R_alloc(blocks ? (std::size_t)blocks : 1,
                                                sizeof(std::size_t));
    TsvColumn* shifted = (TsvColumn*)R_alloc((std::size_t)ncol, sizeof(TsvColumn));

    // Every block formatted (and compressed) before any R call: the zlib
    // state lives only inside this scope.
    bool failed = false;
    {
        GzipMembers members;
        if (gzipLevel && !members.begin(gzipLevel, compressor)) failed = true;
        for (R_xlen_t b = 0; b < blocks && !failed; ++b) {
            const int first = b ? end[b - 1] : 0;
            shiftColumns(cols, (int)ncol, (std::size_t)first, shifted);
            char* out = gzipLevel ? text : (char*)packed + at[b];
            length[b] = writeTsvRows(shifted, (int)ncol,
                                     (std::size_t)(end[b] - first), out, R_strtod);
            if (gzipLevel) {
                length[b] = members.write((const unsigned char*)text, length[b],
                                          packed + at[b], at[b + 1] - at[b]);
                if (!length[b]) failed = true;
            }
        }
        members.end();
    }
    if (failed) Rf_error("could not compress the results block (out of memory)");

    SEXP result = Rf_protect(Rf_allocVector(VECSXP, blocks));
    for (R_xlen_t b = 0; b < blocks; ++b) {
        SEXP block = Rf_allocVector(RAWSXP, (R_xlen_t)length[b]);
        SET_VECTOR_ELT(result, b, block);
        if (length[b]) std::memcpy(RAW(block), packed + at[b], length[b]);
    }
    Rf_unprotect(1);
    return result;
}
