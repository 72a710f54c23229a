// .Call entry point of the gzip completeness check: the path converted,
// the file walked, then the outcome as numbers or as one R error.
#include "../files/gzip_stream.h"
#include "convert.h"
#include "support_entries.h"

// c(members, decompressed bytes) of a complete gzip file; an R error naming
// what is wrong otherwise.
extern "C" SEXP gzipStreamFactsC(SEXP path)
{
    GzipStreamFacts facts;
    const GzipStreamStatus status = walkGzipStream(pathArgument(path), &facts);
    switch (status) {
    case gzipComplete:
        break;
    case gzipCannotOpen:
        Rf_error("cannot be opened");
    case gzipReadFailed:
        Rf_error("cannot be read to its end");
    case gzipNoMemory:
        Rf_error("no memory to decompress it");
    case gzipTruncated:
        Rf_error("the compressed file is truncated or corrupt (it ends inside a gzip member)");
    case gzipCorrupt:
        Rf_error("the compressed file is truncated or corrupt (a gzip member does not match its trailer, or other data follows one)");
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = facts.members;
    REAL(out)[1] = facts.bytes;
    UNPROTECT(1);
    return out;
}
